// An opened HID device node (or, in tests, any descriptor that keeps
// message boundaries, such as a SOCK_SEQPACKET socket).
#pragma once

#include <atomic>
#include <string>

#include "platform/linux/kernel_object.h"
#include "platform/win32api.h"

namespace platform::linux_face {

class DeviceObject : public KernelObject {
 public:
  DeviceObject(UniqueFd fd, DWORD access, std::string descriptorPath, bool isSocket, bool unnumberedReports)
      : m_fd(std::move(fd)),
        m_access(access),
        m_descriptorPath(std::move(descriptorPath)),
        m_isSocket(isSocket),
        m_unnumberedReports(unnumberedReports) {}

  int Fd() const { return m_fd.get(); }
  bool CanRead() const { return (m_access & GENERIC_READ) != 0; }
  bool CanWrite() const { return (m_access & GENERIC_WRITE) != 0; }
  // Where the device's HID report descriptor can be read.
  const std::string& DescriptorPath() const { return m_descriptorPath; }
  bool IsSocket() const { return m_isSocket; }
  // The node gives such a device's input reports without an ID byte; a
  // reader expects them with a 0 in front, as the system gives them.
  bool UnnumberedReports() const { return m_unnumberedReports; }
  // Transfers still pending on a closed handle end as cancelled.
  bool Closed() const { return m_closed.load(); }
  void OnClose() override { m_closed.store(true); }

 private:
  UniqueFd m_fd;
  DWORD m_access;
  std::string m_descriptorPath;
  bool m_isSocket;
  bool m_unnumberedReports;
  std::atomic<bool> m_closed{false};
};

}  // namespace platform::linux_face
