// The events of a run as JSON lines, in one place: the JSON view writes them
// (a unit's standard output) and the station reads its units' lines back
// through the same definitions, so that a name changed here changes on both
// sides. Each event's "t", and the "port" of the run added to every event,
// are the writer's. A line read comes from another process: a field of the
// wrong type or range is read as missing (its default below), never thrown
// on. The events and their fields are in doc/kestrumloader-events.schema.json.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "report/run_events.h"

// The key of every event's name.
inline constexpr const char* kEventKey = "event";

// The name of each event of a run.
namespace event_name {
inline constexpr const char* kStart = "start";
inline constexpr const char* kMessage = "message";
inline constexpr const char* kSearch = "search";
inline constexpr const char* kNotFound = "not_found";
inline constexpr const char* kFound = "found";
inline constexpr const char* kDevice = "device";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kPassedOver = "passed_over";
inline constexpr const char* kInUse = "in_use";
inline constexpr const char* kDownload = "download";
inline constexpr const char* kProgress = "progress";
inline constexpr const char* kDownloadEnd = "download_end";
inline constexpr const char* kWaitLeave = "wait_leave";
inline constexpr const char* kLeft = "left";
inline constexpr const char* kPause = "pause";
inline constexpr const char* kConfirm = "confirm";
inline constexpr const char* kConfirmed = "confirmed";
inline constexpr const char* kRecord = "record";
inline constexpr const char* kEnd = "end";
}  // namespace event_name

// A line of a unit as an event: an object with a string name; nothing for
// anything else. Each event below that the station reads has a Read that
// gives nothing for another event.
std::optional<nlohmann::ordered_json> UnitEventOfLine(const std::string& line);

// A search begins: the first, or the second after the download.
struct SearchEvent {
  static constexpr const char* kName = event_name::kSearch;
  std::optional<RunPhase> which;  // kFirstSearch or kSecondSearch
  std::optional<std::uint64_t> seconds;

  nlohmann::ordered_json ToJson() const;
  bool operator==(const SearchEvent&) const = default;
  static std::optional<SearchEvent> Read(const nlohmann::ordered_json& event);
};

// A search ended without the device.
struct NotFoundEvent {
  static constexpr const char* kName = event_name::kNotFound;
  RunPhase which = RunPhase::kFirstSearch;  // kFirstSearch or kSecondSearch

  nlohmann::ordered_json ToJson() const;
};

// A device as the events name it.
struct EventDevice {
  std::string port = {};  // empty when it cannot be told
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::int32_t kind = -1;  // hiddevice/known_devices.h
  std::optional<std::string> serial = {};  // EscapedUsbString (report/json_line.h)

  static EventDevice Of(const FoundDevice& device);
  bool operator==(const EventDevice&) const = default;
};

// The device a search opened.
struct FoundEvent {
  static constexpr const char* kName = event_name::kFound;
  EventDevice device;
  std::uint16_t inputReportLength = 0;
  std::uint16_t outputReportLength = 0;
  std::optional<double> usbSpeedMbps = {};

  nlohmann::ordered_json ToJson() const;
  bool operator==(const FoundEvent&) const = default;
  static std::optional<FoundEvent> Read(const nlohmann::ordered_json& event);
};

// A device the listing shows, and whether this user may open it.
struct DeviceListedEvent {
  static constexpr const char* kName = event_name::kDevice;
  EventDevice device;
  bool access = false;

  nlohmann::ordered_json ToJson() const;
};

struct DownloadEvent {
  static constexpr const char* kName = event_name::kDownload;

  nlohmann::ordered_json ToJson() const;
  bool operator==(const DownloadEvent&) const = default;
  static std::optional<DownloadEvent> Read(const nlohmann::ordered_json& event);
};

// The image's bytes sent so far.
struct ProgressEvent {
  static constexpr const char* kName = event_name::kProgress;
  std::optional<std::uint64_t> sent;
  std::optional<std::uint64_t> total;

  nlohmann::ordered_json ToJson() const;
  bool operator==(const ProgressEvent&) const = default;
  static std::optional<ProgressEvent> Read(const nlohmann::ordered_json& event);
};

// A wait for the device to leave begins: after the download, or the final one.
struct WaitLeaveEvent {
  static constexpr const char* kName = event_name::kWaitLeave;
  std::optional<RunPhase> which;  // kLeave or kFinalLeave
  std::optional<std::uint64_t> seconds;

  nlohmann::ordered_json ToJson() const;
  bool operator==(const WaitLeaveEvent&) const = default;
  static std::optional<WaitLeaveEvent> Read(const nlohmann::ordered_json& event);
};

// A wait for the device to leave ended: whether it left.
struct LeftEvent {
  static constexpr const char* kName = event_name::kLeft;
  RunPhase which = RunPhase::kLeave;  // kLeave or kFinalLeave
  bool left = false;

  nlohmann::ordered_json ToJson() const;
};

// The extraction's pause begins.
struct PauseEvent {
  static constexpr const char* kName = event_name::kPause;
  std::optional<std::uint64_t> seconds;

  nlohmann::ordered_json ToJson() const;
  bool operator==(const PauseEvent&) const = default;
  static std::optional<PauseEvent> Read(const nlohmann::ordered_json& event);
};

// The wait for the board in normal operation begins (--confirm).
struct ConfirmEvent {
  static constexpr const char* kName = event_name::kConfirm;
  std::optional<std::uint64_t> seconds;

  nlohmann::ordered_json ToJson() const;
  bool operator==(const ConfirmEvent&) const = default;
  static std::optional<ConfirmEvent> Read(const nlohmann::ordered_json& event);
};

// Whether the board came back in normal operation, and as what.
struct ConfirmedEvent {
  static constexpr const char* kName = event_name::kConfirmed;
  std::optional<NormalModeBoard> board;

  nlohmann::ordered_json ToJson() const;
};

// The bcdDevice of the board that a record says came back in normal
// operation (--confirm); nothing when it says none, or not readably.
std::optional<std::uint16_t> ConfirmedBcdDevice(const nlohmann::ordered_json& record);

// The run's record (report/record_builder.h), last but one. A unit given
// the log appends its record itself and says whether the log took it.
struct RecordEvent {
  static constexpr const char* kName = event_name::kRecord;
  nlohmann::ordered_json record = nlohmann::ordered_json::object();  // read only when an object
  // Nothing when the run had no log to append to; false with the error
  // (ErrorObject, report/json_line.h) when the log would not take it.
  std::optional<bool> logged = {};
  std::optional<nlohmann::ordered_json> logError = {};

  nlohmann::ordered_json ToJson() const;
  // Also nothing when the record is not an object.
  bool operator==(const RecordEvent&) const = default;
  static std::optional<RecordEvent> Read(const nlohmann::ordered_json& event);
};

// The last event: the exit status, its word and the last system error.
struct EndEvent {
  static constexpr const char* kName = event_name::kEnd;
  std::optional<int> status;
  std::string result;                           // empty when missing
  std::optional<nlohmann::ordered_json> error;  // ErrorObject (report/json_line.h)

  nlohmann::ordered_json ToJson() const;
  bool operator==(const EndEvent&) const = default;
  static std::optional<EndEvent> Read(const nlohmann::ordered_json& event);
};
