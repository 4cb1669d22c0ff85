// Names the system compares without regard to case: command-line options,
// window classes, module names, device paths and USB ports.
#pragma once

#include <string_view>

namespace platform {

// Equal when each character's upper case (towupper, in the current locale)
// is.
bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b);

}  // namespace platform
