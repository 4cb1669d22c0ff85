/*
 * Turns hidraw node numbers into interface paths, USB properties and file names by way of sysfs,
 * and turns an interface path back into its node. Nothing read is cached: each query builds its
 * paths from the current root and reads again, so an answer can change when a device is unplugged.
 * The two roots are the only shared state, kept under one mutex and handed out as copies. A
 * missing or malformed entry gives an empty result or 0.
 */
#include "platform/linux/sysfs_hid.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/base/format.h"
#include "platform/linux/linux_face.h"
#include "platform/linux/text_fields.h"
#include "platform/linux/unique_fd.h"

namespace platform::linux_face {
namespace {

constexpr std::string_view kHidrawPrefix = "hidraw";
constexpr std::size_t kMaxNodeDigits = 6;
constexpr unsigned kLargestUsbId = 0xFFFF;

struct Roots {
  std::mutex lock;
  std::string sysfs = "/sys";
  std::string dev = "/dev";
};

// Allocated once and never freed, so the roots stay usable for threads and destructors that run
// during exit.
Roots& TheRoots() {
  static Roots* roots = new Roots;
  return *roots;
}

std::string HidrawClassDir(unsigned node) { return SysfsRoot() + "/class/hidraw/hidraw" + std::to_string(node); }

// The node number in a name "hidrawN", written without leading zeros.
std::optional<unsigned> NodeOfName(std::string_view name) {
  if (name.substr(0, kHidrawPrefix.size()) != kHidrawPrefix) return std::nullopt;
  const std::string_view digits = name.substr(kHidrawPrefix.size());
  // Gives each node one spelling: "hidraw0" passes, "hidraw01" does not.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  return ParseNumber(digits, 10, kMaxNodeDigits);
}

// The HID device's instance name, e.g. "0003:15A2:004F.0001".
std::optional<std::string> HidInstanceName(unsigned node) {
  char resolved[PATH_MAX];
  if (::realpath((HidrawClassDir(node) + "/device").c_str(), resolved) == nullptr) return std::nullopt;
  const std::string_view path(resolved);
  const std::string_view name = path.substr(path.rfind('/') + 1);
  // The name becomes the part of the interface path between two '#' characters, so a '#' inside it
  // would blur where the parts end.
  const bool wellFormed = !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
  if (!wellFormed) return std::nullopt;
  return std::string(name);
}

}  // namespace

// Vendor and product from the HID device's "HID_ID=bus:vendor:product".
std::optional<std::pair<unsigned, unsigned>> HidIdsOfNode(unsigned node) {
  const auto uevent = ReadSmallFile(HidrawClassDir(node) + "/device/uevent", 4096);
  if (!uevent) return std::nullopt;
  std::string_view rest(*uevent);
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    // The last line may lack a newline; without the minimum, the prefix would then be one
    // character longer than the text, which remove_prefix does not allow.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.substr(0, 7) != "HID_ID=") continue;
    const std::string_view ids = line.substr(7);
    // Eight digits leave room for zero padding: "0003:000015A2:0000004F" gives 0x15A2 and 0x4F.
    // Values above 0xFFFF are refused below, which keeps the %04x fields of the interface path
    // four digits wide.
    const auto vendor = ParseNumber(Field(ids, 1, ':'), 16, 8);
    const auto product = ParseNumber(Field(ids, 2, ':'), 16, 8);
    if (!vendor || !product || *vendor > kLargestUsbId || *product > kLargestUsbId) return std::nullopt;
    return std::pair{*vendor, *product};
  }
  return std::nullopt;
}

namespace {

wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

void SetSysfsRoot(std::string root) {
  std::lock_guard guard(TheRoots().lock);
  TheRoots().sysfs = std::move(root);
}

void SetDevRoot(std::string root) {
  std::lock_guard guard(TheRoots().lock);
  TheRoots().dev = std::move(root);
}

std::string SysfsRoot() {
  std::lock_guard guard(TheRoots().lock);
  return TheRoots().sysfs;
}

std::string DevRoot() {
  std::lock_guard guard(TheRoots().lock);
  return TheRoots().dev;
}

std::optional<std::wstring> HidInterfacePath(unsigned node) {
  const auto instance = HidInstanceName(node);
  const auto ids = HidIdsOfNode(node);
  if (!instance || !ids) return std::nullopt;
  std::wstring path = platform::Format(L"\\\\?\\hid#vid_%04x&pid_%04x#", ids->first, ids->second);
  // Lowered here because HidrawNodeOfPath lowers only the path it is given and compares it with
  // this one as it stands.
  for (char c : *instance) path += LowerAscii(static_cast<wchar_t>(c));
  path += platform::Format(L"#hidraw%u", node);
  return path;
}

std::vector<unsigned> PresentHidrawNodes() {
  std::vector<unsigned> nodes;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir((SysfsRoot() + "/class/hidraw").c_str()), &::closedir);
  if (!dir) return nodes;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (auto node = NodeOfName(entry->d_name)) nodes.push_back(*node);
  }
  // readdir promises no order; sorting numbers rather than names puts hidraw2 before hidraw10.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

