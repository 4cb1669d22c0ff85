// Child processes on Windows: CreateProcessW with an anonymous pipe each
// way, in a process group of its own. The child inherits exactly its two
// pipe ends and our standard error, named in a handle list; starts are
// serialised as well, so that a system that ignores the list still hands
// no child another one's pipe end, which would keep that one's input open.
#include "platform/child_process.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/text_compare.h"
#include "platform/util/handle.h"
#include "platform/util/piped_child.h"
#include "platform/win32api.h"
#include "platform/windows/console_text.h"

namespace platform {
namespace {

// An exit code with a severity in its top bits is an NTSTATUS: the process
// was ended by an exception, or by Kill, which gives the code a debugger
// gives to a process it ends.
constexpr DWORD kSeverityBits = 0xC0000000;
constexpr UINT kKilledExitCode = DBG_TERMINATE_PROCESS;

std::mutex g_startLock;

// The argument as the C runtime's parser gives it back: backslashes count
// only before a quote, so those are doubled, and so are the ones before the
// closing quote.
void AppendQuoted(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  // The program's own name is read up to the next quote, without escapes;
  // no file name holds a quote.
  std::wstring line = L"\"" + program + L"\"";
  for (const std::wstring& argument : arguments) {
    line += L' ';
    AppendQuoted(line, argument);
  }
  return line;
}

struct Pipe {
  UniqueFileHandle read;
  UniqueFileHandle write;
};

// Only `childEnd` (the pipe's read or write end) is inheritable.
DWORD OpenPipe(Pipe& pipe, UniqueFileHandle Pipe::*childEnd) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inheritable, 0)) return ::GetLastError();
  pipe.read.reset(read);
  pipe.write.reset(write);
  UniqueFileHandle& ours = childEnd == &Pipe::read ? pipe.write : pipe.read;
  if (!::SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0)) return ::GetLastError();
  return ERROR_SUCCESS;
}

// Our standard error as an inheritable handle of its own, whatever ours is.
UniqueFileHandle InheritableStandardError() {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (error == nullptr || error == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), error, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return UniqueFileHandle();
  }
  return UniqueFileHandle(copy);
}

// The handles a child inherits, and nothing else.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    m_storage = std::make_unique<BYTE[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    m_list = list;
    if (!::UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                     m_handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      m_error = ::GetLastError();
    }
  }
  ~InheritedHandles() {
    if (m_list != nullptr) ::DeleteProcThreadAttributeList(m_list);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  DWORD Error() const { return m_list == nullptr ? ERROR_NOT_ENOUGH_MEMORY : m_error; }
  LPPROC_THREAD_ATTRIBUTE_LIST List() const { return m_list; }

 private:
  std::vector<HANDLE> m_handles;
  std::unique_ptr<BYTE[]> m_storage;
  LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
  DWORD m_error = ERROR_SUCCESS;
};

class StartedChild final : public PipedChild<UniqueFileHandle> {
 public:
  StartedChild(UniqueHandle process, DWORD id, UniqueFileHandle input, UniqueFileHandle output)
      : PipedChild(std::move(input), std::move(output)), m_process(std::move(process)), m_id(id) {}

  // A child that nobody watches any more does not run on.
  ~StartedChild() override {
    Kill();
    Wait();
  }

  // Fails harmlessly once it has ended: our handle keeps its id from reuse.
  void Kill() override { ::TerminateProcess(m_process.get(), kKilledExitCode); }

  ChildEnd Wait() override {
    ::WaitForSingleObject(m_process.get(), INFINITE);
    return RememberEnd([this] {
      DWORD code = 0;
      ::GetExitCodeProcess(m_process.get(), &code);
      return ChildEnd{(code & kSeverityBits) == 0, static_cast<int>(code)};
    });
  }

  std::uint32_t Id() const override { return m_id; }

 private:
  std::size_t WriteInputBytes(const UniqueFileHandle& input, std::string_view bytes) override {
    DWORD count = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    // Fails with ERROR_NO_DATA once the child has closed its end.
    if (!::WriteFile(input.get(), bytes.data(), size, &count, nullptr)) return 0;
    return count;
  }

