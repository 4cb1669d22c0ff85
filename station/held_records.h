// The station's records on their way to the log and the system log. A
// record the log does not take (a full disk, a lock refused) is held, not
// lost: the records held are written in their order, before any later one,
// as soon as the log takes one again, with the next record or when the
// station's loop tries again. The system log has each record at once.
#pragma once

#include <deque>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/win32api.h"
#include "report/record_sink.h"
#include "station/station.h"

// Appends a record's line to the log whole or not at all (RecordLog::Write):
// the system's error, ERROR_SUCCESS when it went in.
using LogWriter = std::function<DWORD(const std::string& line)>;

// How long the station's loop lets pass before it tries the held records
// again.
inline constexpr ULONGLONG kHeldRecordsRetryMs = 5000;

class HeldRecords final : public RecordSink {
 public:
  // `log`: none without --log; `systemLog`: --journal. `view` is told how
  // many records wait, and why, whenever either changes.
  HeldRecords(LogWriter log, bool systemLog, StationView& view);

  void Take(const nlohmann::ordered_json& record) override;
  void Logged(const nlohmann::ordered_json& record) override;
  // Tries the records held again.
  void Retry();
  std::size_t Waiting() const { return m_held.size(); }
  // At the station's end, after one last try: the records still held go to
  // standard error after a message, one JSON line each, as the log would
  // have had them. The station's exit status: `unitsStatus`, or 23 when
  // records were left unwritten, since a record lost to the log is worse
  // news than a failed unit, whose outcome the counts still tell.
  int Finish(int unitsStatus);

 private:
  void ToSystemLog(const nlohmann::ordered_json& record) const;
  // Tells the view when the count or the error is not what it last showed.
  void Show();

  LogWriter m_log;
  bool m_systemLog;
  StationView& m_view;
  std::deque<std::string> m_held;  // JSON lines, oldest first
  DWORD m_error = ERROR_SUCCESS;   // why the oldest was not written
  std::size_t m_shownCount = 0;
  DWORD m_shownError = ERROR_SUCCESS;
};
