// With no Kestrum on this machine, the real face's wait runs its time out:
// the waiting message, then false, no sooner than the limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "devicemanager/devicemanager.h"
#include "driver/console_progress.h"
#include "hiddevice/hiddevice.h"

namespace {

// Standard output, captured into a temporary file while it lives.
class CapturedStdout {
 public:
  CapturedStdout() : m_file(std::tmpfile()) {
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(m_file), STDOUT_FILENO);
  }
  ~CapturedStdout() {
    Restore();
    std::fclose(m_file);
  }
  std::string Text() {
    Restore();
    std::string text;
    std::rewind(m_file);
    for (int c = std::fgetc(m_file); c != EOF; c = std::fgetc(m_file)) text += static_cast<char>(c);
    return text;
  }

 private:
  void Restore() {
    if (m_saved < 0) return;
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    m_saved = -1;
  }
  std::FILE* m_file;
  int m_saved = -1;
};

TEST(RealLinuxFace, FindHidDeviceWithoutADeviceWaitsItsSecondsOut) {
  DeviceManager manager;
  ASSERT_EQ(manager.Open(), ERROR_SUCCESS);
  ConsoleProgress progress;
  manager.ReportProgressTo(&progress);
  CHidDevice device;
  const auto start = std::chrono::steady_clock::now();
  bool found = true;
  std::string text;
  {
    CapturedStdout captured;
    found = manager.FindHidDevice(&device, 2);
    text = captured.Text();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  manager.Close();

  EXPECT_FALSE(found);
  EXPECT_EQ(text, "\nWaiting for Kestrum for 2 seconds...\n\n");
  EXPECT_GE(elapsed, std::chrono::seconds(2)) << std::chrono::duration<double>(elapsed).count() << " s";
}

}  // namespace
