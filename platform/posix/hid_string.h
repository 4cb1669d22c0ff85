// A HID string as HidD_GetSerialNumberString hands it out, for the faces
// that keep the device's strings themselves.
#pragma once

#include <optional>
#include <string>

#include "platform/win32api.h"

namespace platform::posix {

// `text` terminated in `buffer` of `bufferLength` bytes: TRUE; FALSE with
// ERROR_INVALID_PARAMETER when there is none, ERROR_INSUFFICIENT_BUFFER
// when it does not fit.
BYTE GiveHidString(const std::optional<std::wstring>& text, LPVOID buffer, ULONG bufferLength);

}  // namespace platform::posix
