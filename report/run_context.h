// What a run is done under beside its image: the key that verified the
// image and the operator's tags. The start event, the station's start and
// every record carry it alike.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

struct RunContext {
  // The SHA-256 of the DER SubjectPublicKeyInfo of the key that verified
  // the image (--key), in lower-case hex; empty when none was asked for.
  std::string keySha256;
  // --tag KEY=VALUE, in UTF-8, in the order given; a key given again keeps
  // its first place and takes the last value.
  std::vector<std::pair<std::string, std::string>> tags;
};

// Adds "key_sha256" and "tags" to `object`, each only when there is one.
void AddRunContext(nlohmann::ordered_json& object, const RunContext& context);
// The context AddRunContext put in `object`; what is not text is left out.
RunContext RunContextIn(const nlohmann::ordered_json& object);
