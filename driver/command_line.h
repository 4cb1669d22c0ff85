// The command line: /f <file> names the firmware image, /? /h -h --help ask
// for the usage text, /v -v --version for the name and version, /q -q turn
// the status line off.
#pragma once

#include "platform/framework/cstring.h"

// Sets `fileName` from the last file option and `*quiet` (when given) on
// /q; false when the program is to stop (help or version asked for, or no
// arguments), after printing the usage text or the version.
bool ParseCommandLine(int argc, wchar_t* argv[], CString& fileName, bool* quiet = nullptr);
void PrintUsage();
void PrintVersion();
