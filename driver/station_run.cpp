#include "driver/station_run.h"

#include <algorithm>
#include <chrono>

#include "driver/error_report.h"
#include "driver/exit_status.h"
#include "platform/base/format.h"

// Notified with the lock held: once the waiter has what was posted, the
// poster no longer touches the inbox, which may then go.
void StationInbox::DevicesMayHaveChanged() {
  std::lock_guard lock(m_lock);
  m_devicesChanged = true;
  m_arrived.notify_one();
}

void StationInbox::Post(Message message) {
  std::lock_guard lock(m_lock);
  m_messages.push_back(std::move(message));
  m_arrived.notify_one();
}

StationInbox::Mail StationInbox::Wait(DWORD ms) {
  std::unique_lock lock(m_lock);
  const auto anything = [this] { return m_devicesChanged || !m_messages.empty(); };
  if (ms == INFINITE)
    m_arrived.wait(lock, anything);
  else
    m_arrived.wait_for(lock, std::chrono::milliseconds(ms), anything);
  Mail mail;
  mail.devicesChanged = std::exchange(m_devicesChanged, false);
  mail.messages.assign(std::make_move_iterator(m_messages.begin()), std::make_move_iterator(m_messages.end()));
  m_messages.clear();
  return mail;
}

UnitProcesses::~UnitProcesses() {
  for (auto& [unit, running] : m_units) running.child->CloseInput();
  for (auto& [unit, running] : m_units) running.reader.join();
}

bool UnitProcesses::StartUnit(int unit, const CString& port) {
  std::vector<std::wstring> arguments{L"/p", port.str()};
  arguments.insert(arguments.end(), m_arguments.begin(), m_arguments.end());
  arguments.insert(arguments.end(), {L"--unit", std::to_wstring(unit)});
  DWORD error = ERROR_SUCCESS;
  std::unique_ptr<platform::ChildProcess> child = platform::StartChildProcess(m_program, arguments, error);
  if (!child) {
    ReportSystemError(platform::Format(L"unit %d could not be started", unit).c_str(), error);
    return false;
  }
  platform::ChildProcess& process = *child;
  // Its lines, then its end: the station sees the verdict before the end.
  std::thread reader([&process, unit, this] {
    std::string line;
    while (process.ReadLine(line, kMaxLineBytes)) {
      m_inbox.Post({StationInbox::Message::Kind::kLine, unit, std::move(line), {}});
      line.clear();
    }
    m_inbox.Post({StationInbox::Message::Kind::kExit, unit, {}, process.Wait()});
  });
  m_units.emplace(unit, Running{std::move(child), std::move(reader)});
  return true;
}

void UnitProcesses::StopUnit(int unit) {
  if (const auto running = m_units.find(unit); running != m_units.end()) running->second.child->CloseInput();
}

void UnitProcesses::UnitEnded(int unit) {
  const auto running = m_units.find(unit);
  if (running == m_units.end()) return;
  running->second.reader.join();
  m_units.erase(running);
}

namespace {

// After a change, how long until the devices are looked at again.
constexpr ULONGLONG kLookAgainMs[] = {500, 2000};

}  // namespace

int RunStationLoop(const StationSetup& setup, StationInbox& inbox, DeviceSource& devices, StationView& view,
                   UnitRecords& records) {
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
  while (!station.Finished()) {
    // Nothing is polled: between events the station sleeps, and wakes each
    // second only for a view that counts down while units run.
    DWORD waitMs = setup.ticks && station.Running() > 0 ? 1000 : INFINITE;
    const ULONGLONG beforeMs = ::GetTickCount64();
    for (const ULONGLONG atMs : lookAgainAt) {
      waitMs = std::min<DWORD>(waitMs, atMs > beforeMs ? static_cast<DWORD>(atMs - beforeMs) : 0);
    }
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
    if (setup.ticks) station.Tick(::GetTickCount64());
  }
  devices.Close();
  station.End(::GetTickCount64());
  return station.ExitStatus();
}
