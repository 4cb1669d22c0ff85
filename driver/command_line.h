// The command line: /f <file> names the firmware image, /? /h -h ask for
// the usage text, /p <port> chooses a device and /l lists them.
#pragma once

#include "platform/cstring.h"

// Which device a run takes: /p <port> names its USB port (the last one
// given wins), /l lists the devices present instead of loading.
struct DeviceChoice {
  CString port;
  bool list = false;
};

// Sets `fileName` from the last file option; false when the program is to
// stop (help asked for, or no arguments), after printing the usage text.
bool ParseCommandLine(int argc, wchar_t* argv[], CString& fileName, DeviceChoice& choice);
bool ParseCommandLine(int argc, wchar_t* argv[], CString& fileName);
void PrintUsage();