std::optional<unsigned> HidrawNodeOfPath(std::wstring_view path) {
  // Without a '#', rfind gives npos and adding 1 wraps to 0, so the whole path is taken; a bare
  // "hidraw0" then fails the length comparison below.
  const std::wstring_view last = path.substr(path.rfind(L'#') + 1);
  std::string name;
  for (wchar_t c : last) {
    // Refused before the narrowing cast, which would turn U+0168 into 'h'.
    if (c > 0x7F) return std::nullopt;
    name += static_cast<char>(LowerAscii(c));
  }
  const auto node = NodeOfName(name);
  if (!node) return std::nullopt;
  const auto present = HidInterfacePath(*node);
  if (!present || present->size() != path.size()) return std::nullopt;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (LowerAscii(path[i]) != (*present)[i]) return std::nullopt;
  }
  return node;
}

dev_t DeviceNumberOfNode(unsigned node) {
  const auto text = ReadSmallFile(HidrawClassDir(node) + "/dev", 64);
  if (!text) return 0;
  // The line's end is cut first, since ParseNumber would refuse it as part of the minor number.
  const std::string_view numbers = Field(*text, 0, '\n');
  const auto major = ParseNumber(Field(numbers, 0, ':'), 10, 10);
  const auto minor = ParseNumber(Field(numbers, 1, ':'), 10, 10);
  return major && minor ? makedev(*major, *minor) : 0;
}

namespace {

// The sysfs directory of the USB device hidrawN belongs to: the nearest
// directory above the HID device whose name is a port; its interface
// ("1-1:1.0") lies between them.
std::optional<std::string> UsbDeviceDirOfNode(unsigned node) {
  char resolved[PATH_MAX];
  if (::realpath((HidrawClassDir(node) + "/device").c_str(), resolved) == nullptr) return std::nullopt;
  std::string_view path(resolved);
  // For .../1-1/1-1:1.0/0003:15A2:004F.0001 the first two names tried are no ports, and 1-1 is the
  // answer. Behind a hub the nearest match is the device itself, not the hub. A device with no
  // port above it runs out of path and gives nothing.
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) break;
    if (IsUsbPortName(path.substr(slash + 1))) return std::string(path);
    path = path.substr(0, slash);
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> UsbPortOfNode(unsigned node) {
  const auto dir = UsbDeviceDirOfNode(node);
  if (!dir) return std::nullopt;
  return dir->substr(dir->rfind('/') + 1);
}

std::optional<std::string> UsbAttributeOfNode(unsigned node, const char* attribute) {
  const auto dir = UsbDeviceDirOfNode(node);
  if (!dir) return std::nullopt;
  // A string descriptor holds at most 126 characters, 3 bytes each in UTF-8.
  auto text = ReadSmallFile(*dir + "/" + attribute, 512);
  if (!text) return std::nullopt;
  if (!text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

std::optional<unsigned> UsbBcdDeviceOfNode(unsigned node) {
  const auto text = UsbAttributeOfNode(node, "bcdDevice");
  if (!text) return std::nullopt;
  return ParseNumber(*text, 16, 4);
}

std::string HidrawDeviceFile(unsigned node) { return DevRoot() + "/hidraw" + std::to_string(node); }

std::string ReportDescriptorFile(unsigned node) { return HidrawClassDir(node) + "/device/report_descriptor"; }

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  // One byte beyond the limit tells a file of exactly that size from a longer one: with a limit of
  // 64, getting 65 bytes means EFBIG.
  std::string content(limit + 1, '\0');
  std::size_t got = 0;
  // A read may return less than asked, so reading goes on until 0 marks the end; an interrupted
  // read is repeated.
  while (got < content.size()) {
    const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) {
    errno = EFBIG;
    return std::nullopt;
  }
  content.resize(got);
  return content;
}

}  // namespace platform::linux_face
