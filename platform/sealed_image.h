// The image a station hands its units: copied once into a block of memory
// of its own, which nobody can change once it is filled, and mapped
// read-only by every unit, so that no unit reads, copies or hashes the file
// again and nothing written to the file later reaches one. One
// implementation per system: platform/posix (a sealed memfd, for the Linux
// face and the simulated machine) and platform/windows (a section of the
// paging file with a handle that may only map it for reading).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32api.h"

namespace platform {

// The station's side. Moves; closes its block when destroyed (the units'
// own handles keep it for them).
class SealedImage {
 public:
  SealedImage() = default;
  SealedImage(const SealedImage&) = delete;
  SealedImage& operator=(const SealedImage&) = delete;
  SealedImage(SealedImage&& other) noexcept
      : m_handle(std::exchange(other.m_handle, kNone)), m_length(std::exchange(other.m_length, 0)) {}
  SealedImage& operator=(SealedImage&& other) noexcept {
    if (this != &other) {
      Close();
      m_handle = std::exchange(other.m_handle, kNone);
      m_length = std::exchange(other.m_length, 0);
    }
    return *this;
  }
  ~SealedImage() { Close(); }

  // Copies `bytes` (at least one) into a new block and seals it: after
  // this, neither the station nor anyone else can write, shrink or grow it
  // (POSIX: F_SEAL_WRITE, F_SEAL_SHRINK, F_SEAL_GROW and F_SEAL_SEAL; on
  // Windows the only handle left is one with FILE_MAP_READ access).
  // ERROR_SUCCESS, or the error of the call that failed (short of memory).
  // Blocks for the copy; any thread.
  DWORD Seal(std::span<const BYTE> bytes);
  bool IsSealed() const { return m_handle != kNone; }
  std::uint64_t Length() const { return m_length; }

  // What StartChildProcess hands a child that gets this block: on POSIX
  // the descriptor, which becomes kChildDescriptor in the child; on
  // Windows the inheritable handle, which keeps its value there.
  std::uintptr_t Inheritable() const { return m_handle; }
  // The block's name in such a child, for SealedImageView::Open there.
  std::wstring NameInChild() const;
  // POSIX: the descriptor a child finds the block at.
  static constexpr int kChildDescriptor = 3;

 private:
  void Close();

  std::uintptr_t m_handle = kNone;
  std::uint64_t m_length = 0;
  static constexpr std::uintptr_t kNone = ~std::uintptr_t{0};
};

// The value that a NameInChild text stands for; none for any other text.
inline std::optional<std::uintptr_t> HandleValueOf(std::wstring_view name) {
  if (name.empty() || name.size() > 18) return std::nullopt;
  std::uintptr_t value = 0;
  for (const wchar_t c : name) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uintptr_t>(c - L'0');
  }
  return value;
}

// A unit's side: the block mapped read-only, until it is destroyed.
class SealedImageView {
 public:
  SealedImageView() = default;
  SealedImageView(const SealedImageView&) = delete;
  SealedImageView& operator=(const SealedImageView&) = delete;
  ~SealedImageView();

  // Maps the block that `name` (NameInChild's text) names in this process,
  // once it is sure that the block holds exactly `length` bytes and that
  // nobody can change them: ERROR_SUCCESS, or, with nothing mapped,
  // ERROR_INVALID_HANDLE for a name that is no open descriptor (on Windows,
  // no handle of a section),
  // ERROR_ACCESS_DENIED for a block that could still be written (POSIX:
  // not sealed as Seal seals it, or no memfd at all), ERROR_BAD_LENGTH
  // for one of another length, or the error of the mapping. Called once.
  // A handle of a block (a memfd; a section) is closed either way: nothing
  // else in this process uses it; any other is left as it is.
  DWORD Open(std::wstring_view name, std::uint64_t length);
  std::span<const BYTE> Bytes() const { return m_bytes; }

 private:
  std::span<const BYTE> m_bytes;
};

}  // namespace platform
