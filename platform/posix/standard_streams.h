// The standard streams at the start of a POSIX process.
#pragma once

namespace platform::posix {

// Run first, before anything else is opened. A standard descriptor that
// the process was started without is opened on /dev/null, so that nothing
// opened later (the image, an event, the log socket, a device) takes its
// number and receives console text. SIGPIPE is ignored: a reader that went
// away makes a write fail instead of ending the process, perhaps in the
// middle of a download.
void SecureStandardStreams();

}  // namespace platform::posix
