// HID interfaces as sysfs shows them: each hidraw node and the HID device
// it belongs to.
#pragma once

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

std::string HidrawDeviceFile(unsigned node);
std::string ReportDescriptorFile(unsigned node);

// A whole small file, at most `limit` bytes; nothing (with errno set) if it
// cannot be read or is longer.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit);

}  // namespace platform::linux_face
