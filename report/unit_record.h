// A station's unit's record: the unit appends it to its station's log
// itself, under the log's lock, so that it is there even when the station
// is gone; then it tells the station as a "record" event whether the log
// took it. When neither the log nor the station can have it, it is written
// on standard error, as a single run's.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "platform/framework/cstring.h"
#include "report/json_view.h"
#include "report/record_log.h"

// What a unit's claim (driver/unit_claim.h) is told of its record.
class ClaimNotes {
 public:
  // Before the log is tried: a unit killed between the log's write and the
  // next note leaves the record for its next station to look for in the log.
  virtual void Logging(const nlohmann::ordered_json& record) = 0;
  // The log has the record.
  virtual void Logged(const nlohmann::ordered_json& record) = 0;
  // The log would not take it, or there is none.
  virtual void Refused(const nlohmann::ordered_json& record) = 0;

 protected:
  ~ClaimNotes() = default;
};

class UnitRecord final : public RecordSink {
 public:
  UnitRecord(int unit, JsonView& events) : m_unit(unit), m_events(events) {}
  // The station's log; one that cannot be opened is said on standard error
  // and the record goes to the station alone.
  void AppendTo(const CString& path);
  // The unit's claim, told of the record before and after the log.
  void NoteIn(ClaimNotes& claim) { m_claim = &claim; }
  void Take(const nlohmann::ordered_json& record) override;

 private:
  int m_unit;
  JsonView& m_events;
  std::optional<RecordLog> m_log;
  ClaimNotes* m_claim = nullptr;
};
