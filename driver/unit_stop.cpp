#include "driver/unit_stop.h"

#include "platform/own_process.h"
#include "report/exit_status.h"

// The process ends with the lock held: a download cannot begin meanwhile.
bool UnitStop::Watch() {
  return platform::WatchStandardInputEnd([state = m_state] {
    std::lock_guard lock(state->lock);
    state->asked = true;
    if (!state->downloading) platform::EndProcessNow(kExitInterrupted);
  });
}

void UnitStop::PhaseBegins(RunPhase phase, std::uint64_t) {
  if (phase != RunPhase::kDownload) return;
  std::lock_guard lock(m_state->lock);
  m_state->downloading = true;
}

void UnitStop::PhaseEnds(RunPhase phase, bool) {
  if (phase != RunPhase::kDownload) return;
  std::lock_guard lock(m_state->lock);
  m_state->downloading = false;
  if (m_state->asked) platform::EndProcessNow(kExitInterrupted);
}
