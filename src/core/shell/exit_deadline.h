#pragma once

// The end of the program after 退出. Our threads are ended in order, each within
// what is left of one deadline; once the store is closed and the deadline has
// passed, the process ends even when a wait (ours or a library's) still holds it.

namespace linkory::exit_deadline {

// From 退出 to the end of the process at most (the store's close aside).
inline constexpr int QUIT_DEADLINE_MS = 2000;

// Starts counting towards the deadline; a later call keeps the first deadline.
// `status` is the exit status of a process ended at the deadline.
void arm(int ms = QUIT_DEADLINE_MS, int status = 0);
// Milliseconds left until the deadline: 0 once it has passed or when never armed.
int remaining_ms();
// The store is closed: from now on the deadline may end the process.
void store_closed();
// Once the store is closed: ends the process at once where the clean-up of the
// libraries can wait on what has already ended (Windows), else gives `status`
// back and the normal clean-up and exit follow.
int finish(int status);

} // namespace linkory::exit_deadline
