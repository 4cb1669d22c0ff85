/*
 * Writes a run's context into a JSON object and reads it back; an empty context adds no keys, and
 * an object without them reads as an empty context.
 */
#include "report/run_context.h"

#include <nlohmann/json.hpp>

void AddRunContext(nlohmann::ordered_json& object, const RunContext& context) {
  if (!context.keySha256.empty()) object["key_sha256"] = context.keySha256;
  if (context.tags.empty()) return;
  nlohmann::ordered_json tags = nlohmann::ordered_json::object();
  for (const auto& [key, value] : context.tags) tags[key] = value;
  object["tags"] = std::move(tags);
}

RunContext RunContextIn(const nlohmann::ordered_json& object) {
  RunContext context;
  if (const auto key = object.find("key_sha256"); key != object.end() && key->is_string()) context.keySha256 = *key;
  const auto tags = object.find("tags");
  if (tags == object.end() || !tags->is_object()) return context;
  for (const auto& [key, value] : tags->items()) {
    // Appended in the object's own order, which ordered_json keeps as the tags were added.
    if (value.is_string()) context.tags.emplace_back(key, value.get<std::string>());
  }
  return context;
}
