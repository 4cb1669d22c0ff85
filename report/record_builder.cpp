/*
 * Collects what a run reports and, when it ends, builds one JSON record and hands it to a sink.
 * The calls before RunEnds only store values, so nothing is written until the record is complete.
 * The sink is the builder's own log or one given by SendTo, whichever was set last.
 * RecordOfWhatWasSeen drives a temporary builder through the same calls to make a record from
 * values its caller holds.
 */
#include "report/record_builder.h"

#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/base/format.h"
#include "report/json_line.h"
#include "report/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

double Seconds(ULONGLONG ms) { return static_cast<double>(ms) / 1000.0; }

// "2024-05-17T09:41:07.123Z".
std::string UtcNow() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  return Utf8(platform::Format(L"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned{now.wYear}, unsigned{now.wMonth},
                               unsigned{now.wDay}, unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond},
                               unsigned{now.wMilliseconds}));
}

// Empty when the system cannot tell it.
std::string HostName() {
  wchar_t name[256];
  // Goes in as the buffer's size and comes back as the length of the name without its terminator.
  auto length = static_cast<DWORD>(std::size(name));
  return ::GetComputerNameExW(ComputerNameDnsHostname, name, &length) ? Utf8({name, length}) : std::string();
}

}  // namespace

bool RecordBuilder::Open(const CString& path) {
  if (!m_log.Open(path)) return false;
  // Set only on success, so a failed Open leaves the earlier destination. It points at this
  // object's own member, so the builder must stay in place while in use.
  m_sink = &m_log;
  return true;
}

void RecordBuilder::RunStarts(const CString& image, std::uint64_t size, const std::string& sha256, const CString& port,
                              const RunContext& context) {
  m_context = context;
  m_port = port;
  m_image = image;
  m_imageSize = size;
  m_sha256 = sha256;
}

// There is one start time for all phases, so a phase must end before the next begins.
void RecordBuilder::PhaseBegins(RunPhase, std::uint64_t) { m_phaseStartMs = ::GetTickCount64(); }

void RecordBuilder::PhaseEnds(RunPhase phase, bool) { m_phases.emplace_back(phase, ::GetTickCount64() - m_phaseStartMs); }

// The device the run acted on: the first one found (the one the image went
// to); the one the second search finds may come back with other IDs.
void RecordBuilder::DeviceFound(const FoundDevice& device) {
  if (!m_device) m_device = device;
}

// An empty `board` still fills the outer optional: the record then says "confirmed": false, while
// a run that never calls this has no such field.
void RecordBuilder::Confirmed(const std::optional<NormalModeBoard>& board) { m_confirmation = board; }

void RecordBuilder::SystemError(const wchar_t* what, DWORD code) {
  m_errorCode = code;
  m_errorWhat = Utf8(what);
}

void RecordBuilder::RunEnds(int status, const char* result) {
  // Read first, so that building and writing the record does not count as part of the run.
  const ULONGLONG ms = ::GetTickCount64() - m_startMs;
  Json record{{"time", UtcNow()}, {"host", HostName()}, {"version", KL_VERSION}};
  // The device's port, or the one asked for when none was found.
  const CString& port = m_device && !m_device->port.IsEmpty() ? m_device->port : m_port;
  if (!port.IsEmpty()) record["port"] = Utf8(port.str());
  if (m_device) {
    record["vid"] = Hex4(m_device->vendorId);
    record["pid"] = Hex4(m_device->productId);
    // Which board: its serial when it has one; how it is attached.
    if (m_device->serial) record["serial"] = EscapedUsbString(*m_device->serial);
    if (m_device->usbSpeedMbps) record["usb_speed_mbps"] = *m_device->usbSpeedMbps;
    // A length of zero is left out, as are the other values that are not known; "image" is written
    // even when empty.
    if (m_device->inputReportLength != 0) record["input_report_length"] = m_device->inputReportLength;
    if (m_device->outputReportLength != 0) record["output_report_length"] = m_device->outputReportLength;
  }
  record["image"] = Utf8(m_image.str());
  if (m_imageSize > 0) record["image_size"] = m_imageSize;
  if (!m_sha256.empty()) record["image_sha256"] = m_sha256;
  AddRunContext(record, m_context);
  record["status"] = status;
  record["result"] = result;
  record["seconds"] = Seconds(ms);
  // Made an object explicitly, so that a run without phases has {} here and not null.
  Json phases = Json::object();
  // A phase that ran twice keeps its first place but shows only its last time, since the second
  // assignment overwrites the first.
  for (const auto& [phase, phaseMs] : m_phases) phases[PhaseName(phase)] = Seconds(phaseMs);
  record["phases"] = std::move(phases);
  if (m_confirmation) AddConfirmation(record, *m_confirmation);
  if (!m_errorWhat.empty()) record["error"] = ErrorObject(m_errorCode, m_errorWhat);
  // Without a destination the record is dropped.
  if (m_sink != nullptr) m_sink->Take(record);
}

nlohmann::ordered_json RecordOfWhatWasSeen(ULONGLONG startMs, const CString& image, std::uint64_t size,
                                           const std::string& sha256, const RunContext& context, const CString& port,
                                           const FoundDevice* device, int status, const char* result) {
  // Keeps a copy of the record, which RunEnds builds as a local and hands over by reference.
  struct Kept final : RecordSink {
    void Take(const Json& made) override { record = made; }
    Json record;
  } kept;
  RecordBuilder seen(startMs);
  // Must come before RunEnds, or the record would have nowhere to go. Confirmed, SystemError and
  // the phase calls are not made, so the result has no "confirmed" or "error" and its "phases" is
  // empty.
  seen.SendTo(kept);
  seen.RunStarts(image, size, sha256, port, context);
  if (device != nullptr) seen.DeviceFound(*device);
  seen.RunEnds(status, result);
  return kept.record;
}
