// The fuzzers' trace output: nothing, so that a run is not slowed by it.
#include "platform/base/diagnostics.h"

namespace platform {

void WriteTrace(const char*, int, std::wstring_view) {}

}  // namespace platform
