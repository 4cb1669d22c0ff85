// The station at work: its units as processes of this program, the devices
// the monitor sees, stop requests, all brought to the station's one thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicemanager/device_changes.h"
#include "driver/station.h"
#include "platform/child_process.h"

// What reaches the station from other threads, in the order it came.
class StationInbox final : public DeviceChanges {
 public:
  struct Message {
    enum class Kind { kLine, kExit, kStop } kind;
    int unit = 0;
    std::string line;
    platform::ChildEnd end;
  };
  struct Mail {
    bool devicesChanged = false;
    std::vector<Message> messages;
  };

  void DevicesMayHaveChanged() override;
  void Post(Message message);
  // What came, once something has or after `ms` (INFINITE: no limit).
  Mail Wait(DWORD ms);

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
  bool m_devicesChanged = false;
  std::deque<Message> m_messages;
};

// Where the station learns which devices are present, and when that may
// have changed.
class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  // Starts telling `changes`; the system's error when it cannot.
  virtual DWORD Open(DeviceChanges& changes) = 0;
  virtual std::vector<PresentDevice> Present() = 0;
  virtual void Close() = 0;
};

// Each unit a process: `program` with "/p PORT", `arguments` and
// "--unit N"; its lines and its end go to the inbox from a thread of its own.
class UnitProcesses final : public UnitLauncher {
 public:
  UnitProcesses(std::wstring program, std::vector<std::wstring> arguments, StationInbox& inbox)
      : m_program(std::move(program)), m_arguments(std::move(arguments)), m_inbox(inbox) {}
  UnitProcesses(const UnitProcesses&) = delete;
  UnitProcesses& operator=(const UnitProcesses&) = delete;
  // Units still running are asked to stop; their threads are waited for.
  ~UnitProcesses();

  bool StartUnit(int unit, const CString& port) override;
  void StopUnit(int unit) override;
  void UnitEnded(int unit) override;

  // The longest line a unit may write; the rest of a longer one is dropped.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

 private:
  struct Running {
    std::unique_ptr<platform::ChildProcess> child;
    std::thread reader;
  };
  std::wstring m_program;
  std::vector<std::wstring> m_arguments;
  StationInbox& m_inbox;
  std::map<int, Running> m_units;
};

struct StationSetup {
  StationImage image;
  std::vector<CString> ports;  // none: every port
  std::optional<int> units;
  std::wstring unitProgram;
  std::vector<std::wstring> unitArguments;
  // Whether the view counts down between events (a table on a terminal).
  bool ticks = false;
};

// Runs the station until it has finished; its exit status.
int RunStationLoop(const StationSetup& setup, StationInbox& inbox, DeviceSource& devices, StationView& view,
                   UnitRecords& records);
