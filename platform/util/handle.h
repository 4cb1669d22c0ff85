// Owning wrappers for operating-system handles: a handle is closed exactly
// once, by whoever holds it last.
#pragma once

#include <utility>

#include "platform/win32api.h"

namespace platform {

enum class EmptyHandle { Null, Invalid };

template <EmptyHandle kEmpty>
class BasicUniqueHandle {
 public:
  static HANDLE Empty() { return kEmpty == EmptyHandle::Null ? nullptr : INVALID_HANDLE_VALUE; }

  BasicUniqueHandle() = default;
  explicit BasicUniqueHandle(HANDLE handle) : m_handle(handle) {}
  BasicUniqueHandle(const BasicUniqueHandle&) = delete;
  BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;
  BasicUniqueHandle(BasicUniqueHandle&& other) noexcept : m_handle(other.release()) {}
  BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~BasicUniqueHandle() { reset(); }

  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }

  void reset(HANDLE handle = Empty()) {
    if (valid()) ::CloseHandle(m_handle);
    m_handle = handle;
  }
  HANDLE release() { return std::exchange(m_handle, Empty()); }

 private:
  HANDLE m_handle = Empty();
};

// Events, timers and threads: null when there is none.
using UniqueHandle = BasicUniqueHandle<EmptyHandle::Null>;
// Files and devices: INVALID_HANDLE_VALUE when there is none.
using UniqueFileHandle = BasicUniqueHandle<EmptyHandle::Invalid>;

}  // namespace platform
