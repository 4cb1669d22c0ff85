#include "report/run_context.h"

#include <nlohmann/json.hpp>

void AddRunContext(nlohmann::ordered_json& object, const RunContext& context) {
  if (!context.keySha256.empty()) object["key_sha256"] = context.keySha256;
  if (context.tags.empty()) return;
  nlohmann::ordered_json tags = nlohmann::ordered_json::object();
  for (const auto& [key, value] : context.tags) tags[key] = value;
  object["tags"] = std::move(tags);
}
