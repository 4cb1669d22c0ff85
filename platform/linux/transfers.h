// The calling thread's overlapped transfers, as its alertable waits see
// them. A transfer stays pending on its device until the wait finds the
// descriptor ready, then is done there and its completion routine queued;
// routines run only from RunQueuedCompletions, inside an alertable wait.
#pragma once

#include <poll.h>

#include <vector>

namespace platform::linux_face {

// Runs the calling thread's queued completion routines; true if any ran.
bool RunQueuedCompletions();
// Appends one entry per pending transfer of the calling thread.
void AppendTransferPolls(std::vector<pollfd>* polls);
// Does the transfers whose entries (as appended, in order) are ready and
// queues their routines; true if any finished.
bool ServiceTransfers(const pollfd* polls, std::size_t count);

}  // namespace platform::linux_face
