// How a unit of a station ends early: its station closes the unit's
// standard input (or ends). The unit then ends at once, unless it is
// downloading: a download cut in the middle leaves a board that needs
// recovery, so it ends as soon as its download has ended. Either way it
// ends as interrupted and leaves its record first.
#pragma once

#include <memory>

#include "report/run_events.h"

class UnitStop final : public RunEvents {
 public:
  // Starts watching standard input; false when it cannot be watched.
  bool Watch();

  void PhaseBegins(RunPhase phase, std::uint64_t limitMs) override;
  void PhaseEnds(RunPhase phase, bool succeeded) override;

 private:
  // Shared with the watching thread, which may outlive this object until
  // the process ends. Guarded by the run's events' lock (run_events.h):
  // the events reach this object under it, and the watching thread decides
  // under it.
  struct State {
    bool downloading = false;
    bool asked = false;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};
