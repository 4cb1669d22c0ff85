// How the JSON events, the station's lines and the records are written,
// and the values they all write alike.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32api.h"

struct NormalModeBoard;

// A USB ID as four upper-case hex digits.
std::string Hex4(std::uint16_t value);

// `value` as one line of JSON ending in a line feed, ASCII only (every
// face writes it unchanged); text that is no character was replaced before.
std::string JsonLine(const nlohmann::ordered_json& value);

// A USB string from the device (its serial number) as text that shows
// what it holds and nothing more: printable ASCII as it is, a backslash as
// "\\", any other character as "\uXXXX" (UTF-16 units), so that no control
// character reaches a terminal or a log, and two strings that differ stay
// different.
std::string EscapedUsbString(std::wstring_view text);

// {"code": code, "text": the system's description of it, "what": what
// failed (left out when empty)}.
nlohmann::ordered_json ErrorObject(DWORD code, const std::string& what = {});

// "confirmed" into `object`, and with a board "normal_mode": {"vid", "pid",
// "bcd_device"}, the bcdDevice as four hex digits, and "serial" where the
// board has one: a record and an event of a run with --confirm alike.
void AddConfirmation(nlohmann::ordered_json& object, const std::optional<NormalModeBoard>& board);
