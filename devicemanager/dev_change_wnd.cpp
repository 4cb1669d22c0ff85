#include "devicemanager/broadcast_record.h"
#include "devicemanager/devicemanager.h"

DeviceManager::DevChangeWnd::~DevChangeWnd() = default;

BOOL DeviceManager::DevChangeWnd::OnDeviceChange(UINT eventType, DWORD_PTR data) {
  // Broadcasts without a record: a change in the device tree is looked at
  // in its turn among the events before it.
  if (data == 0) {
    if (eventType == DBT_DEVNODES_CHANGED) {
      m_owner.PostThreadMessage(WM_DEVICE_EVENT, static_cast<WPARAM>(DEVICE_TREE_CHANGED_EVT), 0);
    }
    return TRUE;
  }
  const DeviceChange change = ReadBroadcast(eventType, reinterpret_cast<const DEV_BROADCAST_HDR*>(data));
  BSTR text = change.text.AllocSysString();
  if (text == nullptr) return TRUE;
  if (!m_owner.PostThreadMessage(WM_DEVICE_EVENT, static_cast<WPARAM>(change.code),
                                 reinterpret_cast<LPARAM>(text))) {
    // Nobody will receive it, so nobody else can free it.
    ::SysFreeString(text);
  }
  return TRUE;
}
