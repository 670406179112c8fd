/*
 * Locates NuGet's config files and works out whether a restore would use the one source named
 * kSourceKey. ConfigChain orders the files so that later ones override earlier ones: machine-wide,
 * user, then the folders from the root down. ChainDefeats reads them in that order through
 * ReadConfig, has scanForDefeats reduce each to a FileScan and folds those into findings, while
 * EffectOf judges a single document already in memory. Both scans follow the XML tokens with
 * ElementPath and FirstSection, whose calls must keep the order Push, Enter, Leave, Pop.
 */
#include "libraries/nuget/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/dir_read.h"
#include "base/files.h"
#include "base/gotext.h"
#include "base/header_key.h"
#include "libraries/nuget/xml_reader.h"

namespace zolva::nuget {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Gives the bare name for "" and ".", and adds no second slash behind a root: "/" and "x" make
// "/x".
std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

std::vector<std::string> DefaultMachineWideConfigs() {
  std::string base = env("NUGET_COMMON_APPLICATION_DATA");
  if (base.empty()) base = env("ProgramFiles(x86)");
  if (base.empty()) return {};
  std::string dir = join(join(base, "NuGet"), "Config");
  std::vector<std::string> found;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // ".config" is 7 characters long, so a file with nothing before the suffix is left out, while
    // "a.config" with its 8 is taken.
    if (name.size() > 7 && (gotext::HasSuffix(name, ".config") || gotext::HasSuffix(name, ".Config")))
      found.push_back(join(dir, name));
  }
  ::closedir(d);
  // readdir promises no order, and the position in the chain decides which file wins, so sorting
  // keeps the result the same from run to run.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Where NuGet keeps the user's own file: under the roaming profile on
// Windows, under the home folder everywhere else (where `dotnet nuget`
// writes it).
std::string DefaultUserConfig() {
#ifdef _WIN32
  std::string base = env("APPDATA");
  if (base.empty()) return "";
  return join(join(base, "NuGet"), "NuGet.Config");
#else
  std::string home = env("HOME");
  if (home.empty()) return "";
  return join(join(join(home, ".nuget"), "NuGet"), "NuGet.Config");
#endif
}

namespace {

// stat follows links, unlike the lstat in ConfigPath, so a user config that is a link to a regular
// file still joins the chain.
bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The element path of a reader: local names from the root.
class ElementPath {
 public:
  // Only a view is kept, so the text behind `local` must stay alive until the matching Pop.
  void Push(std::string_view local) { names_.push_back(local); }
  void Pop() {
    if (!names_.empty()) names_.pop_back();
  }
  size_t Depth() const { return names_.size(); }
  // Whether the path is configuration/<section> (with `section` the last).
  bool UnderRoot(std::string_view section) const {
    return names_.size() == 2 && names_[0] == "configuration" && names_[1] == section;
  }
  bool At(size_t depth, std::string_view name) const { return names_.size() > depth && names_[depth] == name; }

