// A run as JSON lines on standard output, for scripts: one object per line,
// flushed per line, nothing else. The console text becomes "message"
// events, line by line. The events and their fields are in
// doc/kestrumloader-events.schema.json.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/framework/console.h"
#include "report/record_sink.h"
#include "report/run_events.h"

struct RecordEvent;

class JsonView final : public RunEvents, public RecordSink, public platform::ConsoleSink {
 public:
  // `startMs`: the tick count that the events' "t" counts from.
  explicit JsonView(ULONGLONG startMs) : m_startMs(startMs) {}

  void TakeConsoleText(std::wstring_view text) override;
  // A unit's record, as a "record" event.
  void Take(const nlohmann::ordered_json& record) override;
  void TakeRecord(const RecordEvent& event);

  void RunStarts(const CString& image, std::uint64_t size, const std::string& sha256, const CString& port,
                 const RunContext& context) override;
  void PhaseBegins(RunPhase phase, std::uint64_t limitMs) override;
  void PhaseEnds(RunPhase phase, bool succeeded) override;
  void DeviceFound(const FoundDevice& device) override;
  void Confirmed(const std::optional<NormalModeBoard>& board) override;
  void DeviceListed(const FoundDevice& device, bool canOpen) override;
  void DeviceRefused(const CString& node, DWORD error, bool otherOneTaken) override;
  void DownloadEnds(std::int32_t status, std::uint64_t ms) override;
  void SystemError(const wchar_t* what, DWORD code) override;
  void RunEnds(int status, const char* result) override;
  void DeviceInUse(const CString& port) override;
  void DataReportWritten(DWORD index, std::uint64_t sent, std::uint64_t total) override;
  void DownloadFailed(const DownloadFailure& failure) override;

  // At most this often a progress event, besides those at each tenth of the
  // image and at its end.
  static constexpr ULONGLONG kProgressEveryMs = 100;
  // The clock is read for that on every this many reports only: at a
  // device's pace about 10 ms, well within the interval.
  static constexpr DWORD kReportsPerClockReading = 16;

 private:
  // Writes `event` as one line, with "t" and, once known, "port" added.
  void Emit(nlohmann::ordered_json event);
  void EmitPendingText();

  ULONGLONG m_startMs;
  std::string m_port;  // once known
  std::wstring m_pendingText;
  // The start event comes first: lines of console text before it (the
  // load's messages) wait for it.
  bool m_started = false;
  std::vector<std::string> m_earlyText;
  // The download in progress.
  std::uint64_t m_sent = 0;
  std::uint64_t m_total = 0;
  std::uint64_t m_reports = 0;
  ULONGLONG m_lastProgressMs = 0;
  std::uint64_t m_lastProgressTenth = 0;
  // The last system error, for the end event: its code and text.
  DWORD m_errorCode = 0;
  std::string m_errorText;
};
