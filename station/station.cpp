#include "station/station.h"

#include <algorithm>
#include <utility>

#include "hiddevice/known_devices.h"
#include "platform/usb_port.h"
#include "report/exit_status.h"
#include "report/record_builder.h"
#include "report/unit_events.h"
#include "report/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

// A wait's end, for its countdown; 0 (none shown) when the line gives no
// sensible length.
ULONGLONG DueIn(ULONGLONG nowMs, std::optional<std::uint64_t> seconds) {
  return seconds.value_or(0) > 0 ? nowMs + *seconds * 1000 : 0;
}

bool Contains(const std::vector<CString>& ports, const CString& port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

}  // namespace

Station::Station(StationImage image, std::vector<CString> ports, std::optional<int> units, UnitLauncher& launcher,
                 StationView& view, RecordSink& records)
    : m_image(std::move(image)),
      m_ports(std::move(ports)),
      m_unitLimit(units),
      m_launcher(launcher),
      m_view(view),
      m_records(records) {}

bool Station::Serves(const CString& port) const {
  return !port.IsEmpty() && (m_ports.empty() || Contains(m_ports, port));
}

StationPort* Station::FindRow(const CString& port) {
  const auto row = std::find_if(m_rows.begin(), m_rows.end(), [&port](const StationPort& r) { return r.port == port; });
  return row != m_rows.end() ? &*row : nullptr;
}

StationPort& Station::RowOf(const CString& port) {
  if (StationPort* row = FindRow(port)) return *row;
  const auto place = std::find_if(m_rows.begin(), m_rows.end(),
                                  [&port](const StationPort& r) { return platform::PortBefore(port, r.port); });
  StationPort row;
  row.port = port;
  return *m_rows.insert(place, std::move(row));
}

bool Station::MayStart() const { return m_stopStage == 0 && (!m_unitLimit || m_counts.started < *m_unitLimit); }

void Station::Begin(ULONGLONG nowMs, const std::vector<PresentDevice>& present) {
  m_view.StationStarts(m_image, m_ports, m_unitLimit);
  DevicesChanged(nowMs, present);
}

bool Station::IsUnitsOwnBoard(const StationPort& row, const PresentDevice& arrived) const {
  const auto unit = m_units.find(row.unit);
  if (unit == m_units.end()) return false;
  const std::optional<PresentDevice>& found = unit->second.device;
  const std::optional<std::string>& own = found && found->serial ? found->serial : unit->second.arrivedSerial;
  // The serial tells, whenever the board comes.
  if (own && arrived.serial) return *own == *arrived.serial;
  // Otherwise the phase: after its download the board leaves and comes
  // back for its extraction (its unit's lines may tell the wait after the
  // board did); in the pause, or before its download, none is expected.
  return row.state == PortState::kDownloading || row.state == PortState::kLeaving ||
         row.state == PortState::kComingBack;
}

void Station::DevicesChanged(ULONGLONG nowMs, const std::vector<PresentDevice>& present) {
  std::vector<CString> roms;
  std::vector<const PresentDevice*> romDevices;
  for (const PresentDevice& device : present) {
    if (!Serves(device.port)) continue;
    if (device.kind == kRecoveryRomKind) {
      if (!Contains(roms, device.port)) {
        roms.push_back(device.port);
        romDevices.push_back(&device);
      }
    } else if (device.kind == kNormalModeKind && FindRow(device.port) == nullptr) {
      // Nothing is ever sent to it; the row tells the operator why.
      Show(nowMs, RowOf(device.port));
    }
  }
  for (const CString& port : m_romsPresent) {
    if (Contains(roms, port)) continue;
    // Gone: the next arrival at this port is a new board.
    StationPort* row = FindRow(port);
    if (row != nullptr && row->held) {
      row->held = false;
      if (row->state == PortState::kPreviousStation && !row->previousUnitRuns && row->boardBusyUntilMs == 0) {
        row->state = PortState::kNotInRecoveryMode;
      }
      Show(nowMs, *row);
    }
  }
  const std::vector<CString> before = std::exchange(m_romsPresent, roms);
  for (std::size_t i = 0; i < roms.size(); ++i) {
    const CString& port = roms[i];
    if (Contains(before, port)) continue;
    StationPort& row = RowOf(port);
    if (row.unit != 0 && row.unitEndMs == 0) {
      if (!IsUnitsOwnBoard(row, *romDevices[i])) m_view.ArrivedWhileBusy(nowMs, row);
    } else if (row.state == PortState::kPreviousStation) {
      // The previous station's board, going through its own update, or
      // there since: updated only once plugged again after that.
      row.held = true;
    } else if (MayStart()) {
      StartUnit(nowMs, row, *romDevices[i]);
    }
  }
}

