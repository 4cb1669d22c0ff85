/*
 * Writes one entry to the systemd journal as NAME=value fields, the caller's own after the three
 * fixed ones.
 */
#include "platform/system_log.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace platform {

bool WriteSystemLog(const std::string& message, const std::vector<LogField>& fields, bool failure) {
  std::vector<std::string> lines{"MESSAGE=" + message, "PRIORITY=" + std::to_string(failure ? LOG_WARNING : LOG_INFO),
                                 "SYSLOG_IDENTIFIER=kestrumloader"};
  for (const auto& [name, value] : fields) lines.push_back(name + "=" + value);
  // The parts point into the strings of lines, which must not change until the entry is sent.
  std::vector<iovec> parts;
  for (std::string& line : lines) parts.push_back({line.data(), line.size()});
  return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

}  // namespace platform
