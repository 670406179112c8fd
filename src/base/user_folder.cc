// The user's own folders and files (user_folder.h): trusted only where no
// other account could have placed, renamed or replaced them.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/acting_as.h"
#include "base/file_place.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/sanitize.h"
#include "base/shell_word.h"
#include "base/user_folder.h"

namespace zolva::files {

namespace {

// ---- the account database

// A reentrant lookup's buffer, grown while the entry does not fit.
template <class Entry, class Lookup>
bool lookUp(Entry* entry, Lookup lookup) {
  std::vector<char> buf(16 << 10);
  for (;;) {
    Entry* found = nullptr;
    const int err = lookup(entry, buf.data(), buf.size(), &found);
    if (err == ERANGE && buf.size() < (size_t{1} << 20)) {
      buf.resize(buf.size() * 4);
      continue;
    }
    return err == 0 && found != nullptr;
  }
}

// An account as its own entry gives it (getpwuid): a directory answers
// for its accounts this way whether or not it lets them be listed. The
// buffer holds the entry's texts: each lookup copies what it needs before
// it returns.
struct AccountEntry {
  std::string name;
  gid_t group = 0;
};

std::optional<AccountEntry> lookUpAccount(uid_t uid) {
  struct passwd pw {};
  AccountEntry out;
  if (!lookUp(&pw, [&](passwd* e, char* b, size_t n, passwd** found) {
        const int err = ::getpwuid_r(uid, e, b, n, found);
        if (err == 0 && *found != nullptr) out = {e->pw_name, e->pw_gid};
        return err;
      }))
    return std::nullopt;
  return out;
}

// Each account is looked up once for the process, as the listing is: every
// folder and file checked asks who the user is, and a directory answers
// each lookup with a round trip.
std::optional<AccountEntry> accountEntry(uid_t uid) {
  static std::mutex mu;
  static std::unordered_map<uid_t, std::optional<AccountEntry>> known;
  std::lock_guard<std::mutex> lock(mu);
  auto it = known.find(uid);
  if (it == known.end()) it = known.emplace(uid, lookUpAccount(uid)).first;
  return it->second;
}

std::string accountName(uid_t uid) {
  std::optional<AccountEntry> entry = accountEntry(uid);
  return entry ? entry->name : fmt::format("uid {}", uid);
}

std::optional<uid_t> accountNamed(const std::string& name) {
  struct passwd pw {};
  auto byName = [&](passwd* e, char* b, size_t n, passwd** found) { return ::getpwnam_r(name.c_str(), e, b, n, found); };
  if (!lookUp(&pw, byName)) return std::nullopt;
  return pw.pw_uid;
}

}  // namespace

Accounts TheUser() {
  Accounts users;
  users.self = ::geteuid();
  if (users.self == 0) {
    const char* home = std::getenv("HOME");
    struct stat st {};
    if (home != nullptr && home[0] == '/' && ::stat(home, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != 0)
      users.homeOwner = st.st_uid;
  }
  if (std::optional<AccountEntry> own = accountEntry(users.self)) users.selfGroup = own->group;
  if (users.homeOwner)
    if (std::optional<AccountEntry> owner = accountEntry(*users.homeOwner)) users.homeOwnerGroup = owner->group;
  return users;
}

namespace {

// The accounts the database lists (getpwent), by the primary group each
// has and by name. The entries of a group hold no list of the accounts
// whose primary group it is, so the whole of it is walked, once for the
// process (the walk keeps one cursor for the process); only root changes
// it. A directory that lets no one list its accounts (SSSD's default)
// adds none of them here: each is asked for by its own entry.
struct Listed {
  std::unordered_map<gid_t, std::vector<std::pair<uid_t, std::string>>> byPrimaryGroup;
  std::unordered_map<std::string, uid_t> byName;
};

const Listed& listedAccounts() {
  static const Listed listed = [] {
    Listed out;
    ::setpwent();
    while (struct passwd* pw = ::getpwent()) {
      out.byPrimaryGroup[pw->pw_gid].emplace_back(pw->pw_uid, pw->pw_name);
      out.byName.emplace(pw->pw_name, pw->pw_uid);
    }
    ::endpwent();
    return out;
  }();
  return listed;
}

// The entries of the group database (getgrent) by gid, each gid's names
// and members together: the kernel lets in every member of every entry
// that holds the gid (an admin's `groupadd -o`, a local group and a
// directory's of the same gid), while a lookup by gid answers with the
// first alone. Walked once for the process, as the accounts are.
struct ListedGroup {
  std::vector<std::string> names;
  std::vector<std::string> members;
};

const std::unordered_map<gid_t, ListedGroup>& listedGroups() {
  static const std::unordered_map<gid_t, ListedGroup> byGid = [] {
    std::unordered_map<gid_t, ListedGroup> out;
    ::setgrent();
    while (struct group* gr = ::getgrent()) {
      ListedGroup& g = out[gr->gr_gid];
      g.names.emplace_back(gr->gr_name);
      for (char** m = gr->gr_mem; m != nullptr && *m != nullptr; ++m) g.members.emplace_back(*m);
    }
    ::endgrent();
    return out;
  }();
  return byGid;
}

// A group as the account database holds it: its name (its entry's, or
// the gid where only an account's primary group names it), the other
// names its gid has, and every account in it, named in a member list or
// holding it as primary group.
struct Group {
  std::string name;
  std::vector<std::string> alsoNamed;
  std::vector<std::string> memberNames;  // as the member lists name them
  std::vector<std::pair<uid_t, std::string>> primaryOf;
  // The user's accounts whose own entry alone says the group is their
  // primary one: the database's listing leaves them out, so it cannot say
  // who else has the group as theirs.
  std::vector<uid_t> unlistedPrimaryOf;
};

void addOnce(std::vector<std::string>& to, const std::string& name) {
  if (std::find(to.begin(), to.end(), name) == to.end()) to.push_back(name);
}

std::optional<Group> groupOf(gid_t gid, const Accounts& users) {
  struct group gr {};
  Group out;
  const bool found = lookUp(&gr, [&](group* e, char* b, size_t n, group** hit) {
    const int err = ::getgrgid_r(gid, e, b, n, hit);
    if (err != 0 || *hit == nullptr) return err;
    out.name = e->gr_name;
    for (char** m = e->gr_mem; m != nullptr && *m != nullptr; ++m) out.memberNames.emplace_back(*m);
    return 0;
  });
  const auto listed = listedGroups().find(gid);
  if (listed != listedGroups().end()) {
    if (!found) out.name = listed->second.names.front();
    for (const std::string& name : listed->second.names)
      if (name != out.name) addOnce(out.alsoNamed, name);
    // A member list is a few names, a big one some thousands: kept in
    // order, its repeats dropped by a set.
    std::unordered_set<std::string> seen(out.memberNames.begin(), out.memberNames.end());
    for (const std::string& m : listed->second.members)
      if (seen.insert(m).second) out.memberNames.push_back(m);
  }
  if (auto primary = listedAccounts().byPrimaryGroup.find(gid); primary != listedAccounts().byPrimaryGroup.end())
    out.primaryOf = primary->second;
  // The user's own entry names their primary group whether or not the
  // database lists them.
  auto primaryOfOwn = [&](std::optional<uid_t> uid, std::optional<gid_t> primary) {
    if (!uid || primary != gid) return;
    if (std::none_of(out.primaryOf.begin(), out.primaryOf.end(), [&](const auto& a) { return a.first == *uid; })) {
      out.primaryOf.emplace_back(*uid, std::string());
      out.unlistedPrimaryOf.push_back(*uid);
    }
  };
  primaryOfOwn(users.self, users.selfGroup);
  primaryOfOwn(users.homeOwner, users.homeOwnerGroup);
  if (!found && listed == listedGroups().end()) {
    if (out.primaryOf.empty()) return std::nullopt;
    out.name = std::to_string(gid);
  }
  return out;
}

// The accounts besides the user and root a group lets in, as a refusal
// names them: the first few, and how many more.
class Others {
 public:
  static constexpr size_t kNamed = 4;
  void Add(const std::string& name) {
    if (seen_.insert(name).second) names_.push_back(name);
  }
  // Whether the names so far settle what a refusal says of them.
  bool Enough() const { return names_.size() > kNamed; }
  bool empty() const { return names_.empty(); }
  std::string Shown() const {
    std::string shown;
    for (size_t i = 0; i < names_.size() && i < kNamed; ++i) shown += (i ? ", " : "") + names_[i];
    if (names_.size() > kNamed) shown += fmt::format(" and {} more", names_.size() - kNamed);
    return shown;
  }

 private:
  std::vector<std::string> names_;
  std::unordered_set<std::string> seen_;
};

// Who other than the user and root can write through the group `gid`, as
// a refusal names it ("group staff (also bob)"); nothing when it is the
// user's private group. A member is looked up by name only while the
// refusal still needs to know who it is: once it names others enough, the
// rest are counted by name, so a group of thousands of members costs a
// few lookups, not one for each.
std::optional<std::string> sharedGroup(gid_t gid, const Accounts& users) {
  const std::optional<Group> group = groupOf(gid, users);
  if (!group) return fmt::format("group {}, which the account database does not know", gid);
  if (group->memberNames.empty() && group->primaryOf.empty())
    return fmt::format("group {}, which no account belongs to", group->name);
  std::vector<std::string> own = {accountName(users.self), accountName(0)};
  if (users.homeOwner) own.push_back(accountName(*users.homeOwner));
  Others others;
  for (const auto& [uid, name] : group->primaryOf)
    if (!users.IsUserOrRoot(uid)) others.Add(name.empty() ? accountName(uid) : name);
  const Listed& listed = listedAccounts();
  for (const std::string& name : group->memberNames) {
    if (std::find(own.begin(), own.end(), name) != own.end()) continue;
    std::optional<uid_t> uid;
    if (auto hit = listed.byName.find(name); hit != listed.byName.end()) uid = hit->second;
    else if (!others.Enough()) uid = accountNamed(name);
    if (!uid || !users.IsUserOrRoot(*uid)) others.Add(name);
  }
  // A directory that lists no account (SSSD's default) may give the group
  // to any number of others as theirs: it is the user's private group only
  // as one made for the account, named or numbered as it is.
  for (uid_t uid : group->unlistedPrimaryOf)
    if (others.empty() && group->name != accountName(uid) && gid != uid)
      return fmt::format("group {}, which is not your private group: the account database does not list who else "
                         "has it as theirs",
                         group->name);
  if (others.empty()) return std::nullopt;
  std::string about;
  if (!group->alsoNamed.empty()) {
    std::string names;
    for (const std::string& n : group->alsoNamed) names += (names.empty() ? "" : ", ") + n;
    about = fmt::format("gid {}, also named {}; ", gid, names);
  }
  return fmt::format("group {} ({}also {})", group->name, about, others.Shown());
}

// The name a command line takes for an account or a group: its own, or
// its number where the database knows none.
std::string userWord(uid_t uid) {
  std::optional<AccountEntry> entry = accountEntry(uid);
  return entry ? entry->name : std::to_string(uid);
}

std::string groupWord(gid_t gid) {
  struct group gr {};
  std::string name;
  lookUp(&gr, [&](group* e, char* b, size_t n, group** found) {
    const int err = ::getgrgid_r(gid, e, b, n, found);
    if (err == 0 && *found != nullptr) name = e->gr_name;
    return err;
  });
  return name.empty() ? std::to_string(gid) : name;
}

// ---- access control lists

// One entry of a POSIX access ACL as the kernel stores it in the
// system.posix_acl_access attribute (little-endian, after a 4-byte
// version 2 header).
struct AclEntry {
  uint16_t tag = 0;
  uint16_t perm = 0;
  uint32_t id = 0;
};
constexpr uint16_t kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10;
constexpr uint16_t kAclWrite = 0x02;

uint32_t littleEndian(const unsigned char* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// The entries of the access ACL of `entry` (or of the open `fd`); none
// where it has no entries beyond the mode's (a file system without ACLs,
// or one that holds only the owner, group and others).
Result<std::vector<AclEntry>> extendedAcl(const std::string& entry, int fd) {
  std::array<unsigned char, 4 + 8 * 1024> buf{};
  constexpr char kName[] = "system.posix_acl_access";
  const ssize_t n = fd >= 0 ? ::fgetxattr(fd, kName, buf.data(), buf.size())
                            : ::lgetxattr(entry.c_str(), kName, buf.data(), buf.size());
  if (n < 0 && (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)) return std::vector<AclEntry>{};
  if (n < 0) return SystemError(fmt::format("reading the ACL of {}: {}", entry, std::strerror(errno)), errno);
  const size_t size = static_cast<size_t>(n);
  if (size < 4 || (size - 4) % 8 != 0 || littleEndian(buf.data(), 4) != 2)
    return SystemError(fmt::format("reading the ACL of {}: it is in no form this program reads", entry), EPERM);
  std::vector<AclEntry> out;
  bool extended = false;
  for (size_t at = 4; at < size; at += 8) {
    AclEntry e;
    e.tag = static_cast<uint16_t>(littleEndian(buf.data() + at, 2));
    e.perm = static_cast<uint16_t>(littleEndian(buf.data() + at + 2, 2));
    e.id = littleEndian(buf.data() + at + 4, 4);
    extended = extended || e.tag == kAclUser || e.tag == kAclGroup || e.tag == kAclMask;
    out.push_back(e);
  }
  if (!extended) out.clear();
  return out;
}

// ---- one entry

// Why an entry is not the user's, and what would make it theirs.
struct Refusal {
  std::string why;  // "is writable by every user"
  std::string fix;  // "chmod o-w P", or empty
  // It keeps the user out (root owns it), rather than letting others in.
  bool keepsOut = false;
};

// `command` with `path` as its last word, for the user to paste: none when
// the path holds what the printing path cleans away (a control character,
// an escape), since the line shown would name another path.
std::string pasted(std::string_view command, const std::string& path) {
  if (style::Sanitize(path) != path) return "";
  return fmt::format("{} {}", command, shellword::QuoteWhereNeeded(path));
}

// What root left in a folder of the user's own: `entry`, owned by root
// where the folder holding it (seen as `holder`) is the user's, is what a
// run as root given the user's HOME made, and the user takes it back with
// chown. None for anything else, root's own folders (/, /home) included.
std::optional<Refusal> rootsLeftover(const std::string& entry, const struct stat& st, const struct stat& holder,
                                     const Accounts& users) {
  if (users.self == 0 || st.st_uid != 0 || holder.st_uid == 0 || !users.IsUser(holder.st_uid)) return std::nullopt;
  const std::string owner = shellword::QuoteWhereNeeded(userWord(users.self) + ":" + groupWord(holder.st_gid));
  return Refusal{"is owned by root, not by you",
                 pasted(fmt::format("sudo chown {}{}", S_ISDIR(st.st_mode) ? "-R " : "", owner), entry), true};
}

// The accounts as root acting for the HOME's owner sees them: the owner
// is the one a folder of root's keeps out, and the one the way on names.
Accounts actedFor(const Accounts& users) {
  if (users.self != 0 || !users.homeOwner) return users;
  Accounts as = users;
  as.self = *users.homeOwner;
  as.selfGroup = users.homeOwnerGroup;
  as.homeOwner.reset();
  as.homeOwnerGroup.reset();
  return as;
}

// Who but the user and root can write `entry` (seen as `st`, open as
// `fd`, else -1): no one, or the refusal that names them. Under an
// extended ACL the group bits are its mask, and the entries below it say
// who holds write; `chmod g-w` takes it from all of them.
Result<std::optional<Refusal>> otherWriters(const std::string& entry, const struct stat& st, int fd,
                                            const Accounts& users) {
  if ((st.st_mode & S_IWOTH) != 0) return Refusal{"is writable by every user", pasted("chmod o-w", entry)};
  if ((st.st_mode & S_IWGRP) == 0) return std::optional<Refusal>();
  const std::string fix = pasted("chmod g-w", entry);
  ZOLVA_ASSIGN_OR_RETURN(std::vector<AclEntry> acl, extendedAcl(entry, fd));
  if (acl.empty()) {
    if (std::optional<std::string> shared = sharedGroup(st.st_gid, users))
      return Refusal{"is writable by " + *shared, fix};
    return std::optional<Refusal>();
  }
  for (const AclEntry& e : acl) {
    if ((e.perm & kAclWrite) == 0) continue;
    if (e.tag == kAclUser && !users.IsUserOrRoot(e.id))
      return Refusal{fmt::format("is writable by user {} through an ACL entry", accountName(e.id)), fix};
    if (e.tag == kAclGroupObj || e.tag == kAclGroup) {
      const gid_t gid = e.tag == kAclGroupObj ? st.st_gid : static_cast<gid_t>(e.id);
      if (std::optional<std::string> shared = sharedGroup(gid, users))
        return Refusal{"is writable by " + *shared + (e.tag == kAclGroup ? " through an ACL entry" : ""), fix};
    }
  }
  return std::optional<Refusal>();
}

std::optional<Refusal> otherOwner(const struct stat& st, bool trustRoot, const Accounts& users) {
  if (trustRoot ? users.IsUserOrRoot(st.st_uid) : users.IsUser(st.st_uid)) return std::nullopt;
  return Refusal{fmt::format("is owned by another user ({})", accountName(st.st_uid)), ""};
}

// ---- a folder and those above it

enum class Above {
  kStickyShared,  // a sticky folder above may be writable by others
  kNoneShared,    // no folder above is: a package manager searches them
};

// What the user does in the folder asked about: read what it holds, or
// make and replace entries in it too.
enum class Need { kRead = R_OK | X_OK, kWrite = W_OK | X_OK };

// One check, as its refusals word it.
struct Asked {
  std::string lead;      // "refusing token cache folder P"
  std::string checking;  // "checking token cache folder P"
  std::string after;     // after the reason a folder above is refused for
  std::string_view elsewhere;
  Above above = Above::kStickyShared;
  Need need = Need::kRead;
};

Asked askedOf(const Purpose& purpose, const std::string& shown, Above above, Need need) {
  Asked a;
  a.lead = fmt::format("refusing {} {}", purpose.what, shown);
  a.checking = fmt::format("checking {} {}", purpose.what, shown);
  a.elsewhere = purpose.elsewhere;
  a.above = above;
  a.need = need;
  if (above == Above::kNoneShared)
    a.after = ", and the package managers run there read what they find in every folder above";
  return a;
}

// `asked.after` says why a folder above counts, where others can write it.
Error refuse(const Asked& asked, const std::string& shown, const std::string& entry, const Refusal& r) {
  const bool above = entry != shown;
  std::string text = fmt::format("{}: {} {}{}", asked.lead, above ? entry : std::string("it"), r.why,
                                 above && !r.keepsOut ? asked.after : std::string());
  std::string wayOn = r.fix;
  if (!asked.elsewhere.empty()) wayOn += (wayOn.empty() ? "" : ", or ") + std::string(asked.elsewhere);
  if (!wayOn.empty()) text += "; " + wayOn;
  return SystemError(std::move(text), EPERM);
}

// One entry of a chain, as lstat sees it. `leaf` is the folder asked
// about; above it a sticky folder (/tmp) may be writable by others where
// `asked` allows it, as no one but the owner of an entry (checked one
// step down) can rename or replace it there. A link's own mode means
// nothing; its owner does.
Status checkEntry(const Asked& asked, const std::string& shown, const std::string& entry, bool leaf,
                  const Accounts& users, struct stat& st) {
  if (::lstat(entry.c_str(), &st) != 0)
    return SystemError(fmt::format("{}: lstat {}: {}", asked.checking, entry, std::strerror(errno)), errno);
  if (std::optional<Refusal> owner = otherOwner(st, true, users)) return refuse(asked, shown, entry, *owner);
  if (S_ISLNK(st.st_mode)) return OkStatus();
  if (!S_ISDIR(st.st_mode)) return refuse(asked, shown, entry, {"is not a folder", ""});
  const bool sticky = (st.st_mode & S_ISVTX) != 0;
  if (sticky && !leaf && asked.above == Above::kStickyShared) return OkStatus();
  // A shared folder is meant to be one: the way on is a folder elsewhere.
  if (sticky && (st.st_mode & S_IWOTH) != 0)
    return refuse(asked, shown, entry, {"is a shared folder, writable by every user", ""});
  Result<std::optional<Refusal>> writers = otherWriters(entry, st, -1, users);
  if (!writers.ok()) return SystemError(asked.checking + ": " + writers.error().Message(), ErrnoOf(writers.error()));
  if (*writers) return refuse(asked, shown, entry, **writers);
  return OkStatus();
}

// The folders from `path` up to "/", `path` first.
std::vector<std::string> chainOf(const std::string& path) {
  std::vector<std::string> out;
  for (std::string p = path;; p = gopath::Dir(p)) {
    out.push_back(p);
    if (p == "/") break;
  }
  return out;
}

// `seen`: the first entry, `path` itself, as the check saw it.
Status checkChain(const Asked& asked, const std::string& shown, const std::string& path, bool leaf,
                  const Accounts& users, struct stat& seen) {
  struct stat above {};
  for (const std::string& entry : chainOf(path)) {
    ZOLVA_RETURN_IF_ERROR(checkEntry(asked, shown, entry, leaf, users, entry == path ? seen : above));
    leaf = false;
  }
  return OkStatus();
}

// The system keeps the user from `folder` (`denied` says so in its
// words): a folder root owns is in the way. One root made in a folder of
// the user's is named with the way to take it back; `folder` itself being
// root's (HOME=/ for an account a container does not know, a system
// folder) with the way to a folder of the user's own. Anything else keeps
// the system's words, and the way on.
Error keptOut(const Asked& asked, const std::string& shown, const std::string& folder, const Accounts& users,
              const Error& denied) {
  std::vector<std::string> chain = chainOf(folder);
  struct stat holder {}, st {};
  bool reached = false;
  for (auto entry = chain.rbegin(); entry != chain.rend(); ++entry) {
    if (::lstat(entry->c_str(), &st) != 0) {
      reached = false;
      break;
    }
    if (S_ISDIR(st.st_mode) && entry != chain.rbegin())
      if (std::optional<Refusal> left = rootsLeftover(*entry, st, holder, users))
        return refuse(asked, shown, *entry, *left);
    holder = st;
    reached = true;
  }
  if (reached && st.st_uid == 0) return refuse(asked, shown, folder, {"is owned by root, not by you", "", true});
  std::string text = denied.Message();
  if (!asked.elsewhere.empty()) text += "; " + std::string(asked.elsewhere);
  return SystemError(std::move(text), ErrnoOf(denied));
}

// `folder` (absolute, clean) as given, where a link must be the user's or
// root's, then the folders it leads to; refusals name `shown`. `leaf`:
// `folder` is the one asked about, not one that will hold it. The user
// must be able to do there what `asked` needs. `seen`, when asked for,
// gets the folder the check ended on (where the links lead), as it saw it.
Status checkFolder(const Asked& asked, const std::string& shown, const std::string& folder, bool leaf,
                   struct stat* seen = nullptr) {
  const Accounts users = TheUser();
  struct stat leafSeen {};
  place::LookWithRootsRights(true);
  Status checked = checkChain(asked, shown, folder, leaf, users, leafSeen);
  char resolved[PATH_MAX];
  if (checked.ok() && ::realpath(folder.c_str(), resolved) == nullptr)
    checked = SystemError(fmt::format("{}: {}", asked.checking, std::strerror(errno)), errno);
  if (checked.ok() && folder != resolved) checked = checkChain(asked, shown, resolved, leaf, users, leafSeen);
  place::LookWithRootsRights(false);
  if (seen) *seen = leafSeen;
  // The one who takes the steps there must be able to: the user, or root
  // acting for the HOME's owner, as the kernel judges them.
  bool acting = false;
  if (checked.ok()) {
    ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::For(folder, Step::kInside));
    acting = !Identity::OfThread().IsProcess();
    // Where the thread hands over what it makes, the way is checked as the
    // step is taken (place::HandOverStep).
    if ((users.self != 0 || acting) && !place::CanHandOver() &&
        ::faccessat(AT_FDCWD, folder.c_str(), static_cast<int>(asked.need), AT_EACCESS) != 0 && errno == EACCES)
      checked = SystemError(fmt::format("{}: {}{}", asked.checking, std::strerror(EACCES),
                                        ThreadLimited() ? ": " + LimitedWhy() : std::string()),
                            EACCES);
  }
  if (!checked.ok() && ErrnoOf(checked.error()) == EACCES)
    return keptOut(asked, shown, folder, acting ? actedFor(users) : users, checked.error());
  return checked;
}

Result<std::string> absoluteClean(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string abs, AbsolutePath(path));
  return gopath::Clean(abs);
}

// The folders from `given` (absolute, clean) up that are missing, `given`
// first. One there that the user cannot reach is no missing one.
std::vector<std::string> missingFolders(const std::string& given) {
  std::vector<std::string> missing;
  struct stat st {};
  for (std::string p = given; p != "/" && ::stat(p.c_str(), &st) != 0 && errno == ENOENT; p = gopath::Dir(p))
    missing.push_back(p);
  return missing;
}

// The folder `given` (absolute, clean), made when missing: nothing is made
// inside a folder that is not the user's, so the nearest folder already
// there is checked first, the whole chain once made. A folder there that
// the user cannot reach is checked as it stands: the check names what
// keeps them out.
Status ensureFolder(const std::string& given, mode_t mode, const Purpose& purpose, Above above,
                    struct stat* seen = nullptr) {
  const Asked asked = askedOf(purpose, given, above, Need::kWrite);
  const std::vector<std::string> missing = missingFolders(given);
  if (missing.empty()) return checkFolder(asked, given, given, true, seen);
  ZOLVA_RETURN_IF_ERROR(checkFolder(asked, given, gopath::Dir(missing.back()), false));
  Status made = MkdirAllConfined(given, mode, Confinement::UserOwn());
  if (!made.ok())
    return SystemError(fmt::format("making {} {}: {}", purpose.what, given, made.error().Message()),
                       ErrnoOf(made.error()));
  return checkFolder(asked, given, given, true, seen);
}

}  // namespace

Status CheckUserFolder(const std::string& path, const Purpose& purpose) {
  ZOLVA_ASSIGN_OR_RETURN(std::string given, absoluteClean(path));
  return checkFolder(askedOf(purpose, given, Above::kStickyShared, Need::kRead), given, given, true);
}

Status EnsureUserFolder(const std::string& path, mode_t mode, const Purpose& purpose) {
  ZOLVA_ASSIGN_OR_RETURN(std::string given, absoluteClean(path));
  return ensureFolder(given, mode, purpose, Above::kStickyShared);
}

Result<UniqueFd> EnsureFolderForManagers(const std::string& path, mode_t mode, const Purpose& purpose) {
  ZOLVA_ASSIGN_OR_RETURN(std::string given, absoluteClean(path));
  struct stat seen {}, st {};
  ZOLVA_RETURN_IF_ERROR(ensureFolder(given, mode, purpose, Above::kNoneShared, &seen));
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd folder, OpenDirectory(given, Confinement::UserOwn()));
  // Another folder put in its place since the check is not the one checked.
  if (::fstat(folder.get(), &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
    return SystemError(fmt::format("refusing {} {}: it was replaced while it was checked", purpose.what, given),
                       EPERM);
  return folder;
}

Status CheckManagerFolder(const std::string& dir, std::string_view tool) {
  ZOLVA_ASSIGN_OR_RETURN(std::string given, absoluteClean(dir));
  Asked asked;
  asked.lead = fmt::format("refusing to run {} in {}", tool, given);
  asked.checking = fmt::format("checking the folder {} runs in, {}", tool, given);
  asked.after = fmt::format(", and {} reads what it finds in every folder above its own", tool);
  asked.elsewhere = kCacheElsewhere;
  asked.above = Above::kNoneShared;
  asked.need = Need::kWrite;
  return checkFolder(asked, given, given, true);
}

namespace {

// A file of root's in a folder of the user's, as a refusal names it.
std::optional<Refusal> rootsLeftoverFile(const std::string& path, const struct stat& st, const Accounts& users) {
  struct stat holder {};
  if (::stat(gopath::Dir(path).c_str(), &holder) != 0) return std::nullopt;
  return rootsLeftover(path, st, holder, users);
}

}  // namespace

Status CheckUserFile(int fd, const std::string& path, const Purpose& purpose) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return SystemError(fmt::format("checking {} {}: {}", purpose.what, path, std::strerror(errno)), errno);
  const Asked asked = askedOf(purpose, path, Above::kStickyShared, Need::kRead);
  const Accounts users = TheUser();
  if (std::optional<Refusal> left = rootsLeftoverFile(path, st, users)) return refuse(asked, path, path, *left);
  if (std::optional<Refusal> owner = otherOwner(st, false, users)) return refuse(asked, path, path, *owner);
  Result<std::optional<Refusal>> writers = otherWriters(path, st, fd, users);
  if (!writers.ok()) return SystemError(asked.checking + ": " + writers.error().Message(), ErrnoOf(writers.error()));
  if (*writers) return refuse(asked, path, path, **writers);
  return OkStatus();
}

Result<std::string> ReadUserFile(const std::string& path, size_t cap, std::string_view fileWhat,
                                 const Purpose& folder) {
  ZOLVA_ASSIGN_OR_RETURN(std::string given, absoluteClean(path));
  const std::string dir = gopath::Dir(given);
  // A folder that is missing holds no file, and is not opened into: one
  // made since in a folder others can write is not yet checked.
  Status trusted = checkFolder(askedOf(folder, dir, Above::kStickyShared, Need::kRead), dir, dir, true);
  if (!trusted.ok() && IsNotExist(trusted.error()))
    return SystemError(fmt::format("open {}: {}", path, std::strerror(ENOENT)), ENOENT);
  if (!trusted.ok()) return trusted.error();
  const Purpose file = {fileWhat, folder.elsewhere};
  Result<UniqueFd> fd = OpenRegular(path, Confinement::UserOwn());
  // Root's owner-only file, which the user cannot open, is named as one
  // they can read would be, where the user's links lead too, and so is a
  // folder of root's on the way (~/.config/zolva left 0755, its file 0600).
  struct stat st {};
  char real[PATH_MAX];
  if (!fd.ok() && ErrnoOf(fd.error()) == EACCES && ::realpath(given.c_str(), real) != nullptr &&
      ::stat(real, &st) == 0) {
    const Accounts users = actedFor(TheUser());
    const Asked asked = askedOf(file, path, Above::kStickyShared, Need::kRead);
    if (std::optional<Refusal> left = rootsLeftoverFile(real, st, users)) return refuse(asked, path, path, *left);
    return keptOut(asked, path, real, users, fd.error());
  }
  if (!fd.ok()) return fd.error();
  ZOLVA_RETURN_IF_ERROR(CheckUserFile(fd->get(), path, file));
  return ReadBoundedFrom(fd->get(), path, cap);
}

namespace {

// The HOME a run as root was given, as the steps under it are told: the
// path as given and where it resolves, and the account acted for there
// with the groups a login of it holds (getgrouplist, which walks the group
// database: once for each HOME and owner).
struct ActedHome {
  std::string given, real;
  ActedAccount account;
};

std::vector<gid_t> groupsOf(const std::string& name, gid_t primary) {
  std::vector<gid_t> groups(32);
  for (;;) {
    int n = static_cast<int>(groups.size());
    if (::getgrouplist(name.c_str(), primary, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      return groups;
    }
    if (n <= static_cast<int>(groups.size()) || n > (1 << 16)) return {primary};
    groups.resize(static_cast<size_t>(n));
  }
}

ActedHome actedHome(const std::string& home, const Accounts& users) {
  static std::mutex mu;
  static std::unordered_map<std::string, ActedHome> seen;
  std::lock_guard<std::mutex> lock(mu);
  auto it = seen.find(home);
  if (it != seen.end() && it->second.account.uid == *users.homeOwner) return it->second;
  ActedHome h;
  h.given = gopath::Clean(home);
  if (char* real = ::realpath(home.c_str(), nullptr)) {
    h.real = real;
    std::free(real);
  }
  struct stat st {};
  const gid_t homeGroup = ::stat(home.c_str(), &st) == 0 ? st.st_gid : *users.homeOwner;
  // An owner no account entry names (a container job's runner) has the
  // HOME's group, and no other.
  h.account.uid = *users.homeOwner;
  h.account.gid = users.homeOwnerGroup.value_or(homeGroup);
  std::optional<AccountEntry> entry = accountEntry(*users.homeOwner);
  h.account.groups = entry ? groupsOf(entry->name, h.account.gid) : std::vector<gid_t>{h.account.gid};
  return seen.insert_or_assign(home, h).first->second;
}

// Whether an entry on the way to `abs`, as lstat sees each (the links
// before it followed), belongs to `uid`: its folder or its link, which it
// can change at will.
bool meetsEntryOf(uid_t uid, const std::string& abs) {
  struct stat st {};
  for (size_t at = 1; at <= abs.size(); ++at) {
    if (at != abs.size() && abs[at] != '/') continue;
    if (::lstat(abs.substr(0, at).c_str(), &st) != 0) return false;
    if (st.st_uid == uid) return true;
  }
  return false;
}

// An entry no one but root could have made, changed or put there: root's,
// writable by no one else, and for a file its only name (a second name an
// account made could stand for another file of root's).
bool rootsAlone(const struct stat& st) {
  if (st.st_uid != 0 || (st.st_mode & 022) != 0) return false;
  return !S_ISREG(st.st_mode) || st.st_nlink <= 1;
}

// The entry a step on a path acts on, reached one component at a time
// beneath descriptors held open, each opened without following a link:
// `holder` is the folder the step is taken in (the entry itself for a
// folder read or changed inside), `rest` the path below it, `entry` what
// decides, and `crossed` whether the way to it passed a folder others may
// change. Root's links are followed; none else is.
struct Reached {
  UniqueFd holder;
  std::string rest;
  struct stat entry {};
  bool crossed = false;
  // Whether the way passed a folder neither root's alone nor the account's
  // alone, and whether it passed a folder or link of the account's
  // (reached for one, handOver).
  bool strangers = false;
  bool viaAccount = false;
};

// A folder only `account` (and root) can change: theirs, writable by no
// one else but their own group.
bool accountsAlone(const struct stat& st, const ActedAccount& account) {
  return st.st_uid == account.uid && (st.st_mode & 002) == 0 && ((st.st_mode & 020) == 0 || st.st_gid == account.gid);
}

std::string joined(std::string first, const std::deque<std::string>& more) {
  for (const std::string& part : more) first += "/" + part;
  return first;
}

std::optional<Reached> reach(std::string_view path, Step step, const ActedAccount* handOver = nullptr) {
  constexpr int kMaxLinks = 40;
  const std::string clean = gopath::Clean(path.empty() ? std::string(".") : std::string(path));
  const std::vector<std::string> parts = place::PathParts(clean);
  std::deque<std::string> pending(parts.begin(), parts.end());
  auto opened = [](int at, const char* name, struct stat* st) {
    UniqueFd fd(::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid() && ::fstat(fd.get(), st) != 0) return UniqueFd();
    return fd;
  };
  Reached r;
  r.holder = opened(AT_FDCWD, clean.front() == '/' ? "/" : ".", &r.entry);
  if (!r.holder.valid()) return std::nullopt;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") return std::nullopt;
    struct stat st {};
    UniqueFd next = opened(r.holder.get(), part.c_str(), &st);
    if (!next.valid()) {
      if (errno != ENOENT) return std::nullopt;
      // What is missing is made, or looked for, in the folder held.
      r.rest = joined(std::move(part), pending);
      return r;
    }
    if (S_ISLNK(st.st_mode)) {
      const bool theirs = handOver != nullptr && st.st_uid == handOver->uid;
      if ((st.st_uid != 0 && !theirs) || ++links > kMaxLinks) return std::nullopt;
      r.viaAccount = r.viaAccount || theirs;
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target);
      if (n <= 0) return std::nullopt;
      const std::vector<std::string> spliced = place::PathParts(std::string_view(target, static_cast<size_t>(n)));
      pending.insert(pending.begin(), spliced.begin(), spliced.end());
      if (target[0] == '/') {
        r.holder = opened(AT_FDCWD, "/", &r.entry);
        r.crossed = false;
        if (!r.holder.valid()) return std::nullopt;
      }
      continue;
    }
    const bool last = pending.empty();
    if (last && (step == Step::kEntry || (step == Step::kInside && !S_ISDIR(st.st_mode)))) {
      r.rest = std::move(part);
      return r;
    }
    // Only its owner may rename an entry in a sticky folder (/tmp): root's
    // there stays root's.
    const bool stickyKept = (r.entry.st_mode & S_ISVTX) != 0 && r.entry.st_uid == 0 && st.st_uid == 0;
    if (!rootsAlone(r.entry) && !stickyKept) r.crossed = true;
    if (r.crossed && !(handOver && accountsAlone(r.entry, *handOver)) && !rootsAlone(r.entry) && !stickyKept)
      r.strangers = true;
    if (handOver && r.entry.st_uid == handOver->uid) r.viaAccount = true;
    if (last && !S_ISDIR(st.st_mode)) {
      r.rest = std::move(part);
      r.entry = st;
      return r;
    }
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    r.holder = std::move(next);
    r.entry = st;
  }
  return r;
}

bool procFdsOpen() {
  static const bool open = ::access("/proc/self/fd", X_OK) == 0;
  return open;
}

}  // namespace

