// A worker thread with a message queue and loop: a start hook run on the
// new thread before the loop, an end hook after it, and posted thread
// messages handed to OnThreadMessage.
#pragma once

#include "platform/win32api.h"

class CWinThread {
 public:
  CWinThread() = default;
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;
  virtual ~CWinThread();

  // Starts the thread; false (with the reason in GetLastError) if it could
  // not be created. m_hThread and m_nThreadID are set before the new thread
  // runs any hook.
  BOOL CreateThread(DWORD createFlags = 0, UINT stackSize = 0, LPSECURITY_ATTRIBUTES security = nullptr);
  BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);

  virtual BOOL InitInstance();
  virtual int ExitInstance();

  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  BOOL m_bAutoDelete = TRUE;

 protected:
  // The thread's message map: true when the message was handled.
  virtual bool OnThreadMessage(const MSG& message);

 private:
  int Run();
  static DWORD WINAPI ThreadMain(LPVOID self);
  HANDLE m_hStartGate = nullptr;
};
