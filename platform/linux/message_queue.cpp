// Thread message queues, GetMessageW with the windows' device-change
// broadcasts, DispatchMessageW, PostThreadMessageW and PostQuitMessage.
#include "platform/linux/message_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/linux/thread_context.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/window.h"
#include "platform/posix/win32_error.h"

namespace platform::linux_face {
namespace {


class MessageQueue {
 public:
  explicit MessageQueue(UniqueFd wake) : m_wake(std::move(wake)) {}
  // Polls readable while a message or the quit request is waiting.
  int Fd() const { return m_wake.get(); }

  void Post(const MSG& message) {
    std::lock_guard guard(m_lock);
    m_messages.push_back(message);
    Wake();
  }
  void PostQuit(int exitCode) {
    std::lock_guard guard(m_lock);
    m_quitCode = exitCode;
    Wake();
  }
  // A posted message (TRUE), the quit request once the posted ones are
  // taken (FALSE), or nothing yet.
  std::optional<BOOL> Take(MSG* message) {
    std::lock_guard guard(m_lock);
    std::optional<BOOL> result;
    if (!m_messages.empty()) {
      *message = m_messages.front();
      m_messages.pop_front();
      result = TRUE;
    } else if (m_quitCode) {
      *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(*m_quitCode), 0, 0, {0, 0}};
      m_quitCode.reset();
      result = FALSE;
    }
    if (m_messages.empty() && !m_quitCode) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t ignored = ::read(m_wake.get(), &count, sizeof count);
    }
    return result;
  }

 private:
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wake.get(), &one, sizeof one);
  }
  UniqueFd m_wake;
  std::mutex m_lock;
  std::deque<MSG> m_messages;
  std::optional<int> m_quitCode;
};

struct QueueTable {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

// Never destroyed: threads that outlive main may still post.
QueueTable& Queues() {
  static QueueTable* table = new QueueTable;
  return *table;
}

std::shared_ptr<MessageQueue> QueueOf(DWORD threadId) {
  QueueTable& table = Queues();
  std::lock_guard guard(table.lock);
  auto found = table.queues.find(threadId);
  return found == table.queues.end() ? nullptr : found->second;
}

thread_local std::shared_ptr<MessageQueue> t_queue;

// A broadcast on its way to a window of this thread.
struct PendingBroadcast {
  HWND window;
  Broadcast broadcast;
};
thread_local std::deque<PendingBroadcast> t_broadcasts;
// The record of the broadcast last handed out: valid until the next
// GetMessageW, so through its dispatch.
thread_local Broadcast t_delivered;

DWORD TickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000);
}

void CollectBroadcasts(const std::shared_ptr<Window>& window) {
  while (auto event = window->Source().Receive()) {
    auto broadcast = BroadcastForUevent(*event);
    if (broadcast && (broadcast->record.empty() || window->Wants(*broadcast->Header()))) {
      t_broadcasts.push_back({window->Handle(), std::move(*broadcast)});
    }
  }
}

// Waits until the queue or one of the thread's windows has something.
bool WaitForInput(MessageQueue& queue) {
  const auto windows = WindowsOfThisThread();
  std::vector<pollfd> polls{{queue.Fd(), POLLIN, 0}};
  for (const auto& window : windows) polls.push_back({window->Source().Fd(), POLLIN, 0});
  if (::poll(polls.data(), polls.size(), -1) < 0) return errno == EINTR;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (polls[i + 1].revents != 0) CollectBroadcasts(windows[i]);
  }
  return true;
}

}  // namespace

bool PrepareMessageQueue(DWORD threadId) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Without a descriptor the queue cannot wake its thread; that only
  // happens when the process has run out of them.
  if (!wake.valid()) return Fail(platform::posix::Win32ErrorFromFailedCall("eventfd", {}), false);
  QueueTable& table = Queues();
  std::lock_guard guard(table.lock);
  table.queues[threadId] = std::make_shared<MessageQueue>(std::move(wake));
  return true;
}

void DiscardMessageQueue(DWORD threadId) {
  QueueTable& table = Queues();
  std::lock_guard guard(table.lock);
  table.queues.erase(threadId);
}

void EnsureMessageQueue() {
  if (t_queue) return;
  const DWORD id = GetCurrentThreadId();
  if (!QueueOf(id) && !PrepareMessageQueue(id)) return;
  t_queue = QueueOf(id);
}

void EndThreadMessaging() {
  DestroyWindowsOfThisThread();
  t_broadcasts.clear();
  t_delivered = Broadcast{};
  QueueTable& table = Queues();
  std::lock_guard guard(table.lock);
  table.queues.erase(GetCurrentThreadId());
  t_queue.reset();
}

}  // namespace platform::linux_face

using namespace platform::linux_face;

// Only the loader's form: all messages of the thread, no filter.
BOOL GetMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
  if (msg == nullptr) return Fail(ERROR_INVALID_PARAMETER, -1);
  if (window != nullptr || filterMin != 0 || filterMax != 0) return Fail(ERROR_NOT_SUPPORTED, -1);
  EnsureMessageQueue();
  if (!t_queue) return Fail(ERROR_NOT_ENOUGH_MEMORY, -1);
  t_delivered = Broadcast{};
  for (;;) {
    if (!t_broadcasts.empty()) {
      PendingBroadcast next = std::move(t_broadcasts.front());
      t_broadcasts.pop_front();
      t_delivered = std::move(next.broadcast);
      *msg = MSG{next.window, WM_DEVICECHANGE, t_delivered.eventType,
                 reinterpret_cast<LPARAM>(t_delivered.record.data()), TickCount(), {0, 0}};
      return TRUE;
    }
    if (auto taken = t_queue->Take(msg)) return *taken;
    if (!WaitForInput(*t_queue)) return Fail(ERROR_GEN_FAILURE, -1);
  }
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  auto window = Find<Window>(msg->hwnd);
  if (!window || window->Owner() != GetCurrentThreadId()) return 0;
  return CallWindowProcW(window->Procedure(), msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  // Like any call of the window system, this one gives the caller a queue.
  EnsureMessageQueue();
  auto queue = QueueOf(threadId);
  if (!queue) return Fail(ERROR_INVALID_THREAD_ID, FALSE);
  queue->Post(MSG{nullptr, message, wParam, lParam, TickCount(), {0, 0}});
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  EnsureMessageQueue();
  if (t_queue) t_queue->PostQuit(exitCode);
}
