// The calling thread's overlapped transfers, as its alertable waits see
// them. A transfer stays pending on its device until an alertable wait
// finds it can be done without blocking (the descriptors are non-blocking;
// a hidraw write still waits in the kernel until the device took the
// report), does it there and queues its completion routine; routines run
// only from RunQueuedCompletions, inside an alertable wait.
#pragma once

#include <poll.h>

#include <vector>

namespace platform::linux_face {

// Runs the calling thread's queued completion routines; true if any ran.
bool RunQueuedCompletions();
// Does the calling thread's pending transfers that can be done now and
// queues their routines.
void AttemptTransfers();
// Appends one entry per pending transfer of the calling thread, to wait
// until one of them can go on.
void AppendTransferPolls(std::vector<pollfd>* polls);

}  // namespace platform::linux_face
