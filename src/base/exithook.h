// Clean-ups that must run even when the process is forced to exit (a second
// interrupt, a termination that is not obeyed, a fatal watcher failure): the
// attach engine restores the user's terminal through one, for example.
//
// Hooks run newest first and at most once. A forced exit may start while the
// command is still running, so hooks run concurrently with it and must take
// their own locks. The registry's lock is never held while hooks run, so a
// hook may register or unregister hooks.
#pragma once

#include <chrono>
#include <functional>

namespace zolva::exithook {

using Hook = std::function<void()>;
using Unregister = std::function<void()>;

// Stores `hook`; the returned operation removes it again (a no-op once the
// hook has run or been removed).
Unregister Register(Hook hook);

// Takes every stored hook out of the registry and calls them, newest first.
// A hook registered while they run stays for a later Run.
void Run();

// Run on a task of its own, waiting for it at most `limit`; true when the
// hooks finished in time. A late hook keeps running on its task.
bool RunWithin(std::chrono::milliseconds limit);

}  // namespace zolva::exithook
