/*
 * Turns the events of a unit into JSON objects and reads such objects back. A line goes through
 * UnitEventOfLine first, and the object it gives can then be offered to the Read functions, each
 * of which returns nothing for an event of another name. Fields that are missing, of the wrong
 * type or out of range are read as unknown or as a default, so that they do not cost the whole
 * event; a RecordEvent without its record object is the exception. Events about phases and devices
 * share the builders and readers at the top.
 */
#include "report/unit_events.h"

#include <charconv>

#include "report/json_line.h"
#include "report/json_read.h"
#include "report/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

// The fields of the events below, each written and read by the same name.
namespace field {
constexpr const char* kWhich = "which";
constexpr const char* kSeconds = "seconds";
constexpr const char* kPort = "port";
constexpr const char* kVendorId = "vid";
constexpr const char* kProductId = "pid";
constexpr const char* kKind = "kind";
constexpr const char* kSerial = "serial";
constexpr const char* kUsbSpeed = "usb_speed_mbps";
constexpr const char* kInputReportLength = "input_report_length";
constexpr const char* kOutputReportLength = "output_report_length";
constexpr const char* kAccess = "access";
constexpr const char* kSent = "sent";
constexpr const char* kTotal = "total";
constexpr const char* kLeft = "left";
constexpr const char* kRecord = "record";
constexpr const char* kLogged = "logged";
constexpr const char* kLogError = "log_error";
constexpr const char* kStatus = "status";
constexpr const char* kResult = "result";
constexpr const char* kError = "error";
}  // namespace field

// What a reader takes as sensible: a wait of at most a day, an image of at
// most a terabyte.
constexpr std::int64_t kMaxSeconds = 24 * 3600;
// Widened before the shift, since 1 << 40 does not fit a 32-bit int.
constexpr std::int64_t kMaxBytes = std::int64_t{1} << 40;

bool IsEvent(const Json& event, const char* name) {
  const auto found = event.find(kEventKey);
  // The type is checked first because get_ref throws when the value is not a string.
  return found != event.end() && found->is_string() && found->get_ref<const std::string&>() == name;
}

// The count at `key` in [0, high]; nothing otherwise.
std::optional<std::uint64_t> CountAt(const Json& event, const char* key, std::int64_t high) {
  // The fallback of -1 lies outside the range, so a real count of 0 stays distinct from a missing
  // one.
  const std::int64_t count = IntegerAt(event, key, -1, 0, high);
  return count >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(count)) : std::nullopt;
}

// "first", "second", "after_download", "final": which search or wait.
const char* WhichWord(RunPhase phase) {
  // The phases that are neither a search nor a wait are listed instead of a default, so that a
  // compiler can warn when a new phase is not handled here.
  switch (phase) {
    case RunPhase::kFirstSearch:
      return "first";
    case RunPhase::kSecondSearch:
      return "second";
    case RunPhase::kLeave:
      return "after_download";
    case RunPhase::kFinalLeave:
      return "final";
    case RunPhase::kLoad:
    case RunPhase::kDownload:
    case RunPhase::kExtraction:
    case RunPhase::kConfirm:
      break;
  }
  return "";
}

// Which of the two phases `event` names.
std::optional<RunPhase> WhichAt(const Json& event, RunPhase one, RunPhase other) {
  // Both phases must have a word in WhichWord: the empty text it gives for others would match an
  // empty "which".
  const std::string word = TextAt(event, field::kWhich);
  if (word == WhichWord(one)) return one;
  if (word == WhichWord(other)) return other;
  return std::nullopt;
}

// An event about a search or a wait: which one, and its time limit; each
// left out when unknown.
Json PhaseEvent(const char* name, std::optional<RunPhase> which, std::optional<std::uint64_t> seconds) {
  // The name is put in first, and ordered_json keeps it at the front of the line.
  Json event{{kEventKey, name}};
  if (which) event[field::kWhich] = WhichWord(*which);
  if (seconds) event[field::kSeconds] = *seconds;
  return event;
}

// A number at `key`; nothing for anything else.
std::optional<double> NumberAt(const Json& event, const char* key) {
  const auto found = event.find(key);
  // Whole numbers count too: 480 is read as 480.0.
  return found != event.end() && found->is_number() ? std::optional(found->get<double>()) : std::nullopt;
}

// "15A2" as Hex4 writes it; 0 for anything else.
std::uint16_t IdAt(const Json& event, const char* key) {
  const std::string hex = TextAt(event, key);
  std::uint16_t id = 0;
  // At most four digits are read, so the value fits 16 bits. "15A2" goes 1, 21, 346, 5538, which
  // is 0x15A2. Lower-case digits are refused, so "15a2" gives 0.
  for (const char c : hex.substr(0, 4)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return 0;
    id = static_cast<std::uint16_t>(id * 16 + digit);
  }
  return id;
}

