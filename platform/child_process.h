// Programs a process starts and watches: the station runs each unit as a
// child of its own program, so that a unit that fails, hangs or dies cannot
// take another one or the station with it. One implementation per system:
// platform/posix (the Linux face and the simulated machine) and
// platform/windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sealed_image.h"
#include "platform/win32api.h"

namespace platform {

// How a child ended.
struct ChildEnd {
  bool exited = false;  // true: `status` is its exit status
  int status = 0;       // the exit status, or the signal (POSIX) / NTSTATUS (Windows) that ended it
};

// A started program: its standard input is a pipe from us, its standard
// output a pipe to us, its standard error ours. It runs in a process group
// of its own, so that the console's Ctrl-C reaches only the process that
// started it, which decides what its children do. Every member may be
// called from any one thread; ReadLine and Wait block, the others do not.
// Destroying it kills a child not yet waited for and waits for its end.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // The next line of its standard output, without the line end: false at
  // its end (the child ended or closed it). A line longer than `maxBytes`
  // is cut there and its rest dropped. Blocks; one thread reads.
  virtual bool ReadLine(std::string& line, std::size_t maxBytes) = 0;
  // Writes all of `bytes` to its standard input: false when it could not,
  // its input being closed by either side. Blocks while the child does not
  // read and the pipe is full; the thread that writes is the one that
  // closes the input afterwards.
  virtual bool WriteInput(std::string_view bytes) = 0;
  // Closes its standard input: what the child takes as "stop".
  virtual void CloseInput() = 0;
  // Ends it at once (SIGKILL; TerminateProcess).
  virtual void Kill() = 0;
  // Blocks until it has ended, then how; may be called again.
  virtual ChildEnd Wait() = 0;
  virtual std::uint32_t Id() const = 0;
};

// Starts `program` with `arguments` (without the program's own name);
// null, with the system's error in `error`, when it could not be started.
// A sealed `image` is inherited by the child, where its NameInChild names
// it; no other handle of ours is.
std::unique_ptr<ChildProcess> StartChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments,
                                                DWORD& error, const SealedImage* image = nullptr);

// Variables added to a command's environment, each replacing ours of its
// name: UTF-8 names and values.
using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

// Starts `command` through the system's own shell (/bin/sh -c on POSIX,
// the system folder's cmd.exe /d /s /c on Windows, never one the
// environment names), with our environment and `environment`. Its standard
// output goes to our standard error, so that nothing of it mixes with ours:
// ReadLine tells the end at once. Null, with the system's error in `error`,
// when it could not be started.
std::unique_ptr<ChildProcess> StartShellCommand(const std::wstring& command, const EnvironmentVariables& environment,
                                                DWORD& error);

}  // namespace platform
