/*
 * Notes the unit's progress in its claim file as the run's events arrive, one append a step, and
 * ends by closing or deleting that file. Hold must have succeeded before the events come.
 */
#include "driver/unit_claim.h"

#include <nlohmann/json.hpp>

#include "platform/framework/console.h"

bool UnitClaim::Hold(const CString& path) {
  // Only the station's facts: a second line means a station found this unit
  // gone before it could take the claim, and answered for it.
  if (m_claim.Open(path.str()) && m_claim.TryLock() && m_claim.Lines().size() == 1) return true;
  platform::ErrorPrintf(L"kestrumloader: the unit's claim %s could not be held: nothing was sent.\n",
                        path.GetString());
  return false;
}

void UnitClaim::PhaseBegins(RunPhase phase, std::uint64_t) {
  if (phase != RunPhase::kDownload) return;
  // Not cleared when the download ends, so GiveUp can still take it into account.
  m_downloadBegan = true;
  m_claim.Append({{claim_field::kDownload, true}});
}

void UnitClaim::Logging(const nlohmann::ordered_json& record) { m_claim.Append({{claim_field::kLogging, record}}); }

void UnitClaim::Refused(const nlohmann::ordered_json& record) {
  // Appended before GiveUp, which closes the claim.
  m_claim.Append({{claim_field::kRecord, record}});
  GiveUp(record);
}

void UnitClaim::Logged(const nlohmann::ordered_json& record) {
  m_claim.Append({{claim_field::kLogged, true}, {claim_field::kResult, record.value("result", "")}});
  GiveUp(record);
}

void UnitClaim::GiveUp(const nlohmann::ordered_json& record) {
  // A record without a result is judged by an empty word.
  if (BoardMayBeBusy(m_downloadBegan, record.value("result", ""))) {
    m_claim.Close();
  } else {
    m_claim.CloseAndDelete();
  }
}
