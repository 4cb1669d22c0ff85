/*
 * CreateThread starts ThreadMain with the object as its argument and opens the start gate once the
 * members are stored. ThreadMain then runs InitInstance, the message loop and ExitInstance, all on
 * the new thread. With m_bAutoDelete set, it finally deletes the object.
 */
#include "platform/framework/win_thread.h"

#include "platform/util/handle.h"

CWinThread::~CWinThread() = default;

BOOL CWinThread::CreateThread(DWORD createFlags, UINT stackSize, LPSECURITY_ATTRIBUTES security) {
  // The new thread waits at this gate until its handle and identifier are
  // stored, so that nothing it does can see them unset; it closes the gate.
  platform::UniqueHandle gate(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!gate) return FALSE;
  m_hStartGate = gate.get();
  DWORD threadId = 0;
  HANDLE thread = ::CreateThread(security, stackSize, &CWinThread::ThreadMain, this, createFlags, &threadId);
  if (thread == nullptr) {
    // Saved first, since closing the gate could overwrite the reason.
    const DWORD error = ::GetLastError();
    m_hStartGate = nullptr;
    gate.reset();
    ::SetLastError(error);
    return FALSE;
  }
  m_hThread = thread;
  m_nThreadID = threadId;
  ::SetEvent(gate.release());
  // Once the gate is open the thread may finish and delete this object, so no member is touched
  // after that.
  return TRUE;
}

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostThreadMessageW(m_nThreadID, message, wParam, lParam);
}

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::ExitInstance() { return 0; }

bool CWinThread::OnThreadMessage(const MSG&) { return false; }

int CWinThread::Run() {
  MSG message{};
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    // 0 means WM_QUIT and -1 a failed call; both end the loop.
    if (got == 0 || got == -1) break;
    if (message.hwnd == nullptr) {
      OnThreadMessage(message);
    } else {
      ::DispatchMessageW(&message);
    }
  }
  return ExitInstance();
}

DWORD WINAPI CWinThread::ThreadMain(LPVOID self) {
  auto* thread = static_cast<CWinThread*>(self);
  HANDLE gate = thread->m_hStartGate;
  ::WaitForSingleObject(gate, INFINITE);
  ::CloseHandle(gate);
  // ExitInstance runs on either path; the default InitInstance returns FALSE, so the loop is
  // skipped.
  const int result = thread->InitInstance() ? thread->Run() : thread->ExitInstance();
  if (thread->m_bAutoDelete) delete thread;
  return static_cast<DWORD>(result);
}
