// What every face of the platform layer provides besides the Win32 names:
// where console text goes, the heap, and the framework start-up (where
// trace text goes is platform/base/diagnostics.h's WriteTrace).
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Text for the user, on standard output; false when it could not be
// written whole (a full disk, a pipe whose reader has gone).
bool WriteConsole(std::wstring_view text);

// Everything else the program tells the user, on standard error.
void WriteError(std::wstring_view text);

// Heap blocks for images and report buffers; null when memory is short.
void* AllocateBytes(std::size_t count);
void FreeBytes(void* block);

// The framework's start-up initialisation; false when it fails.
bool InitializeFramework();

}  // namespace platform
