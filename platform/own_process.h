// The process's own calls: its program file, its stop requests, the end of
// its standard input, its sudden end and its terminal. Apart from
// child_process.h, since a unit uses them without starting any child. One
// implementation per system: platform/posix (the Linux face and the
// simulated machine) and platform/windows.
#pragma once

#include <functional>
#include <string>

namespace platform {

// The file of the running program, for starting another copy of it; empty
// when the system cannot tell it.
std::wstring OwnProgramPath();

// From now on every request to stop this process (SIGINT, SIGTERM; on
// Windows Ctrl-C, Ctrl-Break and the console's close) calls `onStop` on a
// thread of its own instead of ending it. Call once, before any thread is
// started; `onStop` must not block for long.
void HandleStopRequests(std::function<void()> onStop);

// Calls `onEnd` on a thread of its own when standard input ends (the
// station that started this unit closed it, or ended); false when no
// thread could be started.
bool WatchStandardInputEnd(std::function<void()> onEnd);

// Ends the process at once with `status`, from any thread, without
// running destructors or flushing anything.
[[noreturn]] void EndProcessNow(int status);

// Whether standard output is a terminal (the station's table) or not
// (plain lines); on Windows, whether it is a console that takes
// virtual-terminal sequences.
bool StandardOutputTakesTerminalSequences();

// The terminal's width in columns; 80 when it cannot be told.
int TerminalColumns();

}  // namespace platform
