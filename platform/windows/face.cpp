// The Windows face: the Win32 API is the system's own, so only the hooks of
// face.h and the trace output are left to provide.
#include "platform/face.h"

#include <cstdlib>

#include "platform/base/diagnostics.h"
#include "platform/windows/console_text.h"
#include "platform/win32api.h"

namespace platform {
namespace {

// Writes all of `size` bytes; false at the first failed write.
bool WriteAll(HANDLE out, const char* bytes, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(out, bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

bool WriteToConsole(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    const DWORD chunk = text.size() > 0x4000 ? 0x4000 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!::WriteConsoleW(console, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

// A console shows wide text as it is; a pipe or a file gets bytes, as a
// redirected console program writes them. False when it could not be
// written whole; a stream the process was started without counts as lost.
bool WriteStandard(DWORD stream, std::wstring_view text) {
  HANDLE out = ::GetStdHandle(stream);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) return WriteToConsole(out, text);
  const std::string bytes = RedirectedBytes(text);
  return WriteAll(out, bytes.data(), bytes.size());
}

}  // namespace

void WriteTrace(const char* file, int line, std::wstring_view text) {
  ::OutputDebugStringW(TraceLine(file, line, text).c_str());
}

bool WriteConsole(std::wstring_view text) { return WriteStandard(STD_OUTPUT_HANDLE, text); }

void WriteError(std::wstring_view text) { WriteStandard(STD_ERROR_HANDLE, text); }

void* AllocateBytes(std::size_t count) { return std::malloc(count); }

void FreeBytes(void* block) { std::free(block); }

bool InitializeFramework() { return true; }

}  // namespace platform
