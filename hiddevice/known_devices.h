// The USB vendor and product IDs of the devices the loader knows, in the
// order of its known-device table: a row's index is the device kind. The
// one place these numbers stand, for the loader, its tests, the demo and
// the benchmarks.
#pragma once

#include <array>

#include "platform/win32api.h"

struct UsbIds {
  USHORT vendorId;
  USHORT productId;
};

constexpr std::array<UsbIds, 5> kKnownDeviceIds{{
    {0x066F, 0x3780},
    {0x15A2, 0x004F},  // the recovery ROM
    {0x15A2, 0x0052},
    {0x15A2, 0x0054},
    {0x6A7D, 0x0B39},  // the device in normal operation
}};

constexpr UsbIds kRecoveryRomIds = kKnownDeviceIds[1];
constexpr UsbIds kNormalModeIds = kKnownDeviceIds[4];
