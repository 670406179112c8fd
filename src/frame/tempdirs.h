// Private temporary folders that must not outlive the process: each one is
// removed by its owner on every normal way out, and by the exit hooks when a
// second interrupt forces the exit first.
#pragma once

#include <string>
#include <string_view>

#include "base/files.h"
#include "base/result.h"

namespace zolva::tempdirs {

// TMPDIR, else /tmp.
std::string SystemTempDir();

// A new folder (mode 0700) named `prefix` and six random characters in the
// system's temporary folder, removed with everything in it if the process is
// forced to exit before Forget is called for it. The error is the system's
// own words, for the caller to say what it was making; once a forced exit
// has begun removing the folders, no new one is made.
Result<std::string> Make(std::string_view prefix);
// The same in `parent` (a staging folder beside a user's files), reached as
// `confinement` allows: a parent that a link leads out of the project is
// refused by name.
Result<std::string> MakeIn(const std::string& parent, std::string_view prefix, const files::Confinement& confinement);

// Removes `dir` (made by Make) for a command that is ending, and forgets it:
// its names go at once, and its large files stay open until the process
// ends, which frees their blocks, so that the exit is not held up by a file
// system freeing gigabytes.
void RemoveWhileEnding(const std::string& dir);
// Removes `dir` (made by Make or MakeIn) and everything in it, and forgets
// it: the ordinary way an owner is done with its folder.
Status Remove(const std::string& dir);
// For the process's last step: the large files the removals kept open go
// to a holder process that frees them after this one has ended, so that
// ending takes moments however slowly the file system frees their blocks.
void HandOverKeptFiles();
// The owner has removed (or taken over) `dir`: a forced exit leaves it alone.
void Forget(const std::string& dir);

// Held around each write into a registered folder (a file created, a chunk
// written). A forced exit grants no new lease and waits, briefly, for the
// ones held before it removes the folders, so that no writer fills a folder
// the exit hook has emptied.
class WriteLease {
 public:
  WriteLease();
  ~WriteLease();
  WriteLease(const WriteLease&) = delete;
  WriteLease& operator=(const WriteLease&) = delete;
  // False while the process is being forced to exit: write nothing more.
  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
};

// Admits new folders and leases again after the exit hooks ran, and lets
// go of the files they kept open; for tests, which run the hooks and go on.
void ReopenForTest();

// The error of a writer whose lease was refused.
Error ErrExiting();

}  // namespace zolva::tempdirs
