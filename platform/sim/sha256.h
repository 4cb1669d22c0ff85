// SHA-256 of a byte string, for telling images apart in the demo's verdict.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace sim {

std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> bytes);
// Lower-case hexadecimal, 64 characters.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace sim
