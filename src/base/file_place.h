// Where a path lies under its confinement: the one way the file helpers
// (files.cc, file_change.cc) reach what they read or change. For their own
// use; everything else goes through files.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"

namespace zolva::files::place {

// The folder a path lies in, open, and its last component. Inside a
// project the folder is opened beneath a descriptor of the project's root,
// so nothing done through it can land outside whatever is renamed
// meanwhile; the user's own paths are resolved by the kernel as given.
struct Place {
  UniqueFd dir;
  std::string name;
};

// Whether a link at the last component is followed (as the confinement
// allows) or is itself the entry acted on.
enum class Final { kEntry, kFollow };

// Where `path` lies. A refusal names the path by `verb` ("refusing to
// write P: it is a link that leaves the project", EXDEV); another failure
// reads "`what` `shown`: <system error>" (just the system's words when
// `what` is empty), keeping the error number.
Result<Place> Of(const std::string& path, const Confinement& confinement, std::string_view verb, Final final,
                 std::string_view what, const std::string& shown);

// Where `path` lies, then `open` (an openat of the last component that
// follows no link) in that folder: a descriptor, or -1 with errno set. A
// link put at the last component between the look and the open is looked
// up again, as the confinement allows, so a run that loses such a race
// ends as if the link had been there first.
Result<UniqueFd> OpenAt(const std::string& path, const Confinement& confinement, std::string_view verb, Final final,
                        std::string_view what, const std::string& shown,
                        const std::function<int(int dirfd, const char* name)>& open);

// The folder `path` itself, open (its links followed as the confinement
// allows), for making something new in it.
Result<UniqueFd> FolderOf(const std::string& path, const Confinement& confinement, std::string_view verb,
                          std::string_view what, const std::string& shown);

// `path` below the confinement's root, cleaned ("." for the root itself);
// a path outside it is refused by name.
Result<std::string> BelowRoot(const std::string& path, const Confinement& confinement, std::string_view verb);

// "`what` `path`: <system error>", keeping the error number.
Error ErrnoError(std::string_view what, const std::string& path, int err);

// The components of `path` between its slashes, empty ones left out.
std::vector<std::string> PathParts(std::string_view path);

// The scope a step on `path` is taken in (acting_as.h). A helper that acts
// on the path its Through() gives may keep root's rights on root's own
// entry however it is reached; a confined path is reached beneath its root.
Result<ActingAs> ActingFor(const std::string& path, Step step, const Confinement& confinement);

// Where the kernel will not let root take the account's identity but
// CAP_CHOWN and CAP_DAC_OVERRIDE remain (a container run with
// --cap-drop SETUID --cap-drop SETGID), a step in the account's own folder
// is taken with root's rights through that folder held open, reached
// through folders and links of theirs or root's alone
// (HandOverStep), and what it makes is handed to the account on the
// descriptor it was made through (HandOverMade). Whether the calling thread
// could, and whether it does now.
bool CanHandOver();
bool HandingOver();
// The held folder a step handing over is taken through; -1 when none.
int HandOverFolder();
StepDecision HandOverStep(std::string_view path, Step step, const ActedAccount& account);
Status HandOverMade(int fd, const std::string& shown);
// Gives the thread that could hand over root's rights back while it looks
// at entries (lstat, the ACLs, where links lead), which reads no file's
// bytes, and takes them away again after (`looking` false).
void LookWithRootsRights(bool looking);
// Whether a step on `path`, by a thread that could not take `account`'s
// identity, would act on an entry of root's reached through a folder or
// link of the account's: root's own entries are root's to change whatever
// capabilities it gave up, so such a step is refused.
bool LimitedReachesRoots(std::string_view path, Step step, const ActedAccount& account);

// "refusing to `verb` `path`: it is a link that leaves the project", EXDEV:
// how every walk beneath a root names a link on the way that leads out.
Error LeavesTheProject(std::string_view verb, const std::string& path);

// A new entry `prefix` + random part + `suffix` in the open folder `dirfd`:
// a file (open for reading and writing, owner-only) or, with `folder`, an
// owner-only folder (no descriptor). Its name.
struct Made {
  UniqueFd fd;
  std::string name;
};
Result<Made> MakeTempAt(int dirfd, std::string_view prefix, std::string_view suffix, bool folder);

}  // namespace zolva::files::place
