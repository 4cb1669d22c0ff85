// Text between the program's wide strings and the bytes of a POSIX system,
// in the user's locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::posix {

// Bytes in the locale's encoding as wide text. A byte that the locale cannot
// read (a file name in another encoding, any non-ASCII byte under the C
// locale) becomes the lone surrogate U+DC00 + byte, which no real text
// holds, so that ToLocaleBytes gives the same bytes back.
std::wstring FromLocaleBytes(std::string_view bytes);

// The bytes that FromLocaleBytes read; nothing when a character cannot be
// encoded in the locale.
std::optional<std::string> ToLocaleBytes(std::wstring_view text);

// For display: like ToLocaleBytes, with '?' for what cannot be encoded.
std::string ToLocaleText(std::wstring_view text);

}  // namespace platform::posix
