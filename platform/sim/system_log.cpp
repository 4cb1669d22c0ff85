/*
 * Hands each entry, fields unjoined, to the simulated machine and always reports success.
 */
#include "platform/system_log.h"

#include "platform/sim/sim.h"

namespace platform {

bool WriteSystemLog(const std::string& message, const std::vector<LogField>& fields, bool failure) {
  sim::NoteSystemLogEntry({message, fields, failure});
  return true;
}

}  // namespace platform
