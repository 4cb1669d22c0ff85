/*
 * Looks up one member of a JSON object and checks its type, and an integer's range, before it is
 * used, so that a malformed line yields the fallback or empty text.
 */
#include "report/json_read.h"

#include <nlohmann/json.hpp>

std::int64_t IntegerAt(const nlohmann::ordered_json& object, const char* key, std::int64_t fallback, std::int64_t low,
                       std::int64_t high) {
  if (!object.is_object()) return fallback;
  const auto value = object.find(key);
  if (value == object.end()) return fallback;
  // Tested first, since is_number_integer() holds for unsigned values too: 18446744073709551615
  // read as signed would be -1 and might pass as in range. The cast of `high` needs it to be zero
  // or more.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return number <= static_cast<std::uint64_t>(high) && static_cast<std::int64_t>(number) >= low
               ? static_cast<std::int64_t>(number)
               : fallback;
  }
  if (!value->is_number_integer()) return fallback;
  const auto number = value->get<std::int64_t>();
  return number >= low && number <= high ? number : fallback;
}

std::string TextAt(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto value = object.find(key);
  return value != object.end() && value->is_string() ? value->get<std::string>() : std::string();
}
