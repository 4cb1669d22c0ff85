// Child processes as the station runs its units: what a child writes comes
// back line by line, closing its input is its stop, its end is told, and
// one child's pipes are never another's. The child is child_helper.cpp,
// built beside the cases.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/own_process.h"
#include "tests/contract/contract.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace {

using contract::HelperPath;
using platform::ChildProcess;

std::wstring BesideThisProgram(const std::wstring& name) {
  std::wstring path = platform::OwnProgramPath();
  path.erase(path.find_last_of(L"/\\") + 1);
  return path + name;
}

}  // namespace

std::wstring contract::HelperPath() {
#ifdef _WIN32
  return BesideThisProgram(L"contract_child_helper.exe");
#else
  return BesideThisProgram(L"contract_child_helper");
#endif
}

namespace {

constexpr std::size_t kLongestLine = 1000;

std::unique_ptr<ChildProcess> StartHelper(const std::vector<std::wstring>& arguments) {
  DWORD error = ERROR_GEN_FAILURE;
  std::unique_ptr<ChildProcess> child = platform::StartChildProcess(HelperPath(), arguments, error);
  VERIFY_EQ(error, ERROR_SUCCESS);
  return child;
}

// Every line up to the end of its output, each followed by '|'.
std::string Output(ChildProcess& child, std::size_t maxBytes = kLongestLine) {
  std::string all;
  std::string line;
  while (child.ReadLine(line, maxBytes)) all += line + "|";
  return all;
}

std::string NextLine(ChildProcess& child) {
  std::string line;
  return child.ReadLine(line, kLongestLine) ? line : "<end>";
}

// Kills the child if it still runs after a while: a child that never sees
// its stop fails the case instead of hanging it.
class KillWhenLate {
 public:
  explicit KillWhenLate(ChildProcess& child)
      : m_thread([this, &child] {
          std::unique_lock lock(m_lock);
          if (!m_woken.wait_for(lock, std::chrono::seconds(20), [this] { return m_caseEnded; })) child.Kill();
        }) {}
  ~KillWhenLate() {
    {
      std::lock_guard lock(m_lock);
      m_caseEnded = true;
    }
    m_woken.notify_one();
    m_thread.join();
  }
  KillWhenLate(const KillWhenLate&) = delete;
  KillWhenLate& operator=(const KillWhenLate&) = delete;

 private:
  std::mutex m_lock;
  std::condition_variable m_woken;
  bool m_caseEnded = false;
  std::thread m_thread;
};

}  // namespace

CONTRACT_CASE(LinesComeInOrderWhateverTheirEnd) {
  const auto child = StartHelper({L"lines"});
  REQUIRE(child);
  VERIFY_EQ(Output(*child), "first||third|last|");
  VERIFY(child->Wait().exited);
}

CONTRACT_CASE(LongLineIsCutAndTheNextIsWhole) {
  struct Case {
    int length;
    std::size_t maxBytes;
  };
  // Longer than one read of the pipe, just over the limit, just at it.
  for (const Case c : {Case{20000, 100}, Case{101, 100}, Case{100, 100}}) {
    const auto child = StartHelper({L"long", std::to_wstring(c.length)});
    REQUIRE(child);
    VERIFY_EQ(Output(*child, c.maxBytes), std::string(c.maxBytes, 'x') + "|after|");
    child->Wait();
  }
}

CONTRACT_CASE(ExitStatusIsToldAgainAndAgain) {
  for (const int status : {0, 3, 18}) {
    const auto child = StartHelper({L"exit", std::to_wstring(status)});
    REQUIRE(child);
    VERIFY_EQ(Output(*child), "");
    const platform::ChildEnd first = child->Wait();
    VERIFY(first.exited);
    VERIFY_EQ(first.status, status);
    const platform::ChildEnd again = child->Wait();
    VERIFY(again.exited);
    VERIFY_EQ(again.status, status);
  }
}

