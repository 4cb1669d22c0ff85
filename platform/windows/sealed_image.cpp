// The sealed image on Windows: a section of the paging file, filled through
// a view of its own, after which the only handle left is an inheritable one
// that may map it for reading and nothing else. A view tells its length
// only in whole pages, so the section starts with the image's length.
#include "platform/sealed_image.h"

#include <cstring>

#include "platform/util/handle.h"

namespace platform {
namespace {

// The length before the bytes, as the station's process writes it.
constexpr std::size_t kLengthBytes = sizeof(std::uint64_t);

// Unmaps a view when it goes.
struct ViewOf {
  explicit ViewOf(HANDLE section, DWORD access) : at(::MapViewOfFile(section, access, 0, 0, 0)) {}
  ViewOf(const ViewOf&) = delete;
  ViewOf& operator=(const ViewOf&) = delete;
  ~ViewOf() {
    if (at != nullptr) ::UnmapViewOfFile(at);
  }
  void* release() { return std::exchange(at, nullptr); }
  void* at;
};

}  // namespace

void SealedImage::Close() {
  if (IsSealed()) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
  m_handle = kNone;
  m_length = 0;
}

DWORD SealedImage::Seal(std::span<const BYTE> bytes) {
  Close();
  const std::uint64_t length = bytes.size();
  const std::uint64_t size = kLengthBytes + length;
  const UniqueHandle section(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                  static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr));
  if (!section) return ::GetLastError();
  {
    const ViewOf view(section.get(), FILE_MAP_WRITE);
    if (view.at == nullptr) return ::GetLastError();
    std::memcpy(view.at, &length, kLengthBytes);
    std::memcpy(static_cast<BYTE*>(view.at) + kLengthBytes, bytes.data(), bytes.size());
  }
  HANDLE readOnly = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), section.get(), ::GetCurrentProcess(), &readOnly, FILE_MAP_READ, TRUE,
                         0)) {
    return ::GetLastError();
  }
  m_handle = reinterpret_cast<std::uintptr_t>(readOnly);
  m_length = length;
  return ERROR_SUCCESS;
}

std::wstring SealedImage::NameInChild() const { return std::to_wstring(m_handle); }

SealedImageView::~SealedImageView() {
  if (!m_bytes.empty()) ::UnmapViewOfFile(m_bytes.data() - kLengthBytes);
}

DWORD SealedImageView::Open(std::wstring_view name, std::uint64_t length) {
  const std::optional<std::uintptr_t> value = HandleValueOf(name);
  if (!value || *value == 0) return ERROR_INVALID_HANDLE;
  const HANDLE handle = reinterpret_cast<HANDLE>(*value);
  // Any other handle of this process (a pipe, a file) is no section.
  ViewOf view(handle, FILE_MAP_READ);
  if (view.at == nullptr) return ERROR_INVALID_HANDLE;
  const UniqueHandle section(handle);
  // A handle that may write could have changed the bytes since the station
  // hashed them.
  if (ViewOf(section.get(), FILE_MAP_WRITE).at != nullptr) return ERROR_ACCESS_DENIED;
  // The length written first must fit the view, which is whole pages.
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(view.at, &region, sizeof region) == 0) return ::GetLastError();
  std::uint64_t written = 0;
  if (region.RegionSize < kLengthBytes) return ERROR_BAD_LENGTH;
  std::memcpy(&written, view.at, kLengthBytes);
  if (length == 0 || written != length || region.RegionSize - kLengthBytes < length) return ERROR_BAD_LENGTH;
  m_bytes = {static_cast<const BYTE*>(view.release()) + kLengthBytes, static_cast<std::size_t>(length)};
  return ERROR_SUCCESS;
}

}  // namespace platform
