// A window whose device-change broadcasts reach OnDeviceChange.
#pragma once

#include "platform/win32api.h"

class CWnd {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  virtual ~CWnd();

  // Creates the window on the calling thread, whose message loop then
  // delivers its messages.
  BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                CWnd* parent, UINT id, LPVOID param = nullptr);
  // Only the creating thread may destroy the window.
  BOOL DestroyWindow();
  HWND GetSafeHwnd() const { return m_hWnd; }

 protected:
  // WM_DEVICECHANGE: the event type and the broadcast record (or 0); the
  // result goes back to the system.
  virtual BOOL OnDeviceChange(UINT eventType, DWORD_PTR data);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND m_hWnd = nullptr;
  WNDPROC m_previousProc = nullptr;
};
