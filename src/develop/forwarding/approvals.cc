/*
 * Keeps remembered allow and deny decisions for credential requests in a JSON file shared between
 * processes, with an in-memory copy in entries_. Queries take mu_, let refresh re-read the file
 * when it is due and has changed, then filter entries_ by the session's key. Changes go through
 * update as a function from the old list to the new one: under mu_ and the lock file, the file is
 * re-read, the function applied, and the result written to a temporary file and renamed into
 * place. List order carries meaning: put appends, so a later entry is a newer one, and SinceNone
 * and PutBack depend on that. The free functions decide whom an entry applies to (keyedTo,
 * narrows) and what it reaches (covers, coversRequest).
 */
#include "develop/forwarding/approvals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "base/files.h"
#include "base/file_open.h"
#include "base/gotext.h"
#include "base/header_key.h"
#include "base/json.h"
#include "base/rfc3339.h"
#include "base/json_bounded.h"
#include "base/user_folder.h"
#include "develop/forwarding/catalog.h"
#include "frame/config_dir.h"

namespace zolva::forwarding {

namespace {

using gotext::Quote;
using json = nlohmann::json;

// In nanoseconds, as clock_ counts; an unforced refresh within this span of the last check does
// not touch the file system.
constexpr int64_t kRefreshNanos = 1000000000;
// The longest FileLock::Take keeps trying. updateLocked waits with mu_ held, so queries on the
// same object wait as long.
constexpr auto kLockWait = std::chrono::seconds(10);

std::string errnoText(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

// "approvals.json" gives ".", "/approvals.json" gives "/", and otherwise the text before the last
// slash is returned without a trailing slash.
std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "acme/site+push" becomes "acme/site"; a binding without the suffix comes back unchanged. Scopes
// are compared in this form, while pushOnly tells the two kinds apart.
std::string withoutPush(std::string_view b) {
  return std::string(gotext::HasSuffix(b, "+push") ? b.substr(0, b.size() - 5) : b);
}

// Why the directory is no place for the file; empty when it is one.
std::string unsafeDir(const std::string& dir) {
  // lstat looks at the last path component itself, so a link is reported as a link and not as the
  // folder it points to.
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return "cannot stat its directory: " + errnoText("lstat", dir, errno);
  if (S_ISLNK(st.st_mode)) return "its directory is a symlink";
  if (!S_ISDIR(st.st_mode)) return "its directory is not a directory";
  return "";
}

// Shared by refresh, which passes an lstat mode and can see a symlink, and readBounded, which
// passes the mode of the descriptor it opened.
std::string fileKindProblem(mode_t mode) {
  if (S_ISLNK(mode)) return "it is a symlink";
  if (!S_ISREG(mode)) return "it is not a regular file";
  return "";
}

// Whole nanoseconds, so that two writes within the same second can still give different values for
// refresh to compare.
int64_t mtimeNanos(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

constexpr files::Purpose kFolderWhat = {"approvals folder", "set XDG_CONFIG_HOME to a folder of your own"};

// Approvals another user could have written would open the user's ports:
// the folder and the file must be the user's own.
Result<std::string> readBounded(const std::string& path) {
  // A missing folder is let through here, so that the open below reports the missing path in its
  // own words.
  Status trusted = files::CheckUserFolder(dirOf(path), kFolderWhat);
  if (!trusted.ok() && !files::IsNotExist(trusted.error())) return trusted.error();
  Result<files::UniqueFd> opened = files::OpenAnyForRead(path, files::Confinement::UserOwn().NoFinalLink());
  if (!opened.ok()) return NewError(errnoText("open", path, files::ErrnoOf(opened.error())));
  int fd = opened->release();
  // From here on the checks use the open descriptor, so they describe the very file that is read
  // even if the path is replaced meanwhile.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return NewError(errnoText("stat", path, e));
  }
  std::string problem = fileKindProblem(st.st_mode);
  if (problem.empty()) {
    if (Status own = files::CheckUserFile(fd, path, {"approvals file", kFolderWhat.elsewhere}); !own.ok()) {
      ::close(fd);
      return own.error();
    }
  }
  // Checked before the buffer is allocated, since its size is taken straight from st_size.
  if (problem.empty() && st.st_size > kMaxApprovalsBytes)
    problem = "larger than " + std::to_string(kMaxApprovalsBytes) + " bytes";
  if (!problem.empty()) {
    ::close(fd);
    return NewError(problem);
  }
  std::string buf(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked, so the loop goes on until the size seen by fstat is
  // reached. Bytes appended after that fstat are not picked up.
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes before the expected size means the file shrank while being read; errno is not set
    // then, so EIO stands in. A shortened text is never handed on for parsing.
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return NewError(errnoText("read", path, e));
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return buf;
}

// mkdir -p with owner-only folders for the ones it makes.
Status makeDirs(const std::string& dir) {
  return files::EnsureUserFolder(dir, 0700, kFolderWhat);
}

// Readers see either the old file or the complete new one. The temporary file is made in the
// target's own folder because rename cannot cross file systems. After the first error the
// remaining write steps are skipped, the descriptor is still closed, and the temporary file is
// removed.
Status writeAtomic(const std::string& path, std::string_view bytes) {
  const std::string dir = dirOf(path);
  Result<files::TempFile> made = files::MakeTempFileIn(dir, ".approvals-", ".tmp", files::Confinement::UserOwn());
  if (!made.ok()) return made.error();
  const std::string tmp = made->path;
  Error err;
  // The mode is set while the file is still empty, so the contents are at no time readable under a
  // wider one.
  if (Status moded = files::SetModeOfOpen(made->fd, 0600, tmp); !moded.ok()) err = moded.error();
  // Ownership is taken from the wrapper so that the result of close can be checked: some file
  // systems report a failed write only there.
  int fd = made->fd.release();
  // write may accept only part of the bytes; the view shrinks by what was taken, and the loop ends
  // when it is empty or an error is set.
  while (!err && !bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = NewError(errnoText("write", tmp, errno));
    else bytes.remove_prefix(static_cast<size_t>(n));
  }
  // The data must reach the disk before the rename. Otherwise a crash could leave the final name
  // pointing at an empty or partial file.
  if (!err && ::fsync(fd) != 0) err = NewError(errnoText("sync", tmp, errno));
  if (::close(fd) != 0) {
    Error closeErr = NewError(errnoText("close", tmp, errno));
    err = err ? Join({err, closeErr}) : closeErr;
  }
  if (!err) {
    if (Status moved = files::RenameConfined(tmp, path, files::Confinement::UserOwn()); !moved.ok()) err = moved.error();
  }
  if (err) {
    (void)files::RemoveConfined(tmp, files::Confinement::UserOwn());
    return err;
  }
  // The rename lives in the folder: flush it too (best effort; some file
  // systems refuse to sync a folder).
  if (Result<files::UniqueFd> folder = files::OpenDirectory(dir, files::Confinement::UserOwn()); folder.ok())
    (void)::fsync(folder->get());
  return OkStatus();
}

// The exclusive lock on approvals.lock that serialises every zolva
// process's read-modify-write of the file.
class FileLock {
 public:
  // Also runs when Take opened the file but did not get the lock; the unlock then has nothing to
  // release and the descriptor is still closed.
  ~FileLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  // Tries without blocking every 5 ms, so the wait can end at kLockWait, which a blocking flock
  // would not allow. The lock sits on a file of its own because writeAtomic replaces
  // approvals.json: a lock on that would stay with the old inode while another process locks the
  // new one.
  Status Take(const std::string& lockPath, const std::string& filePath) {
    Result<files::UniqueFd> opened = files::CreateConfined(lockPath, O_RDWR, 0600, files::Confinement::UserOwn());
    if (!opened.ok()) return NewError("not writing " + filePath + ": " + opened.error().Message());
    fd_ = opened->release();
    // The steady clock keeps the wait the same length when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return OkStatus();
      if (errno != EWOULDBLOCK && errno != EINTR)
        return NewError("not writing " + filePath + ": " + errnoText("lock", lockPath, errno));
      if (std::chrono::steady_clock::now() >= deadline)
        return NewError("not writing " + filePath + ": another zolva process holds " + lockPath);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  // Stays -1 until the lock file is open, which tells the destructor there is nothing to close.
  int fd_ = -1;
};

// Member names match without regard to case, as Go's decoder matches them.
const json* member(const json& obj, std::string_view name) {
  // An exact name wins over one that differs in case; only without it are the members searched in
  // order for the first case-insensitive match.
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (gotext::EqualFold(it.key(), name)) return &*it;
  return nullptr;
}

// A missing or null member leaves out as it was and is no error. A value of another type is one,
// and it fails the whole decode rather than the single entry.
Status readText(const json& obj, std::string_view name, std::string& out) {
  const json* v = member(obj, name);
  if (!v || v->is_null()) return OkStatus();
  if (!v->is_string()) return NewError(std::string(name) + ": not a string");
  out = v->get<std::string>();
  return OkStatus();
}

Result<Approval> decodeApproval(const json& obj) {
  Approval a;
  // A null list element decodes to a default Approval instead of an error.
  if (obj.is_null()) return a;
  if (!obj.is_object()) return NewError("approval: not an object");
  ZOLVA_RETURN_IF_ERROR(readText(obj, "instance", a.instance));
  ZOLVA_RETURN_IF_ERROR(readText(obj, "repo", a.repo));
  ZOLVA_RETURN_IF_ERROR(readText(obj, "session", a.session));
  ZOLVA_RETURN_IF_ERROR(readText(obj, "hostname", a.hostname));
  ZOLVA_RETURN_IF_ERROR(readText(obj, "binding", a.binding));
  ZOLVA_RETURN_IF_ERROR(readText(obj, "decision", a.decision));
  ZOLVA_RETURN_IF_ERROR(readText(obj, "created", a.created));
  ZOLVA_RETURN_IF_ERROR(readText(obj, "via", a.via));
  // An empty time is accepted, but a malformed one rejects the whole file, because DecodeApprovals
  // returns the first entry error.
  if (!a.created.empty() && !rfc3339::Parse(a.created).ok()) return NewError("created: not an RFC 3339 time");
  return a;
}

}  // namespace

// Gives the UTC time with a fraction only if subSecond is set and the fraction is not zero,
// trailing zeros cut: 1500000000 gives 1970-01-01T00:00:01.5Z, or 1970-01-01T00:00:01Z without
// subSecond.
std::string FormatCreated(int64_t nanos, bool subSecond) {
  int64_t secs = nanos / 1000000000, frac = nanos % 1000000000;
  // Division rounds toward zero, so times before 1970 leave a negative remainder. -1 splits into 0
  // and -1, which is carried to -1 second and 999999999 nanoseconds.
  if (frac < 0) {
    secs -= 1;
    frac += 1000000000;
  }
  std::string text = rfc3339::FormatUTC(secs);
  if (!subSecond || frac == 0) return text;
  // The padding to nine digits keeps leading zeros: 5000000 ns is "005000000" and ends as ".005".
  // The fraction is not zero here, so the loop that cuts zeros stops before the string is empty.
  std::string digits = fmt::format("{:09d}", frac);
  while (digits.back() == '0') digits.pop_back();
  return text.substr(0, text.size() - 1) + "." + digits + "Z";
}

// Accepts any integer version and leaves its meaning to refresh. An error anywhere gives no
// partial list, and refresh then ignores the file as a whole.
Result<ApprovalsFile> DecodeApprovals(std::string_view bytes) {
  json doc = boundedjson::ParseOrDiscarded(bytes);
  if (doc.is_discarded() || !doc.is_object()) return NewError("not a JSON object");
  ApprovalsFile file;
  if (const json* v = member(doc, "version"); v && !v->is_null()) {
    if (!v->is_number_integer()) return NewError("version: not an integer");
    file.version = v->get<int64_t>();
  }
  if (const json* list = member(doc, "approvals"); list && !list->is_null()) {
    if (!list->is_array()) return NewError("approvals: not an array");
    for (const json& item : *list) {
      ZOLVA_ASSIGN_OR_RETURN(Approval a, decodeApproval(item));
      file.approvals.push_back(std::move(a));
    }
  }
  return file;
}

// Members keep the order in which they are added here, and session is written only when set. Bytes
// that are not valid UTF-8 become replacement characters, where dump would otherwise throw.
std::string EncodeApprovals(const std::vector<Approval>& approvals) {
  nlohmann::ordered_json doc;
  doc["version"] = 1;
  doc["approvals"] = nlohmann::ordered_json::array();
  for (const Approval& a : approvals) {
    nlohmann::ordered_json o;
    o["instance"] = a.instance;
    o["repo"] = a.repo;
    if (!a.session.empty()) o["session"] = a.session;
    o["hostname"] = a.hostname;
    o["binding"] = a.binding;
    o["decision"] = a.decision;
    o["created"] = a.created;
    o["via"] = a.via;
    doc["approvals"].push_back(std::move(o));
  }
  return gotext::WebSafeJSON(doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) + "\n";
}

Result<std::string> DefaultApprovalsPath() {
  ZOLVA_ASSIGN_OR_RETURN(std::string dir, config::UserConfigDir());
  return dir + "/zolva/develop/approvals.json";
}

// The common form in which repositories are stored and compared. Lowercasing comes first so that
// the prefix and suffix tests match any case, and the slash goes before ".git" so that
// "Acme/Site.git/" ends as "acme/site". One trailing slash is removed, not several.
std::string ApprovalRepo(std::string_view repository) {
  std::string r = gotext::ToLower(gotext::TrimSpace(repository));
  if (gotext::HasPrefix(r, "https://")) r.erase(0, 8);
  if (gotext::HasPrefix(r, "http://")) r.erase(0, 7);
  if (gotext::HasSuffix(r, "/")) r.pop_back();
  if (gotext::HasSuffix(r, ".git")) r.resize(r.size() - 4);
  return r;
}

// For example, decision "deny", binding "acme/site" and a set session give "deny acme/site (this
// session)".
std::string Approval::Describe() const {
  std::string line = decision;
  if (!binding.empty()) line += " " + binding;
  if (!session.empty()) line += " (this session)";
  if (via == kViaOrgDialog) line += " (org App)";
  return line;
}

// Whether the new entry n takes the place of e. The decision is not compared, so an allow replaces
// a deny and the reverse. With a session in n only the session name counts and the repo is not
// looked at; without one, the repo must match and e must not be bound to a session.
bool sameKey(const Approval& n, const Approval& e) {
  if (n.instance != e.instance || n.hostname != e.hostname || !gotext::EqualFold(n.binding, e.binding)) return false;
  if (!n.session.empty()) return n.session == e.session;
  return n.repo == e.repo && e.session.empty();
}

// Normalises both repositories once, so that loops over the entries only compare strings. Entries
// made by entryFor hold their repo in the same form.
KeyRepos::KeyRepos(const GateSession& k)
    : key(k), repo(ApprovalRepo(k.repository)), deny_repo(ApprovalRepo(k.deny_repository)) {}

// An entry with a session belongs to that session alone, whatever its repo. One without belongs to
// each session of its repository. A key with no repository must not match here, or its empty repo
// would equal that of entries stored without one.
bool keyedTo(const Approval& e, const KeyRepos& k) {
  if (e.instance != k.key.instance) return false;
  if (!e.session.empty()) return e.session == k.key.name;
  return !k.key.repository.empty() && e.repo == k.repo;
}

// The wider match used for denies and for revoking. Beyond keyedTo, a key without a repository is
// also reached by sessionless entries whose repo is empty or equals the key's deny_repository.
// Queries that look for allows use keyedTo, so this extra reach does not grant anything there.
bool narrows(const Approval& e, const KeyRepos& k) {
  if (keyedTo(e, k)) return true;
  if (e.instance != k.key.instance || !e.session.empty() || !k.key.repository.empty()) return false;
  return e.repo.empty() || (!k.key.deny_repository.empty() && e.repo == k.deny_repo);
}

bool denyFor(const Approval& e, std::string_view hostname, const KeyRepos& key) {
  return e.decision == kDeny && e.hostname == hostname && narrows(e, key);
}

bool pushOnly(std::string_view binding) { return gotext::HasSuffix(binding, "+push"); }

// Whether scope a includes scope b, with "+push" disregarded on both sides. Two empty bindings
// cover each other, which is the case for hosts other than GitHub; an empty one against a filled
// one, or text that does not parse, gives false.
bool covers(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return true;
  if (a.empty() || b.empty()) return false;
  Result<Binding> pa = ParseBinding(withoutPush(a)), pb = ParseBinding(withoutPush(b));
  if (!pa.ok() || !pb.ok()) return false;
  return pa->Covers(pb->owner, pb->repo);
}

bool overlaps(std::string_view a, std::string_view b) { return covers(a, b) || covers(b, a); }

// A binding that cannot be parsed counts as a wildcard, so callers do not treat it as a single
// repository.
bool ownerWildcard(std::string_view binding) {
  Result<Binding> b = ParseBinding(withoutPush(binding));
  return !b.ok() || b->repo == "*";
}

// Looks for an allow strictly broader than the binding: it must cover the binding and not be
// covered in return, so an allow for the same scope does not count. Push-only bindings and other
// hosts give false at once.
bool broaderAllowIn(const std::vector<Approval>& entries, std::string_view hostname, std::string_view binding,
                    const KeyRepos& key) {
  if (hostname != kGitHubHostname || binding.empty() || pushOnly(binding)) return false;
  for (const Approval& e : entries) {
    if (e.decision == kAllow && e.hostname == kGitHubHostname && keyedTo(e, key) && covers(e.binding, binding) &&
        !covers(binding, e.binding))
      return true;
  }
  return false;
}

// A cheap test before ParseBinding, which coversRequest would otherwise run on each entry. For
// owner "acme", "Acme/site" passes because index 4 is the slash, while "acme2/site" has "2" there
// and fails.
bool mayCoverOwner(std::string_view binding, std::string_view owner) {
  if (gotext::HasPrefix(binding, "*")) return true;
  return binding.size() > owner.size() && binding[owner.size()] == '/' &&
         gotext::EqualFold(binding.substr(0, owner.size()), owner);
}

// On other hosts only an entry without a binding applies. On GitHub a leading "-" is skipped, a
// "+push" binding reaches only the push operation, and one without the suffix is not limited by
// operation. A repository without a slash is taken as an owner with an empty name.
bool coversRequest(const Approval& e, std::string_view hostname, std::string_view repository,
                   std::string_view operation) {
  if (hostname != kGitHubHostname) return e.binding.empty();
  std::string_view b = e.binding;
  if (gotext::HasPrefix(b, "-")) b.remove_prefix(1);
  size_t slash = repository.find('/');
  std::string_view owner = repository.substr(0, slash);
  if (!mayCoverOwner(b, owner)) return false;
  Result<Binding> parsed = ParseBinding(b);
  if (!parsed.ok()) return false;
  if (pushOnly(b) && operation != "push") return false;
  std::string_view name = slash == std::string_view::npos ? std::string_view() : repository.substr(slash + 1);
  return parsed->Covers(owner, name);
}

Approvals::Approvals(std::string path, Warn warn, Clock clock)
    : path_(std::move(path)), warn_(std::move(warn)), clock_(std::move(clock)) {}

// The file then counts as holding no entries, denies included. ignored_ makes updateLocked refuse
// to overwrite a present file of this kind, and warned_ keeps repeated refreshes from repeating
// the warning.
void Approvals::ignore(const std::string& reason) {
  entries_ = std::make_shared<const std::vector<Approval>>();
  ignored_ = true;
  newer_version_ = 0;
  if (!warned_ && warn_) {
    warned_ = true;
    warn_("ignoring remembered credential approvals in " + path_ + ": " + reason);
  }
}

// Brings entries_ up to date; mu_ must be held. Unforced, it returns early within a second of the
// last check, and again when time stamp and size are unchanged. Forced, it skips both shortcuts
// and reads the file. entries_ gets a new list each time and is not edited in place, so holders of
// the old pointer keep a stable list.
void Approvals::refresh(bool forced) {
  const int64_t now = clock_();
  // The last condition covers a clock set back: without it, a checked_ in the future would
  // suppress checks until the clock caught up.
  if (!forced && checked_ != 0 && now - checked_ < kRefreshNanos && now >= checked_) return;
  // Zero in checked_ means that no check has been made or that one is due, so a clock reading of 0
  // is stored as 1.
  checked_ = now == 0 ? 1 : now;
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0) {
    // A missing file is the normal empty state, not an ignored one, so updateLocked may create it.
    if (errno == ENOENT) {
      entries_ = std::make_shared<const std::vector<Approval>>();
      present_ = ignored_ = false;
      newer_version_ = 0;
      return;
    }
    return ignore("cannot stat it: " + errnoText("lstat", path_, errno));
  }
  if (!forced && present_ && mtimeNanos(st) == mtime_ && st.st_size == size_) return;
  // Recorded before the checks below, so a rejected file is not read and parsed again until it
  // changes or a refresh is forced.
  mtime_ = mtimeNanos(st);
  size_ = st.st_size;
  present_ = true;
  if (std::string problem = fileKindProblem(st.st_mode); !problem.empty()) return ignore(problem);
  if (std::string problem = unsafeDir(dirOf(path_)); !problem.empty()) return ignore(problem);
  Result<std::string> bytes = readBounded(path_);
  if (!bytes.ok()) return ignore("cannot read it: " + bytes.error().Message());
  Result<ApprovalsFile> file = DecodeApprovals(*bytes);
  if (!file.ok()) return ignore("it is not valid JSON");
  ignored_ = false;
  // A newer zolva's file reads as empty, and is never rewritten by us.
  newer_version_ = file->version > 1 ? file->version : 0;
  auto read = std::make_shared<std::vector<Approval>>();
  // Entries with any other decision are left out of entries_. Since an update starts from
  // entries_, its rewrite no longer contains them.
  if (file->version == 1)
    for (Approval& a : file->approvals)
      if (a.decision == kAllow || a.decision == kDeny) read->push_back(std::move(a));
  entries_ = std::move(read);
}

// The change function runs with mu_ held, so it must not call a method of this object that takes
// mu_, or it would deadlock.
Status Approvals::update(const Change& change) {
  std::lock_guard<std::mutex> lock(mu_);
  return updateLocked(change);
}

// The order matters: the folder must exist before the lock file can be made in it, and the forced
// refresh must come after the lock, or a write by another process between the two would be lost.
// fileLock is released on return, after the rename.
Status Approvals::updateLocked(const Change& change) {
  const std::string dir = dirOf(path_);
  if (Status s = makeDirs(dir); !s.ok()) return WrapText(s.error(), "creating " + dir + ": " + s.error().Message());
  if (std::string problem = unsafeDir(dir); !problem.empty()) return NewError("not writing " + path_ + ": " + problem);
  FileLock fileLock;
  ZOLVA_RETURN_IF_ERROR(fileLock.Take(dir + "/approvals.lock", path_));
  refresh(true);
  if (present_ && ignored_)
    return NewError("not writing " + path_ + ": the existing file is ignored; fix or remove it first");
  if (newer_version_ > 1)
    return NewError(fmt::format("not writing {}: it was written by a newer version of zolva (version {})", path_,
                                newer_version_));
  // When the change takes its list by value it gets a copy, so a failed write leaves entries_ as
  // it was.
  std::vector<Approval> next = change(*entries_);
  const std::string bytes = EncodeApprovals(next);
  // Past the bound the next read would ignore the whole file, and with it
  // every remembered deny.
  if (static_cast<int64_t>(bytes.size()) > kMaxApprovalsBytes)
    return NewError(fmt::format("not writing {}: it would grow past {} bytes", path_, kMaxApprovalsBytes));
  ZOLVA_RETURN_IF_ERROR(writeAtomic(path_, bytes));
  entries_ = std::make_shared<const std::vector<Approval>>(std::move(next));
  // Makes the next query look at the file again instead of relying on the one-second window.
  checked_ = 0;
  return OkStatus();
}

std::string Approvals::nowSeconds() const { return FormatCreated(clock_(), false); }

Approval entryFor(std::string_view hostname, std::string_view binding, std::string_view decision,
                  std::string_view via, bool sessionOnly, const GateSession& key) {
  Approval a;
  a.instance = key.instance;
  a.repo = ApprovalRepo(key.repository);
  // Without a repository there is nothing wider to bind to, so the entry is tied to the session
  // even if sessionOnly is false.
  if (sessionOnly || key.repository.empty()) a.session = key.name;
  a.hostname = hostname;
  a.binding = binding;
  a.decision = decision;
  a.via = via;
  return a;
}

std::vector<Approval> Approvals::Entries() {
  std::lock_guard<std::mutex> lock(mu_);
  refresh(false);
  return *entries_;
}

// Returns the entries keyed to the session, allows and denies, plus the denies that reach it only
// through narrows. An allow matched only by narrows is left out.
ApprovalView Approvals::For(std::string_view hostname, const GateSession& key) {
  std::lock_guard<std::mutex> lock(mu_);
  refresh(false);
  const KeyRepos k(key);
  ApprovalView out(entries_);
  for (const Approval& e : *entries_)
    if (e.hostname == hostname && (keyedTo(e, k) || denyFor(e, hostname, k))) out.add(e);
  return out;
}

ApprovalView Approvals::ForFresh(std::string_view hostname, const GateSession& key) {
  {
    // The inner scope frees mu_ before For takes it again, since std::mutex is not recursive. The
    // unforced refresh in For normally falls within the one-second window and keeps this result.
    std::lock_guard<std::mutex> lock(mu_);
    refresh(true);
  }
  return For(hostname, key);
}

std::vector<std::string> Approvals::Describe(std::string_view hostname, const GateSession& key) {
  std::vector<std::string> lines;
  for (const Approval& a : For(hostname, key)) lines.push_back(a.Describe());
  return lines;
}

bool Approvals::Denies(std::string_view hostname, std::string_view repository, std::string_view operation,
                       const GateSession& key) {
  std::lock_guard<std::mutex> lock(mu_);
  refresh(false);
  const KeyRepos k(key);
  for (const Approval& e : *entries_)
    if (denyFor(e, hostname, k) && coversRequest(e, hostname, repository, operation)) return true;
  return false;
}

bool Approvals::ChoseNone(const GateSession& key) {
  std::lock_guard<std::mutex> lock(mu_);
  refresh(false);
  const KeyRepos k(key);
  for (const Approval& e : *entries_)
    if (e.hostname == kNoneMarker && !e.session.empty() && keyedTo(e, k)) return true;
  return false;
}

// Walks the list from oldest to newest. Each marker clears what was collected, so the result holds
// the last marker and only the GitHub allows that follow it: allow A, marker, allow B gives just
// B.
SinceNoneResult Approvals::SinceNone(const GateSession& key) {
  std::lock_guard<std::mutex> lock(mu_);
  refresh(false);
  SinceNoneResult r;
  const KeyRepos k(key);
  for (const Approval& e : *entries_) {
    if (e.hostname == kNoneMarker && !e.session.empty() && keyedTo(e, k)) {
      r.found = true;
      r.marker = e;
      r.bindings.clear();
      continue;
    }
    if (!r.found || e.decision != kAllow || e.hostname != kGitHubHostname || !keyedTo(e, k)) continue;
    Result<Binding> b = ParseBinding(e.binding);
    if (b.ok() && (b->fetch || b->push)) r.bindings.push_back(*b);
  }
  return r;
}

bool Approvals::BroaderAllowCovers(std::string_view hostname, std::string_view binding, const GateSession& key) {
  std::lock_guard<std::mutex> lock(mu_);
  refresh(false);
  return broaderAllowIn(*entries_, hostname, binding, key);
}

bool Approvals::CoveredByBroaderAllow(std::string_view hostname, std::string_view binding, const GateSession& key) {
  if (ownerWildcard(binding)) return false;
  return BroaderAllowCovers(hostname, binding, key);
}

// Collects the sessionless allows for a repository that can be applied again, weakened or dropped
// by overlapping denies. The key has no session name, so session-bound entries do not match.
// Allows made through the prompt or menu, and those naming exactly the repository itself, are
// skipped.
std::vector<Binding> Approvals::Replay(std::string_view instance, std::string_view repository, bool withOrgDialog) {
  GateSession key;
  key.instance = instance;
  key.repository = repository;
  const ApprovalView list = For(kGitHubHostname, key);
  Result<GitHubRepo> own = Catalog::Default().ParseGitHubRepo(repository);
  auto namesOwn = [&](const Binding& b) {
    return own.ok() && b.owner != "*" && b.repo != "*" && SameName(b.owner, own->owner) && SameName(b.repo, own->name);
  };
  std::vector<Binding> out;
  for (const Approval& e : list) {
    if (e.decision != kAllow || !e.session.empty() || e.via == kViaPrompt || e.via == kViaMenu) continue;
    if (e.via == kViaOrgDialog && !withOrgDialog) continue;
    Result<Binding> parsed = ParseBinding(e.binding);
    if (!parsed.ok() || (!parsed->fetch && !parsed->push) || namesOwn(*parsed)) continue;
    Binding b = *parsed;
    // Push is carried over only for these two origins; an allow from elsewhere is replayed without
    // it.
    if (e.via != kViaConsentCLI && e.via != kViaWith) b.push = false;
    bool dropped = false;
    for (const Approval& d : list) {
      // Overlap counts in both directions, so a deny on one repository also drops an allow for its
      // whole owner. A push-only deny just takes away push.
      if (d.decision != kDeny || !overlaps(d.binding, e.binding)) continue;
      Result<Binding> denied = ParseBinding(withoutPush(d.binding));
      if (denied.ok() && namesOwn(*denied)) continue;
      if (pushOnly(d.binding)) b.push = false;
      else dropped = true;
    }
    if (dropped) continue;
    bool merged = false;
    for (Binding& have : out) {
      // Entries with the same scope are joined, so one allowing fetch and another allowing push
      // come out as a single binding with both.
      if (gotext::EqualFold(have.Scope(), b.Scope())) {
        have.fetch = have.fetch || b.fetch;
        have.push = have.push || b.push;
        merged = true;
      }
    }
    if (!merged) out.push_back(b);
  }
  return out;
}

// Drops the entries the new one replaces, and those also matches, then appends it, all in one
// update. Appending even for a replaced key keeps the newest entry last.
Status Approvals::put(Approval approval, const Test& also) {
  // refresh discards other decisions when reading, so such an entry would vanish after being
  // written.
  if (approval.decision != kAllow && approval.decision != kDeny)
    return NewError("remembered approval: decision " + Quote(approval.decision) + " is neither " + Quote(kAllow) +
                    " nor " + Quote(kDeny));
  if (approval.created.empty()) approval.created = nowSeconds();
  return update([&](std::vector<Approval> list) {
    std::vector<Approval> next;
    for (Approval& e : list)
      if (!sameKey(approval, e) && !(also && also(e))) next.push_back(std::move(e));
    next.push_back(approval);
    return next;
  });
}

// Counts and removes in one pass over the list read under the lock. The file is rewritten even
// when nothing matches.
Result<int> Approvals::removeWhere(const Test& test) {
  int removed = 0;
  Status s = update([&](std::vector<Approval> list) {
    std::vector<Approval> next;
    for (Approval& e : list) {
      if (test(e)) ++removed;
      else next.push_back(std::move(e));
    }
    return next;
  });
  if (!s.ok()) return s.error();
  return removed;
}

namespace {

// Matches the denies that stand in the way of a binding: those whose scope covers it. A push-only
// deny is matched only for a push-only binding, so allowing "acme/site" leaves a deny on
// "acme/site+push" in place. The test holds its own copy of the key and may outlive the caller's.
Approvals::Test takeBack(std::string hostname, std::string binding, const GateSession& key) {
  auto k = std::make_shared<GateSession>(key);
  auto repos = std::make_shared<KeyRepos>(*k);
  return [hostname = std::move(hostname), binding = std::move(binding), k, repos](const Approval& e) {
    return denyFor(e, hostname, *repos) && covers(e.binding, binding) && (!pushOnly(e.binding) || pushOnly(binding));
  };
}

}  // namespace

// The allow is added and the denies against it are removed in the same write, so other processes
// never read the one without the other.
Status Approvals::Allow(std::string_view hostname, std::string_view binding, std::string_view via, bool sessionOnly,
                        const GateSession& key) {
  return put(entryFor(hostname, binding, kAllow, via, sessionOnly, key),
             takeBack(std::string(hostname), std::string(binding), key));
}

// sessionOnly is false, so the deny holds for the whole repository, or for the session when the
// key has none. Existing allows under other bindings stay.
Status Approvals::Deny(std::string_view hostname, std::string_view binding, std::string_view via,
                       const GateSession& key) {
  return put(entryFor(hostname, binding, kDeny, via, false, key), nullptr);
}

Status Approvals::Put(Approval approval) { return put(std::move(approval), nullptr); }

Result<int> Approvals::TakeBackDenies(std::string_view hostname, std::string_view binding, const GateSession& key) {
  return removeWhere(takeBack(std::string(hostname), std::string(binding), key));
}

Result<std::vector<Placed>> Approvals::TakeBackDeniesPlaced(std::string_view hostname, std::string_view binding,
                                                            const GateSession& key) {
  const Test test = takeBack(std::string(hostname), std::string(binding), key);
  std::vector<Placed> taken;
  Status s = update([&](std::vector<Approval> list) {
    std::vector<Approval> next;
    for (size_t i = 0; i < list.size(); ++i) {
      // The index is the position in the list before anything was removed, which is what PutBack
      // expects.
      if (test(list[i])) taken.push_back({i, list[i]});
      else next.push_back(std::move(list[i]));
    }
    return next;
  });
  if (!s.ok()) return s.error();
  return taken;
}

// Entries go back in ascending order of index, so each insertion finds the earlier ones in place:
// with B (1) and D (3) taken from A B C D, the list A C becomes A B C, then A B C D. An index past
// the end of a list that has shrunk appends.
Status Approvals::PutBack(const std::vector<Placed>& taken) {
  if (taken.empty()) return OkStatus();
  std::vector<Placed> ordered = taken;
  std::stable_sort(ordered.begin(), ordered.end(), [](const Placed& a, const Placed& b) { return a.index < b.index; });
  return update([&](std::vector<Approval> list) {
    for (const Placed& p : ordered) {
      // A newer decision for the same key, made since the entry was taken, wins and the old one is
      // not restored.
      const bool rewritten =
          std::any_of(list.begin(), list.end(), [&](const Approval& e) { return sameKey(p.entry, e); });
      if (rewritten) continue;
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(p.index, list.size())), p.entry);
    }
    return list;
  });
}

// An empty test removes each entry for the host that is keyed to the session, allows and denies
// alike.
Result<int> Approvals::Forget(std::string_view hostname, const Test& test, const GateSession& key) {
  const KeyRepos k(key);
  return removeWhere([&](const Approval& e) { return e.hostname == hostname && keyedTo(e, k) && (!test || test(e)); });
}

// Uses denyFor, so it also reaches denies that apply only through narrows, which Forget leaves
// alone.
Result<int> Approvals::ForgetDenies(std::string_view hostname, const Test& test, const GateSession& key) {
  const KeyRepos k(key);
  return removeWhere([&](const Approval& e) { return denyFor(e, hostname, k) && (!test || test(e)); });
}

// keyedTo also matches sessionless entries of the key's repository, so those are removed along
// with the session's own.
Result<int> Approvals::ForgetSession(const GateSession& key) {
  const KeyRepos k(key);
  return removeWhere([&](const Approval& e) { return keyedTo(e, k); });
}

Result<int> Approvals::ForgetSessionEntries(std::string_view instance, std::string_view sessionName) {
  // An empty name would match every entry that is not session-scoped.
  if (sessionName.empty()) return 0;
  return removeWhere([&](const Approval& e) { return e.instance == instance && e.session == sessionName; });
}

Result<int> Approvals::Remove(const Test& test) { return removeWhere(test); }

// Removes allows bound to sessions that no longer exist; session-bound denies are kept. exists is
// called with mu_ held and must not call back into this object.
Result<int> Approvals::PruneSessions(std::string_view instance, const std::function<bool(const std::string&)>& exists) {
  auto gone = [&](const Approval& e) {
    return e.instance == instance && e.decision == kAllow && !e.session.empty() && !exists(e.session);
  };
  // This first look avoids the lock file and a rewrite when there is nothing to prune. mu_ is
  // released before removeWhere takes it, which tests the entries again on the freshly read list.
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    refresh(false);
    for (const Approval& e : *entries_) any = any || gone(e);
  }
  if (!any) return 0;
  return removeWhere(gone);
}

