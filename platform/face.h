// What every face of the platform layer provides besides the Win32 names:
// where trace and console text go, the heap, and the framework start-up.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Diagnostic text with its source position; never reaches the console.
void WriteTrace(const char* file, int line, std::wstring_view text);

// Text for the user, on standard output.
void WriteConsole(std::wstring_view text);

// Remarks for the user beside the console text, on standard error.
void WriteErrorText(std::wstring_view text);

// Heap blocks for images and report buffers; null when memory is short.
void* AllocateBytes(std::size_t count);
void FreeBytes(void* block);

// The framework's start-up initialisation; false when it fails.
bool InitializeFramework();

}  // namespace platform
