// What the face keeps per thread: the last error and the thread's
// identifier.
#pragma once

#include "platform/win32api.h"

namespace platform::linux_face {

// Sets the calling thread's last error and returns `result`, for the
// common "fail with this error" return.
template <typename Result>
Result Fail(DWORD error, Result result) {
  ::SetLastError(error);
  return result;
}

// Identifiers are the face's own, never 0 and never reused: a thread that
// ended cannot be mistaken for a new one by PostThreadMessageW.
DWORD NewThreadId();
// Gives the calling thread the identifier its creator chose for it.
void AdoptThreadId(DWORD id);

}  // namespace platform::linux_face