void Station::StartUnit(ULONGLONG nowMs, StationPort& row, const PresentDevice& arrived) {
  const int number = ++m_counts.started;
  StationPort fresh;
  fresh.port = row.port;
  fresh.passed = row.passed;
  fresh.failed = row.failed;
  row = fresh;
  const CString port = row.port;
  row.state = PortState::kStarting;
  row.unit = number;
  row.unitStartMs = nowMs;
  Unit& unit = m_units[number];
  unit.port = port;
  unit.startMs = nowMs;
  unit.arrivedSerial = arrived.serial;
  Show(nowMs, row);
  // A unit that cannot be started ends at once, as one that died.
  if (!m_launcher.StartUnit(number, port)) UnitExited(nowMs, number, {});
}

void Station::UnitLine(ULONGLONG nowMs, int number, const std::string& line) {
  const auto unit = m_units.find(number);
  if (unit == m_units.end()) return;
  std::optional<Json> event = UnitEventOfLine(line);
  if (!event) return;
  StationPort& row = RowOf(unit->second.port);
  ApplyEvent(nowMs, unit->second, row, *event);
  (*event)["unit"] = number;
  (*event)["port"] = Utf8(unit->second.port.str());
  m_view.UnitEvent(nowMs, *event);
}

void Station::ApplyEvent(ULONGLONG nowMs, Unit& unit, StationPort& row, const Json& event) {
  const PortState before = row.state;
  if (const auto search = SearchEvent::Read(event)) {
    row.state = search->which == RunPhase::kSecondSearch ? PortState::kComingBack : PortState::kStarting;
    row.stateDueMs = DueIn(nowMs, search->seconds);
  } else if (const auto found = FoundEvent::Read(event); found && !unit.device) {
    unit.device = PresentDevice{unit.port, found->device.kind, found->device.vendorId, found->device.productId,
                                found->device.serial};
  } else if (DownloadEvent::Read(event)) {
    row.state = PortState::kDownloading;
    row.sent = 0;
    row.total = m_image.size;
    row.stateDueMs = 0;
  } else if (const auto progress = ProgressEvent::Read(event)) {
    row.sent = progress->sent.value_or(0);
    row.total = progress->total.value_or(row.total);
    return Show(nowMs, row);
  } else if (const auto waitLeave = WaitLeaveEvent::Read(event)) {
    row.state = waitLeave->which == RunPhase::kFinalLeave ? PortState::kFinalLeave : PortState::kLeaving;
    row.stateDueMs = DueIn(nowMs, waitLeave->seconds);
  } else if (const auto pause = PauseEvent::Read(event)) {
    row.state = PortState::kExtracting;
    row.stateDueMs = DueIn(nowMs, pause->seconds);
  } else if (const auto confirm = ConfirmEvent::Read(event)) {
    row.state = PortState::kConfirming;
    row.stateDueMs = DueIn(nowMs, confirm->seconds);
  } else if (const auto end = EndEvent::Read(event)) {
    unit.status = end->status;
    unit.result = end->result;
  } else if (const auto record = RecordEvent::Read(event)) {
    unit.record = record->record;
    unit.recordLogged = record->logged.value_or(false);
  }
  if (row.state != before) Show(nowMs, row);
}

