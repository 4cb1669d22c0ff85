// The simulated machine: virtual HID interfaces, device-change broadcasts and
// a virtual clock, all scripted by a test or the demo.
//
// Time is virtual. It moves only when every simulated thread (the one that
// called Reset, and every thread started with CreateThread) is blocked in a
// simulated wait; it then jumps to the earliest time limit, timer due time or
// scheduled action. If nothing can ever wake the threads the process aborts
// with a description of the deadlock, so a broken test fails instead of
// hanging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/device_model.h"
#include "platform/win32api.h"

namespace sim {

// A fresh machine: clock 0, no interfaces, windows or handles, captures
// cleared, faults off, pace 0. The caller becomes the main simulated thread.
// Every thread started by an earlier run must have ended.
void Reset();

std::int64_t NowMs();
// Runs `action` when the clock reaches `atMs`, on the thread that advances
// the clock, outside the machine lock; an action due now or earlier runs the
// next time every simulated thread waits. Actions due at the same time run
// in the order scheduled, before any wait times out at that time. An action
// must not wait.
void At(std::int64_t atMs, std::function<void()> action);
// Runs `action` once, on the thread that next calls CreateWaitableTimerW,
// before the timer exists: a way into the moment a wait is being set up. The
// action may wait in real time for other threads (not on the machine).
void BeforeNextTimerCreation(std::function<void()> action);
// Runs `action` once, on the next simulated thread whose wait for objects
// (not a sleep) ends by its time limit, after that result is fixed and before the wait returns: the
// moment a thread its timer woke still waits for a processor, while the
// world goes on. An action must not wait.
void AfterNextWaitTimesOut(std::function<void()> action);
// Real milliseconds slept per simulated millisecond when the clock jumps
// (0: as fast as possible).
void SetPace(double realMsPerSimulatedMs);

struct HidInterface {
  std::wstring path;                  // the SetupDi DevicePath
  USHORT inputReportLength = 0;       // HidP_GetCaps InputReportByteLength
  USHORT outputReportLength = 0;      // HidP_GetCaps OutputReportByteLength
  bool opensForReadWrite = true;      // false: a GENERIC_READ/WRITE open fails with ERROR_ACCESS_DENIED
  bool capsReadable = true;           // false: HidD_GetPreparsedData fails
  NTSTATUS capsStatus = HIDP_STATUS_SUCCESS;  // what HidP_GetCaps returns
  std::shared_ptr<DeviceModel> model; // null: accepts every write whole, never sends input
  std::wstring port = L"1-1";         // the USB port the device is plugged into
  USHORT bcdDevice = 0x0100;          // HidD_GetAttributes VersionNumber
  std::optional<std::wstring> serial = {};  // HidD_GetSerialNumberString's; none: the device has none
  double speedMbps = 12;              // the USB speed it runs at
};

// A HID interface path for vid/pid with the usual shape, e.g.
// \\?\hid#vid_15a2&pid_004f#7&2c5a3e1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}
std::wstring HidPath(USHORT vid, USHORT pid, int instance = 0);

// Adds the interface now, then broadcasts what a real plug gives:
// DBT_DEVNODES_CHANGED without a record, and DBT_DEVICEARRIVAL with a USB
// device interface record. Returns the interface's id (from 1).
int Plug(HidInterface iface);
// Removes it now: open handles go dead and pending transfers complete with
// ERROR_DEVICE_NOT_CONNECTED; then DBT_DEVICEREMOVECOMPLETE with the USB
// device record, and DBT_DEVNODES_CHANGED. Unknown or gone ids are ignored.
void Unplug(int id);
// Present from the start: no broadcast.
int AddSilently(HidInterface iface);
// Gone without any broadcast, as when the system's event stream lost the
// removal; a record-less DBT_DEVNODES_CHANGED then tells that events were
// lost.
void VanishSilently(int id);
// Another program holds the interface open without sharing write access
// (another loader): an open that does not share write access fails with
// ERROR_SHARING_VIOLATION.
void HoldElsewhere(int id, bool held);

// The name in the USB device interface record that Plug/Unplug broadcast.
std::wstring UsbDeviceName(int id);

// Raw broadcasts to the top-level windows. Device-interface records reach
// only windows registered for their class; other records and record-less
// broadcasts reach every top-level window.
void BroadcastInterface(DWORD eventType, const GUID& classGuid, std::wstring_view name);
void BroadcastVolume(DWORD eventType, DWORD unitMask);
void BroadcastWithoutRecord(DWORD eventType);
// Arbitrary bytes (e.g. a truncated or oversized record), copied exactly.
void BroadcastRecord(DWORD eventType, std::span<const BYTE> record);

// An input report from interface `interfaceId`, `delayMs` simulated ms from
// now, queued in the interface's input buffer until a read takes it.
void SendInputReport(int interfaceId, std::vector<BYTE> report, std::int64_t delayMs = 0);

// Faults.
void FailFrameworkInit(bool fail);
void FailThreadCreation(bool fail);      // CreateThread: null, ERROR_NOT_ENOUGH_MEMORY
void FailWindowCreation(bool fail);      // CreateWindowExW: null
void FailAllocationsAfter(int n);        // AllocateBytes: n more succeed, then all fail (-1: never)
void FailEventCreation(bool fail);       // CreateEventW: null, ERROR_NOT_ENOUGH_MEMORY
void FailTimerCreation(bool fail);       // CreateWaitableTimerW: null, ERROR_NOT_ENOUGH_MEMORY
void FailNotificationRegistration(bool fail);  // RegisterDeviceNotificationW: null
void FailDeviceEnumeration(bool fail);   // SetupDiGetClassDevsW: INVALID_HANDLE_VALUE
void FailHidLibrary(bool fail);          // LoadLibraryW(L"hid.dll"): null, ERROR_MOD_NOT_FOUND
void HideHidFunction(std::string name);  // GetProcAddress(hid, name): null, ERROR_PROC_NOT_FOUND

// What happened since Reset.
std::wstring ConsoleText();
std::wstring ErrorText();                 // what the program wrote to standard error
void EchoConsole(bool echo);             // also to stdout (errors to stderr), in the locale's multibyte encoding
void EchoTraces(bool echo);              // also to stderr, for debugging
struct Trace {
  std::string file;                      // base name of the source file
  int line = 0;
  std::wstring text;
};
std::vector<Trace> Traces();
// Entries written to the system log, in order.
struct SystemLogEntry {
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  bool failure = false;
};
std::vector<SystemLogEntry> SystemLogEntries();
void NoteSystemLogEntry(SystemLogEntry entry);

struct HandleCounts {
  int events, timers, threads, files, devices;
};
HandleCounts OpenHandles();
// Objects that are not kernel handles but must be released all the same.
struct OtherCounts {
  int windows, notifications, deviceInfoSets, hidModules, preparsedData;
  int windowsLeftAtThreadEnd;            // windows that their thread did not destroy before ending
};
OtherCounts OpenOthers();
std::vector<std::wstring> TimerNames();  // of timers created since Reset, in order (unnamed: empty)
int OpenDeviceHandles(int interfaceId);
std::ptrdiff_t LiveBstrs();
std::ptrdiff_t LiveHeapBlocks();         // AllocateBytes blocks not yet freed

}  // namespace sim
