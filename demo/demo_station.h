// The station (/w) with no board attached: its units are this program
// again, each updating one board of demo_boards.h on a simulated machine of
// its own.
#pragma once

#include <string>
#include <vector>

#include "platform/win32api.h"

namespace demo {

// The station over the image file `image`, which holds `bytes`; of
// `options`, /j makes it write JSON lines. Its exit status.
int PlayStation(const std::wstring& image, const std::vector<BYTE>& bytes, const std::vector<std::wstring>& options);
// One of its units, with the command line the station gave it.
int PlayUnit(std::vector<std::wstring> args);
// Whether `args` are those of a unit.
bool IsUnit(const std::vector<std::wstring>& args);

}  // namespace demo
