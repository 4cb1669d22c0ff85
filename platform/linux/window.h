// Windows: each belongs to the thread that created it and listens for
// device changes, which its thread's GetMessageW turns into
// WM_DEVICECHANGE messages.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/object_table.h"
#include "platform/linux/uevent_source.h"
#include "platform/win32api.h"

namespace platform::linux_face {

class Window : public Object {
 public:
  Window(DWORD owner, std::unique_ptr<UeventSource> source);
  static constexpr unsigned kKind = kWindowKind;
  unsigned Kinds() const override { return kKind; }

  DWORD Owner() const { return m_owner; }
  // Its handle, given once it is in the table; only its own thread asks.
  HWND Handle() const { return m_handle; }
  void SetHandle(HWND handle) { m_handle = handle; }
  UeventSource& Source() { return *m_source; }

  // GWLP_WNDPROC and GWLP_USERDATA; false for any other index.
  bool GetLong(int index, LONG_PTR* value) const;
  bool SetLong(int index, LONG_PTR value, LONG_PTR* previous);
  WNDPROC Procedure() const;

  // Device-interface records reach the window only for the classes
  // registered on it (or all, for a registration of every class); other
  // records reach every window.
  void AddRegistration(const void* key, const GUID* classGuid);
  void RemoveRegistration(const void* key);
  bool Wants(const DEV_BROADCAST_HDR& record) const;

 private:
  struct Registration {
    const void* key;
    bool allClasses;
    GUID classGuid;
  };
  const DWORD m_owner;
  const std::unique_ptr<UeventSource> m_source;
  mutable std::mutex m_lock;
  WNDPROC m_procedure;
  LONG_PTR m_userData = 0;
  HWND m_handle = nullptr;
  std::vector<Registration> m_registrations;
};

// The calling thread's windows, oldest first.
const std::vector<std::shared_ptr<Window>>& WindowsOfThisThread();
// Destroys the calling thread's windows, as the system does when a thread
// ends.
void DestroyWindowsOfThisThread();

}  // namespace platform::linux_face
