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
  if (!ParseNumber(Field(name, 0, '-'), 10, 3) || name.find('-') == std::string_view::npos) return false;
  const std::string_view chain = name.substr(name.find('-') + 1);
  std::size_t hops = 0;
  for (std::string_view rest = chain;; ++hops) {
    if (hops == kMaxHops || !ParseNumber(Field(rest, 0, '.'), 10, 3)) return false;
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

bool IsRootHubName(std::string_view name) {
  return name.substr(0, 3) == "usb" && ParseNumber(name.substr(3), 10, 3).has_value();
}

}  // namespace platform::linux_face
