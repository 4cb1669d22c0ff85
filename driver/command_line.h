// The command line: /f <file> names the firmware image, /? /h -h ask for
// the usage text.
#pragma once

#include "platform/framework/cstring.h"

// Sets `fileName` from the last file option; false when the program is to
// stop (help asked for, or no arguments), after printing the usage text.
bool ParseCommandLine(int argc, wchar_t* argv[], CString& fileName);
void PrintUsage();