// Revoking a plain binding removes the matching allows, with or without "+push". Revoking
// "acme/site+push" keeps them but turns an allow for "acme/site+push" into one for "acme/site".
// Only equal scopes match; a broader allow stays and is reported in broader_remains.
Result<RevokeResult> Approvals::RevokeCovered(std::string_view hostname, std::string_view binding, bool writeDeny,
                                              std::string_view via, const GateSession& key) {
  const bool pushRevoke = binding.size() >= 5 && pushOnly(binding);
  const std::string scope = withoutPush(binding);
  const std::string now = nowSeconds();
  RevokeResult result;
  const KeyRepos k(key);
  Status s = update([&](std::vector<Approval> list) {
    std::vector<Approval> kept;
    std::vector<bool> rewritten;
    for (Approval& e : list) {
      const bool matched = e.decision == kAllow && e.hostname == hostname && narrows(e, k) &&
                           gotext::EqualFold(withoutPush(e.binding), scope);
      if (matched && !pushRevoke) continue;
      bool rewrite = matched && pushOnly(e.binding);
      if (rewrite) {
        e.binding = withoutPush(e.binding);
        e.created = now;
      }
      kept.push_back(std::move(e));
      rewritten.push_back(rewrite);
    }
    std::vector<Approval> next;
    for (size_t i = 0; i < kept.size(); ++i) {
      bool shadowed = false;
      // Losing the suffix can give an entry the same key as another. Of such a pair only the later
      // one is kept; duplicates in which neither entry was rewritten are not touched.
      for (size_t j = i + 1; j < kept.size() && !shadowed; ++j)
        shadowed = (rewritten[i] || rewritten[j]) && sameKey(kept[j], kept[i]);
      if (!shadowed) next.push_back(kept[i]);
    }
    result.broader_remains = broaderAllowIn(next, hostname, binding, k);
    // With a broader allow left, removing the narrow one would change nothing, so a deny is
    // written even if the caller did not ask for it. This does not apply to owner wildcards.
    result.deny_written = writeDeny || (result.broader_remains && !ownerWildcard(binding));
    if (result.deny_written) {
      Approval deny = entryFor(hostname, binding, kDeny, via, false, key);
      deny.created = now;
      // The deny replaces any entry with its key, so no allow for the same binding and key is left
      // beside it.
      std::erase_if(next, [&](const Approval& e) { return sameKey(deny, e); });
      next.push_back(std::move(deny));
    }
    return next;
  });
  if (!s.ok()) return s.error();
  return result;
}

Status Approvals::Revoke(std::string_view hostname, std::string_view binding, bool writeDeny, std::string_view via,
                         const GateSession& key) {
  Result<RevokeResult> r = RevokeCovered(hostname, binding, writeDeny, via, key);
  if (!r.ok()) return r.error();
  return OkStatus();
}

}  // namespace zolva::forwarding
