/*
 * Copies an optional string into a caller's buffer, or sets the last error.
 */
#include "platform/posix/hid_string.h"

#include <cwchar>

namespace platform::posix {

BYTE GiveHidString(const std::optional<std::wstring>& text, LPVOID buffer, ULONG bufferLength) {
  if (!text || buffer == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Counts bytes, terminator included: 3 characters need 16 with a 4-byte WCHAR.
  if ((text->size() + 1) * sizeof(WCHAR) > bufferLength) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::wmemcpy(static_cast<WCHAR*>(buffer), text->c_str(), text->size() + 1);
  return TRUE;
}

}  // namespace platform::posix