// An event about a device, with the device's port where it is known.
Json DeviceEvent(const char* name, const EventDevice& device) {
  Json event{{kEventKey, name}};
  // The port is left out when empty, while the kind is written even when it is -1 for unknown.
  if (!device.port.empty()) event[field::kPort] = device.port;
  event[field::kVendorId] = Hex4(device.vendorId);
  event[field::kProductId] = Hex4(device.productId);
  event[field::kKind] = device.kind;
  if (device.serial) event[field::kSerial] = *device.serial;
  return event;
}

// A kind that is missing or outside 0 to 255 becomes -1, the same value a FoundDevice starts with.
// The serial is taken as it stands in the event, still in the escaped form that EventDevice::Of
// gave it.
EventDevice DeviceAt(const Json& event) {
  const auto serial = event.find(field::kSerial);
  return {TextAt(event, field::kPort), IdAt(event, field::kVendorId), IdAt(event, field::kProductId),
          static_cast<std::int32_t>(IntegerAt(event, field::kKind, -1, 0, 255)),
          serial != event.end() && serial->is_string() ? std::optional(serial->get<std::string>()) : std::nullopt};
}

}  // namespace

std::optional<Json> UnitEventOfLine(const std::string& line) {
  // With exceptions turned off, a line that is not JSON gives a discarded value, which is not an
  // object and so fails the check below.
  Json event = Json::parse(line, nullptr, false);
  // `contains` must come before the brackets, which on a non-const object would add the missing
  // key.
  if (!event.is_object() || !event.contains(kEventKey) || !event[kEventKey].is_string()) return std::nullopt;
  return event;
}

Json SearchEvent::ToJson() const { return PhaseEvent(kName, which, seconds); }

std::optional<SearchEvent> SearchEvent::Read(const Json& event) {
  if (!IsEvent(event, kName)) return std::nullopt;
  // An unknown word or time leaves that member empty, but the event still counts as a search.
  return SearchEvent{WhichAt(event, RunPhase::kFirstSearch, RunPhase::kSecondSearch),
                     CountAt(event, field::kSeconds, kMaxSeconds)};
}

Json NotFoundEvent::ToJson() const { return PhaseEvent(kName, which, std::nullopt); }

EventDevice EventDevice::Of(const FoundDevice& device) {
  // A serial that could not be read stays absent, distinct from one that is an empty string. An
  // empty port stays empty, which makes DeviceEvent leave it out.
  return {device.port.IsEmpty() ? std::string() : Utf8(device.port.str()), device.vendorId, device.productId,
          device.kind, device.serial ? std::optional(EscapedUsbString(*device.serial)) : std::nullopt};
}

Json FoundEvent::ToJson() const {
  Json event = DeviceEvent(kName, device);
  event[field::kInputReportLength] = inputReportLength;
  event[field::kOutputReportLength] = outputReportLength;
  if (usbSpeedMbps) event[field::kUsbSpeed] = *usbSpeedMbps;
  return event;
}

std::optional<FoundEvent> FoundEvent::Read(const Json& event) {
  if (!IsEvent(event, kName)) return std::nullopt;
  return FoundEvent{DeviceAt(event),
                    static_cast<std::uint16_t>(IntegerAt(event, field::kInputReportLength, 0, 0, 0xFFFF)),
                    static_cast<std::uint16_t>(IntegerAt(event, field::kOutputReportLength, 0, 0, 0xFFFF)),
                    NumberAt(event, field::kUsbSpeed)};
}

Json DeviceListedEvent::ToJson() const {
  Json event = DeviceEvent(kName, device);
  event[field::kAccess] = access;
  return event;
}

// The inner pair begins with text, so the JSON library makes an object with one member of it and
// not an array.
Json DownloadEvent::ToJson() const { return {{kEventKey, kName}}; }

std::optional<DownloadEvent> DownloadEvent::Read(const Json& event) {
  return IsEvent(event, kName) ? std::optional<DownloadEvent>(DownloadEvent{}) : std::nullopt;
}

Json ProgressEvent::ToJson() const {
  Json event{{kEventKey, kName}};
  if (sent) event[field::kSent] = *sent;
  if (total) event[field::kTotal] = *total;
  return event;
}

std::optional<ProgressEvent> ProgressEvent::Read(const Json& event) {
  if (!IsEvent(event, kName)) return std::nullopt;
  // The two are read apart, so either may be known without the other, and nothing here checks that
  // `sent` is within `total`.
  return ProgressEvent{CountAt(event, field::kSent, kMaxBytes), CountAt(event, field::kTotal, kMaxBytes)};
}

