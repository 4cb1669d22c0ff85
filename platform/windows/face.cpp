// The Windows face: the Win32 API is the system's own, so only the hooks of
// face.h are left to provide.
#include "platform/face.h"

#include <cstdlib>

#include "platform/windows/console_text.h"
#include "platform/win32api.h"

namespace platform {
namespace {

// Writes all of `size` bytes or gives up at the first failed write.
void WriteAll(HANDLE out, const char* bytes, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(out, bytes, chunk, &written, nullptr) || written == 0) return;
    bytes += written;
    size -= written;
  }
}

void WriteToConsole(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    const DWORD chunk = text.size() > 0x4000 ? 0x4000 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!::WriteConsoleW(console, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

// A console shows wide text as it is; a pipe or a file gets bytes, as a
// redirected console program writes them.
void WriteToStandardHandle(DWORD which, std::wstring_view text) {
  HANDLE out = ::GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    WriteToConsole(out, text);
    return;
  }
  const std::string bytes = RedirectedBytes(text);
  WriteAll(out, bytes.data(), bytes.size());
}

}  // namespace

void WriteTrace(const char* file, int line, std::wstring_view text) {
  ::OutputDebugStringW(TraceLine(file, line, text).c_str());
}

void WriteConsole(std::wstring_view text) { WriteToStandardHandle(STD_OUTPUT_HANDLE, text); }

void WriteErrorText(std::wstring_view text) { WriteToStandardHandle(STD_ERROR_HANDLE, text); }

void* AllocateBytes(std::size_t count) { return std::malloc(count); }

void FreeBytes(void* block) { std::free(block); }

bool InitializeFramework() { return true; }

}  // namespace platform
