// Kernel uevents and the device-change broadcasts they become. Pure
// functions over the received text, so that recorded messages can test them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32api.h"

namespace platform::linux_face {

// The fields of a uevent that decide its broadcast.
struct Uevent {
  std::string action;     // add, remove, bind, unbind, change, ...
  std::string devpath;    // /devices/.../1-1
  std::string subsystem;  // usb, block, hid, hidraw, ...
  std::string devtype;    // usb_device, usb_interface, disk, partition, ...
  std::string product;    // usb devices: "vid/pid/bcdDevice", hex
  std::string type;       // usb devices: "class/subclass/protocol", decimal
};

// What a source gives when the kernel dropped events that did not fit in its
// buffer (ENOBUFS): which were lost cannot be told.
Uevent EventsLost();

// One kernel netlink message: "action@devpath" and then KEY=VALUE fields,
// each ended by a NUL. Nothing for a message of another shape.
std::optional<Uevent> ParseKernelUevent(std::string_view message);

// A WM_DEVICECHANGE broadcast: its event type and its record, kept in
// 32-bit words so that the record is aligned as the system's is.
struct Broadcast {
  DWORD eventType = 0;
  std::vector<std::uint32_t> record;

  // Null for a broadcast without a record.
  const DEV_BROADCAST_HDR* Header() const { return reinterpret_cast<const DEV_BROADCAST_HDR*>(record.data()); }
};

// The broadcast the system would give for the event, or nothing:
// - a USB device announced at its usb_device "bind" (which comes after the
//   drivers of its interfaces, hid and hidraw among them, were bound, so its
//   nodes exist) and gone at its "remove": a device-interface record of the
//   USB device class (the USB hub class for a hub) with a name that carries
//   the vendor and product IDs;
// - a block disk or partition added or removed: a volume record. Linux has
//   no drive letters, so its unit mask is 0;
// - lost events: DBT_DEVNODES_CHANGED without a record, as the system says
//   that the device tree changed, so that a device's presence is looked at.
std::optional<Broadcast> BroadcastForUevent(const Uevent& event);

}  // namespace platform::linux_face
