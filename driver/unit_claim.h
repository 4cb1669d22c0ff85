// A unit's hold on its claim (--claim, report/claim_file.h): taken before
// the run touches anything, so that a station that finds the claim's lock
// free knows the unit is gone. It notes the start of the download, and
// after the record whether the log has it, then gives the claim up.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "platform/framework/cstring.h"
#include "report/claim_file.h"
#include "report/record_sink.h"
#include "report/run_events.h"

class UnitClaim final : public RunEvents, public RecordSink {
 public:
  // False, after saying why, when the claim cannot be held, or a station
  // already answered for this unit: it must not run.
  bool Hold(const CString& path);

  void PhaseBegins(RunPhase phase, std::uint64_t limitMs) override;
  // The record the log would not take: kept in the claim.
  void Take(const nlohmann::ordered_json& record) override;
  // The record is in the log.
  void Logged(const nlohmann::ordered_json& record) override;

 private:
  ClaimFile m_claim;
};