CONTRACT_CASE(ClosingInputIsTheChildsStop) {
  const auto child = StartHelper({L"stdin-end", L"7"});
  REQUIRE(child);
  const KillWhenLate guard(*child);
  child->CloseInput();
  VERIFY_EQ(NextLine(*child), "stdin ended");
  const platform::ChildEnd end = child->Wait();
  VERIFY(end.exited);
  VERIFY_EQ(end.status, 7);
}

// The second child must not hold the first one's input open: the first
// sees its end while the second still runs.
CONTRACT_CASE(EachChildHoldsOnlyItsOwnPipes) {
  const auto first = StartHelper({L"stdin-end", L"1"});
  const auto second = StartHelper({L"stdin-end", L"2"});
  REQUIRE(first && second);
  const KillWhenLate firstGuard(*first);
  const KillWhenLate secondGuard(*second);
  first->CloseInput();
  VERIFY_EQ(NextLine(*first), "stdin ended");
  VERIFY_EQ(first->Wait().status, 1);
  second->CloseInput();
  VERIFY_EQ(NextLine(*second), "stdin ended");
  VERIFY_EQ(second->Wait().status, 2);
}

CONTRACT_CASE(KillEndsAHangingChild) {
  const auto child = StartHelper({L"hang"});
  REQUIRE(child);
  child->Kill();
  VERIFY_EQ(NextLine(*child), "<end>");
  const platform::ChildEnd end = child->Wait();
  VERIFY(!end.exited);
#ifndef _WIN32
  VERIFY_EQ(end.status, SIGKILL);
#endif
  // Once it has been waited for, its id is no longer its own.
  child->Kill();
  VERIFY(!child->Wait().exited);
}

// A command through the system's shell: its input is what was written, its
// environment ours and what was added, its output not ours, its status its
// own.
CONTRACT_CASE(ShellCommandTakesInputAndVariables) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "kl_contract_shell_command.txt";
  std::filesystem::remove(file);
  const std::wstring command = L"\"" + HelperPath() + L"\" input-to \"" + file.wstring() + L"\" 3";
  DWORD error = ERROR_GEN_FAILURE;
  const auto child = platform::StartShellCommand(command, {{"KL_CONTRACT_VARIABLE", "one & \"two\" %PATH%"}}, error);
  REQUIRE(child);
  VERIFY_EQ(error, ERROR_SUCCESS);
  VERIFY(child->WriteInput("{\"result\":\"success\"}\n"));
  child->CloseInput();
  VERIFY_EQ(NextLine(*child), "<end>");
  const platform::ChildEnd end = child->Wait();
  VERIFY(end.exited);
  VERIFY_EQ(end.status, 3);
  std::ifstream written(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  VERIFY_EQ(text, "{\"result\":\"success\"}\n|one & \"two\" %PATH%");
  written.close();
  std::filesystem::remove(file);
}

#ifndef _WIN32
// Whether `pid` runs: neither gone nor a zombie.
bool Runs(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t state = line.rfind(") ");
  return state != std::string::npos && line[state + 2] != 'Z';
}

