// Where a USB device sits: its physical port, which stays the same while the
// device re-enumerates with other IDs and needs no serial number. Linux: the
// USB device's kernel name ("1-1", "3-2.4"); Windows: the location path of
// the HID interface's USB parent device, or its instance ID where the
// system gives no location.
#pragma once

#include <optional>

#include "platform/framework/cstring.h"

namespace platform {

// The port of the USB device behind a HID interface path; empty when it
// cannot be told.
CString UsbPortOfHidInterface(const CString& interfacePath);

// The speed in Mbit/s (1.5, 12, 480, 5000...) that the USB device behind a
// HID interface path runs at; nothing when it cannot be told (on Windows
// the system gives it only to a hub's own requests).
std::optional<double> UsbSpeedOfHidInterface(const CString& interfacePath);

// The port of the USB device or hub that a device-change record names;
// empty when it cannot be told.
CString UsbPortOfDeviceRecord(const CString& recordName);

// Whether a USB device is present at `port` now.
bool UsbDevicePresentAt(const CString& port);

// Whether a change at port `changed` reaches the device at `port`: the same
// port, or a hub on the way to it ("1-1" reaches "1-1.2", not "1-12").
bool ChangeReachesPort(const CString& changed, const CString& port);

// A stable order of ports, numbers compared as numbers: "1-2" before
// "1-10", "1-1" before "1-1.2".
bool PortBefore(const CString& a, const CString& b);

}  // namespace platform
