// Reading JSON that comes from outside (a unit's line): a value of the
// wrong type or range is read as missing, never thrown on.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

// The integer at `key` of an object read from outside (a unit's line), or
// `fallback` when it is missing, not an integer or out of [low, high]:
// such a line must never stop the reader.
std::int64_t IntegerAt(const nlohmann::ordered_json& object, const char* key, std::int64_t fallback, std::int64_t low,
                       std::int64_t high);

// The text at `key` of an object read from outside; empty when it is
// missing or not text.
std::string TextAt(const nlohmann::ordered_json& object, const char* key);
