#include "station/station_loop.h"

#include <algorithm>

#include "report/error_report.h"
#include "report/exit_status.h"
#include "station/unit_processes.h"

namespace {

// After a change, how long until the devices are looked at again.
constexpr ULONGLONG kLookAgainMs[] = {500, 2000};

DWORD MsUntil(ULONGLONG atMs, ULONGLONG nowMs) { return atMs > nowMs ? static_cast<DWORD>(atMs - nowMs) : 0; }

}  // namespace

int DriveStation(const StationSetup& setup, StationInbox& inbox, DeviceSource& devices, StationView& view,
                 HeldRecords& records) {
  UnitProcesses units(setup.unitProgram, setup.unitArguments, inbox);
  Station station(setup.image, setup.ports, setup.units, units, view, records);
  if (const DWORD error = devices.Open(inbox); error != ERROR_SUCCESS) {
    ReportSystemError(L"the device monitor could not be started", error);
    return kExitFrameworkFailed;
  }
  station.Begin(::GetTickCount64(), devices.Present());
  // A device's record of arrival may come before its HID interface is
  // there (on Windows the interface has a broadcast of its own, which the
  // monitor does not ask for): after each change the devices are looked at
  // again a little later, twice, and then not until the next change.
  std::vector<ULONGLONG> lookAgainAt;
  // While records wait for the log they are tried again every few seconds,
  // even when nothing else wakes the station; 0: none wait.
  ULONGLONG retryAt = 0;
  while (!station.Finished()) {
    // Nothing is polled: between events the station sleeps, and wakes each
    // second only for a view that counts down while units run.
    DWORD waitMs = setup.ticks && station.Running() > 0 ? 1000 : INFINITE;
    const ULONGLONG beforeMs = ::GetTickCount64();
    for (const ULONGLONG atMs : lookAgainAt) waitMs = std::min(waitMs, MsUntil(atMs, beforeMs));
    if (retryAt != 0) waitMs = std::min(waitMs, MsUntil(retryAt, beforeMs));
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
      }
    }
    const ULONGLONG afterMs = ::GetTickCount64();
    if (retryAt != 0 && retryAt <= afterMs) records.Retry();
    if (records.Waiting() == 0) {
      retryAt = 0;
    } else if (retryAt == 0 || retryAt <= afterMs) {
      retryAt = afterMs + kHeldRecordsRetryMs;
    }
    if (setup.ticks) station.Tick(::GetTickCount64());
  }
  devices.Close();
  const int status = records.Finish(station.ExitStatus());
  station.End(::GetTickCount64(), status);
  return status;
}
