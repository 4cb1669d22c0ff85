#include "driver/single_run.h"

#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <vector>

#include "devicemanager/devicemanager.h"
#include "driver/command_line.h"
#include "driver/console_progress.h"
#include "driver/device_list.h"
#include "driver/firmware_image.h"
#include "driver/image_signature.h"
#include "driver/status_line.h"
#include "driver/unit_stop.h"
#include "driver/unit_claim.h"
#include "driver/update_sequence.h"
#include "platform/digest.h"
#include "platform/framework/app.h"
#include "platform/framework/console.h"
#include "platform/base/diagnostics.h"
#include "recovery/st_hid_device.h"
#include "report/error_report.h"
#include "report/exit_status.h"
#include "report/json_view.h"
#include "report/record_builder.h"
#include "report/result_hook.h"
#include "report/run_events.h"
#include "report/unit_record.h"

std::unique_ptr<DeviceManager> g_pDeviceManager;

namespace {

// Who hears of a run: the console always (its text goes into the JSON
// lines when they own standard output), the JSON lines and the run's record
// when asked for, and a unit's stop.
class RunListeners {
 public:
  RunListeners(ULONGLONG startMs, int unit) : m_json(startMs), m_record(startMs), m_unitRecord(unit, m_json) {}
  RunListeners(const RunListeners&) = delete;
  RunListeners& operator=(const RunListeners&) = delete;
  ~RunListeners() {
    TellRunTo({});
    platform::RedirectConsoleText(nullptr);
  }
  // False, after saying why, when the log cannot be opened or a unit's
  // claim cannot be held: the run ends there, before it touches anything
  // else.
  bool Listen(const RunOptions& options) {
    if (options.unit > 0) {
      // Before anything else: a unit whose claim cannot be held leaves its
      // record to the station.
      if (options.claimFile) {
        if (!m_claim.Hold(*options.claimFile)) return false;
        m_unitRecord.NoteIn(m_claim);
        m_listeners.push_back(&m_claim);
      }
      // A unit's log is its station's, which is told of a log that failed.
      if (options.logFile) m_unitRecord.AppendTo(*options.logFile);
      m_record.SendTo(m_unitRecord);
      m_listeners.push_back(&m_record);
    }
    if (options.json || options.unit > 0) {
      platform::RedirectConsoleText(&m_consoleText);
      m_listeners.push_back(&m_json);
    }
    TellRunTo(m_listeners);
    // Once the record has its listeners: the stop may come at once. Last,
    // so that the others have told the download's end when it stops the
    // unit.
    if (options.unit > 0 && m_stop.Watch()) {
      m_listeners.push_back(&m_stop);
      TellRunTo(m_listeners);
    }
    // A station runs the command for its units' records itself.
    if (options.unit > 0 || (!options.logFile && !options.onResult)) return true;
    if (options.logFile && !m_record.Open(*options.logFile)) return false;
    if (options.onResult) {
      m_hook.emplace(m_record.Destination(), *options.onResult, m_hookEnds);
      m_record.SendTo(*m_hook);
    }
    m_listeners.push_back(&m_record);
    TellRunTo(m_listeners);
    return true;
  }

