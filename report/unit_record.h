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

class UnitRecord final : public RecordSink {
 public:
  UnitRecord(int unit, JsonView& events) : m_unit(unit), m_events(events) {}
  // The station's log; one that cannot be opened is said on standard error
  // and the record goes to the station alone.
  void AppendTo(const CString& path);
  // The unit's claim (driver/unit_claim.h), told after the log whether the
  // log has the record.
  void NoteIn(RecordSink& claim) { m_claim = &claim; }
  void Take(const nlohmann::ordered_json& record) override;

 private:
  int m_unit;
  JsonView& m_events;
  std::optional<RecordLog> m_log;
  RecordSink* m_claim = nullptr;
};