StepDecision AccountActedFor(std::string_view path, Step step, bool held) {
  StepDecision decision;
  static const bool root = ::geteuid() == 0;
  if (!root) return decision;
  const Accounts users = TheUser();
  if (users.self != 0 || !users.homeOwner) return decision;
  const char* given = std::getenv("HOME");
  if (given == nullptr) return decision;
  const ActedHome home = actedHome(given, users);
  // Root's own entry keeps root's rights, reached through what it holds.
  if (std::optional<Reached> r = reach(path, step); r && rootsAlone(r->entry)) {
    if (!r->crossed) return decision;
    if (held && procFdsOpen()) {
      decision.held = r->holder.release();
      decision.rest = std::move(r->rest);
      if (step == Step::kRead && !S_ISDIR(r->entry.st_mode)) {
        decision.dev = r->entry.st_dev;
        decision.ino = r->entry.st_ino;
      }
      return decision;
    }
  }
  // A path that cannot be made absolute is taken as the account's.
  Result<std::string> abs = absoluteClean(std::string(path));
  if (!abs.ok() || WithinDirectory(*abs, home.given) || (!home.real.empty() && WithinDirectory(*abs, home.real)) ||
      meetsEntryOf(home.account.uid, *abs))
    decision.account = home.account;
  return decision;
}

