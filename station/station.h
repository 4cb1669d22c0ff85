// The station's decisions, apart from processes, devices and clocks: which
// port starts a unit and when, what each port shows, what each unit's
// record says and how the station ends. Everything reaches it as calls with
// the time they happened, on one thread; it acts through the interfaces it
// is handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/framework/cstring.h"
#include "report/record_sink.h"
#include "report/run_context.h"

struct HookEnd;

// A known device present now: its port and its kind (hiddevice/known_devices.h).
struct PresentDevice {
  CString port;
  std::int32_t kind = -1;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // Its USB serial number string (EscapedUsbString, report/json_line.h);
  // none when it has none or it was not asked.
  std::optional<std::string> serial = {};
};

enum class PortState {
  kNotInRecoveryMode,  // a device in normal operation, and no unit yet
  kStarting,           // the unit's first search
  kDownloading,
  kLeaving,     // waiting for the device to leave after the download
  kComingBack,  // waiting for it to come back
  kExtracting,  // the extraction pause, counted down
  kFinalLeave,  // waiting for it to leave after the pause
  kConfirming,  // waiting for it in normal operation (--confirm)
  kDone,
  kFailed,
  // A unit of the previous station (--state) runs here, or ran and may
  // have left the board busy: no unit starts.
  kPreviousStation,
};

// What a port shows.
struct StationPort {
  CString port;
  PortState state = PortState::kNotInRecoveryMode;
  int unit = 0;  // the port's unit, running or last; 0 for none yet
  ULONGLONG unitStartMs = 0;
  ULONGLONG unitEndMs = 0;  // 0 while the unit runs
  std::uint64_t sent = 0;   // the download's progress
  std::uint64_t total = 0;
  ULONGLONG stateDueMs = 0;  // when the pause or the wait in progress ends; 0: no limit
  int status = 0;            // the verdict's
  std::string result;
  // The bcdDevice of the board back in normal operation (--confirm).
  std::optional<std::uint16_t> confirmedBcdDevice;
  // A device in recovery mode is at the port, but not a new arrival: it is
  // updated once it is plugged again.
  bool held = false;
  bool stopAsked = false;  // the second stop reached its unit
  // With kPreviousStation: the previous station's unit still runs here; or
  // until when the board it left after its download may still leave, come
  // back and extract (0 once that is over: a device in recovery mode that
  // stayed is held).
  bool previousUnitRuns = false;
  ULONGLONG boardBusyUntilMs = 0;
  // The verdicts of this port's units since the station started.
  int passed = 0;
  int failed = 0;
};

struct StationCounts {
  int started = 0;
  int ended = 0;
  int passed = 0;
  int failed = 0;
};

// What the station is working with, for its views and its records.
struct StationImage {
  CString name;
  std::uint64_t size = 0;
  std::string sha256;
  // The key that verified it, and the operator's tags: every record has
  // them.
  RunContext context{};
};

// Starts and stops units; the station's own processes, or a test's.
class UnitLauncher {
 public:
  // Starts unit `unit` at `port`; false, after saying why, when it cannot.
  virtual bool StartUnit(int unit, const CString& port) = 0;
  // Asks the unit to stop: it ends at once unless it is downloading, then
  // after its download.
  virtual void StopUnit(int unit) = 0;
  // The unit ended: what it held may go.
  virtual void UnitEnded(int /*unit*/, const std::string& /*result*/) {}

 protected:
  ~UnitLauncher() = default;
};

// What the station shows; each call has a default that ignores it.
class StationView {
 public:
  virtual ~StationView() = default;
  virtual void StationStarts(const StationImage& /*image*/, const std::vector<CString>& /*ports*/,
                             std::optional<int> /*units*/) {}
  virtual void PortChanged(ULONGLONG /*nowMs*/, const StationPort& /*row*/, const StationCounts& /*counts*/) {}
  // A unit's own event, as it came, with "unit" and "port" added.
  virtual void UnitEvent(ULONGLONG /*nowMs*/, const nlohmann::ordered_json& /*event*/) {}
  // A device in recovery mode that the port's running unit does not expect
  // arrived there: another board. The unit's own board, coming back after
  // its download, is not told.
  virtual void ArrivedWhileBusy(ULONGLONG /*nowMs*/, const StationPort& /*row*/) {}
  // The first (1) or the second (2) request to stop.
  virtual void Stopping(ULONGLONG /*nowMs*/, int /*stage*/, int /*running*/) {}
  // Time passes: countdowns and rates, when the view shows them.
  virtual void Tick(ULONGLONG /*nowMs*/) {}
  // How many records wait for the log, and the system's error that keeps
  // them out; told whenever either changes, with 0 once all are written.
  virtual void RecordsWaiting(ULONGLONG /*nowMs*/, std::size_t /*count*/, DWORD /*error*/) {}
  // How the --on-result command of a record ended.
  virtual void HookEnded(ULONGLONG /*nowMs*/, const HookEnd& /*end*/) {}
  virtual void StationEnds(ULONGLONG /*nowMs*/, int /*status*/, const StationCounts& /*counts*/) {}
};

