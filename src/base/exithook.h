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

// How long a hook may hold a forced exit. Most take moments. One that
// removes what the run wrote (a private temporary folder, a staged tree, a
// file holding a credential) may meet a tree of many thousand files, or a
// file system busy with the run's own writes, where a single removal waits
// for the journal to commit; it is given kRemovalLimit, so that a forced
// exit still leaves nothing of the run behind.
enum class Budget { kMoments, kRemoval };
inline constexpr std::chrono::milliseconds kRemovalLimit{5000};

// Stores `hook`; the returned operation removes it again (a no-op once the
// hook has run or been removed).
Unregister Register(Hook hook, Budget budget = Budget::kMoments);

// Takes every stored hook out of the registry and calls them, newest first.
// A hook registered while they run stays for a later Run.
void Run();

// Run on a task of its own, waiting for it at most `limit`, or
// kRemovalLimit when a removal is among the hooks; true when the hooks
// finished in time. A late hook keeps running on its task.
bool RunWithin(std::chrono::milliseconds limit);

}  // namespace zolva::exithook
