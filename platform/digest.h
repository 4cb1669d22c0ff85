// The SHA-256 digest of a firmware image, for the run's events and log
// record. It comes from a maintained implementation, never from code of
// ours: the system's BCrypt on Windows, libcrypto elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/win32api.h"

namespace platform {

// The digest of the `length` bytes at `bytes` (null only with length 0) as
// 64 lower-case hex digits. Any length the process can address: above
// 4 GiB on 64-bit, up to 0xFFFFFFFF on 32-bit. From any thread; blocks on
// nothing but the computation, which reads every byte once (seconds per
// GiB). std::nullopt when that implementation fails (no provider,
// short of memory), with the failed call and its reason on the trace.
std::optional<std::string> Sha256Hex(const BYTE* bytes, std::uint64_t length);

}  // namespace platform
