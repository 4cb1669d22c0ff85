/*
 * Turns wide text, error codes and JSON values into output text, and reads bounded integers back
 * out of JSON. Utf8 does the conversion one code point at a time through Append, and Hex4 and
 * ErrorObject pass their wide strings through it. JsonLine writes a finished value as one line,
 * while IntegerAt takes the opposite direction and answers with a fallback instead of an error.
 * Nothing here keeps state between calls.
 */
#include "driver/json_text.h"

#include <nlohmann/json.hpp>

#include "platform/base/format.h"
#include "platform/error_text.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point that Utf8 has already filtered, as it checks nothing itself. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string Utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<char32_t>(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<char32_t>(text[i + 1]))) {
        // The increment consumes the low half, so the loop does not see it again. D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00);
      }
    }
    // Catches halves left without a partner, and with a four-byte wchar_t every surrogate, since
    // no pairs are joined there.
    if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) c = kReplacement;
    Append(out, c);
  }
  return out;
}

std::string Hex4(std::uint16_t value) { return Utf8(platform::Format(L"%04X", value)); }

nlohmann::ordered_json ErrorObject(DWORD code, const std::string& what) {
  nlohmann::ordered_json error{{"code", code}, {"text", Utf8(platform::SystemErrorText(code))}};
  if (!what.empty()) error["what"] = what;
  return error;
}

std::string JsonLine(const nlohmann::ordered_json& value) {
  // Line breaks inside strings are escaped, so the one added here is the only one. Invalid UTF-8
  // is replaced; the library's default handler would throw.
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::int64_t IntegerAt(const nlohmann::ordered_json& object, const char* key, std::int64_t fallback, std::int64_t low,
                       std::int64_t high) {
  if (!object.is_object()) return fallback;
  const auto value = object.find(key);
  if (value == object.end()) return fallback;
  // Tested first because is_number_integer is also true for unsigned values, and one of 2^63 or
  // more would turn negative when read as signed.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return number <= static_cast<std::uint64_t>(high) && static_cast<std::int64_t>(number) >= low
               ? static_cast<std::int64_t>(number)
               : fallback;
  }
  // Fractions end here too, even 3.0: nothing is rounded.
  if (!value->is_number_integer()) return fallback;
  const auto number = value->get<std::int64_t>();
  return number >= low && number <= high ? number : fallback;
}
