// A unit's hold on its claim (--claim, report/claim_file.h): taken before
// the run touches anything, so that a station that finds the claim's lock
// free knows the unit is gone. It notes the start of the download, the
// record before the log is tried, and after it whether the log has it, then
// gives the claim up.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "platform/framework/cstring.h"
#include "report/claim_file.h"
#include "report/run_events.h"
#include "report/unit_record.h"

class UnitClaim final : public RunEvents, public ClaimNotes {
 public:
  // False, after saying why, when the claim cannot be held, or a station
  // already answered for this unit: it must not run.
  bool Hold(const CString& path);

  void PhaseBegins(RunPhase phase, std::uint64_t limitMs) override;
  void Logging(const nlohmann::ordered_json& record) override;
  void Logged(const nlohmann::ordered_json& record) override;
  // The record is kept in the claim for the station.
  void Refused(const nlohmann::ordered_json& record) override;

 private:
  // The claim stays for the next station while the board may be busy.
  void GiveUp(const nlohmann::ordered_json& record);

  ClaimFile m_claim;
  bool m_downloadBegan = false;
};
