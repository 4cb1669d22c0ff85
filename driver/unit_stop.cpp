/*
 * Turns the end of standard input into an interrupted end of the run, at once or, during a
 * download, from PhaseEnds.
 */
#include "driver/unit_stop.h"

#include "platform/own_process.h"
#include "report/exit_status.h"

namespace {

void EndInterrupted(const std::function<bool()>& endNow) {
  EndRunIf(kExitInterrupted, ResultWord(kExitInterrupted), endNow);
}

}  // namespace

// The run's events wait meanwhile: a download cannot begin while it is
// decided.
bool UnitStop::Watch() {
  return platform::WatchStandardInputEnd([state = m_state] {
    EndInterrupted([&state] {
      // Set even when the answer is no, so that PhaseEnds finds the request once the download is
      // over.
      state->asked = true;
      return !state->downloading;
    });
  });
}

void UnitStop::PhaseBegins(RunPhase phase, std::uint64_t) {
  if (phase == RunPhase::kDownload) m_state->downloading = true;
}

void UnitStop::PhaseEnds(RunPhase phase, bool) {
  if (phase != RunPhase::kDownload) return;
  m_state->downloading = false;
  EndInterrupted([this] { return m_state->asked; });
}
