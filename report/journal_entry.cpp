/*
 * Flattens a unit's JSON record into name and text pairs for the system log, descending into
 * nested objects, and builds a one-line summary from the same record. Both take their text from
 * ValueText, so a value reads alike in the line and in its field.
 */
#include "report/journal_entry.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// "image_sha256" -> "KESTRUMLOADER_IMAGE_SHA256"; anything but letters and
// digits becomes an underscore, since the journal takes nothing else.
std::string FieldName(const std::string& prefix, const std::string& key) {
  std::string name = prefix;
  for (const char c : key) {
    name += std::isalnum(static_cast<unsigned char>(c)) != 0
                ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                : '_';
  }
  return name;
}

// dump() would put quotes around a string, so text is taken as it is.
std::string ValueText(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Each level of nesting adds its key to the prefix: {"error": {"code": 5}} gives
// KESTRUMLOADER_ERROR_CODE with "5". An empty object adds no field, and an array becomes one field
// holding its JSON text.
void AddFields(const std::string& prefix, const Json& object, std::vector<platform::LogField>& fields) {
  for (const auto& [key, value] : object.items()) {
    if (value.is_object())
      AddFields(FieldName(prefix, key) + "_", value, fields);
    else
      fields.emplace_back(FieldName(prefix, key), ValueText(value));
  }
}

std::string Text(const Json& record, const char* key) {
  const auto value = record.find(key);
  return value == record.end() ? "?" : ValueText(*value);
}

}  // namespace

std::string JournalMessage(const Json& record) {
  return "kestrumloader unit " + Text(record, "unit") + " at port " + Text(record, "port") + ": " +
         Text(record, "result") + " (status " + Text(record, "status") + ") after " + Text(record, "seconds") + " s";
}

std::vector<platform::LogField> JournalFields(const Json& record) {
  std::vector<platform::LogField> fields;
  AddFields("KESTRUMLOADER_", record, fields);
  return fields;
}
