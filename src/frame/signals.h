// How the program stops when it is told to. The first interrupt or
// termination signal cancels the command's context so that long operations
// wind down; a second signal, or a termination that is not obeyed within the
// grace period, forces the exit (130 after an interrupt, 143 after a
// termination) once the exit hooks have run for at most 500 ms (5 s while
// one removes what the run wrote: exithook::Budget). A hang-up
// (the terminal went away) or a quit forces the exit at once, 129 or 131,
// through the same hooks, so a terminal the program had taken is restored.
#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"

namespace zolva::signals {

using CancelFunc = std::function<void()>;
// Ends the process with the status and does not return. It is called from the
// handler's own task while the main task may still be running, so it must end
// the process at once (flush what must be flushed, then _exit), not unwind.
using ExitFunc = std::function<void(int status)>;
using StopFunc = std::function<void()>;

inline constexpr std::chrono::milliseconds kTerminationGrace{1000};
inline constexpr std::chrono::milliseconds kHookTimeLimit{500};
inline constexpr int kHangupStatus = 129;
inline constexpr int kQuitStatus = 131;

// Subscribes to SIGINT, SIGTERM, SIGHUP and SIGQUIT (the last two unless
// they are ignored) and handles them on a task of its own, calling `cancel`
// with Interrupted() on the first interrupt or termination, so that the
// command's errors say it was interrupted, and `exit` on a forced exit. The
// returned operation unsubscribes (signals get their previous effect back)
// and ends the handler; it is safe to call more than once, from any task. A
// pending grace timer of a termination stays armed after it. Install one
// handler at a time (stop the previous one first): a second installation
// takes the signals over, and stopping it does not hand them back.
StopFunc InstallSignalHandler(CancelCauseFunc cancel, ExitFunc exit);
// The same for a cancel operation that takes no cause.
StopFunc InstallSignalHandler(CancelFunc cancel, ExitFunc exit);

// True once a termination signal has arrived; the entry point then exits 143.
bool Terminated();

}  // namespace zolva::signals