 private:
  std::vector<std::string_view> names_;
};

std::string keyOf(const XmlToken& t) {
  const std::string* k = t.Attr("key");
  return k ? *k : std::string();
}

// The first section of each name directly under the root: whether we are
// inside it, and whether it has been seen.
struct FirstSection {
  std::string_view name;
  bool seen = false, inside = false;
  // Call after Push, when the section itself is the second of two names. `seen` is never reset, so
  // a later section of the same name is not entered.
  void Enter(const ElementPath& path) {
    if (path.UnderRoot(name) && !seen) {
      seen = true;
      inside = true;
    }
  }
  // Call on an End token before Pop: depth 2 then means the section's own end tag, while a child's
  // end tag still counts 3.
  void Leave(const ElementPath& path) {
    if (inside && path.Depth() == 2) inside = false;
  }
};

// What one file of the chain says about our source.
struct FileScan {
  // Both can be true: a <clear/> followed by an <add> of our key sets the two, while the reverse
  // order leaves only `cleared`.
  bool cleared = false, disabled = false;
  bool mappingCleared = false;
  // Counts the packageSource elements of any source since the last <clear/>; above zero, this file
  // turns mapping on.
  int entries = 0;
  bool oursHasPattern = false;
};

Result<FileScan> scanForDefeats(std::string_view doc) {
  FileScan s;
  XmlReader reader(doc);
  XmlToken t;
  ElementPath path;
  FirstSection disabled{"disabledPackageSources"}, mapping{"packageSourceMapping"};
  std::string current;
  for (;;) {
    ZOLVA_ASSIGN_OR_RETURN(bool more, reader.Next(t));
    if (!more) break;
    if (t.kind == XmlToken::Start) {
      path.Push(t.local);
      disabled.Enter(path);
      mapping.Enter(path);
      if (disabled.inside && path.Depth() == 3) {
        if (gotext::EqualFold(t.local, "clear")) {
          s.cleared = true;
          s.disabled = false;
        } else if (gotext::EqualFold(t.local, "add") && keyOf(t) == kSourceKey) {
          s.disabled = true;
        }
      } else if (mapping.inside && path.Depth() == 3) {
        if (gotext::EqualFold(t.local, "clear")) {
          s.mappingCleared = true;
          s.entries = 0;
          s.oursHasPattern = false;
        } else if (gotext::EqualFold(t.local, "packageSource")) {
          ++s.entries;
          current = keyOf(t);
        }
      } else if (mapping.inside && path.Depth() == 4 && gotext::EqualFold(t.local, "package") &&
                 current == kSourceKey) {
        s.oursHasPattern = true;
      }
    } else if (t.kind == XmlToken::End) {
      // Forgets the source when its element ends; otherwise a <package> below some other element
      // of the section would be credited to it.
      if (mapping.inside && path.Depth() == 3) current.clear();
      disabled.Leave(path);
      mapping.Leave(path);
      path.Pop();
    }
  }
  return s;
}

}  // namespace

// ConfigChain calls these through the variables, so a replacement takes effect on the next call.
// ChainDefeats calls userConfig once more and compares paths, so both calls must return the same
// string for the user's file to be read with UserOwn confinement.
std::function<std::vector<std::string>()> machineWideConfigs = DefaultMachineWideConfigs;
std::function<std::string()> userConfig = DefaultUserConfig;

// One shared error value, so that readFailure can tell this case from other read errors with Is.
const Error& ErrTooLarge() {
  static const Error err = NewError("larger than the read limit");
  return err;
}

// The first spelling that exists decides. lstat does not follow links, so a linked config is an
// error here even when its target is a regular file. With none present, the result is the path
// under kConfigName with `found` false.
Result<ConfigFile> ConfigPath(const std::string& dir) {
  for (const char* name : {"nuget.config", "NuGet.config", "NuGet.Config"}) {
    std::string path = join(dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) return Errorf("refusing to use {}: not a regular file", path);
    return ConfigFile{path, true};
  }
  return ConfigFile{join(dir, kConfigName), false};
}

Result<std::string> ReadConfig(const std::string& path) { return ReadConfig(path, files::Confinement::OfNamed(path)); }

Result<std::string> ReadConfig(const std::string& path, const files::Confinement& confinement) {
  Result<files::UniqueFd> fd = files::OpenRegular(path, confinement);
  if (!fd.ok()) return Wrapf(fd.error(), "reading {}", path);
  // Asking for one byte above the limit tells a file of exactly kReadLimit bytes, which is
  // accepted, from a larger one, without reading the rest.
  Result<std::string> read = files::ReadUpTo(fd->get(), kReadLimit + 1);
  if (!read.ok()) return Wrapf(read.error(), "reading {}", path);
  std::string bytes = std::move(*read);
  if (bytes.size() > kReadLimit)
    return WrapText(ErrTooLarge(), fmt::format("refusing to use {}: {} ({} bytes)", path, ErrTooLarge().Message(), kReadLimit));
  return bytes;
}

Result<std::vector<std::string>> ConfigChain(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return Wrapf(NewError(ec.message()), "resolving {}", path);
  // Go's filepath.Dir: the path without its last element, cleaned.
  fs::path dir = abs.lexically_normal();
  if (dir.has_filename()) dir = dir.parent_path();
  else dir = dir.parent_path().parent_path();
  std::vector<fs::path> dirs;
  // Collects the folders nearest first, root included: "/a/b", "/a", "/". The second test ends the
  // walk where a path is its own parent.
  for (fs::path d = dir;; d = d.parent_path()) {
    dirs.push_back(d);
    if (d == d.root_path() || d.parent_path() == d) break;
  }
  std::vector<std::string> chain = machineWideConfigs();
  std::string user = userConfig();
  if (!user.empty() && isRegularFile(user)) chain.push_back(user);
  // Walking backwards puts the nearest folder last in the chain, where its settings override those
  // of the folders above it.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    Result<ConfigFile> found = ConfigPath(it->string());
    if (found.ok()) {
      if (found->found) chain.push_back(found->path);
    } else {
      // A linked config still takes part: NuGet reads through the link.
      for (const char* name : {"nuget.config", "NuGet.config", "NuGet.Config"}) {
        // Tries the spellings in ConfigPath's order, so the path added is the one ConfigPath
        // refused.
        std::string p = join(it->string(), name);
        struct stat st;
        if (::lstat(p.c_str(), &st) == 0) {
          chain.push_back(p);
          break;
        }
      }
    }
  }
  return chain;
}

