// A unit's record as an entry of the system log: a line for people, and
// every field of the record as a field of the entry (KESTRUMLOADER_STATUS,
// KESTRUMLOADER_PHASE_DOWNLOAD, ...), so that a journal can be searched by
// them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/system_log.h"

std::string JournalMessage(const nlohmann::ordered_json& record);
std::vector<platform::LogField> JournalFields(const nlohmann::ordered_json& record);
