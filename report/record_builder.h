// The run's record: for --log one JSON line appended to a log that several
// loaders may share (record_log.h), written whole at the end of the run, so
// that a loader stopped mid-run leaves no part of one; for a station's unit
// the same line in its station's log and an event (unit_record.h). Its
// fields are the schema's "record" (doc/kestrumloader-events.schema.json).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/record_log.h"
#include "report/run_events.h"

// The record of a unit that gave none, from what its station saw: it
// started at tick `startMs` at `port` with the image and its context, and
// acted on `device` if given.
nlohmann::ordered_json RecordOfWhatWasSeen(ULONGLONG startMs, const CString& image, std::uint64_t size,
                                           const std::string& sha256, const RunContext& context, const CString& port,
                                           const FoundDevice* device, int status, const char* result);

class RecordBuilder final : public RunEvents {
 public:
  // `startMs`: the tick count at the start of the run, which its seconds
  // count from.
  explicit RecordBuilder(ULONGLONG startMs) : m_startMs(startMs) {}

  // Opens the log to append to, made if missing; false, after saying why on
  // standard error and to the run's listeners, when it cannot be opened.
  bool Open(const CString& path);
  // Hands the record to `destination` instead.
  void SendTo(RecordSink& sink) { m_sink = &sink; }
  // Where the record goes now: the log once opened; null before.
  RecordSink* Destination() const { return m_sink; }

  void RunStarts(const CString& image, std::uint64_t size, const std::string& sha256, const CString& port,
                 const RunContext& context) override;
  void PhaseBegins(RunPhase phase, std::uint64_t limitMs) override;
  void PhaseEnds(RunPhase phase, bool succeeded) override;
  void DeviceFound(const FoundDevice& device) override;
  void Confirmed(const std::optional<NormalModeBoard>& board) override;
  void SystemError(const wchar_t* what, DWORD code) override;
  // Hands over the record; one that cannot be written is said on standard
  // error, and the run's status stands.
  void RunEnds(int status, const char* result) override;

 private:
  ULONGLONG m_startMs;
  RecordLog m_log;
  RecordSink* m_sink = nullptr;
  CString m_port;  // asked for
  CString m_image;
  std::uint64_t m_imageSize = 0;
  std::string m_sha256;
  RunContext m_context;
  // The device the last search found.
  std::optional<FoundDevice> m_device;
  ULONGLONG m_phaseStartMs = 0;
  // Told only with --confirm: the board back in normal operation, if it came.
  std::optional<std::optional<NormalModeBoard>> m_confirmation;
  // Each phase that ran, in order, with its milliseconds.
  std::vector<std::pair<RunPhase, ULONGLONG>> m_phases;
  // The last system error: its code and what failed.
  DWORD m_errorCode = 0;
  std::string m_errorWhat;
};
