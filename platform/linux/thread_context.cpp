/*
 * Last error and identifier live in thread-local variables, so only the counter that hands out
 * identifiers is shared, and it is atomic.
 */
#include "platform/linux/thread_context.h"

#include <unistd.h>

#include <atomic>

namespace platform::linux_face {
namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local DWORD t_threadId = 0;
std::atomic<DWORD> g_nextThreadId{1};
}  // namespace

DWORD NewThreadId() { return g_nextThreadId.fetch_add(1); }

void AdoptThreadId(DWORD id) { t_threadId = id; }

}  // namespace platform::linux_face

DWORD GetLastError() { return platform::linux_face::t_lastError; }

void SetLastError(DWORD error) { platform::linux_face::t_lastError = error; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() {
  using namespace platform::linux_face;
  // 0 means not numbered yet; AdoptThreadId must run before this, or the thread's identifier
  // changes midway.
  if (t_threadId == 0) t_threadId = NewThreadId();
  return t_threadId;
}
