/*
 * Turns a raw device-change record into an event code and a text: the device name for a USB device
 * or hub, the drive letters for a volume. ReadBroadcast checks the event and the common header,
 * then hands the record to the reader for its type. Whatever is not recognised or is too short
 * comes back as a default DeviceChange, with UNKNOWN_EVT and no text.
 */
#include "devicemanager/broadcast_record.h"

#include <cstddef>
#include <cwchar>

#include "platform/device_classes.h"
#include "platform/base/diagnostics.h"

// Bit 0 stands for A, so a mask of 5 (bits 0 and 2) gives "AC". Bits above 25 are ignored.
CString DeviceManager::DevChangeWnd::DriveLettersFromMask(DWORD unitMask) {
  CString letters;
  for (int position = 0; position < 26; ++position) {
    if ((unitMask & 1U) != 0) {
      CString letter;
      letter.Format(L"%c", static_cast<wchar_t>(L'A' + position));
      letters += letter;
    }
    unitMask >>= 1U;
  }
  return letters;
}

namespace {

// The record comes from outside: nothing is read beyond the size it states.
DeviceChange ReadInterfaceRecord(const DEV_BROADCAST_HDR* header, bool arrival) {
  constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  if (header->dbch_size < kNameOffset) return {};
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
  // The division drops a trailing partial character. Where wchar_t has two bytes and the name
  // starts at 28, a size of 40 allows 6 characters; wcsnlen stops there even if no terminator is
  // found.
  const std::size_t maxChars = (header->dbch_size - kNameOffset) / sizeof(wchar_t);
  const CString name(std::wstring(record->dbcc_name, ::wcsnlen(record->dbcc_name, maxChars)));
  if (SameGuid(record->dbcc_classguid, GUID_DEVINTERFACE_USB_DEVICE))
    return {arrival ? DEVICE_ARRIVAL_EVT : DEVICE_REMOVAL_EVT, name};
  if (SameGuid(record->dbcc_classguid, GUID_DEVINTERFACE_USB_HUB))
    return {arrival ? HUB_ARRIVAL_EVT : HUB_REMOVAL_EVT, name};
  return {};
}

DeviceChange ReadVolumeRecord(const DEV_BROADCAST_HDR* header, bool arrival) {
  // The mask must lie wholly within the stated size; the flags after it are not read, so they are
  // not required.
  if (header->dbch_size < offsetof(DEV_BROADCAST_VOLUME, dbcv_unitmask) + sizeof(DWORD)) return {};
  const auto* record = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(header);
  DeviceChange change{arrival ? VOLUME_ARRIVAL_EVT : VOLUME_REMOVAL_EVT,
                      DeviceManager::DevChangeWnd::DriveLettersFromMask(record->dbcv_unitmask)};
  if (arrival) {
    TRACE(L"DeviceManager::DevChangeWnd::OnDeviceChange() - VOLUME_ARRIVAL_EVT(%s)\n", change.text.GetString());
  } else {
    TRACE(L"DeviceManager::DevChangeWnd::OnDeviceChange() - VOLUME_REMOVAL_EVT(%s)\n", change.text.GetString());
  }
  return change;
}

}  // namespace

DeviceChange ReadBroadcast(UINT eventType, const DEV_BROADCAST_HDR* header) {
  const bool expected = eventType == DBT_DEVICEARRIVAL || eventType == DBT_DEVICEREMOVECOMPLETE;
  VERIFY(expected);
  if (!expected) return {};
  // The type field may be read only once the size covers the whole header. The header itself must
  // not be null; OnDeviceChange deals with broadcasts without a record first.
  if (header->dbch_size < sizeof(DEV_BROADCAST_HDR)) return {};
  const bool arrival = eventType == DBT_DEVICEARRIVAL;
  switch (header->dbch_devicetype) {
    case DBT_DEVTYP_DEVICEINTERFACE: return ReadInterfaceRecord(header, arrival);
    case DBT_DEVTYP_VOLUME: return ReadVolumeRecord(header, arrival);
    default: return {};
  }
}
