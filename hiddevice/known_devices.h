// The devices the loader knows by their USB vendor and product IDs, and
// whether and how a search opens each. A row's index is the device kind,
// which the rest of the loader acts on. The one place these numbers stand,
// for the loader, its tests, the demo and the benchmarks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/win32api.h"

struct UsbIds {
  USHORT vendorId;
  USHORT productId;
};

struct KnownDevice {
  UsbIds ids;
  // The access a search opens it with; none: recognised, never opened.
  std::optional<DWORD> access;
};

constexpr std::array<KnownDevice, 5> kKnownDevices{{
    // A recognised device that the loader never opens.
    {{0x066F, 0x3780}, std::nullopt},
    // The recovery ROM, which takes the firmware image: opened to write it.
    {{0x15A2, 0x004F}, GENERIC_READ | GENERIC_WRITE},
    // A recognised device that the loader never opens.
    {{0x15A2, 0x0052}, std::nullopt},
    // A recognised device that the loader never opens.
    {{0x15A2, 0x0054}, std::nullopt},
    // The device in normal operation: opened without access rights, only to
    // tell the user to restart it in recovery mode.
    {{0x6A7D, 0x0B39}, DWORD{0}},
}};

constexpr std::int32_t kRecoveryRomKind = 1;
constexpr std::int32_t kNormalModeKind = 4;

// The row of a device kind; `kind` must be one of the table's indices.
constexpr const KnownDevice& KnownDeviceOfKind(std::int32_t kind) {
  return kKnownDevices[static_cast<std::size_t>(kind)];
}

constexpr UsbIds kRecoveryRomIds = KnownDeviceOfKind(kRecoveryRomKind).ids;
constexpr UsbIds kNormalModeIds = KnownDeviceOfKind(kNormalModeKind).ids;
