/*
 * Translates errno values into Win32 codes, so that callers written for Windows can test them. A
 * failed call passes through Win32ErrorFromFailedCall, which maps the number and traces both
 * forms; values outside the table travel inside the code and can be taken out again with
 * ErrnoOfCode.
 */
#include "platform/posix/win32_error.h"

#include <string.h>

#include <cerrno>
#include <string>

#include "platform/base/diagnostics.h"
#include "platform/base/format.h"
#include "platform/posix/locale_text.h"

namespace platform::posix {

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENFILE: return ERROR_NO_SYSTEM_RESOURCES;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOSPC: return ERROR_DISK_FULL;
    case EBUSY: return ERROR_BUSY;
    case EFBIG:
    case EOVERFLOW: return ERROR_FILE_TOO_LARGE;
    case EIO: return ERROR_IO_DEVICE;
    // RegularFile::Open looks for this one code to put its caller's own "missing" error in place.
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENODEV:
    case ENXIO: return ERROR_DEVICE_NOT_CONNECTED;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    // On Linux EPIPE, 32, becomes 0x20000020; zero or a negative number has nothing to carry.
    default: return error > 0 ? kErrnoCodeBit | static_cast<DWORD>(error) : ERROR_GEN_FAILURE;
  }
}

int ErrnoOfCode(DWORD code) {
  const DWORD error = code & ~kErrnoCodeBit;
  // 0x20000020 gives 32 back, while a code from the table lacks the bit and gives 0. The upper
  // bound turns away codes with other high bits set.
  return (code & kErrnoCodeBit) != 0 && error > 0 && error <= 0xFFFF ? static_cast<int>(error) : 0;
}

// `error` is copied before the body runs, so tracing may change errno without harm.
DWORD Win32ErrorFromFailedCall(const char* call, std::string_view path, int error, std::source_location where) {
  const DWORD code = Win32ErrorFromErrno(error);
  WriteTrace(where.file_name(), static_cast<int>(where.line()),
             Format(L"%s(%s) failed: errno %d (%s), error %lu\n", FromLocaleBytes(call).c_str(),
                    FromLocaleBytes(std::string(path)).c_str(), error, ErrnoText(error).c_str(),
                    static_cast<unsigned long>(code)));
  return code;
}

std::wstring ErrnoText(int error) {
  char buffer[256] = {};
  // The GNU form: the text may or may not be in the buffer.
  return FromLocaleBytes(::strerror_r(error, buffer, sizeof buffer));
}

}  // namespace platform::posix
