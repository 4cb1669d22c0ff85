// Device-change broadcast records as the system hands them to a window.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32api.h"

namespace wintest {

// A device-interface record of variable length, sized to its name.
inline std::vector<std::byte> InterfaceRecord(const GUID& classGuid, const std::wstring& name) {
  const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t);
  std::vector<std::byte> bytes(size);
  auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
  record->dbcc_size = static_cast<DWORD>(size);
  record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record->dbcc_classguid = classGuid;
  std::memcpy(record->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  return bytes;
}

inline DEV_BROADCAST_VOLUME VolumeRecord(DWORD unitMask) {
  DEV_BROADCAST_VOLUME volume{};
  volume.dbcv_size = sizeof(volume);
  volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  volume.dbcv_unitmask = unitMask;
  return volume;
}

}  // namespace wintest
