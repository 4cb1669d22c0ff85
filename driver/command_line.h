// The command line: /f <file> names the firmware image, /? /h -h --help ask
// for the usage text, /v -v --version for the name and version, /q -q turn
// the status line off, /p <port> chooses a device and /l lists them.
#pragma once

#include "platform/framework/cstring.h"

// What a run does besides loading the image: /p <port> names the device's
// USB port (the last one given wins), /l lists the devices present instead
// of loading, /q keeps the status line off.
struct RunOptions {
  CString port;
  bool list = false;
  bool quiet = false;
};

// Sets `fileName` from the last file option and `options` from the others;
// false when the program is to stop (help or version asked for, or no
// arguments), after printing the usage text or the version.
bool ParseCommandLine(int argc, wchar_t* argv[], CString& fileName, RunOptions& options);
void PrintUsage();
void PrintVersion();