Json WaitLeaveEvent::ToJson() const { return PhaseEvent(kName, which, seconds); }

std::optional<WaitLeaveEvent> WaitLeaveEvent::Read(const Json& event) {
  if (!IsEvent(event, kName)) return std::nullopt;
  // The words of the searches, "first" and "second", are not accepted here and leave `which`
  // empty.
  return WaitLeaveEvent{WhichAt(event, RunPhase::kLeave, RunPhase::kFinalLeave),
                        CountAt(event, field::kSeconds, kMaxSeconds)};
}

Json LeftEvent::ToJson() const {
  Json event = PhaseEvent(kName, which, std::nullopt);
  // Written whatever its value, unlike the phase, which is left out when unknown.
  event[field::kLeft] = left;
  return event;
}

Json PauseEvent::ToJson() const { return PhaseEvent(kName, std::nullopt, seconds); }

std::optional<PauseEvent> PauseEvent::Read(const Json& event) {
  if (!IsEvent(event, kName)) return std::nullopt;
  return PauseEvent{CountAt(event, field::kSeconds, kMaxSeconds)};
}

Json ConfirmEvent::ToJson() const { return PhaseEvent(kName, std::nullopt, seconds); }

std::optional<ConfirmEvent> ConfirmEvent::Read(const Json& event) {
  if (!IsEvent(event, kName)) return std::nullopt;
  return ConfirmEvent{CountAt(event, field::kSeconds, kMaxSeconds)};
}

Json ConfirmedEvent::ToJson() const {
  Json event{{kEventKey, kName}};
  AddConfirmation(event, board);
  return event;
}

// Takes a whole record, not an event. The version counts just when "confirmed" is true and
// "normal_mode" is an object holding it.
std::optional<std::uint16_t> ConfirmedBcdDevice(const Json& record) {
  const auto confirmed = record.find("confirmed");
  const auto board = record.find("normal_mode");
  if (confirmed == record.end() || !confirmed->is_boolean() || !confirmed->get<bool>()) return std::nullopt;
  if (board == record.end() || !board->is_object()) return std::nullopt;
  const std::string digits = TextAt(*board, "bcd_device");
  unsigned value = 0;
  // from_chars stops without an error at the first character that is no hex digit, so the end is
  // compared as well: "01G2" stops after "01" and is refused. The length check refuses "102" and
  // "00102", and four digits fit 16 bits. "0102" gives 0x0102, the form FirmwareVersion takes.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.size() != 4 || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Json RecordEvent::ToJson() const {
  Json event{{kEventKey, kName}, {field::kRecord, record}};
  // Written when set, even to false, so that a record known not to be logged differs from one
  // about which nothing is said.
  if (logged) event[field::kLogged] = *logged;
  if (logError) event[field::kLogError] = *logError;
  return event;
}

std::optional<RecordEvent> RecordEvent::Read(const Json& event) {
  if (!IsEvent(event, kName)) return std::nullopt;
  const auto object = event.find(field::kRecord);
  // Without its record the event has nothing to hand on, so it is refused whole.
  if (object == event.end() || !object->is_object()) return std::nullopt;
  const auto logged = event.find(field::kLogged);
  const auto logError = event.find(field::kLogError);
  // A mark of the wrong type, such as the text "true", is read as not given.
  return RecordEvent{*object, logged != event.end() && logged->is_boolean() ? std::optional<bool>(*logged) : std::nullopt,
                     logError != event.end() && logError->is_object() ? std::optional<Json>(*logError) : std::nullopt};
}

Json EndEvent::ToJson() const {
  Json event{{kEventKey, kName}};
  if (status) event[field::kStatus] = *status;
  // The result is written even when empty, while status and error appear just when they are set.
  event[field::kResult] = result;
  if (error) event[field::kError] = *error;
  return event;
}

std::optional<EndEvent> EndEvent::Read(const Json& event) {
  if (!IsEvent(event, kName)) return std::nullopt;
  // Status 0 is a real exit status, so -1 stands for a missing one: 0 and 255 are kept, 256 is
  // read as unknown.
  const std::int64_t exitStatus = IntegerAt(event, field::kStatus, -1, 0, 255);
  const auto errorObject = event.find(field::kError);
  return EndEvent{
      exitStatus >= 0 ? std::optional<int>(static_cast<int>(exitStatus)) : std::nullopt, TextAt(event, field::kResult),
      errorObject != event.end() && errorObject->is_object() ? std::optional<Json>(*errorObject) : std::nullopt};
}