namespace place {

StepDecision HandOverStep(std::string_view path, Step step, const ActedAccount& account) {
  StepDecision decision;
  LookWithRootsRights(true);
  std::optional<Reached> r = reach(path, step, &account);
  LookWithRootsRights(false);
  if (!r || r->strangers || !procFdsOpen()) return decision;
  const struct stat& e = r->entry;
  // Their own entry alone: a file of theirs by its one name, a folder of
  // theirs no one else may change.
  const bool theirs = S_ISDIR(e.st_mode) ? accountsAlone(e, account) : e.st_uid == account.uid && e.st_nlink <= 1;
  if (!theirs) return decision;
  decision.held = r->holder.release();
  decision.rest = std::move(r->rest);
  if (step == Step::kRead && !S_ISDIR(e.st_mode)) {
    decision.dev = e.st_dev;
    decision.ino = e.st_ino;
  }
  return decision;
}

bool LimitedReachesRoots(std::string_view path, Step step, const ActedAccount& account) {
  LookWithRootsRights(true);
  std::optional<Reached> r = reach(path, step, &account);
  LookWithRootsRights(false);
  return r && r->viaAccount && r->entry.st_uid == 0;
}

}  // namespace place

std::optional<ActedAccount> ChildAccount(const std::string& program, const std::string& dir) {
  StepDecision in = AccountActedFor(dir.empty() ? "." : dir, Step::kInside, false);
  return in.account ? std::move(in.account) : AccountActedFor(program, Step::kRead, false).account;
}

}  // namespace zolva::files