namespace {

constexpr char kUnreported[] = "so a directive in it that would stop a restore reaching the feed cannot be reported here";

// Why a file of the chain could not be read: the system's reason alone,
// the path being printed before it.
std::string readFailure(const Error& err) {
  if (Is(err, ErrTooLarge())) return fmt::format("is too large to read, {}", kUnreported);
  const int code = files::ErrnoOf(err);
  // Lower case because the reason lands inside a sentence: "Permission denied" becomes "cannot be
  // read (permission denied), so a directive ...". With no errno behind the error, its own message
  // is used.
  const std::string why = code != 0 ? gotext::ToLower(std::strerror(code)) : err.Message();
  return fmt::format("cannot be read ({}), {}", why, kUnreported);
}

}  // namespace

// Folds the chain into what a restore would end up with. Only a failure to build the chain is
// returned as an error; a file that cannot be read or parsed becomes a finding and leaves the
// state gathered so far as it was.
Result<std::vector<ChainFinding>> ChainDefeats(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> chain, ConfigChain(path));
  // The user's own file is read through the user's links from any folder.
  const std::string user = userConfig();
  std::string disablingFile, mappingFile;
  bool mappingInForce = false, oursHasPattern = false;
  // A file NuGet reads and this scan cannot is named, never passed over.
  std::vector<ChainFinding> unread;
  for (const std::string& file : chain) {
    Result<std::string> bytes =
        file == user ? ReadConfig(file, files::Confinement::UserOwn()) : ReadConfig(file);
    if (!bytes.ok()) {
      unread.push_back({file, readFailure(bytes.error())});
      continue;
    }
    Result<FileScan> scanned = scanForDefeats(*bytes);
    if (!scanned.ok()) {
      unread.push_back({file, fmt::format("cannot be read ({}), {}", scanned.error().Message(), kUnreported)});
      continue;
    }
    const FileScan& s = *scanned;
    // `disabled` is tested first because a file that clears and then adds our key sets both flags,
    // and there the later <add> wins.
    if (s.disabled) disablingFile = file;
    else if (s.cleared) disablingFile.clear();
    // Mapping from earlier files holds until a file clears it, and mappingFile keeps naming the
    // file that turned it on. If file A has 2 entries and file B has 1 without a <clear/>,
    // `carried` is true at B and A stays named. If B has a <clear/> and no entries, mapping is off
    // and the name is dropped.
    bool carried = mappingInForce && !s.mappingCleared;
    if (!carried) {
      if (s.entries > 0) mappingFile = file;
      else if (s.mappingCleared) mappingFile.clear();
    }
    mappingInForce = carried || s.entries > 0;
    // Entries of several files add up, so a pattern for our source in an earlier file still counts
    // unless this file clears the mapping.
    oursHasPattern = s.oursHasPattern || (oursHasPattern && !s.mappingCleared);
  }
  std::vector<ChainFinding> findings;
  std::string key = gotext::Quote(kSourceKey);
  if (!disablingFile.empty())
    findings.push_back({disablingFile, fmt::format("disables the {} source, so a restore skips it however this "
                                                   "directory's config declares it. Fix that file; this command "
                                                   "does not change it",
                                                   key)});
  if (mappingInForce && !oursHasPattern)
    findings.push_back({mappingFile, fmt::format("enables packageSourceMapping and no pattern names {}, so a restore "
                                                 "does not consider the feed at all. Fix that file; this command "
                                                 "does not change it",
                                                 key)});
  // Unread files come after the definite findings. An empty result therefore means that every file
  // of the chain was scanned and none defeats the source.
  findings.insert(findings.end(), unread.begin(), unread.end());
  return findings;
}

