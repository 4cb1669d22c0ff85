// Wide text in the locale's multibyte encoding, for the console and the
// trace output of the faces that run on POSIX systems.
#pragma once

#include <climits>
#include <cwchar>
#include <string>
#include <string_view>

namespace platform::posix {

// What the locale cannot encode becomes '?'.
inline std::string ToLocaleText(std::wstring_view text) {
  std::string out;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (wchar_t c : text) {
    const std::size_t n = std::wcrtomb(bytes, c, &state);
    if (n == static_cast<std::size_t>(-1)) {
      out += '?';
      state = std::mbstate_t{};
    } else {
      out.append(bytes, n);
    }
  }
  return out;
}

}  // namespace platform::posix