 private:
  // A unit of a station: its record goes to the log and is an event before
  // the end event, and its station's closing of its input stops it.
  UnitStop m_stop;
  UnitClaim m_claim;
  ConsoleProgress m_console;
  JsonView m_json;
  RunConsoleText m_consoleText{m_json};
  RecordBuilder m_record;
  UnitRecord m_unitRecord;
  // Said on standard error; the run's status stands.
  struct HookEnds final : HookListener {
    void HookEnded(const HookEnd& end) override {
      const std::wstring text = HookEndText(end, ResultHook::kLimitMs);
      if (!text.empty()) platform::ErrorPrintf(L"%s\n", text.c_str());
    }
  } m_hookEnds;
  // Last: the run waits for its command before it ends.
  std::optional<ResultHook> m_hook;
  std::vector<RunEvents*> m_listeners{&m_console};
};

// The word for a run that ended with status 0 before any device was
// looked for.
const char* PrintoutResult(const RunOptions& options) {
  if (options.printouts.empty()) return options.list ? "listed" : "success";
  return options.printouts.front() == Printout::kUsage ? "usage" : "version";
}

int LoadAndRun(const CString& fileName, const RunOptions& options, FirmwareImage& image) {
  if (!AfxWinInit(::GetModuleHandleW(nullptr), nullptr, ::GetCommandLineW(), 0)) {
    platform::ConsolePrintf(L"Fatal Error: MFC initialization failed\n");
    return kExitFrameworkFailed;
  }
  status_line::Start(options.quiet);

  RunContext context = TaggedContext(options.tags);
  if (!fileName.IsEmpty()) {
    Events().PhaseBegins(RunPhase::kLoad, 0);
    const int status = options.imageHandle
                           ? MapStationImage(fileName, *options.imageHandle, *options.imageLength, image)
                           : LoadFirmwareImage(fileName, image);
    Events().PhaseEnds(RunPhase::kLoad, status == kExitSuccess);
    if (status != kExitSuccess) {
      Events().RunStarts(fileName, 0, {}, options.port, context);
      return status;
    }
  }
  // The station's sealed copy is the very bytes it hashed: nobody can have
  // changed them since.
  const bool stationHashed = options.imageHandle && !options.imageSha256.empty();
  const std::string sha256 = stationHashed      ? options.imageSha256
                             : image.length > 0 ? platform::Sha256Hex(image.Data(), image.length).value_or("")
                                                : "";
  // Refused before the search, so that a missing /f shows at once rather
  // than after the wait for the device; the start event, which carries
  // the key that verified the image, comes first all the same.
  int status = RequireImage(fileName, image);
  if (status == kExitSuccess && !options.keys.empty()) {
    status = CheckImageSignature(fileName, image, options.keys, context.keySha256);
  }
  // A unit sends only the bytes its station checked, and names the key its
  // station verified them with.
  if (status == kExitSuccess && !options.imageSha256.empty()) {
    if (sha256 == options.imageSha256) {
      if (context.keySha256.empty()) context.keySha256 = options.keySha256;
    } else {
      platform::ConsolePrintf(L"Firmware file %s has changed since the station checked it: nothing was sent.\n",
                              fileName.GetString());
      status = kExitImageChanged;
    }
  }
  Events().RunStarts(fileName, image.length, sha256, options.port, context);
  if (status != kExitSuccess) return status;

  g_pDeviceManager = std::make_unique<DeviceManager>();
  const DWORD opened = g_pDeviceManager->Open();
  VERIFY(opened == ERROR_SUCCESS);
  // Without its monitor no device event would ever arrive, and every wait
  // would look like an absent device.
  if (opened != ERROR_SUCCESS) {
    ReportSystemError(L"the device monitor could not be started", opened);
    return kExitFrameworkFailed;
  }
  return RunUpdateSequence(fileName, image.Data(), image.length, options.port, options.confirmSeconds);
}

// The run after its command line: returns the exit status and sets the
// word for how it ended.
int Run(const CString& fileName, const RunOptions& options, bool goOn, FirmwareImage& image, const char** result) {
  *result = PrintoutResult(options);
  if (!options.badOption.IsEmpty()) {
    Events().RunStarts({}, 0, {}, {}, {});
    if (options.badOptionTakes.empty()) {
      platform::ErrorPrintf(L"kestrumloader: %s takes a value it cannot: see the manual page.\n",
                            options.badOption.GetString());
    } else {
      platform::ErrorPrintf(L"kestrumloader: %s takes %ls: see the manual page.\n", options.badOption.GetString(),
                            options.badOptionTakes.c_str());
    }
    *result = ResultWord(kExitBadCommandLine);
    return kExitBadCommandLine;
  }
  // Printing was the whole job: a failed write is the run's failure.
  int status = kExitSuccess;
  if (!goOn) {
    Events().RunStarts({}, 0, {}, {}, TaggedContext(options.tags));
    PrintPrintouts(options);
  } else if (options.list) {
    Events().RunStarts({}, 0, {}, options.port, TaggedContext(options.tags));
    status = ListKnownDevices(options.port);
  } else {
    status = LoadAndRun(fileName, options, image);
    *result = ResultWord(status);
    return status;
  }
  if (status == kExitSuccess && platform::ConsoleOutputLost()) status = kExitOutputLost;
  if (status != kExitSuccess) *result = ResultWord(status);
  return status;
}

// Reached from every path: the device object before the manager, whose
// thread is ended before it is deleted.
void TearDown() {
  status_line::Erase();
  g_pHidDevice.reset();
  DeviceManager::CloseAndDelete(g_pDeviceManager);
}

}  // namespace

int SingleRun(ULONGLONG startMs, const CString& fileName, const RunOptions& options, bool goOn) {
  RunListeners listeners(startMs, options.unit);
  FirmwareImage image;
  // A log that cannot be opened shares the image's status, with a word of
  // its own.
  const char* result = "log-open-failed";
  int status = kExitImageOpenFailed;
  if (listeners.Listen(options)) status = Run(fileName, options, goOn, image, &result);
  TearDown();
  Events().RunEnds(status, result);
  // The device mattered more than the console, so the run went on.
  if (platform::ConsoleOutputLost()) {
    platform::ErrorPrintf(L"kestrumloader: standard output could not be written: messages of this run were lost.\n");
  }
  return status;
}
