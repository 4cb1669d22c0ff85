// The program without /w: one update of the device, or the usage text, the
// version or the list of devices the command line asks for instead. It
// owns the image, the device manager and the device object from its start
// to its tear-down.
#pragma once

#include "driver/command_line.h"
#include "platform/framework/cstring.h"

// `startMs`: the tick count at the program's start, which the run's times
// count from; `goOn`: false when the command line asked only for printouts.
// The exit status.
int SingleRun(ULONGLONG startMs, const CString& fileName, const RunOptions& options, bool goOn);
