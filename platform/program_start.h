// What a POSIX program's own main does before it hands over to wmain (on
// Windows the run time calls wmain with wide arguments itself). One
// implementation: platform/posix.
#pragma once

#include <string>

namespace platform {

// Run first, before anything else is opened. A standard descriptor that
// the process was started without is opened on /dev/null, so that nothing
// opened later (the image, an event, the log socket, a device) takes its
// number and receives console text. SIGPIPE is ignored: a reader that went
// away makes a write fail instead of ending the process, perhaps in the
// middle of a download.
void SecureStandardStreams();

// An argument, bytes in the user's locale (set it first), as the loader's
// wide text. Bytes the locale cannot read are kept, so that any file name
// opens.
std::wstring ArgumentText(const char* argument);

}  // namespace platform
