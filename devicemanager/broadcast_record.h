// What the monitor's hidden window reads from one device-change broadcast.
#pragma once

#include <cstdint>

#include "devicemanager/devicemanager.h"

struct DeviceChange {
  std::int32_t code = UNKNOWN_EVT;
  CString text;
};

// The event code and text of a broadcast with a record. The record comes
// from outside: nothing is read beyond the size it states.
DeviceChange ReadBroadcast(UINT eventType, const DEV_BROADCAST_HDR* header);
