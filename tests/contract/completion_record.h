// What a transfer's completion routine was given, for tests: the routine
// finds its record through the OVERLAPPED, as the loader's routines find
// their device.
#pragma once

#include "platform/win32api.h"

namespace contract {

struct CompletionRecord {
  OVERLAPPED overlapped{};  // first, so that its address is the record's
  int calls = 0;
  DWORD error = 0xFFFFFFFF;
  DWORD bytes = 0xFFFFFFFF;
  DWORD thread = 0;
};

inline void CALLBACK RecordCompletion(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
  auto* record = reinterpret_cast<CompletionRecord*>(overlapped);
  ++record->calls;
  record->error = error;
  record->bytes = bytes;
  record->thread = ::GetCurrentThreadId();
}

}  // namespace contract
