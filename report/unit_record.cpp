#include "report/unit_record.h"

#include <nlohmann/json.hpp>

#include "platform/framework/console.h"
#include "report/json_line.h"
#include "report/unit_events.h"

void UnitRecord::AppendTo(const CString& path) {
  m_log.emplace();
  m_log->Open(path);
}

void UnitRecord::Take(const nlohmann::ordered_json& record) {
  nlohmann::ordered_json numbered = record;
  numbered["unit"] = m_unit;
  RecordEvent event{numbered};
  if (m_log && m_claim != nullptr) m_claim->Logging(numbered);
  if (m_log) {
    // A log that could not be opened fails here too; why was said at the
    // start.
    const DWORD error = m_log->Write(JsonLine(numbered));
    event.logged = error == ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) event.logError = ErrorObject(error, "the record could not be appended to the log");
  }
  if (m_claim != nullptr) {
    if (event.logged == true) m_claim->Logged(numbered);
    else m_claim->Refused(numbered);
  }
  m_events.TakeRecord(event);
  // Its station is gone: the log's last try, which says why it failed and
  // writes the record on standard error.
  if (event.logged == false && platform::ConsoleOutputLost()) m_log->Take(numbered);
}
