// The system's own log, which a machine's log collection already ships:
// Linux's journal, Windows' Application event log.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

using LogField = std::pair<std::string, std::string>;

// Writes one entry: `message` (UTF-8) and `fields`, each NAME=value, names
// of upper-case letters, digits and underscores. The journal keeps the
// fields as its own, searchable ones; the event log gets them as lines of
// the message. `failure` marks an entry about something that failed. False
// when the entry could not be written. Does not block for long; any thread.
bool WriteSystemLog(const std::string& message, const std::vector<LogField>& fields, bool failure);

}  // namespace platform