  std::size_t ReadOutput(const UniqueFileHandle& output, char* into, std::size_t size) override {
    DWORD count = 0;
    // Fails with ERROR_BROKEN_PIPE once every writer has closed its end.
    if (!::ReadFile(output.get(), into, static_cast<DWORD>(size), &count, nullptr)) return 0;
    return count;
  }

  const UniqueHandle m_process;
  const DWORD m_id;
};

// Starts `program` with `commandLine`, with `environment` (a UTF-16 block)
// or ours when it is null; its output to us, or to our standard error;
// `image`, when not null, an inheritable handle it inherits as well.
std::unique_ptr<ChildProcess> Start(const std::wstring& program, std::wstring commandLine, wchar_t* environment,
                                    bool outputToError, HANDLE image, DWORD& error) {
  const std::lock_guard lock(g_startLock);
  Pipe input;
  Pipe output;
  error = OpenPipe(input, &Pipe::read);
  if (error == ERROR_SUCCESS && !outputToError) error = OpenPipe(output, &Pipe::write);
  if (error != ERROR_SUCCESS) return nullptr;
  const UniqueFileHandle standardError = InheritableStandardError();
  std::vector<HANDLE> inherited = {input.read.get()};
  if (!outputToError) inherited.push_back(output.write.get());
  if (standardError) inherited.push_back(standardError.get());
  if (image != nullptr) inherited.push_back(image);
  const InheritedHandles handles(inherited);
  error = handles.Error();
  if (error != ERROR_SUCCESS) return nullptr;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.read.get();
  startup.StartupInfo.hStdOutput = outputToError ? standardError.get() : output.write.get();
  startup.StartupInfo.hStdError = standardError.get();
  startup.lpAttributeList = handles.List();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                        environment, nullptr, &startup.StartupInfo, &started)) {
    error = ::GetLastError();
    return nullptr;
  }
  ::CloseHandle(started.hThread);
  return std::make_unique<StartedChild>(UniqueHandle(started.hProcess), started.dwProcessId, std::move(input.write),
                                        std::move(output.read));
}

// Ours, each variable of `added` in place of ours of its name (names
// compare without regard to case on Windows), as a block of
// NAME=value strings ending in an empty one.
std::wstring EnvironmentWith(const EnvironmentVariables& added) {
  std::vector<std::pair<std::wstring, std::wstring>> wide;
  for (const auto& [name, value] : added) wide.emplace_back(FromUtf8(name), FromUtf8(value));
  std::wstring block;
  if (wchar_t* ours = ::GetEnvironmentStringsW()) {
    for (const wchar_t* variable = ours; *variable != L'\0'; variable += std::wcslen(variable) + 1) {
      const std::wstring_view text(variable);
      // Names of the hidden per-drive variables start with '='.
      const std::wstring_view name = text.substr(0, text.find(L'=', 1));
      const bool replaced = std::any_of(wide.begin(), wide.end(), [name](const auto& pair) {
        return EqualsIgnoringCase(name, pair.first);
      });
      if (!replaced) block.append(text).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(ours);
  }
  for (const auto& [name, value] : wide) block.append(name + L"=" + value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The system folder's cmd.exe: never one that %ComSpec% or the current
// folder names.
std::wstring SystemShell() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(folder, length) + L"\\cmd.exe";
}

}  // namespace

std::unique_ptr<ChildProcess> StartChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments,
                                                DWORD& error, const SealedImage* image) {
  const HANDLE inherited =
      image != nullptr && image->IsSealed() ? reinterpret_cast<HANDLE>(image->Inheritable()) : nullptr;
  return Start(program, CommandLine(program, arguments), nullptr, false, inherited, error);
}

std::unique_ptr<ChildProcess> StartShellCommand(const std::wstring& command, const EnvironmentVariables& environment,
                                                DWORD& error) {
  const std::wstring shell = SystemShell();
  if (shell.empty()) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // /s: cmd.exe takes what is between the first and the last quote as the
  // command, as it stands; /d: no AutoRun command of the registry first.
  std::wstring block = EnvironmentWith(environment);
  return Start(shell, L"\"" + shell + L"\" /d /s /c \"" + command + L"\"", block.data(), true, nullptr, error);
}

}  // namespace platform