Result<Effect> EffectOf(std::string_view doc) {
  XmlReader reader(doc);
  XmlToken t;
  ElementPath path;
  FirstSection sources{"packageSources"}, credentials{"packageSourceCredentials"}, mapping{"packageSourceMapping"};
  std::vector<std::string> sourceKeys, disabledKeys, patterned;
  bool credentialsPresent = false, mappingOn = false, inDisabled = false;
  std::string current;
  for (;;) {
    Result<bool> more = reader.Next(t);
    if (!more.ok()) return Wrapf(more.error(), "re-reading {}", kConfigName);
    if (!*more) break;
    if (t.kind == XmlToken::Start) {
      path.Push(t.local);
      sources.Enter(path);
      credentials.Enter(path);
      mapping.Enter(path);
      if (path.UnderRoot("disabledPackageSources")) inDisabled = true;
      if (path.Depth() == 3) {
        if (sources.inside) {
          // A <clear/> drops only the sources above it: add "a", clear, add "b" leaves just "b".
          if (gotext::EqualFold(t.local, "clear")) sourceKeys.clear();
          else if (gotext::EqualFold(t.local, "add") && !keyOf(t).empty()) sourceKeys.push_back(keyOf(t));
        } else if (inDisabled) {
          if (t.local == "add" && !keyOf(t).empty()) disabledKeys.push_back(keyOf(t));
        } else if (credentials.inside) {
          // Credentials are keyed by element name, not by a key attribute. Only the element's
          // presence is noted; what it holds is not looked at.
          if (t.local == kSourceKey) credentialsPresent = true;
        } else if (mapping.inside) {
          if (gotext::EqualFold(t.local, "clear")) {
            mappingOn = false;
            patterned.clear();
          } else if (gotext::EqualFold(t.local, "packageSource")) {
            // Any packageSource element turns mapping on, even one without patterns; a source
            // enters `patterned` only once a <package> child is seen.
            mappingOn = true;
            current = keyOf(t);
          }
        }
      } else if (path.Depth() == 4 && mapping.inside && gotext::EqualFold(t.local, "package") && !current.empty() &&
                 std::find(patterned.begin(), patterned.end(), current) == patterned.end()) {
        patterned.push_back(current);
      }
    } else if (t.kind == XmlToken::End) {
      if (path.Depth() == 3 && mapping.inside) current.clear();
      if (path.Depth() == 2) inDisabled = false;
      sources.Leave(path);
      credentials.Leave(path);
      mapping.Leave(path);
      path.Pop();
    }
  }
  auto has = [](const std::vector<std::string>& v, const std::string& k) {
    return std::find(v.begin(), v.end(), k) != v.end();
  };
  Effect e;
  std::string key = kSourceKey, quoted = gotext::Quote(kSourceKey);
  // Reports the first obstacle alone, so Problems holds at most one entry. The order matters:
  // being disabled, unmapped or without credentials means something only for a source that is
  // declared at all, so a document without our source yields just the first message.
  if (!has(sourceKeys, key))
    e.Problems.push_back(fmt::format("no {} source survives in the first <packageSources> section", quoted));
  else if (has(disabledKeys, key))
    e.Problems.push_back(fmt::format("disabledPackageSources disables {}, so restores skip it; run `dotnet nuget "
                                     "enable source {}`",
                                     quoted, key));
  else if (mappingOn && !has(patterned, key))
    e.Problems.push_back(fmt::format("packageSourceMapping is enabled and no pattern names {}, so NuGet will not "
                                     "consider the feed; add a <packageSource key={}> pattern",
                                     quoted, quoted));
  else if (!credentialsPresent)
    e.Problems.push_back(fmt::format("no credentials for {} in the first <packageSourceCredentials> section, so a "
                                     "restore would authenticate anonymously",
                                     quoted));
  e.Effective = e.Problems.empty();
  // Lists the remaining sources a restore could still use beside ours, in document order and
  // without the disabled ones.
  for (const std::string& k : sourceKeys)
    if (k != key && !has(disabledKeys, k)) e.OtherSources.push_back(k);
  return e;
}

}  // namespace zolva::nuget