// The word for how a station ended with `status`.
const char* StationResultWord(int status);

class Station {
 public:
  // `ports`: the ports served, none for all; `units`: how many units end it.
  Station(StationImage image, std::vector<CString> ports, std::optional<int> units, UnitLauncher& launcher,
          StationView& view, RecordSink& records);

  // The devices present at the start: a device in recovery mode at a
  // served port starts a unit.
  void Begin(ULONGLONG nowMs, const std::vector<PresentDevice>& present);
  // The devices present now: an arrival in recovery mode at a free port
  // starts a unit.
  void DevicesChanged(ULONGLONG nowMs, const std::vector<PresentDevice>& present);
  // A line of a unit's standard output; anything but a JSON object is
  // ignored.
  void UnitLine(ULONGLONG nowMs, int unit, const std::string& line);
  // The unit's process ended (after its last line).
  void UnitExited(ULONGLONG nowMs, int unit, const platform::ChildEnd& end);
  // A unit of the previous station still runs at `port`: no unit starts
  // there.
  void PreviousUnitRuns(ULONGLONG nowMs, const CString& port);
  // The previous station's unit at `port` is gone; `boardMayBeBusy`: its
  // download had begun and it reached no verdict, so the board may still be
  // leaving, coming back and extracting for `busyMs`. Until then no unit
  // starts there; then a device in recovery mode present is held, as at a
  // verdict.
  void PreviousUnitGone(ULONGLONG nowMs, const CString& port, bool boardMayBeBusy, ULONGLONG busyMs);
  // SIGINT, SIGTERM or the console's equivalents.
  void StopRequested(ULONGLONG nowMs);
  // Time passes: a board left busy by the previous station is free again.
  void Tick(ULONGLONG nowMs);

  // Whether a port waits for an earlier station's unit or board.
  bool WaitsForPreviousStation() const;
  bool Finished() const;
  int Running() const { return m_counts.started - m_counts.ended; }
  // 0 when every unit ended with 0, 18 otherwise.
  int ExitStatus() const;
  // `status`: the one the station ends with, ExitStatus() or a worse one
  // that the station's records call for.
  void End(ULONGLONG nowMs, int status);

  const std::vector<StationPort>& Rows() const { return m_rows; }
  const StationCounts& Counts() const { return m_counts; }

 private:
  struct Unit {
    CString port;
    ULONGLONG startMs = 0;
    std::optional<PresentDevice> device;  // the one it acts on, once found
    // The serial of the board whose arrival started it: known before the
    // unit's own lines tell which board it found, which may come late.
    std::optional<std::string> arrivedSerial;
    std::optional<int> status;            // from its end event
    std::string result;
    std::optional<nlohmann::ordered_json> record;
    bool recordLogged = false;  // the unit appended it to the log itself
    bool stopAsked = false;
  };

  bool Serves(const CString& port) const;
  StationPort& RowOf(const CString& port);
  StationPort* FindRow(const CString& port);
  bool MayStart() const;
  // Whether `arrived`, a device in recovery mode at the port of `row`, whose
  // unit runs, is that unit's own board.
  bool IsUnitsOwnBoard(const StationPort& row, const PresentDevice& arrived) const;
  void StartUnit(ULONGLONG nowMs, StationPort& row, const PresentDevice& arrived);
  void Show(ULONGLONG nowMs, const StationPort& row) { m_view.PortChanged(nowMs, row, m_counts); }
  void ApplyEvent(ULONGLONG nowMs, Unit& unit, StationPort& row, const nlohmann::ordered_json& event);
  // The record of a unit that gave none, from what the station saw.
  nlohmann::ordered_json RecordFromWhatWasSeen(const Unit& unit, int status, const char* result) const;

  StationImage m_image;
  std::vector<CString> m_ports;
  std::optional<int> m_unitLimit;
  UnitLauncher& m_launcher;
  StationView& m_view;
  RecordSink& m_records;
  std::vector<StationPort> m_rows;  // in port order
  std::map<int, Unit> m_units;  // running ones
  // The ports where a device in recovery mode is present now.
  std::vector<CString> m_romsPresent;
  StationCounts m_counts;
  int m_stopStage = 0;
};
