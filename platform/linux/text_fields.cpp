/*
 * Checks and splits short text without copying it, and widens UTF-8. ParseNumber accepts a text
 * only as a whole, and the name checks build on that: they cut out a piece and let ParseNumber
 * refuse whatever is empty, too long or not a digit. No state is kept between calls.
 */
#include "platform/linux/text_fields.h"

namespace platform::linux_face {

std::optional<unsigned> ParseNumber(std::string_view text, unsigned base, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::string_view Field(std::string_view text, std::size_t index, char separator) {
  for (; index > 0; --index) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return {};
    text.remove_prefix(at + 1);
  }
  return text.substr(0, text.find(separator));
}

bool IsUsbPortName(std::string_view name) {
  constexpr std::size_t kMaxHops = 8;
  // Field gives the whole text when the separator is absent, so "12" would pass as a bus number;
  // the search for '-' rules it out.
  if (!ParseNumber(Field(name, 0, '-'), 10, 3) || name.find('-') == std::string_view::npos) return false;
  const std::string_view chain = name.substr(name.find('-') + 1);
  std::size_t hops = 0;
  for (std::string_view rest = chain;; ++hops) {
    // A trailing or doubled dot leaves an empty hop, which ParseNumber refuses, so "3-2." fails.
    if (hops == kMaxHops || !ParseNumber(Field(rest, 0, '.'), 10, 3)) return false;
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

bool IsRootHubName(std::string_view name) {
  return name.substr(0, 3) == "usb" && ParseNumber(name.substr(3), 10, 3).has_value();
}

std::wstring WidenUtf8(std::string_view bytes) {
  constexpr wchar_t kReplacement = 0xFFFD;
  std::wstring text;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    // A sequence cut off by the end of the text is invalid here, which keeps the loop from reading
    // past it.
    bool valid = length != 0 && at + length <= bytes.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      const auto next = static_cast<unsigned char>(bytes[at + i]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not text.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    text += valid ? static_cast<wchar_t>(code) : kReplacement;
    // Moving on by one byte after a failure lets decoding resume at the next valid start: E2 82 41
    // gives U+FFFD twice, then 'A'.
    at += valid ? length : 1;
  }
  return text;
}

}  // namespace platform::linux_face
