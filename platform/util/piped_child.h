// What the child processes of every system share: their output read in
// lines, their input closed under a lock, their end told once and then
// remembered. `Handle` owns one end of a pipe and has reset().
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/child_process.h"
#include "platform/util/line_reader.h"

namespace platform {

template <typename Handle>
class PipedChild : public ChildProcess {
 public:
  PipedChild(Handle input, Handle output)
      : m_input(std::move(input)),
        m_output(std::move(output)),
        m_lines([this](char* into, std::size_t size) { return ReadOutput(m_output, into, size); }) {}

  bool ReadLine(std::string& line, std::size_t maxBytes) override { return m_lines.Next(line, maxBytes); }

  bool WriteInput(std::string_view bytes) override {
    // Not under the lock, since a write may block: its caller closes the
    // input itself, once the write is done.
    while (!bytes.empty()) {
      const std::size_t written = WriteInputBytes(m_input, bytes);
      if (written == 0) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

  void CloseInput() override {
    std::lock_guard lock(m_lock);
    m_input.reset();
  }

 protected:
  // Up to `size` bytes of its output: their count, 0 at its end.
  virtual std::size_t ReadOutput(const Handle& output, char* into, std::size_t size) = 0;
  // Some of `bytes` written to its input: their count, 0 when it is closed.
  virtual std::size_t WriteInputBytes(const Handle& input, std::string_view bytes) = 0;

  // How it ended, told by `reap` the first time; nothing yet while `reap`
  // is not called.
  template <typename Reap>
  ChildEnd RememberEnd(Reap reap) {
    std::lock_guard lock(m_lock);
    if (!m_end) m_end = reap();
    return *m_end;
  }

  std::optional<ChildEnd> EndIfKnown() {
    std::lock_guard lock(m_lock);
    return m_end;
  }

  // Runs `act` unless the end is known, with the end held off meanwhile.
  template <typename Act>
  void WhileNotReaped(Act act) {
    std::lock_guard lock(m_lock);
    if (!m_end) act();
  }

 private:
  std::mutex m_lock;
  Handle m_input;
  std::optional<ChildEnd> m_end;
  Handle m_output;
  LineReader m_lines;
};

}  // namespace platform
