#include "station/station_loop.h"

#include <algorithm>
#include <optional>

#include "driver/update_sequence.h"
#include "report/error_report.h"
#include "report/exit_status.h"
#include "report/result_hook.h"
#include "station/unit_processes.h"

namespace {

// After a change, how long until the devices are looked at again.
constexpr ULONGLONG kLookAgainMs[] = {500, 2000};
// How often the units of an earlier station still running are looked at.
constexpr DWORD kEarlierUnitsEveryMs = 5000;

// The earlier stations' units: those gone get their records and free their
// ports (after their boards, if they may be busy); the others keep theirs.
void CheckEarlierUnits(StationClaims& claims, Station& station, RecordSink& records) {
  std::vector<CString> running;
  std::vector<StationClaims::GoneUnit> gone;
  claims.CheckEarlier(running, gone);
  const ULONGLONG nowMs = ::GetTickCount64();
  for (const CString& port : running) station.PreviousUnitRuns(nowMs, port);
  for (const StationClaims::GoneUnit& unit : gone) {
    if (unit.record) records.Take(*unit.record);
    station.PreviousUnitGone(nowMs, unit.port, unit.boardMayBeBusy, kBoardBusyAfterDownloadMs);
  }
}

DWORD MsUntil(ULONGLONG atMs, ULONGLONG nowMs) { return atMs > nowMs ? static_cast<DWORD>(atMs - nowMs) : 0; }

// The commands' ends reach the view on the station's thread.
class HookEndsToInbox final : public HookListener {
 public:
  explicit HookEndsToInbox(StationInbox& inbox) : m_inbox(inbox) {}
  void HookEnded(const HookEnd& end) override {
    m_inbox.Post({StationInbox::Message::Kind::kHookEnd, end.unit, {}, {}, end});
  }

 private:
  StationInbox& m_inbox;
};

}  // namespace

int DriveStation(const StationSetup& setup, StationInbox& inbox, DeviceSource& devices, StationView& view,
                 HeldRecords& records) {
  UnitProcesses units(setup.unitProgram, setup.unitArguments, setup.sealedImage, inbox, setup.claims);
  HookEndsToInbox hookEnds(inbox);
  std::optional<ResultHook> hook;
  RecordSink& sink = setup.onResult ? hook.emplace(&records, *setup.onResult, hookEnds) : static_cast<RecordSink&>(records);
  Station station(setup.image, setup.ports, setup.units, units, view, sink);
  if (const DWORD error = devices.Open(inbox); error != ERROR_SUCCESS) {
    ReportSystemError(L"the device monitor could not be started", error);
    return kExitMonitorFailed;
  }
  // The earlier station's units before the first arrival: no board of
  // theirs is taken for a new one.
  station.Begin(::GetTickCount64(), {});
  if (setup.claims != nullptr) CheckEarlierUnits(*setup.claims, station, sink);
  station.DevicesChanged(::GetTickCount64(), devices.Present());
  station.Tick(::GetTickCount64());
  // A device's record of arrival may come before its HID interface is
  // there (on Windows the interface has a broadcast of its own, which the
  // monitor does not ask for): after each change the devices are looked at
  // again a little later, twice, and then not until the next change.
  std::vector<ULONGLONG> lookAgainAt;
  // While records wait for the log they are tried again every few seconds,
  // even when nothing else wakes the station; 0: none wait.
  ULONGLONG retryAt = 0;
  ULONGLONG earlierCheckAt = ::GetTickCount64() + kEarlierUnitsEveryMs;
  while (!station.Finished()) {
    // Nothing is polled: between events the station sleeps, and wakes each
    // second only for a view that counts down while units run.
    DWORD waitMs = setup.ticks && station.Running() > 0 ? 1000 : INFINITE;
    const ULONGLONG beforeMs = ::GetTickCount64();
    for (const ULONGLONG atMs : lookAgainAt) waitMs = std::min(waitMs, MsUntil(atMs, beforeMs));
    if (retryAt != 0) waitMs = std::min(waitMs, MsUntil(retryAt, beforeMs));
    // An earlier station's unit or board is looked at every few seconds.
    const bool earlier = station.WaitsForPreviousStation();
    if (earlier) waitMs = std::min(waitMs, MsUntil(earlierCheckAt, beforeMs));
    StationInbox::Mail mail = inbox.Wait(waitMs);
    const ULONGLONG nowMs = ::GetTickCount64();
    const auto due =
        std::remove_if(lookAgainAt.begin(), lookAgainAt.end(), [nowMs](ULONGLONG at) { return at <= nowMs; });
    const bool lookAgain = due != lookAgainAt.end();
    lookAgainAt.erase(due, lookAgainAt.end());
    if (mail.devicesChanged) lookAgainAt = {nowMs + kLookAgainMs[0], nowMs + kLookAgainMs[1]};
    if (mail.devicesChanged || lookAgain) station.DevicesChanged(nowMs, devices.Present());
    for (StationInbox::Message& message : mail.messages) {
      switch (message.kind) {
        case StationInbox::Message::Kind::kLine:
          station.UnitLine(::GetTickCount64(), message.unit, message.line);
          break;
        case StationInbox::Message::Kind::kExit:
          station.UnitExited(::GetTickCount64(), message.unit, message.end);
          break;
        case StationInbox::Message::Kind::kStop:
          station.StopRequested(::GetTickCount64());
          break;
        case StationInbox::Message::Kind::kHookEnd:
          view.HookEnded(::GetTickCount64(), message.hook);
          break;
      }
    }
    if (earlier && setup.claims != nullptr && nowMs >= earlierCheckAt) {
      CheckEarlierUnits(*setup.claims, station, sink);
      earlierCheckAt = nowMs + kEarlierUnitsEveryMs;
    }
    const ULONGLONG afterMs = ::GetTickCount64();
    if (retryAt != 0 && retryAt <= afterMs) records.Retry();
    if (records.Waiting() == 0) {
      retryAt = 0;
    } else if (retryAt == 0 || retryAt <= afterMs) {
      retryAt = afterMs + kHeldRecordsRetryMs;
    }
    station.Tick(::GetTickCount64());
  }
  devices.Close();
  // The commands still running are waited for, and their ends told.
  hook.reset();
  for (const StationInbox::Message& message : inbox.Wait(0).messages) {
    if (message.kind == StationInbox::Message::Kind::kHookEnd) view.HookEnded(::GetTickCount64(), message.hook);
  }
  const int status = records.Finish(station.ExitStatus());
  station.End(::GetTickCount64(), status);
  return status;
}
