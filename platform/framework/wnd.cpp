/*
 * CreateEx makes a window of an existing class, stores the object's address in its user data and
 * then swaps in WindowProc. WindowProc gets the object back from there for each message. It gives
 * WM_DEVICECHANGE to OnDeviceChange and passes the rest to the procedure it replaced.
 */
#include "platform/framework/wnd.h"

#include <cstdint>

CWnd::~CWnd() = default;

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, LPVOID param) {
  HWND window = ::CreateWindowExW(exStyle, className, windowName, style, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top,
                                  parent != nullptr ? parent->m_hWnd : nullptr,
                                  reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, param);
  if (window == nullptr) return FALSE;
  // Attach: the system class keeps its own procedure for everything but
  // the messages this object handles.
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_previousProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::WindowProc)));
  m_hWnd = window;
  return TRUE;
}

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  HWND window = m_hWnd;
  // Cleared first, so a repeated call returns FALSE. Messages sent during destruction still reach
  // WindowProc through the user data, so the object must outlive the call.
  m_hWnd = nullptr;
  return ::DestroyWindow(window);
}

// TRUE also grants requests such as a device removal query.
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) { return TRUE; }

LRESULT CALLBACK CWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CWnd*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return 0;
  if (message == WM_DEVICECHANGE) return self->OnDeviceChange(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam));
  return ::CallWindowProcW(self->m_previousProc, window, message, wParam, lParam);
}
