// CreateFileW for HID interfaces and plain files; GetFileSizeEx, ReadFile,
// WriteFile, LockFileEx, UnlockFileEx, FlushFileBuffers, SetFilePointerEx
// and SetEndOfFile on plain files.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/linux/device_object.h"
#include "platform/linux/hid_library.h"
#include "platform/linux/linux_face.h"
#include "platform/linux/sysfs_hid.h"
#include "platform/linux/text_fields.h"
#include "platform/linux/thread_context.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/win32_error.h"

namespace platform::linux_face {
namespace {

class FileObject : public KernelObject {
 public:
  static constexpr unsigned kKind = kFileKind;
  unsigned Kinds() const override { return KernelObject::kKind | kKind; }
  platform::posix::RegularFile file;
};

// No access at all still opens the node, as on the system: a path handle
// needs no permission on it, and the HID capabilities come from sysfs.
int OpenFlagsFor(DWORD access) {
  const bool read = (access & GENERIC_READ) != 0;
  const bool write = (access & GENERIC_WRITE) != 0;
  if (read && write) return O_RDWR;
  if (read) return O_RDONLY;
  if (write) return O_WRONLY;
  return O_PATH;
}

// Whether the opened node is still the interface that `path` named: the
// device can leave between the look in sysfs and the open, and the next
// device can take its number.
bool StillTheInterface(int fd, bool pathOnly, unsigned node, std::wstring_view path) {
  if (HidrawNodeOfPath(path) != node) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  // Only a real node answers the kernel's questions (tests use plain files).
  if (!S_ISCHR(info.st_mode)) return true;
  if (DeviceNumberOfNode(node) != info.st_rdev) return false;
  // A handle without access to the node (O_PATH) cannot ask for its IDs;
  // its device number has been checked.
  if (pathOnly) return true;
  const auto ids = HidIdsOfNode(node);
  hidraw_devinfo raw{};
  if (!ids || ::ioctl(fd, HIDIOCGRAWINFO, &raw) != 0) return false;
  return static_cast<unsigned>(static_cast<std::uint16_t>(raw.vendor)) == ids->first &&
         static_cast<unsigned>(static_cast<std::uint16_t>(raw.product)) == ids->second;
}

std::optional<HIDD_ATTRIBUTES> UsbAttributesOfNode(unsigned node) {
  const auto ids = HidIdsOfNode(node);
  const auto bcdDevice = UsbBcdDeviceOfNode(node);
  if (!ids || !bcdDevice) return std::nullopt;
  return HIDD_ATTRIBUTES{sizeof(HIDD_ATTRIBUTES), static_cast<USHORT>(ids->first), static_cast<USHORT>(ids->second),
                         static_cast<USHORT>(*bcdDevice)};
}

HANDLE OpenHidInterface(unsigned node, std::wstring_view path, DWORD access, DWORD shareMode) {
  const int flags = OpenFlagsFor(access);
  const std::string file = HidrawDeviceFile(node);
  UniqueFd fd(::open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return Fail(platform::posix::Win32ErrorFromFailedCall("open", file), INVALID_HANDLE_VALUE);
  if (!StillTheInterface(fd.get(), flags == O_PATH, node, path)) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  // An open that shares no write access holds the node against other such
  // opens (another loader's) for as long as the handle lives.
  if ((shareMode & FILE_SHARE_WRITE) == 0 && flags != O_PATH &&
      ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return Fail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : platform::posix::Win32ErrorFromFailedCall("flock", file),
                INVALID_HANDLE_VALUE);
  }
  const auto serial = UsbAttributeOfNode(node, "serial");
  return RegisterObject(std::make_shared<DeviceObject>(std::move(fd), access,
                                                       ReadReportDescriptor(ReportDescriptorFile(node)), false,
                                                       UsbAttributesOfNode(node),
                                                       serial ? std::optional(WidenUtf8(*serial)) : std::nullopt));
}

}  // namespace

HANDLE AdoptDeviceFd(int fd, DWORD access, const std::string& reportDescriptorPath, std::optional<std::wstring> serial) {
  // Transfers are tried in the alertable waits without blocking them.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  struct stat info {};
  const bool isSocket = ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
  return RegisterObject(std::make_shared<DeviceObject>(UniqueFd(fd), access, ReadReportDescriptor(reportDescriptorPath),
                                                       isSocket, std::nullopt, std::move(serial)));
}

}  // namespace platform::linux_face

using namespace platform::linux_face;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
  if (fileName == nullptr) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  auto object = std::make_shared<FileObject>();
  DWORD error = ERROR_SUCCESS;
  if (creationDisposition == OPEN_ALWAYS && (desiredAccess & ~FILE_WRITE_DATA) == (GENERIC_READ | FILE_APPEND_DATA)) {
    // A file to append to is never a device, whatever its name.
    error = object->file.OpenForAppending(fileName, (desiredAccess & FILE_WRITE_DATA) != 0);
  } else if (creationDisposition != OPEN_EXISTING) {
    return Fail(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);
  } else if (const auto node = HidrawNodeOfPath(fileName)) {
    // Only an interface path that SetupDi hands out names a device; any
    // other name, one beginning with \\?\ too, is a file's.
    return OpenHidInterface(*node, fileName, desiredAccess, shareMode);
  } else if ((desiredAccess & ~GENERIC_READ) != 0) {
    // Existing files are only read.
    return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  } else {
    error = object->file.OpenForReading(fileName);
  }
  if (error != ERROR_SUCCESS) return Fail(error, INVALID_HANDLE_VALUE);
  return RegisterObject(std::move(object));
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto object = Find<FileObject>(file);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::uint64_t bytes = 0;
  DWORD error = ERROR_SUCCESS;
  if (!object->file.Size(&bytes, &error)) return Fail(error, FALSE);
  size->QuadPart = static_cast<LONGLONG>(bytes);
  return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPOVERLAPPED overlapped) {
  auto object = Find<FileObject>(file);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Plain files are read synchronously only.
  if (overlapped != nullptr || bytesRead == nullptr || (buffer == nullptr && bytesToRead != 0)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  DWORD error = ERROR_SUCCESS;
  if (!object->file.Read(buffer, bytesToRead, bytesRead, &error)) return Fail(error, FALSE);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, LPOVERLAPPED overlapped) {
  const auto object = Find<FileObject>(file);
  return object ? object->file.Write(buffer, bytesToWrite, bytesWritten, overlapped)
                : Fail(ERROR_INVALID_HANDLE, FALSE);
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  const auto object = Find<FileObject>(file);
  return object ? object->file.Lock(flags, bytesLow, bytesHigh, overlapped) : Fail(ERROR_INVALID_HANDLE, FALSE);
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  const auto object = Find<FileObject>(file);
  return object ? object->file.Unlock(bytesLow, bytesHigh, overlapped) : Fail(ERROR_INVALID_HANDLE, FALSE);
}

BOOL FlushFileBuffers(HANDLE file) {
  const auto object = Find<FileObject>(file);
  return object ? object->file.Flush() : Fail(ERROR_INVALID_HANDLE, FALSE);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer, DWORD moveMethod) {
  const auto object = Find<FileObject>(file);
  return object ? object->file.Seek(distance.QuadPart, newPointer, moveMethod) : Fail(ERROR_INVALID_HANDLE, FALSE);
}

BOOL SetEndOfFile(HANDLE file) {
  const auto object = Find<FileObject>(file);
  return object ? object->file.Cut() : Fail(ERROR_INVALID_HANDLE, FALSE);
}
