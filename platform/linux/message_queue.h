// Per-thread message queues.
#pragma once

#include "platform/win32api.h"

namespace platform::linux_face {

// Gives the calling thread a message queue if it has none yet; threads get
// one on their first call that needs it, threads made by CreateThread at
// their start.
void EnsureMessageQueue();
// Makes the queue of a thread that is about to be created, so that a
// thread that cannot have one is never started; false (with the reason in
// the last error) when it cannot be made. The thread takes it at its start
// (EnsureMessageQueue); DiscardMessageQueue drops it if the thread could
// not be created after all.
bool PrepareMessageQueue(DWORD threadId);
void DiscardMessageQueue(DWORD threadId);
// Ends the calling thread's messaging, as the system does when a thread
// ends: its windows are destroyed, its queue removed, later posts refused.
void EndThreadMessaging();

}  // namespace platform::linux_face
