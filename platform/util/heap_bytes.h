// Heap byte blocks (the image, report buffers) that free themselves.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/face.h"
#include "platform/win32api.h"

namespace platform {

struct FreeHeapBytes {
  void operator()(BYTE* block) const { FreeBytes(block); }
};
using HeapBytes = std::unique_ptr<BYTE[], FreeHeapBytes>;

// An uninitialised block of `count` bytes; empty when memory is short.
inline HeapBytes AllocateHeapBytes(std::size_t count) {
  return HeapBytes(static_cast<BYTE*>(AllocateBytes(count)));
}

}  // namespace platform
