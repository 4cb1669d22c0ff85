#include "platform/posix/locale_text.h"

#include <climits>
#include <cwchar>

namespace platform::posix {
namespace {

constexpr wchar_t kEscapeBase = 0xDC00;
constexpr wchar_t kFirstEscaped = kEscapeBase + 0x80;
constexpr wchar_t kLastEscaped = kEscapeBase + 0xFF;

// Encodes each character, calling unencodable(out) for one that the locale
// cannot encode; false as soon as that returns false.
template <typename Unencodable>
bool Encode(std::wstring_view text, std::string* out, Unencodable unencodable) {
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (const wchar_t c : text) {
    if (c >= kFirstEscaped && c <= kLastEscaped) {
      *out += static_cast<char>(c - kEscapeBase);
      continue;
    }
    const std::size_t n = std::wcrtomb(bytes, c, &state);
    if (n != static_cast<std::size_t>(-1)) {
      out->append(bytes, n);
      continue;
    }
    state = std::mbstate_t{};
    if (!unencodable(out)) return false;
  }
  return true;
}

}  // namespace

std::wstring FromLocaleBytes(std::string_view bytes) {
  std::wstring out;
  std::mbstate_t state{};
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    wchar_t c = 0;
    std::size_t n = std::mbrtowc(&c, at, left, &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      const auto byte = static_cast<unsigned char>(*at);
      // ASCII is read by every locale; only bytes from 0x80 up are escaped.
      c = byte < 0x80 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(kEscapeBase + byte);
      n = 1;
      state = std::mbstate_t{};
    } else if (n == 0) {
      n = 1;  // an embedded null byte
    }
    out += c;
    at += n;
    left -= n;
  }
  return out;
}

std::optional<std::string> ToLocaleBytes(std::wstring_view text) {
  std::string out;
  if (!Encode(text, &out, [](std::string*) { return false; })) return std::nullopt;
  return out;
}

std::string ToLocaleText(std::wstring_view text) {
  std::string out;
  Encode(text, &out, [](std::string* partial) {
    *partial += '?';
    return true;
  });
  return out;
}

}  // namespace platform::posix
