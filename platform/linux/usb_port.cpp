// USB ports on Linux: the USB device's kernel name in sysfs.
#include <sys/stat.h>

#include <string>

#include "platform/linux/sysfs_hid.h"
#include "platform/linux/text_fields.h"
#include "platform/usb_port.h"

namespace platform {
namespace {

// Gives nothing if any character is a NUL or outside ASCII, so each cast below keeps its value.
// Empty text gives an empty name, not a failure.
std::optional<std::string> AsciiName(std::wstring_view text) {
  std::string name;
  for (wchar_t c : text) {
    if (c <= 0 || c > 0x7F) return std::nullopt;
    name += static_cast<char>(c);
  }
  return name;
}

// Byte for character, decoding nothing: the kernel's names are ASCII.
CString WidenAscii(const std::string& text) { return CString(std::wstring(text.begin(), text.end())); }

}  // namespace

// Goes from the interface path to its hidraw node and from there to the USB port; an empty string
// means that one of the two steps found nothing.
CString UsbPortOfHidInterface(const CString& interfacePath) {
  const auto node = linux_face::HidrawNodeOfPath(interfacePath.str());
  if (!node) return {};
  const auto port = linux_face::UsbPortOfNode(*node);
  return port ? WidenAscii(*port) : CString();
}

std::optional<double> UsbSpeedOfHidInterface(const CString& interfacePath) {
  const auto node = linux_face::HidrawNodeOfPath(interfacePath.str());
  const auto text = node ? linux_face::UsbAttributeOfNode(*node, "speed") : std::nullopt;
  if (!text) return std::nullopt;
  // "1.5", "12", "480": a whole number of Mbit/s, or 1.5.
  if (*text == "1.5") return 1.5;
  // "480" gives 480.0. Zero, or text that is not a whole number, gives no speed.
  const auto whole = linux_face::ParseNumber(*text, 10, 6);
  return whole && *whole > 0 ? std::optional<double>(*whole) : std::nullopt;
}

CString UsbPortOfDeviceRecord(const CString& recordName) {
  // The face names a USB device "\\?\USB#VID_xxxx&PID_xxxx#<kernel name>#{class}".
  const std::wstring& name = recordName.str();
  const std::size_t first = name.find(L'#');
  // Each search runs only if the one before it succeeded: npos + 1 would wrap to 0 and find the
  // first '#' again. In "\\?\USB#VID_001A&PID_002B#1-1.2#{class}" the text between the second and
  // third '#' is "1-1.2".
  const std::size_t second = first == std::wstring::npos ? first : name.find(L'#', first + 1);
  const std::size_t third = second == std::wstring::npos ? second : name.find(L'#', second + 1);
  if (third == std::wstring::npos) return {};
  const auto kernelName = AsciiName(std::wstring_view(name).substr(second + 1, third - second - 1));
  // Root hubs are accepted here, although UsbDevicePresentAt takes only port names.
  if (!kernelName || (!linux_face::IsUsbPortName(*kernelName) && !linux_face::IsRootHubName(*kernelName))) return {};
  return WidenAscii(*kernelName);
}

bool UsbDevicePresentAt(const CString& port) {
  const auto name = AsciiName(port.str());
  // Checked before the name becomes part of a sysfs path, so text that is no port name never
  // reaches stat.
  if (!name || !linux_face::IsUsbPortName(*name)) return false;
  struct stat info {};
  // Any failure of stat counts as absent, not only a missing entry.
  return ::stat((linux_face::SysfsRoot() + "/bus/usb/devices/" + *name).c_str(), &info) == 0;
}

}  // namespace platform
