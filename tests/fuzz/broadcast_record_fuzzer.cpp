// Any bytes as a device-change broadcast that reaches the monitor's window:
// the first four bytes are the event type, the rest the record, whose
// first word states its size. The record is given exactly the bytes it
// states, so that a read beyond them is caught; the reading must stay
// within them and keep any text it takes within them too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "devicemanager/broadcast_record.h"

namespace {

// Larger sizes only make the fuzzer slow; their reading is the same.
constexpr std::uint32_t kLargestRecord = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UINT eventType = 0;
  DWORD statedSize = 0;
  if (size < sizeof eventType + sizeof statedSize) return 0;
  std::memcpy(&eventType, data, sizeof eventType);
  std::memcpy(&statedSize, data + sizeof eventType, sizeof statedSize);
  if (statedSize > kLargestRecord) return 0;
  const std::size_t length = statedSize < sizeof statedSize ? sizeof statedSize : statedSize;
  // Exactly `length` bytes are addressable; the heap aligns them for the
  // record's words.
  const std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[length]());
  const std::size_t given = size - sizeof eventType;
  std::memcpy(record.get(), data + sizeof eventType, given < length ? given : length);
  const DeviceChange change = ReadBroadcast(eventType, reinterpret_cast<const DEV_BROADCAST_HDR*>(record.get()));
  // An interface's name is taken from within the record only.
  const bool named = change.code >= HUB_ARRIVAL_EVT && change.code <= DEVICE_REMOVAL_EVT;
  const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  if (named && nameOffset + change.text.str().size() * sizeof(wchar_t) > length) std::abort();
  return 0;
}
