// The calling thread's overlapped transfers, as its alertable waits see
// them. A transfer is tried when it starts (the descriptors are
// non-blocking; a hidraw write still waits in the kernel until the device
// took the report); one that cannot be done yet stays pending on its device
// until an alertable wait finds it can go on. Either way its completion
// routine is queued, and routines run only from RunQueuedCompletions,
// inside an alertable wait.
#pragma once

#include <poll.h>

#include <vector>

namespace platform::linux_face {

// Runs the calling thread's queued completion routines; true if any ran.
bool RunQueuedCompletions();
// Appends one entry per pending transfer of the calling thread, to wait
// until one of them can go on.
void AppendTransferPolls(std::vector<pollfd>* polls);
// After the poll: does the pending transfers whose entries (as appended,
// in order) showed them ready, and queues their routines; true if any
// finished.
bool AttemptReadyTransfers(const pollfd* polled);

}  // namespace platform::linux_face
