#include "platform/system_log.h"

#include <windows.h>

#include <memory>

#include "platform/windows/console_text.h"

namespace platform {

namespace {

struct EventSourceDeleter {
  void operator()(HANDLE source) const { ::DeregisterEventSource(source); }
};

}  // namespace

// The Application log, under the program's name; the fields as lines of
// the message, since the event log has no fields of its own.
bool WriteSystemLog(const std::string& message, const std::vector<LogField>& fields, bool failure) {
  const std::unique_ptr<void, EventSourceDeleter> source(::RegisterEventSourceW(nullptr, L"kestrumloader"));
  if (!source) return false;
  std::string text = message;
  for (const auto& [name, value] : fields) text += "\r\n" + name + "=" + value;
  const std::wstring wide = FromUtf8(text);
  const wchar_t* strings[] = {wide.c_str()};
  return ::ReportEventW(source.get(), failure ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0,
                        strings, nullptr) != FALSE;
}

}  // namespace platform
