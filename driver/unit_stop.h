// How a unit of a station ends early: its station closes the unit's
// standard input (or ends). The unit then ends at once, unless it is
// downloading: a download cut in the middle leaves a board that needs
// recovery, so it ends as soon as its download has ended.
#pragma once

#include <memory>
#include <mutex>

#include "report/run_events.h"

class UnitStop final : public RunEvents {
 public:
  // Starts watching standard input; false when it cannot be watched.
  bool Watch();

  void PhaseBegins(RunPhase phase, std::uint64_t limitMs) override;
  void PhaseEnds(RunPhase phase, bool succeeded) override;

 private:
  // Shared with the watching thread, which may outlive this object until
  // the process ends.
  struct State {
    std::mutex lock;
    bool downloading = false;
    bool asked = false;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};
