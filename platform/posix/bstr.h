// Counting of live BSTRs, so tests can see that each is freed once.
#pragma once

#include <cstddef>

namespace platform::posix {
std::ptrdiff_t LiveBstrCount();
}
