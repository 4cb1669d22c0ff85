// CreateThread: a detached POSIX thread whose handle is signalled when it
// has ended.
#include <pthread.h>

#include <cerrno>
#include <limits.h>
#include <memory>

#include "platform/linux/kernel_object.h"
#include "platform/linux/message_queue.h"
#include "platform/linux/thread_context.h"
#include "platform/posix/win32_error.h"

namespace platform::linux_face {
namespace {

// Everything the new thread needs, on the heap because CreateThread may return before the thread
// reads it. The shared pointer keeps the event object alive until ThreadMain has set it, even if
// the caller has closed the handle by then.
struct ThreadStart {
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  DWORD id;
  std::shared_ptr<EventObject> ended;
};

void* ThreadMain(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  // The queue was prepared under this ID, so the thread takes on the ID before it asks for its
  // queue.
  AdoptThreadId(start->id);
  // The queue was made before the thread, so nothing posted to it right
  // after CreateThread is refused; the thread takes it now.
  EnsureMessageQueue();
  start->start(start->parameter);
  EndThreadMessaging();
  // Set after messaging has ended, so a waiter that wakes on the handle finds that step done.
  // Thread-local destructors still run after this.
  start->ended->Set();
  return nullptr;
}

// Destroys the attributes on each way out of CreateThread, but only if they were initialised;
// get() gives null when they were not.
class ThreadAttributes {
 public:
  ThreadAttributes() { m_valid = ::pthread_attr_init(&m_attributes) == 0; }
  ~ThreadAttributes() {
    if (m_valid) ::pthread_attr_destroy(&m_attributes);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* get() { return m_valid ? &m_attributes : nullptr; }

 private:
  pthread_attr_t m_attributes{};
  bool m_valid = false;
};

}  // namespace
}  // namespace platform::linux_face

using namespace platform::linux_face;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, std::size_t stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId) {
  if (start == nullptr) return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  // Suspended creation is not needed by anything here.
  if (creationFlags != 0) return Fail<HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
  // Manual reset and not signalled at first: once the thread has ended the event stays set, so
  // later waits on the handle succeed too.
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (handle == nullptr) return nullptr;
  auto ended = Find<EventObject>(handle);
  auto context = std::make_unique<ThreadStart>(ThreadStart{start, parameter, NewThreadId(), ended});
  // Copied out now, because once pthread_create succeeds the thread may finish and free the
  // context at any moment.
  const DWORD id = context->id;
  if (!PrepareMessageQueue(id)) {
    // Saved first, since CloseHandle may replace the last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    return Fail<HANDLE>(error, nullptr);
  }

  ThreadAttributes attributes;
  // The pthread calls return their error instead of setting errno. Each step runs only while this
  // is 0, so the first failure reaches the cleanup below.
  int error = attributes.get() == nullptr ? ENOMEM : 0;
  if (error == 0) error = ::pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED);
  if (error == 0 && stackSize != 0) {
    const auto smallest = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    // A size below the minimum would be refused with EINVAL, so it is raised: with a minimum of
    // 16384, a request for 4096 gets 16384. A size of 0 skips this and keeps the default.
    error = ::pthread_attr_setstacksize(attributes.get(), stackSize < smallest ? smallest : stackSize);
  }
  pthread_t thread{};
  if (error == 0) error = ::pthread_create(&thread, attributes.get(), &ThreadMain, context.get());
  if (error != 0) {
    DiscardMessageQueue(id);
    ::CloseHandle(handle);
    return Fail<HANDLE>(platform::posix::Win32ErrorFromFailedCall("pthread_create", {}, error), nullptr);
  }
  context.release();  // the thread owns it now
  if (threadId != nullptr) *threadId = id;
  return handle;
}
