// What a run tells as it goes, beside the console text: the run's
// listeners implement it (the console's status line, JSON lines, the run's
// record, a unit's stop) and the driver calls it at each step. Every call is made on the
// main thread, except the end of a run that another thread ends; each has a
// default that ignores it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "devicemanager/wait_progress.h"
#include "hiddevice/search_progress.h"
#include "platform/framework/console.h"
#include "platform/framework/cstring.h"
#include "recovery/download_progress.h"
#include "report/run_context.h"

// The steps of a run, in their order.
enum class RunPhase { kLoad, kFirstSearch, kDownload, kLeave, kSecondSearch, kExtraction, kFinalLeave, kConfirm };
// "load", "first_search", ...: the names in the JSON events and the record.
const char* PhaseName(RunPhase phase);

// The device a search opened.
struct FoundDevice {
  CString port;  // empty when it cannot be told
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::int32_t kind = -1;
  std::uint16_t inputReportLength = 0;
  std::uint16_t outputReportLength = 0;
  std::optional<std::wstring> serial = {};  // the USB serial number string, as the device gave it
  std::optional<double> usbSpeedMbps = {};
};

// The board as it came back in normal operation (--confirm); its bcdDevice
// is the version of the firmware it runs.
struct NormalModeBoard {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t bcdDevice = 0;
  std::optional<std::wstring> serial = {};  // its USB serial number string, as the board gave it
  bool operator==(const NormalModeBoard&) const = default;
};

// "1.02" for the bcdDevice 0x0102: its two bytes as binary-coded decimal.
std::wstring FirmwareVersion(std::uint16_t bcdDevice);

class RunEvents : public SearchProgress, public DownloadProgress, public WaitProgress {
 public:
  // Once a run, before anything but loading: the image (size 0 and no
  // digest when none was loaded; `sha256` empty when it could not be
  // computed), the port asked for (empty: any) and the run's context.
  virtual void RunStarts(const CString& /*image*/, std::uint64_t /*size*/, const std::string& /*sha256*/,
                         const CString& /*port*/, const RunContext& /*context*/) {}
  // A phase begins; `limitMs` is its time limit (0 for none).
  virtual void PhaseBegins(RunPhase /*phase*/, std::uint64_t /*limitMs*/) {}
  // A phase ended, with the outcome the driver acts on.
  virtual void PhaseEnds(RunPhase /*phase*/, bool /*succeeded*/) {}
  virtual void DeviceFound(const FoundDevice& /*device*/) {}
  // A device the listing shows, and whether this user may open it.
  virtual void DeviceListed(const FoundDevice& /*device*/, bool /*canOpen*/) {}
  // A known device the search saw but could not open (another one may have
  // been taken): its node and the system's error.
  virtual void DeviceRefused(const CString& /*node*/, DWORD /*error*/, bool /*otherOneTaken*/) {}
  // The download ended with `status` after `ms` (what it sent, the
  // progress calls before told).
  virtual void DownloadEnds(std::int32_t /*status*/, std::uint64_t /*ms*/) {}
  // Once a run with --confirm, before its end: the board back in normal
  // operation at its port, or nothing when it did not come back (or the
  // update failed before).
  virtual void Confirmed(const std::optional<NormalModeBoard>& /*board*/) {}
  // A system error the run reports on standard error.
  virtual void SystemError(const wchar_t* /*what*/, DWORD /*code*/) {}
  // The last call of every run: its exit status and the word for it.
  virtual void RunEnds(int /*status*/, const char* /*result*/) {}

  // Progress of the searches, the waits and the download (the lower
  // layers' reports).
  void DeviceInUse(const CString& /*port*/) override {}
  void SeveralDevicesPresent(int /*count*/, const CString& /*taken*/) override {}
  void SearchWaitBegins(int /*seconds*/) override {}
  DWORD TimeLeftEveryMs() const override { return INFINITE; }
  void TimeLeft(ULONGLONG /*leftMs*/, ULONGLONG /*totalMs*/) override {}
  void DataReportWritten(DWORD /*index*/, std::uint64_t /*sent*/, std::uint64_t /*total*/) override {}
  void DownloadFailed(const DownloadFailure& /*failure*/) override {}
};

// The listeners of this run, all called in turn; set by the single run
// before it starts and cleared after it. Without any, nothing is reported.
// Each call is told whole under one lock, which the end of a run from
// another thread takes too.
RunEvents& Events();
void TellRunTo(std::span<RunEvents* const> listeners);

// For a thread other than the run's (a unit's stop): holds the run's events
// back, the run's thread waiting at its next one, and asks `endNow`; when it
// says so and the run has not ended yet, every listener hears
// RunEnds(status, result) and the process ends with `status`. Otherwise the
// run goes on, or ends on its own. Called from within an event (on the run's
// thread), it ends the run there.
void EndRunIf(int status, const char* result, const std::function<bool()>& endNow);

// The console text, passed on to `sink` under the same lock as the events,
// so that a run ended from another thread holds its printing back too.
class RunConsoleText final : public platform::ConsoleSink {
 public:
  explicit RunConsoleText(platform::ConsoleSink& sink) : m_sink(sink) {}
  void TakeConsoleText(std::wstring_view text) override;

 private:
  platform::ConsoleSink& m_sink;
};