// A command stopped at its time limit takes what it started with it.
CONTRACT_CASE(KillEndsAShellCommandAndWhatItStarted) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "kl_contract_shell_pid.txt";
  std::filesystem::remove(file);
  const std::wstring command =
      L"\"" + HelperPath() + L"\" hang & echo $! > \"" + file.wstring() + L".part\"; mv \"" + file.wstring() +
      L".part\" \"" + file.wstring() + L"\"; wait";
  DWORD error = ERROR_GEN_FAILURE;
  const auto child = platform::StartShellCommand(command, {}, error);
  REQUIRE(child);
  std::string pid;
  for (int tries = 0; tries < 500 && pid.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream written(file);
    std::getline(written, pid);
  }
  REQUIRE(!pid.empty());
  VERIFY(Runs(pid));
  child->Kill();
  VERIFY(!child->Wait().exited);
  bool gone = false;
  for (int tries = 0; tries < 500 && !gone; ++tries) {
    gone = !Runs(pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  VERIFY(gone);
  std::filesystem::remove(file);
}
#endif

CONTRACT_CASE(MissingProgramIsNotStarted) {
  DWORD error = ERROR_SUCCESS;
  VERIFY(!platform::StartChildProcess(BesideThisProgram(L"no-such-program"), {}, error));
  VERIFY_EQ(error, ERROR_FILE_NOT_FOUND);
}

// Windows hands a child one command line, which it splits again.
CONTRACT_CASE(ArgumentsArriveExactly) {
  const std::vector<std::wstring> arguments = {L"two words",           L"say \"hi\"", L"trailing\\",
                                               L"both \\\\\" and\\",   L"",           L"tab\there",
                                               L"\\\\server\\share\\", L"\"",         L"a\\\\b"};
  std::vector<std::wstring> command = {L"echo"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto child = StartHelper(command);
  REQUIRE(child);
  std::string expected;
  for (const std::wstring& argument : arguments) expected += std::string(argument.begin(), argument.end()) + "|";
  VERIFY_EQ(Output(*child), expected);
  child->Wait();
}

#ifndef _WIN32

// The station blocks SIGINT and SIGTERM for its sigwait thread and ignores
// SIGPIPE; a unit that inherited either could not be stopped by them.
CONTRACT_CASE(ChildStartsInItsOwnGroupWithNoSignalBlockedOrIgnored) {
  for (const bool ignored : {false, true}) {
    sigset_t stop;
    sigset_t maskBefore;
    ::sigemptyset(&stop);
    ::sigaddset(&stop, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stop, &maskBefore);
    struct sigaction ignore {};
    struct sigaction actionBefore {};
    ignore.sa_handler = SIG_IGN;
    if (ignored) ::sigaction(SIGTERM, &ignore, &actionBefore);
    const auto child = StartHelper({L"hang"});
    if (ignored) ::sigaction(SIGTERM, &actionBefore, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
    REQUIRE(child);
    const KillWhenLate guard(*child);
    const auto pid = static_cast<pid_t>(child->Id());
    VERIFY_EQ(::getpgid(pid), pid);
    ::kill(pid, SIGTERM);
    const platform::ChildEnd end = child->Wait();
    VERIFY(!end.exited);
    VERIFY_EQ(end.status, SIGTERM);
  }
}

CONTRACT_CASE(StopRequestsReachTheCallback) {
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    const auto child = StartHelper({L"stop-requests"});
    REQUIRE(child);
    const KillWhenLate guard(*child);
    VERIFY_EQ(NextLine(*child), "ready");
    ::kill(static_cast<pid_t>(child->Id()), signalNumber);
    VERIFY_EQ(NextLine(*child), "stop requested");
    const platform::ChildEnd end = child->Wait();
    VERIFY(end.exited);
    VERIFY_EQ(end.status, 5);
  }
}

// A descriptor opened elsewhere without close-on-exec stays ours.
CONTRACT_CASE(ChildGetsNoDescriptorButTheStandardOnes) {
  const int leaky = ::dup(STDERR_FILENO);
  REQUIRE(leaky >= 0);
  const auto child = StartHelper({L"descriptors"});
  ::close(leaky);
  REQUIRE(child);
  VERIFY_EQ(NextLine(*child), "0");
  child->Wait();
}

CONTRACT_CASE(ChildGetsTheSealedImageAsItsOnlyOtherDescriptor) {
  platform::SealedImage image;
  REQUIRE(image.Seal(std::vector<BYTE>(3, 7)) == ERROR_SUCCESS);
  DWORD error = ERROR_GEN_FAILURE;
  const auto child = platform::StartChildProcess(HelperPath(), {L"descriptors"}, error, &image);
  REQUIRE(child);
  VERIFY_EQ(NextLine(*child), "1");
  child->Wait();
}

#endif
