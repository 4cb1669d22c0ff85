// Wide text as JSON takes it (UTF-8), and the values that the JSON events
// and the run's record write alike.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/win32api.h"

// UTF-8 of `text` (UTF-16 or UTF-32, as wchar_t is). What is no character
// (a lone surrogate, such as a Linux file name's byte that is not UTF-8)
// becomes U+FFFD, so that the result is always valid UTF-8.
std::string Utf8(std::wstring_view text);

// A USB ID as four upper-case hex digits.
std::string Hex4(std::uint16_t value);

// `value` as one line of JSON ending in a line feed, ASCII only (every
// face writes it unchanged); text that is no character was replaced before.
std::string JsonLine(const nlohmann::ordered_json& value);

// {"code": code, "text": the system's description of it, "what": what
// failed (left out when empty)}.
nlohmann::ordered_json ErrorObject(DWORD code, const std::string& what = {});

// The integer at `key` of an object read from outside (a unit's line), or
// `fallback` when it is missing, not an integer or out of [low, high]:
// such a line must never stop the reader.
std::int64_t IntegerAt(const nlohmann::ordered_json& object, const char* key, std::int64_t fallback, std::int64_t low,
                       std::int64_t high);
