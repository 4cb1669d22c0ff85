// The face hooks (console, trace, heap, framework start-up), the faults a
// test switches on, and what the test reads back.
#include <cstdio>
#include <cstdlib>

#include "platform/base/diagnostics.h"
#include "platform/face.h"
#include "platform/posix/bstr.h"
#include "platform/posix/locale_text.h"
#include "platform/sim/machine.h"

using namespace sim::detail;

namespace platform {

// Stores the trace whether or not echoing is on. Only what follows the last slash or backslash of
// `file` is kept, so "src/unit/main.cpp" is recorded as "main.cpp"; a null `file` gives an empty
// name.
void WriteTrace(const char* file, int line, std::wstring_view text) {
  std::string base = file != nullptr ? file : "";
  if (const std::size_t slash = base.find_last_of("/\\"); slash != std::string::npos) base.erase(0, slash + 1);
  Lock lock = LockMachine();
  if (S().echoTraces) std::fprintf(stderr, "%s(%d): %s", base.c_str(), line, platform::posix::ToLocaleText(text).c_str());
  // Must stay after the echo, because the move leaves `base` with no usable content.
  S().traces.push_back(sim::Trace{std::move(base), line, std::wstring(text)});
}

namespace {

// `kept` selects the State string that grows, so the console and error texts share this code.
// Writing and flushing under the machine lock keeps the echo in the same order as the kept text
// when several threads print.
void Record(std::wstring State::*kept, std::FILE* echo, std::wstring_view text) {
  Lock lock = LockMachine();
  S().*kept += text;
  if (!S().echoConsole) return;
  const std::string bytes = platform::posix::ToLocaleText(text);
  std::fwrite(bytes.data(), 1, bytes.size(), echo);
  std::fflush(echo);
}

}  // namespace

bool WriteConsole(std::wstring_view text) {
  Record(&State::console, stdout, text);
  return true;
}

void WriteError(std::wstring_view text) { Record(&State::errors, stderr, text); }

// `allocationsLeft` below zero means no limit, zero means every call fails, and a positive value
// counts down. After FailAllocationsAfter(2), two calls get through and the third and later ones
// return null until the fault is set again.
void* AllocateBytes(std::size_t count) {
  Lock lock = LockMachine();
  int& left = S().faults.allocationsLeft;
  if (left == 0) return nullptr;
  if (left > 0) --left;
  // malloc(0) may return null, which a caller would take for a failed allocation, so an empty
  // request still gets one byte.
  void* block = std::malloc(count != 0 ? count : 1);
  if (block != nullptr) ++S().liveHeapBlocks;
  return block;
}

// A null block returns before the count changes, as AllocateBytes counted only the blocks it
// really handed out.
void FreeBytes(void* block) {
  if (block == nullptr) return;
  std::free(block);
  Lock lock = LockMachine();
  --S().liveHeapBlocks;
}

// The flag holds the wish to fail, so the result is its opposite.
bool InitializeFramework() {
  Lock lock = LockMachine();
  return !S().faults.frameworkInit;
}

}  // namespace platform

namespace sim {

namespace {
void SetFault(bool Faults::*fault, bool fail) {
  Lock lock = LockMachine();
  S().faults.*fault = fail;
}
}  // namespace

void FailFrameworkInit(bool fail) { SetFault(&Faults::frameworkInit, fail); }
void FailThreadCreation(bool fail) { SetFault(&Faults::threadCreation, fail); }
void FailWindowCreation(bool fail) { SetFault(&Faults::windowCreation, fail); }
void FailEventCreation(bool fail) { SetFault(&Faults::eventCreation, fail); }
void FailTimerCreation(bool fail) { SetFault(&Faults::timerCreation, fail); }
void FailNotificationRegistration(bool fail) { SetFault(&Faults::notificationRegistration, fail); }
void FailDeviceEnumeration(bool fail) { SetFault(&Faults::deviceEnumeration, fail); }
void FailHidLibrary(bool fail) { SetFault(&Faults::hidLibrary, fail); }

// Every negative count becomes -1, the value that AllocateBytes treats as unlimited; 0 makes the
// very next allocation fail.
void FailAllocationsAfter(int n) {
  Lock lock = LockMachine();
  S().faults.allocationsLeft = n < 0 ? -1 : n;
}

void HideHidFunction(std::string name) {
  Lock lock = LockMachine();
  S().faults.hiddenHidFunctions.push_back(std::move(name));
}

std::wstring ConsoleText() {
  Lock lock = LockMachine();
  return S().console;
}

std::vector<SystemLogEntry> SystemLogEntries() {
  Lock lock = LockMachine();
  return S().systemLog;
}

void NoteSystemLogEntry(SystemLogEntry entry) {
  Lock lock = LockMachine();
  S().systemLog.push_back(std::move(entry));
}

std::wstring ErrorText() {
  Lock lock = LockMachine();
  return S().errors;
}

void EchoConsole(bool echo) {
  Lock lock = LockMachine();
  S().echoConsole = echo;
}

void EchoTraces(bool echo) {
  Lock lock = LockMachine();
  S().echoTraces = echo;
}

std::vector<Trace> Traces() {
  Lock lock = LockMachine();
  return S().traces;
}

// All the counts are taken under one lock, so they describe the same moment.
HandleCounts OpenHandles() {
  Lock lock = LockMachine();
  return HandleCounts{CountHandles(lock, Kind::Event), CountHandles(lock, Kind::Timer),
                      CountHandles(lock, Kind::Thread), CountHandles(lock, Kind::File),
                      CountHandles(lock, Kind::Device)};
}

// Two of these are plain counters in the state instead of entries in the handle table: the loaded
// HID modules and the windows left at a thread's end.
OtherCounts OpenOthers() {
  Lock lock = LockMachine();
  return OtherCounts{CountHandles(lock, Kind::Window),        CountHandles(lock, Kind::Notification),
                     CountHandles(lock, Kind::DeviceInfoSet), S().hidModules,
                     CountHandles(lock, Kind::PreparsedData), S().windowsLeftAtThreadEnd};
}

std::vector<std::wstring> TimerNames() {
  Lock lock = LockMachine();
  return S().timerNames;
}

std::ptrdiff_t LiveBstrs() { return platform::posix::LiveBstrCount(); }

std::ptrdiff_t LiveHeapBlocks() {
  Lock lock = LockMachine();
  return S().liveHeapBlocks;
}

}  // namespace sim
