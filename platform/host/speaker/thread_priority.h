// Puts the thread that renders sound ahead of normal work, the way a desktop lets a program:
// real time at the lowest priority where the system grants it directly (root, or an rtprio
// limit), or else through RealtimeKit on the system bus, the desktop's broker for it; and
// a niceness of -20 besides where that is allowed. A thread already ahead (a server library
// that made its own loop real-time, a user's chrt) is never moved back.
#pragma once

namespace speaker {

// For the calling thread; whatever the system refuses is left as it was.
void put_this_thread_ahead();

}  // namespace speaker
