// The sealed image on POSIX systems: a memfd, sealed once it is filled.
// Linux has it; the simulated machine runs on Linux and shares it.
#include "platform/sealed_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_error.h"

namespace platform {
namespace {

using posix::UniqueFd;

// What Seal adds, and what a unit requires before it trusts the block.
constexpr int kSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// Writes all of `bytes` at the descriptor's start.
bool WriteAll(int fd, std::span<const BYTE> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

// The descriptor a name gives; -1 for none, and for the standard ones,
// which are never an image.
int DescriptorOf(std::wstring_view name) {
  const std::optional<std::uintptr_t> value = HandleValueOf(name);
  return value && *value > STDERR_FILENO && *value <= INT_MAX ? static_cast<int>(*value) : -1;
}

}  // namespace

void SealedImage::Close() {
  if (IsSealed()) ::close(static_cast<int>(m_handle));
  m_handle = kNone;
  m_length = 0;
}

DWORD SealedImage::Seal(std::span<const BYTE> bytes) {
  Close();
  // Close on exec: a child gets it only as StartChildProcess hands it on.
  UniqueFd fd(::memfd_create("kestrumloader-image", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return posix::Win32ErrorFromFailedCall("memfd_create", {});
  // Its final size first, so that short memory shows here rather than at a
  // later write.
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
    return posix::Win32ErrorFromFailedCall("ftruncate", {});
  }
  if (!WriteAll(fd.get(), bytes)) return posix::Win32ErrorFromFailedCall("pwrite", {});
  if (::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) return posix::Win32ErrorFromFailedCall("fcntl F_ADD_SEALS", {});
  m_handle = static_cast<std::uintptr_t>(fd.release());
  m_length = bytes.size();
  return ERROR_SUCCESS;
}

std::wstring SealedImage::NameInChild() const { return std::to_wstring(kChildDescriptor); }

SealedImageView::~SealedImageView() {
  if (!m_bytes.empty()) ::munmap(const_cast<BYTE*>(m_bytes.data()), m_bytes.size());
}

DWORD SealedImageView::Open(std::wstring_view name, std::uint64_t length) {
  const int number = DescriptorOf(name);
  if (number < 0 || ::fcntl(number, F_GETFD) < 0) return ERROR_INVALID_HANDLE;
  // A plain file or a pipe has no seals at all (EINVAL), and may be
  // another part's of this process: it stays open.
  const int seals = ::fcntl(number, F_GET_SEALS);
  if (seals < 0) return ERROR_ACCESS_DENIED;
  const UniqueFd fd(number);
  if ((seals & kSeals) != kSeals) return ERROR_ACCESS_DENIED;
  struct stat status{};
  if (::fstat(fd.get(), &status) != 0) return posix::Win32ErrorFromFailedCall("fstat", {});
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) != length || length == 0) {
    return ERROR_BAD_LENGTH;
  }
  void* const mapped = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (mapped == MAP_FAILED) return posix::Win32ErrorFromFailedCall("mmap", {});
  m_bytes = {static_cast<const BYTE*>(mapped), static_cast<std::size_t>(length)};
  return ERROR_SUCCESS;
}

}  // namespace platform
