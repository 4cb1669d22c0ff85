/*
 * Queues each record as a JSON line and writes the queue to the log from the front, stopping at
 * the first failure. The system log is written separately, before any queueing, and is not
 * retried.
 */
#include "station/held_records.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/framework/console.h"
#include "platform/system_log.h"
#include "report/exit_status.h"
#include "report/journal_entry.h"
#include "report/json_line.h"
#include "report/json_read.h"
#include "station/station_views.h"

HeldRecords::HeldRecords(LogWriter log, bool systemLog, StationView& view)
    : m_log(std::move(log)), m_systemLog(systemLog), m_view(view) {}

void HeldRecords::Take(const nlohmann::ordered_json& record) {
  ToSystemLog(record);
  if (!m_log) return;
  // Queued even when the log works, so a new record cannot overtake older ones still held.
  m_held.push_back(JsonLine(record));
  Retry();
}

void HeldRecords::Logged(const nlohmann::ordered_json& record) { ToSystemLog(record); }

void HeldRecords::Retry() {
  // Cleared first, so an empty queue reports no error; without a log the queue stays empty and
  // m_log is never called.
  m_error = ERROR_SUCCESS;
  while (!m_held.empty() && (m_error = m_log(m_held.front())) == ERROR_SUCCESS) m_held.pop_front();
  Show();
}

int HeldRecords::Finish(int unitsStatus) {
  if (m_held.empty()) return unitsStatus;
  Retry();
  if (m_held.empty()) return unitsStatus;
  platform::ErrorPrintf(L"kestrumloader: the station ends with %s; here they are, one JSON line each.\n",
                        RecordsWaitingText(m_held.size(), m_error).c_str());
  // ASCII only, so widened byte by byte.
  for (const std::string& line : std::exchange(m_held, {})) {
    platform::ErrorPrintf(L"%s", std::wstring(line.begin(), line.end()).c_str());
  }
  return kExitRecordsUnwritten;
}

void HeldRecords::ToSystemLog(const nlohmann::ordered_json& record) const {
  // Any status but 0 sets the last argument.
  if (m_systemLog && !platform::WriteSystemLog(JournalMessage(record), JournalFields(record),
                                               IntegerAt(record, "status", -1, 0, 255) != 0)) {
    platform::ErrorPrintf(L"kestrumloader: a record could not be written to the system log.\n");
  }
}

void HeldRecords::Show() {
  // With two held and the same error, a failed retry shows nothing; a third record does.
  if (m_held.size() == m_shownCount && m_error == m_shownError) return;
  m_shownCount = m_held.size();
  m_shownError = m_error;
  m_view.RecordsWaiting(::GetTickCount64(), m_shownCount, m_shownError);
}
