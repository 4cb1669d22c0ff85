// HID interfaces as sysfs shows them: each hidraw node and the HID device
// it belongs to.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::linux_face {

std::string SysfsRoot();
std::string DevRoot();

// The interface path of node hidrawN, as SetupDi gives it out, e.g.
// \\?\hid#vid_15a2&pid_004f#0003:15a2:004f.0001#hidraw0; nothing if the
// node or its HID device cannot be read.
std::optional<std::wstring> HidInterfacePath(unsigned node);

// The present hidraw nodes, in ascending order.
std::vector<unsigned> PresentHidrawNodes();

// The node an interface path names: its last part must be "hidraw" and a
// number, and the whole path must be that node's present interface path
// (in any case), so that nothing else in a path from outside chooses what
// is opened, and a node that now belongs to another device is not.
std::optional<unsigned> HidrawNodeOfPath(std::wstring_view path);

// Vendor and product of the HID device behind hidrawN.
std::optional<std::pair<unsigned, unsigned>> HidIdsOfNode(unsigned node);
// The device number sysfs gives for hidrawN ("major:minor"); 0 if unknown.
dev_t DeviceNumberOfNode(unsigned node);
// The kernel name of the USB device hidrawN belongs to ("1-1", "3-2.4").
std::optional<std::string> UsbPortOfNode(unsigned node);
// The bcdDevice of that USB device (four hex digits in sysfs).
std::optional<unsigned> UsbBcdDeviceOfNode(unsigned node);
// An attribute of that USB device ("serial", "speed"), without the line's
// end; nothing when the device has none or it cannot be read.
std::optional<std::string> UsbAttributeOfNode(unsigned node, const char* attribute);

std::string HidrawDeviceFile(unsigned node);
std::string ReportDescriptorFile(unsigned node);

// A whole small file, at most `limit` bytes; nothing (with errno set) if it
// cannot be read or is longer.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit);

}  // namespace platform::linux_face
