// An opened HID device node (or, in tests, any descriptor that keeps
// message boundaries, such as a SOCK_SEQPACKET socket).
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "platform/linux/hid_descriptor.h"
#include "platform/linux/kernel_object.h"
#include "platform/win32api.h"

namespace platform::linux_face {

// What the device's report descriptor declares, read once when the device
// is opened: its lengths, or the Win32 error for one that could not be had.
struct ReportDescriptor {
  std::optional<HidReportLengths> lengths;
  DWORD error = ERROR_SUCCESS;
};

class DeviceObject : public KernelObject {
 public:
  DeviceObject(UniqueFd fd, DWORD access, ReportDescriptor descriptor, bool isSocket,
               std::optional<HIDD_ATTRIBUTES> attributes = std::nullopt,
               std::optional<std::wstring> serial = std::nullopt)
      : m_fd(std::move(fd)),
        m_access(access),
        m_descriptor(std::move(descriptor)),
        m_isSocket(isSocket),
        m_attributes(attributes),
        m_serial(std::move(serial)) {}
  static constexpr unsigned kKind = kDeviceKind;
  unsigned Kinds() const override { return KernelObject::kKind | kKind; }

  int Fd() const { return m_fd.get(); }
  bool CanRead() const { return (m_access & GENERIC_READ) != 0; }
  bool CanWrite() const { return (m_access & GENERIC_WRITE) != 0; }
  const ReportDescriptor& Descriptor() const { return m_descriptor; }
  bool IsSocket() const { return m_isSocket; }
  // The USB identity read from sysfs at the open; nothing for a descriptor
  // that is no hidraw node, or one whose USB device could not be read.
  const std::optional<HIDD_ATTRIBUTES>& Attributes() const { return m_attributes; }
  // The USB device's serial number string, read when it was opened.
  const std::optional<std::wstring>& Serial() const { return m_serial; }
  // The node gives such a device's input reports without an ID byte; a
  // reader expects them with a 0 in front, as the system gives them.
  bool UnnumberedReports() const { return m_descriptor.lengths && !m_descriptor.lengths->numberedReports; }
  // Transfers still pending on a closed handle end as cancelled.
  bool Closed() const { return m_closed.load(); }
  void OnClose() override { m_closed.store(true); }

 private:
  UniqueFd m_fd;
  DWORD m_access;
  ReportDescriptor m_descriptor;
  bool m_isSocket;
  std::optional<HIDD_ATTRIBUTES> m_attributes;
  std::optional<std::wstring> m_serial;
  std::atomic<bool> m_closed{false};
};

}  // namespace platform::linux_face