void Station::UnitExited(ULONGLONG nowMs, int number, const platform::ChildEnd& end) {
  const auto found = m_units.find(number);
  if (found == m_units.end()) return;
  const Unit unit = std::move(found->second);
  m_units.erase(found);
  // Its own verdict when it gave one and ended with it; otherwise what the
  // station knows: it asked it to stop, or it died.
  const bool ownVerdict = unit.status && end.exited && end.status == *unit.status;
  int status = kExitUnitDied;
  if (ownVerdict)
    status = *unit.status;
  else if (unit.stopAsked)
    status = kExitInterrupted;
  const std::string result = ownVerdict && !unit.result.empty() ? unit.result : ResultWord(status);

  // A record in the log is the unit's whatever came after it: one record a
  // unit.
  if (unit.record && unit.recordLogged) {
    m_records.Logged(*unit.record);
  } else {
    Json record = ownVerdict && unit.record ? *unit.record : RecordFromWhatWasSeen(unit, status, result.c_str());
    if (!record.contains("port")) record["port"] = Utf8(unit.port.str());
    record["unit"] = number;
    m_records.Take(record);
  }
  // Once its record is taken: its claim may go.
  m_launcher.UnitEnded(number, result);

  ++m_counts.ended;
  ++(status == kExitSuccess ? m_counts.passed : m_counts.failed);
  StationPort& row = RowOf(unit.port);
  ++(status == kExitSuccess ? row.passed : row.failed);
  row.state = status == kExitSuccess ? PortState::kDone : PortState::kFailed;
  row.status = status;
  row.result = result;
  if (ownVerdict && unit.record) row.confirmedBcdDevice = ConfirmedBcdDevice(*unit.record);
  row.unitEndMs = nowMs;
  row.stateDueMs = 0;
  // Still (or again) in recovery mode at the verdict: the same board, or one
  // put in during the unit; either is updated only once plugged again.
  row.held = Contains(m_romsPresent, unit.port);
  Show(nowMs, row);
}

Json Station::RecordFromWhatWasSeen(const Unit& unit, int status, const char* result) const {
  std::optional<FoundDevice> device;
  if (unit.device) device = FoundDevice{unit.device->port, unit.device->vendorId, unit.device->productId,
                                        unit.device->kind, 0, 0};
  Json record = RecordOfWhatWasSeen(unit.startMs, m_image.name, m_image.size, m_image.sha256, m_image.context,
                                    unit.port, device ? &*device : nullptr, status, result);
  if (unit.device && unit.device->serial) record["serial"] = *unit.device->serial;
  return record;
}

void Station::PreviousUnitRuns(ULONGLONG nowMs, const CString& port) {
  StationPort& row = RowOf(port);
  row.state = PortState::kPreviousStation;
  row.previousUnitRuns = true;
  Show(nowMs, row);
}

void Station::PreviousUnitGone(ULONGLONG nowMs, const CString& port, bool boardMayBeBusy, ULONGLONG busyMs) {
  StationPort& row = RowOf(port);
  row.state = PortState::kPreviousStation;
  row.previousUnitRuns = false;
  // Over at once when the board is not busy: the next tick frees the port.
  row.boardBusyUntilMs = std::max<ULONGLONG>(nowMs + (boardMayBeBusy ? busyMs : 0), 1);
  Show(nowMs, row);
}

void Station::Tick(ULONGLONG nowMs) {
  for (StationPort& row : m_rows) {
    if (row.state != PortState::kPreviousStation || row.boardBusyUntilMs == 0 || nowMs < row.boardBusyUntilMs) continue;
    row.boardBusyUntilMs = 0;
    // A device in recovery mode there now is that board: updated only once
    // plugged again.
    row.held = Contains(m_romsPresent, row.port);
    if (!row.held) row.state = PortState::kNotInRecoveryMode;
    Show(nowMs, row);
  }
  m_view.Tick(nowMs);
}

void Station::StopRequested(ULONGLONG nowMs) {
  if (m_stopStage == 2) return;
  ++m_stopStage;
  m_view.Stopping(nowMs, m_stopStage, Running());
  if (m_stopStage < 2) return;
  for (auto& [number, unit] : m_units) {
    if (unit.stopAsked) continue;
    unit.stopAsked = true;
    m_launcher.StopUnit(number);
    StationPort& row = RowOf(unit.port);
    row.stopAsked = true;
    Show(nowMs, row);
  }
}

bool Station::WaitsForPreviousStation() const {
  return std::any_of(m_rows.begin(), m_rows.end(),
                     [](const StationPort& row) { return row.previousUnitRuns || row.boardBusyUntilMs != 0; });
}

bool Station::Finished() const {
  if (Running() > 0) return false;
  return m_stopStage > 0 || (m_unitLimit && m_counts.ended >= *m_unitLimit);
}

const char* StationResultWord(int status) { return status == kExitSuccess ? "station-done" : ResultWord(status); }

int Station::ExitStatus() const { return m_counts.failed > 0 ? kExitUnitsFailed : kExitSuccess; }

void Station::End(ULONGLONG nowMs, int status) { m_view.StationEnds(nowMs, status, m_counts); }
