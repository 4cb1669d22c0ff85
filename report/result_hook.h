// --on-result COMMAND: after each record, the command through the system's
// shell, with the record as one JSON line on its standard input and its
// fields as KESTRUMLOADER_* variables (the names of the system log's
// fields; a field longer than 8 KiB only on the input), for a label printer or a plant's own systems. Each runs on
// threads of its own, so that a slow one holds up no unit, and is stopped
// once it has run `limitMs`. How it ended is told, never taken into a
// verdict.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/framework/cstring.h"
#include "platform/win32api.h"
#include "report/record_sink.h"

// How a command of one record ended.
struct HookEnd {
  enum class Kind { kSucceeded, kFailed, kTimedOut, kNotStarted } kind;
  int unit = 0;     // the record's unit; 0 for a single run
  int status = 0;   // kFailed: its exit status, or the signal or exception that ended it
  DWORD error = 0;  // kNotStarted: the system's error
  bool exited = true;  // kFailed: false when `status` is a signal or an exception
};

// "The --on-result command for unit 3 ended with status 2." and the like;
// empty for one that succeeded.
std::wstring HookEndText(const HookEnd& end, ULONGLONG limitMs);

class HookListener {
 public:
  // On the command's own thread.
  virtual void HookEnded(const HookEnd& end) = 0;

 protected:
  ~HookListener() = default;
};

// Hands each record to `next`, then starts the command with it.
class ResultHook final : public RecordSink {
 public:
  static constexpr ULONGLONG kLimitMs = 60'000;

  ResultHook(RecordSink* next, CString command, HookListener& listener, ULONGLONG limitMs = kLimitMs);
  // Waits for the commands still running, each at most its limit.
  ~ResultHook();
  ResultHook(const ResultHook&) = delete;
  ResultHook& operator=(const ResultHook&) = delete;

  void Take(const nlohmann::ordered_json& record) override;
  void Logged(const nlohmann::ordered_json& record) override;

 private:
  struct Running;
  void Start(const nlohmann::ordered_json& record);
  void RunCommand(const std::string& line, const platform::EnvironmentVariables& variables, int unit) const;

  RecordSink* m_next;
  const CString m_command;
  HookListener& m_listener;
  const ULONGLONG m_limitMs;
  std::mutex m_lock;
  std::vector<std::unique_ptr<Running>> m_running;
};
