/*
 * Turns the text of a kernel uevent into a Windows device-change record. ParseKernelUevent splits
 * a message into named fields, and BroadcastForUevent chooses by subsystem and device type which
 * kind of record to build. An event that matches no kind, or lacks a field its record needs, gives
 * nothing. No state is kept between calls, so events can be handled in any order.
 */
#include "platform/linux/uevent.h"

#include <cstddef>
#include <cstring>

#include "platform/device_classes.h"
#include "platform/base/format.h"
#include "platform/linux/text_fields.h"

namespace platform::linux_face {
namespace {

constexpr unsigned kUsbHubClass = 9;

// The device's kernel name (the last part of its path, e.g. "1-1.2"), if it
// is made only of the characters such names use.
std::optional<std::string_view> KernelName(std::string_view devpath) {
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole text is the name. A
  // path that ends in a slash gives an empty name, refused below.
  const std::string_view name = devpath.substr(devpath.rfind('/') + 1);
  if (name.empty() || name.size() > 64) return std::nullopt;
  for (char c : name) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         c == '-' || c == '.' || c == ':' || c == '_';
    // '#' is among the refused characters. It separates the parts of the interface name built
    // later, and one inside the kernel name would shift them.
    if (!allowed) return std::nullopt;
  }
  return name;
}

// The caller names the action that counts as arrival: "bind" for USB devices, "add" for volumes. A
// USB "add" therefore gives nothing, and one plug-in is not announced twice.
std::optional<DWORD> EventTypeFor(std::string_view action, std::string_view arrival) {
  if (action == arrival) return DBT_DEVICEARRIVAL;
  if (action == "remove") return DBT_DEVICEREMOVECOMPLETE;
  return std::nullopt;
}

// Rounds up to whole words, zero-filled: 30 bytes take (30 + 3) / 4 = 8 words, which is 32 bytes.
std::vector<std::uint32_t> RecordOfSize(std::size_t bytes) {
  return std::vector<std::uint32_t>((bytes + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t), 0);
}

std::optional<Broadcast> UsbDeviceBroadcast(const Uevent& event) {
  const auto eventType = EventTypeFor(event.action, "bind");
  const auto name = KernelName(event.devpath);
  // The kernel writes these IDs in hex without leading zeros: "1a/2b/100" gives 0x1A and 0x2B,
  // which the format below pads to VID_001A&PID_002B.
  const auto vendor = ParseNumber(Field(event.product, 0, '/'), 16, 4);
  const auto product = ParseNumber(Field(event.product, 1, '/'), 16, 4);
  if (!eventType || !name || !vendor || !product) return std::nullopt;
  // A type that is missing or cannot be parsed does not stop the broadcast; the device then counts
  // as an ordinary one. "9/0/1" makes it a hub.
  const auto deviceClass = ParseNumber(Field(event.type, 0, '/'), 10, 3);
  const bool hub = deviceClass && *deviceClass == kUsbHubClass;
  const GUID& classGuid = hub ? GUID_DEVINTERFACE_USB_HUB : GUID_DEVINTERFACE_USB_DEVICE;

  std::wstring interfaceName = platform::Format(L"\\\\?\\USB#VID_%04X&PID_%04X#", *vendor, *product);
  for (char c : *name) interfaceName += static_cast<wchar_t>(c);
  // This text must name the same class as classGuid, since the record carries both.
  interfaceName += hub ? L"#{f18a0e88-c30c-11d0-8815-00a0c906bed8}" : L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

  const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // Counts the terminating null as well. wchar_t is 4 bytes on Linux, so a name of 3 characters
  // adds 16 bytes to the offset.
  const std::size_t size = nameOffset + (interfaceName.size() + 1) * sizeof(wchar_t);
  Broadcast broadcast{*eventType, RecordOfSize(size)};
  DEV_BROADCAST_DEVICEINTERFACE_W fixed{};
  fixed.dbcc_size = static_cast<DWORD>(size);
  fixed.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  fixed.dbcc_classguid = classGuid;
  auto* bytes = reinterpret_cast<unsigned char*>(broadcast.record.data());
  // Copies only the fields before dbcc_name; the name is written from that offset on.
  std::memcpy(bytes, &fixed, nameOffset);
  // The name runs past the declared one-character array, as on the system.
  std::memcpy(bytes + nameOffset, interfaceName.c_str(), (interfaceName.size() + 1) * sizeof(wchar_t));
  return broadcast;
}

// The record holds nothing from devpath, so a receiver learns that some volume came or went, but
// not which.
std::optional<Broadcast> VolumeBroadcast(const Uevent& event) {
  const auto eventType = EventTypeFor(event.action, "add");
  if (!eventType) return std::nullopt;
  Broadcast broadcast{*eventType, RecordOfSize(sizeof(DEV_BROADCAST_VOLUME))};
  DEV_BROADCAST_VOLUME volume{};
  volume.dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
  volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  volume.dbcv_unitmask = 0;
  std::memcpy(broadcast.record.data(), &volume, sizeof volume);
  return broadcast;
}

}  // namespace

// BroadcastForUevent recognises this event by the pair "lost" and "netlink", so the two places
// must change together.
Uevent EventsLost() { return Uevent{"lost", "/", "netlink", "", "", ""}; }

std::optional<Uevent> ParseKernelUevent(std::string_view message) {
  const std::size_t headerEnd = message.find('\0');
  const std::string_view header = message.substr(0, headerEnd);
  // The missing NUL has to be caught here: headerEnd + 1 would wrap to 0 below, and the header
  // would be read as a field.
  if (header.find('@') == std::string_view::npos || headerEnd == std::string_view::npos) return std::nullopt;
  Uevent event;
  std::string_view rest = message.substr(headerEnd + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view line = rest.substr(0, end);
    // A last field without its NUL is still taken, and the empty rest then ends the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    // One field without a key or '=' rejects the whole message, while an empty one is only
    // skipped.
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view key = line.substr(0, equals);
    // Split at the first '=', so a value may contain more of them.
    const std::string_view value = line.substr(equals + 1);
    if (key == "ACTION") event.action = value;
    else if (key == "DEVPATH") event.devpath = value;
    else if (key == "SUBSYSTEM") event.subsystem = value;
    else if (key == "DEVTYPE") event.devtype = value;
    else if (key == "PRODUCT") event.product = value;
    else if (key == "TYPE") event.type = value;
  }
  // The other fields may stay empty, as not every kind of device has them.
  if (event.action.empty() || event.devpath.empty() || event.subsystem.empty()) return std::nullopt;
  return event;
}

std::optional<Broadcast> BroadcastForUevent(const Uevent& event) {
  if (event.subsystem == "netlink" && event.action == "lost") return Broadcast{DBT_DEVNODES_CHANGED, {}};
  // Events of a device's interfaces are left out, so a device with several interfaces still gives
  // one broadcast.
  if (event.subsystem == "usb" && event.devtype == "usb_device") return UsbDeviceBroadcast(event);
  if (event.subsystem == "block" && (event.devtype == "disk" || event.devtype == "partition")) {
    return VolumeBroadcast(event);
  }
  return std::nullopt;
}

}  // namespace platform::linux_face
