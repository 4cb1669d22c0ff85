// Child processes on POSIX systems: posix_spawn with a pipe each way. The
// child starts as a program started from a shell would: its own process
// group, no signal blocked or ignored (this process blocks SIGINT and
// SIGTERM for its sigwait thread and ignores SIGPIPE), and no descriptor
// of ours but the three standard ones and the sealed image it is given.
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/locale_text.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_error.h"
#include "platform/util/piped_child.h"

extern char** environ;

namespace platform {
namespace {

using posix::UniqueFd;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec: the child gets its own end as a standard
// descriptor, and no other child gets either.
DWORD OpenPipe(Pipe& pipe) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return posix::Win32ErrorFromFailedCall("pipe2", {});
  pipe.read = UniqueFd(ends[0]);
  pipe.write = UniqueFd(ends[1]);
  return ERROR_SUCCESS;
}

class SpawnSettings {
 public:
  SpawnSettings() {
    m_error = ::posix_spawnattr_init(&m_attributes);
    if (m_error == 0) m_error = ::posix_spawn_file_actions_init(&m_actions);
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&m_actions);
    ::posix_spawnattr_destroy(&m_attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // An errno value, 0 when set. `output` may be our own standard error;
  // `image`, when not -1, becomes the child's SealedImage::kChildDescriptor.
  int Set(int input, int output, int image) {
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    int error = m_error;
    if (error == 0) {
      error = ::posix_spawnattr_setflags(&m_attributes,
                                         POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (error == 0) error = ::posix_spawnattr_setpgroup(&m_attributes, 0);
    if (error == 0) error = ::posix_spawnattr_setsigmask(&m_attributes, &none);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(&m_attributes, &all);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&m_actions, input, STDIN_FILENO);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&m_actions, output, STDOUT_FILENO);
    // A dup2 onto itself clears close-on-exec as well.
    int firstClosed = STDERR_FILENO + 1;
    if (error == 0 && image >= 0) {
      error = ::posix_spawn_file_actions_adddup2(&m_actions, image, SealedImage::kChildDescriptor);
      firstClosed = SealedImage::kChildDescriptor + 1;
    }
    // A descriptor that another part of the program opened without
    // close-on-exec must not keep a device or a pipe open in the child.
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&m_actions, firstClosed);
    return error;
  }

  const posix_spawnattr_t* Attributes() const { return &m_attributes; }
  const posix_spawn_file_actions_t* Actions() const { return &m_actions; }

 private:
  int m_error = 0;
  posix_spawnattr_t m_attributes{};
  posix_spawn_file_actions_t m_actions{};
};

class SpawnedChild final : public PipedChild<UniqueFd> {
 public:
  // `output` is empty for a child whose output is not ours to read.
  SpawnedChild(pid_t pid, UniqueFd input, UniqueFd output)
      : PipedChild(std::move(input), std::move(output)), m_pid(pid) {}

  // A child that nobody watches any more neither runs on nor stays a zombie.
  ~SpawnedChild() override {
    Kill();
    Wait();
  }

  // With whatever it started in its process group (a shell's command).
  // Once reaped, the pid may already be another process's.
  void Kill() override {
    WhileNotReaped([this] { ::kill(-m_pid, SIGKILL); });
  }

  ChildEnd Wait() override {
    if (const std::optional<ChildEnd> end = EndIfKnown()) return *end;
    // Waits without reaping, so that Kill never meets a reaped pid.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    return RememberEnd([this] {
      int status = 0;
      while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
      return WIFEXITED(status) ? ChildEnd{true, WEXITSTATUS(status)} : ChildEnd{false, WTERMSIG(status)};
    });
  }

  std::uint32_t Id() const override { return static_cast<std::uint32_t>(m_pid); }

 private:
  std::size_t ReadOutput(const UniqueFd& output, char* into, std::size_t size) override {
    for (;;) {
      const ssize_t count = ::read(output.get(), into, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) return 0;
    }
  }

  // SIGPIPE is ignored: a child that closed its input gives EPIPE.
  std::size_t WriteInputBytes(const UniqueFd& input, std::string_view bytes) override {
    for (;;) {
      const ssize_t count = ::write(input.get(), bytes.data(), bytes.size());
      if (count > 0) return static_cast<std::size_t>(count);
      if (count < 0 && errno != EINTR) return 0;
    }
  }

  const pid_t m_pid;
};

// Starts `words` (the program's path first) with `environment` as its
// whole environment; its output to us, or to our standard error.
std::unique_ptr<ChildProcess> Spawn(std::vector<std::string> words, char* const* environment, bool outputToError,
                                    const SealedImage* image, DWORD& error) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Pipe input;
  Pipe output;
  error = OpenPipe(input);
  if (error == ERROR_SUCCESS && !outputToError) error = OpenPipe(output);
  if (error != ERROR_SUCCESS) return nullptr;
  SpawnSettings settings;
  const int imageFd = image != nullptr && image->IsSealed() ? static_cast<int>(image->Inheritable()) : -1;
  int spawnError = settings.Set(input.read.get(), outputToError ? STDERR_FILENO : output.write.get(), imageFd);
  pid_t pid = -1;
  if (spawnError == 0) {
    spawnError = ::posix_spawn(&pid, words[0].c_str(), settings.Actions(), settings.Attributes(), argv.data(),
                               environment);
  }
  if (spawnError != 0) {
    error = posix::Win32ErrorFromFailedCall("posix_spawn", words[0], spawnError);
    return nullptr;
  }
  error = ERROR_SUCCESS;
  return std::make_unique<SpawnedChild>(pid, std::move(input.write), std::move(output.read));
}

// Ours, each variable of `added` in place of ours of its name.
std::vector<std::string> EnvironmentWith(const EnvironmentVariables& added) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced =
        std::any_of(added.begin(), added.end(), [name](const auto& pair) { return pair.first == name; });
    if (!replaced) variables.emplace_back(text);
  }
  for (const auto& [name, value] : added) variables.push_back(name + "=" + value);
  return variables;
}

}  // namespace

std::unique_ptr<ChildProcess> StartChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments,
                                                DWORD& error, const SealedImage* image) {
  std::vector<std::string> words;
  const std::optional<std::string> path = posix::ToLocaleBytes(program);
  // No file of the system has a name that the locale cannot write.
  if (!path || path->empty()) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  words.push_back(*path);
  for (const std::wstring& argument : arguments) {
    std::optional<std::string> bytes = posix::ToLocaleBytes(argument);
    if (!bytes) {
      error = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    words.push_back(std::move(*bytes));
  }
  return Spawn(std::move(words), environ, false, image, error);
}

std::unique_ptr<ChildProcess> StartShellCommand(const std::wstring& command, const EnvironmentVariables& environment,
                                                DWORD& error) {
  const std::optional<std::string> bytes = posix::ToLocaleBytes(command);
  if (!bytes) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::vector<std::string> variables = EnvironmentWith(environment);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  return Spawn({"/bin/sh", "-c", *bytes}, envp.data(), true, nullptr, error);
}

}  // namespace platform
