// The SHA-256 digest as bytes, for the signature's check; digest.h gives
// it as text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/win32api.h"

namespace platform {

using Sha256Digest = std::array<UCHAR, 32>;

// As Sha256Hex (digest.h), in bytes.
std::optional<Sha256Digest> Sha256(const BYTE* bytes, std::uint64_t length);

}  // namespace platform
