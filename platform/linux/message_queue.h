// Per-thread message queues.
#pragma once

namespace platform::linux_face {

// Gives the calling thread a message queue if it has none yet; threads get
// one on their first call that needs it, threads made by CreateThread at
// their start.
void EnsureMessageQueue();
// Ends the calling thread's messaging, as the system does when a thread
// ends: its windows are destroyed, its queue removed, later posts refused.
void EndThreadMessaging();

}  // namespace platform::linux_face
