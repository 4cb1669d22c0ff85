#include "station/serve_station.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "devicemanager/devicemanager.h"
#include "driver/command_line.h"
#include "driver/firmware_image.h"
#include "driver/image_signature.h"
#include "hiddevice/hiddevice.h"
#include "hiddevice/known_devices.h"
#include "platform/digest.h"
#include "platform/framework/app.h"
#include "platform/framework/console.h"
#include "platform/own_process.h"
#include "platform/base/format.h"
#include "report/claim_file.h"
#include "report/error_report.h"
#include "report/exit_status.h"
#include "report/json_line.h"
#include "report/record_log.h"
#include "station/held_records.h"
#include "station/station_loop.h"
#include "station/station_metrics.h"
#include "station/station_views.h"

namespace {

// The known devices of this machine, watched by the device monitor.
class MonitoredDevices final : public DeviceSource {
 public:
  ~MonitoredDevices() override { Close(); }
  DWORD Open(DeviceChanges& changes) override {
    m_manager = std::make_unique<DeviceManager>();
    m_manager->ReportChangesTo(&changes);
    const DWORD error = m_manager->Open();
    if (error != ERROR_SUCCESS) m_manager.reset();
    return error;
  }
  std::vector<PresentDevice> Present() override {
    std::vector<PresentDevice> present;
    for (const HidInterface& known : CHidDevice::ListKnownHidInterfaces()) {
      PresentDevice device{known.port, known.kind, known.vendorId, known.productId};
      // Which board is at a port: asked of the devices the station acts on.
      if (known.kind == kRecoveryRomKind) {
        if (const auto serial = HidSerialNumberAt(known.path)) device.serial = EscapedUsbString(*serial);
      }
      present.push_back(std::move(device));
    }
    return present;
  }
  void Close() override { DeviceManager::CloseAndDelete(m_manager); }

 private:
  std::unique_ptr<DeviceManager> m_manager;
};

std::unique_ptr<StationView> ViewFor(const StationOptions& options, bool table, ULONGLONG startMs) {
  if (options.json) return std::make_unique<StationJson>(startMs);
  if (table) return std::make_unique<StationTable>(startMs, platform::TerminalColumns());
  return std::make_unique<StationLines>();
}

// Seconds since 1970 (UTC), by the system's clock.
std::int64_t UnixSecondsNow() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  const std::chrono::sys_days date{std::chrono::year{now.wYear} / std::chrono::month{now.wMonth} /
                                   std::chrono::day{now.wDay}};
  return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count() + now.wHour * 3600 +
         now.wMinute * 60 + now.wSecond;
}

// The metrics file, replaced whole at each change so that a reader never
// finds a part of it. A failure is told once, until the file is written
// again: the units go on regardless.
StationMetrics::Writer MetricsWriter(const CString& fileName) {
  return [path = std::wstring(fileName.str()), failing = false](const std::string& text) mutable {
    const bool written = ReplaceFile(path, text);
    if (!written && !failing) {
      PrintSystemError(platform::Format(L"the metrics file %s could not be written", path.c_str()).c_str(),
                       ::GetLastError());
    }
    failing = !written;
    return written;
  };
}

}  // namespace

