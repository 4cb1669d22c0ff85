/*
 * Receives device events either from udevd's monitor or straight from the kernel's netlink socket,
 * and hands both on as the same Uevent. OpenUeventSource chooses once, when the source is opened.
 * After that the owner polls Fd() and calls Receive() until it gives nothing, since one wake-up
 * can stand for several queued events. Receive() does not wait, and both sources report an
 * overflowed receive buffer as EventsLost() instead of as an error.
 */
#include "platform/linux/uevent_source.h"

#include <libudev.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/unique_fd.h"
#include "platform/posix/win32_error.h"

namespace platform::linux_face {
namespace {

// A bit mask, as nl_groups expects: the lowest bit is multicast group 1.
constexpr unsigned kKernelUeventGroup = 1;
// Room for bursts (a hub with several devices) before the kernel drops.
constexpr int kReceiveBufferBytes = 1 << 20;
// The kernel's uevents are at most 2 KiB; anything longer is skipped.
constexpr std::size_t kLargestUevent = 8192;

// Takes one datagram per turn of the loop and goes on past those it cannot use, so an unusable
// message does not look like an empty queue.
class KernelUevents : public UeventSource {
 public:
  explicit KernelUevents(UniqueFd fd) : m_fd(std::move(fd)) {}
  int Fd() const override { return m_fd.get(); }

  std::optional<Uevent> Receive() override {
    for (;;) {
      char buffer[kLargestUevent];
      sockaddr_nl sender{};
      iovec part{buffer, sizeof buffer};
      // Built afresh each turn, because recvmsg overwrites the name length and the flags, and both
      // are checked afterwards.
      msghdr header{};
      header.msg_name = &sender;
      header.msg_namelen = sizeof sender;
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      const ssize_t got = ::recvmsg(m_fd.get(), &header, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == ENOBUFS) return EventsLost();
      // EAGAIN, meaning that the queue is empty, ends here, as does any other error.
      if (got < 0) return std::nullopt;
      // Only the kernel (port 0) speaks on this group.
      if (header.msg_namelen != sizeof sender || sender.nl_pid != 0 || (header.msg_flags & MSG_TRUNC) != 0) continue;
      // The event holds its own copies of the text, so it may outlive the buffer.
      if (auto event = ParseKernelUevent(std::string_view(buffer, static_cast<std::size_t>(got)))) return event;
    }
  }

 private:
  UniqueFd m_fd;
};

// One deleter for the three libudev types; the pointer's type picks the overload, and each gives
// back one reference.
struct UdevDeleter {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};

// libudev gives null for a value the device does not have, and a std::string must not be made from
// null.
std::string Text(const char* value) { return value != nullptr ? value : ""; }

class UdevUevents : public UeventSource {
 public:
  UdevUevents(std::unique_ptr<udev, UdevDeleter> context, std::unique_ptr<udev_monitor, UdevDeleter> monitor)
      : m_context(std::move(context)), m_monitor(std::move(monitor)) {}
  int Fd() const override { return udev_monitor_get_fd(m_monitor.get()); }

  std::optional<Uevent> Receive() override {
    for (;;) {
      // Cleared first, because a null device is judged by errno: an ENOBUFS left from an earlier
      // call would report lost events when the queue is merely empty.
      errno = 0;
      std::unique_ptr<udev_device, UdevDeleter> device(udev_monitor_receive_device(m_monitor.get()));
      if (!device && errno == ENOBUFS) return EventsLost();
      if (!device) return std::nullopt;
      // The values follow the order of Uevent's members. They are copied because libudev's strings
      // belong to the device, which is released at the end of this turn.
      Uevent event{Text(udev_device_get_action(device.get())),
                   Text(udev_device_get_devpath(device.get())),
                   Text(udev_device_get_subsystem(device.get())),
                   Text(udev_device_get_devtype(device.get())),
                   Text(udev_device_get_property_value(device.get(), "PRODUCT")),
                   Text(udev_device_get_property_value(device.get(), "TYPE"))};
      // Needs the same three fields as ParseKernelUevent, so both sources give events of equal
      // completeness.
      if (!event.action.empty() && !event.devpath.empty() && !event.subsystem.empty()) return event;
    }
  }

 private:
  // Declared before the monitor so that it is destroyed after it: members go in reverse order.
  std::unique_ptr<udev, UdevDeleter> m_context;
  std::unique_ptr<udev_monitor, UdevDeleter> m_monitor;
};

std::unique_ptr<UeventSource> OpenKernelUevents(DWORD* error) {
  // Non-blocking, so that reading an empty queue returns at once, and closed on exec so that child
  // programs do not inherit it.
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
  if (!fd.valid()) {
    *error = platform::posix::Win32ErrorFromFailedCall("socket", "netlink");
    return nullptr;
  }
  // Best effort: FORCE needs privilege, the plain option is capped.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) != 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  }
  // The port stays 0, which lets the kernel assign a free one.
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelUeventGroup;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = platform::posix::Win32ErrorFromFailedCall("bind", "netlink");
    return nullptr;
  }
  return std::make_unique<KernelUevents>(std::move(fd));
}

std::unique_ptr<UeventSource> OpenUdevUevents(DWORD* error) {
  // libudev sets errno where it fails, or returns its negation.
  std::unique_ptr<udev, UdevDeleter> context(udev_new());
  if (!context) {
    *error = platform::posix::Win32ErrorFromFailedCall("udev_new", "");
    return nullptr;
  }
  // The name "udev" selects events that udevd has finished with; "kernel" would give the raw ones.
  std::unique_ptr<udev_monitor, UdevDeleter> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
  if (!monitor) {
    *error = platform::posix::Win32ErrorFromFailedCall("udev_monitor_new_from_netlink", "udev");
    return nullptr;
  }
  // The filters are in place before receiving is enabled, so unwanted events do not queue up
  // first. An event passes if either filter matches. Null accepts any block device type, and
  // BroadcastForUevent narrows that to disks and partitions.
  int failed = udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device");
  if (failed >= 0) failed = udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "block", nullptr);
  if (failed >= 0) failed = udev_monitor_enable_receiving(monitor.get());
  if (failed < 0) {
    *error = platform::posix::Win32ErrorFromFailedCall("udev_monitor_filter_add_match_subsystem_devtype or enable_receiving", "udev", -failed);
    return nullptr;
  }
  // The result is not checked: with a smaller buffer the source still works, but a burst overflows
  // it sooner.
  udev_monitor_set_receive_buffer_size(monitor.get(), kReceiveBufferBytes);
  return std::make_unique<UdevUevents>(std::move(context), std::move(monitor));
}

}  // namespace

// The control socket's path stands for a running udevd. If it exists but the monitor cannot be
// opened, the caller gets that error and the kernel source is not tried.
std::unique_ptr<UeventSource> OpenUeventSource(DWORD* error) {
  const bool udevRuns = ::access("/run/udev/control", F_OK) == 0;
  return udevRuns ? OpenUdevUevents(error) : OpenKernelUevents(error);
}

}  // namespace platform::linux_face
