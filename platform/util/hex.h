// Bytes as text: two lower-case hex digits a byte, as digests are shown.
#pragma once

#include <span>
#include <string>

namespace platform {

inline std::string LowerHex(std::span<const unsigned char> bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace platform
