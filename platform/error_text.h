// The system's own description of an error code, for the messages on
// standard error that show one.
#pragma once

#include <string>

#include "platform/win32api.h"

namespace platform {

// One line, without a line feed; never empty.
std::wstring SystemErrorText(DWORD code);

}  // namespace platform