int ServeStation(const StationOptions& options) {
  const CString& fileName = options.image;
  const ULONGLONG startMs = ::GetTickCount64();
  // The stop requests may come until the process ends, after the station:
  // their inbox lives as long.
  static StationInbox& inbox = *new StationInbox;
  // Before any thread: every thread started later leaves the requests to
  // this one.
  platform::HandleStopRequests([] { inbox.Post({StationInbox::Message::Kind::kStop, 0, {}, {}}); });
  if (!AfxWinInit(::GetModuleHandleW(nullptr), nullptr, ::GetCommandLineW(), 0)) {
    platform::ConsolePrintf(L"Fatal Error: MFC initialization failed\n");
    return kExitFrameworkFailed;
  }
  FirmwareImage image;
  if (!fileName.IsEmpty()) {
    if (const int status = LoadFirmwareImage(fileName, image); status != kExitSuccess) return status;
  }
  if (const int status = RequireImage(fileName, image); status != kExitSuccess) return status;
  RunContext context = TaggedContext(options.tags);
  if (!options.keys.empty()) {
    const int status = CheckImageSignature(fileName, image, options.keys, context.keySha256);
    if (status != kExitSuccess) return status;
  }
  const std::optional<std::string> sha256 = platform::Sha256Hex(image.Data(), image.length);
  if (!sha256) {
    platform::ErrorPrintf(L"kestrumloader: the image's SHA-256 could not be computed.\n");
    return kExitFrameworkFailed;
  }
  // The units map this copy: the bytes checked here, whatever becomes of
  // the file. The station's own is not needed any more.
  platform::SealedImage sealed;
  if (const DWORD error = sealed.Seal({image.Data(), static_cast<std::size_t>(image.length)}); error != ERROR_SUCCESS) {
    PrintSystemError(L"the image could not be sealed for the units", error);
    return kExitFrameworkFailed;
  }
  image.bytes.reset();
  RecordLog log;
  if (options.logFile && !log.Open(*options.logFile)) return kExitImageOpenFailed;
  const std::wstring program = platform::OwnProgramPath();
  if (program.empty()) {
    platform::ErrorPrintf(L"kestrumloader: the program's own file cannot be told, so no unit can be started.\n");
    return kExitFrameworkFailed;
  }

  StationSetup setup;
  setup.image = {fileName, image.length, *sha256, context};
  setup.ports = options.ports;
  setup.units = options.units;
  setup.unitProgram = program;
  // The units send the bytes sealed here, whose digest they are given:
  // they neither read nor hash the file, which /f names in their records.
  setup.sealedImage = &sealed;
  setup.unitArguments = {L"/f", fileName.str(), L"--image-sha256", std::wstring(sha256->begin(), sha256->end()),
                         L"--image-handle", sealed.NameInChild(), L"--image-length", std::to_wstring(image.length),
                         L"/q"};
  // The units send only the bytes checked here, so they take its verdict
  // on the signature rather than checking a file that may change.
  if (!context.keySha256.empty()) {
    setup.unitArguments.insert(setup.unitArguments.end(),
                               {L"--key-sha256", std::wstring(context.keySha256.begin(), context.keySha256.end())});
  }
  for (const CString& tag : options.tags) setup.unitArguments.insert(setup.unitArguments.end(), {L"--tag", tag.str()});
  // Each unit appends its own record, which is then there even if the
  // station is gone.
  if (options.logFile) setup.unitArguments.insert(setup.unitArguments.end(), {L"--log", options.logFile->str()});
  if (options.confirmSeconds) {
    setup.unitArguments.insert(setup.unitArguments.end(), {L"--confirm", std::to_wstring(*options.confirmSeconds)});
  }
  // The table counts down between events; the lines and JSON only tell them.
  setup.onResult = options.onResult;
  setup.ticks = !options.json && platform::StandardOutputTakesTerminalSequences();
  StationClaims claims;
  if (options.stateDir) {
    if (!claims.Open(*options.stateDir, setup.image, options.logFile ? options.logFile->str() : std::wstring()))
      return kExitImageOpenFailed;
    setup.claims = &claims;
  }
  const std::unique_ptr<StationView> shown = ViewFor(options, setup.ticks, startMs);
  std::optional<StationMetrics> metrics;
  std::optional<BothViews> both;
  if (options.metricsFile) {
    metrics.emplace(MetricsWriter(*options.metricsFile), UnixSecondsNow);
    both.emplace(*shown, *metrics);
  }
  StationView& view = both ? static_cast<StationView&>(*both) : *shown;
  MonitoredDevices devices;
  LogWriter toLog;
  if (log.IsOpen()) toLog = [&log](const std::string& line) { return log.Write(line); };
  HeldRecords records(std::move(toLog), options.journal, view);
  return DriveStation(setup, inbox, devices, view, records);
}
