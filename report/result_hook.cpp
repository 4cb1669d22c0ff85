/*
 * Passes a record on to the next sink, then runs a shell command with it while the caller goes on.
 * Take and Logged differ in what they call on the next sink; both end in Start, which turns the
 * record into text and variables on the caller's thread and gives them to a new thread. That
 * thread runs RunCommand, which starts the child, feeds it from a second thread while it keeps the
 * time, and tells the listener how it ended. Threads stay in m_running until a later Start or the
 * destructor joins them.
 */
#include "report/result_hook.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/base/format.h"
#include "platform/error_text.h"
#include "report/journal_entry.h"

namespace {

using Json = nlohmann::ordered_json;

// A system takes only so much in one variable (Linux: 128 KiB); a longer
// field is on the command's input only.
constexpr std::size_t kLongestVariableBytes = 8192;

}  // namespace

// Held by pointer, so that its address stays the same when the vector grows or closes gaps: the
// command's thread sets `done` through a reference to it.
struct ResultHook::Running {
  std::thread thread;
  // Set as the thread's last step, so a join after reading true hardly waits.
  std::atomic<bool> done{false};
};

std::wstring HookEndText(const HookEnd& end, ULONGLONG limitMs) {
  // The space after the number belongs to the inserted text, so that unit 0 leaves no double
  // space.
  const std::wstring whose = end.unit > 0 ? platform::Format(L"for unit %d ", end.unit) : std::wstring();
  switch (end.kind) {
    case HookEnd::Kind::kSucceeded:
      return {};
    case HookEnd::Kind::kFailed:
      if (end.exited) return platform::Format(L"The --on-result command %sended with status %d.", whose.c_str(), end.status);
#ifdef _WIN32
      return platform::Format(L"The --on-result command %sended with exception 0x%08X.", whose.c_str(),
                              static_cast<unsigned>(end.status));
#else
      return platform::Format(L"The --on-result command %swas ended by signal %d.", whose.c_str(), end.status);
#endif
    case HookEnd::Kind::kTimedOut:
      // Whole seconds, rounded down: 60000 reads as 60 s and 1500 as 1 s.
      return platform::Format(L"The --on-result command %sdid not end within %llu s and was stopped.", whose.c_str(),
                              limitMs / 1000);
    case HookEnd::Kind::kNotStarted:
      return platform::Format(L"The --on-result command %scould not be started: error %lu: %s", whose.c_str(),
                              static_cast<unsigned long>(end.error), platform::SystemErrorText(end.error).c_str());
  }
  return {};
}

ResultHook::ResultHook(RecordSink* next, CString command, HookListener& listener, ULONGLONG limitMs)
    : m_next(next), m_command(std::move(command)), m_listener(listener), m_limitMs(limitMs) {}

ResultHook::~ResultHook() {
  // The threads use the command, the listener and the limit, so they are joined before any member
  // goes, and the listener must outlive this object.
  for (const std::unique_ptr<Running>& running : m_running) running->thread.join();
}

void ResultHook::Take(const Json& record) {
  if (m_next != nullptr) m_next->Take(record);
  Start(record);
}

void ResultHook::Logged(const Json& record) {
  if (m_next != nullptr) m_next->Logged(record);
  Start(record);
}

void ResultHook::Start(const Json& record) {
  // Text that is not valid UTF-8 gets replacement characters; the default handler would throw.
  std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  platform::EnvironmentVariables variables = JournalFields(record);
  // A long field is dropped whole, not cut: a size of 8192 stays, 8193 goes.
  std::erase_if(variables, [](const auto& variable) { return variable.second.size() > kLongestVariableBytes; });
  const int unit = record.value("unit", 0);
  const std::lock_guard lock(m_lock);
  // The threads of commands that have ended are joined as new ones start.
  std::erase_if(m_running, [](const std::unique_ptr<Running>& running) {
    if (!running->done) return false;
    // Destroying a thread that is still joinable would end the program, so the join comes before
    // the erase.
    running->thread.join();
    return true;
  });
  auto running = std::make_unique<Running>();
  Running& started = *running;
  started.thread = std::thread([this, &started, line = std::move(line), variables = std::move(variables), unit] {
    RunCommand(line, variables, unit);
    started.done = true;
  });
  m_running.push_back(std::move(running));
}

void ResultHook::RunCommand(const std::string& line, const platform::EnvironmentVariables& variables, int unit) const {
  DWORD error = ERROR_SUCCESS;
  const std::unique_ptr<platform::ChildProcess> child = platform::StartShellCommand(m_command.str(), variables, error);
  if (!child) {
    m_listener.HookEnded({HookEnd::Kind::kNotStarted, unit, 0, error});
    return;
  }
  std::mutex lock;
  std::condition_variable endedOrLate;
  bool ended = false;
  // A command that does not read its input must not stop the clock: the
  // input is written, and the end waited for, on a thread of its own.
  std::thread feeder([&] {
    child->WriteInput(line);
    // A command that reads to the end of its input would otherwise wait on until the limit.
    child->CloseInput();
    child->Wait();
    const std::lock_guard guard(lock);
    ended = true;
    endedOrLate.notify_one();
  });
  bool late = false;
  {
    std::unique_lock guard(lock);
    // The predicate catches an end that came before this wait began, and wakeups without cause.
    late = !endedOrLate.wait_for(guard, std::chrono::milliseconds(m_limitMs), [&] { return ended; });
  }
  // Before the join: the feeder may be stuck writing to, or waiting for, a command that hangs.
  if (late) child->Kill();
  feeder.join();
  const platform::ChildEnd end = child->Wait();
  if (late) m_listener.HookEnded({HookEnd::Kind::kTimedOut, unit});
  else if (!end.exited || end.status != 0) m_listener.HookEnded({HookEnd::Kind::kFailed, unit, end.status, ERROR_SUCCESS, end.exited});
  else m_listener.HookEnded({HookEnd::Kind::kSucceeded, unit});
}
