/*
 * Loads an image configuration together with its chain of includes, and checks and logs the
 * result. Load recurses through loadChain: each file is parsed, the configuration it includes is
 * loaded in full, and MergeInto then fills the gaps of the including file. Validate is a separate
 * step that Load does not run, and it also completes the configuration, so it needs a mutable one.
 * Across merging, the including file's single values win, while lists are joined with the included
 * entries first.
 */
#include "images/build/configuration.h"

#include <stdlib.h>

#include <climits>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/files.h"
#include "base/gotext.h"
#include "frame/logger.h"
#include "images/build/paths.h"
#include "images/build/vcs.h"

namespace zolva::build {

namespace {

// Compiled on first use and deliberately kept for the life of the process, so the reference stays
// valid even while other statics are destroyed.
const RE2& namePattern() {
  static const RE2* re = new RE2(std::string(kNamePattern));
  return *re;
}

// A services map that is present but empty counts as set. MergeInto uses this to decide whether
// the entrypoint is inherited, and checkBaseImageOnly to refuse one beside a base image.
bool entrypointSet(const ImageEntrypoint& e) {
  return !e.Type.empty() || !e.Command.empty() || !e.ShellFragment.empty() || e.Services.has_value();
}

// As with the entrypoint, a user or group list that is present but empty counts as set.
bool accountsSet(const ImageAccounts& a) { return !a.RunAs.empty() || a.Users.has_value() || a.Groups.has_value(); }

// Puts the included entries before the target's own: included "a" and own "b" give "a", "b".
// Duplicates are kept. The join is built in a separate vector, and `included` is left untouched.
template <class T>
void prepend(const std::vector<T>& included, std::vector<T>* target) {
  std::vector<T> joined = included;
  joined.insert(joined.end(), target->begin(), target->end());
  *target = std::move(joined);
}

// Keeps absent and empty apart: an absent included list changes nothing, while a present but empty
// one makes an absent target present and empty.
template <class T>
void prepend(const std::optional<std::vector<T>>& included, std::optional<std::vector<T>>* target) {
  if (!included) return;
  if (!*target) target->emplace();
  prepend(*included, &**target);
}

void mergeMap(const std::map<std::string, std::string>& included, std::map<std::string, std::string>* target) {
  for (const auto& [k, v] : included) target->emplace(k, v);  // the target's own value stays
}

// Removes every trailing slash, so "a/b//" becomes "a/b" and spellings that differ only there end
// up equal.
void trimRepos(std::vector<std::string>* repos) {
  for (std::string& r : *repos)
    while (!r.empty() && r.back() == '/') r.pop_back();
}

// Called on the merged configuration, so a base image or a forbidden field counts even when it
// came from an include.
Status checkBaseImageOnly(const ImageConfiguration& c) {
  if (!c.Contents.BaseImage) return OkStatus();
  if (entrypointSet(c.Entrypoint) || !c.Cmd.empty() || !c.StopSignal.empty() || !c.WorkDir.empty() ||
      accountsSet(c.Accounts) || !c.Environment.empty() || !c.Paths.empty() || !c.Annotations.empty())
    return NewError("when using base image, the only supported image specification are: contents, archs and includes");
  return OkStatus();
}

// The file's identity for the cycle test: its real path when it has one.
std::string identity(const std::string& path) {
  char buf[PATH_MAX];
  // Resolves symbolic links and ".." parts, so two spellings of one file compare equal and a cycle
  // through a link is still found.
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  return path;
}

// Loads one file and, through recursion, all it includes. `chain` holds the identities of the
// files being loaded, outermost first. It serves both the cycle test and the depth limit, and must
// be extended before the recursive call.
Status loadChain(const Context& ctx, ImageConfiguration* config, const std::string& path,
                 const std::vector<std::string>& includePaths, const Hasher& hasher,
                 std::vector<std::string>* chain) {
  ZOLVA_ASSIGN_OR_RETURN(std::string resolved, ResolvePath(path, includePaths));
  std::string self = identity(resolved);
  for (const std::string& seen : *chain) {
    if (seen != self) continue;
    // The repeated file is added to a copy for the message, so the loop is visible from end to
    // end, as in "/x/a -> /x/b -> /x/a".
    std::vector<std::string> names = *chain;
    names.push_back(self);
    return Errorf("include cycle: {}", gotext::Join(names, " -> "));
  }
  // Before the push, the size is the number of files above this one: 0 for the first. A file with
  // exactly kMaxIncludeDepth files above it still loads; the next level fails.
  if (static_cast<int>(chain->size()) > kMaxIncludeDepth)
    return Errorf("includes nested deeper than {} files", kMaxIncludeDepth);
  chain->push_back(self);

  ZOLVA_ASSIGN_OR_RETURN(std::string data, files::ReadBounded(resolved, files::kMaxDocumentFileBytes, files::Confinement::OfNamed(resolved)));
  // The hasher is optional. It receives the raw text before parsing, so comments and spacing count
  // too, and an including file is passed before the file it includes.
  if (hasher) hasher(data);
  auto parsed = ParseImageConfiguration(data, true);
  if (!parsed.ok()) return Wrap(parsed.error(), "failed to parse image configuration");
  *config = std::move(*parsed);

  if (!config->Include.empty()) {
    logging::InfoContextf(ctx, "including {} for configuration", config->Include);
    ImageConfiguration included;
    // The included configuration comes back with its own include already merged. When A includes B
    // and B includes C, C is merged into B first and B into A afterwards, so the file nearest to A
    // wins.
    Status st = loadChain(ctx, &included, config->Include, includePaths, hasher, chain);
    if (!st.ok()) return Wrap(st.error(), "failed to read include file");
    MergeInto(included, config);
  }
  // Undone only on success. The error returns leave their entry behind, which does no harm because
  // Load then drops the whole chain.
  chain->pop_back();

  trimRepos(&config->Contents.BuildRepositories);
  trimRepos(&config->Contents.RuntimeOnlyRepositories);
  trimRepos(&config->Contents.Repositories);
  return checkBaseImageOnly(*config);
}

std::string optionalNumber(const std::optional<uint32_t>& n) { return n ? std::to_string(*n) : "<nil>"; }

}  // namespace

bool MatchesNamePattern(std::string_view name) { return RE2::FullMatch(name, namePattern()); }

// Starts with an empty chain for each call. On failure `config` may already hold the outer file's
// content without its includes, so it should not be used then.
Status Load(const Context& ctx, ImageConfiguration* config, const std::string& path,
            const std::vector<std::string>& includePaths, const Hasher& hasher) {
  std::vector<std::string> chain;
  return loadChain(ctx, config, path, includePaths, hasher, &chain);
}

// Every list is joined, included entries first. The base image is taken as a whole and only when
// the target has none; its parts are not mixed.
void MergeInto(const ImageContents& included, ImageContents* target) {
  prepend(included.Keyring, &target->Keyring);
  prepend(included.RuntimeKeyring, &target->RuntimeKeyring);
  prepend(included.BuildRepositories, &target->BuildRepositories);
  prepend(included.RuntimeOnlyRepositories, &target->RuntimeOnlyRepositories);
  prepend(included.Repositories, &target->Repositories);
  prepend(included.Packages, &target->Packages);
  if (!target->BaseImage) target->BaseImage = included.BaseImage;
}

// Users and groups of both files are joined, without a search for the same name on both sides,
// while `RunAs` is inherited only when the target leaves it empty.
void MergeInto(const ImageAccounts& included, ImageAccounts* target) {
  if (target->RunAs.empty()) target->RunAs = included.RunAs;
  prepend(included.Users, &target->Users);
  prepend(included.Groups, &target->Groups);
}

// For plain text fields, empty means not set, so an including file cannot clear an inherited value
// by writing an empty one.
void MergeInto(const ImageConfiguration& included, ImageConfiguration* target) {
  // The entrypoint is inherited whole or not at all: a file that sets only a command does not
  // receive the included services.
  if (!entrypointSet(target->Entrypoint)) target->Entrypoint = included.Entrypoint;
  if (target->Cmd.empty()) target->Cmd = included.Cmd;
  if (target->StopSignal.empty()) target->StopSignal = included.StopSignal;
  if (target->WorkDir.empty()) target->WorkDir = included.WorkDir;
  if (!target->Layering) target->Layering = included.Layering;
  if (target->Format.empty()) target->Format = included.Format;
  if (!target->Certificates) target->Certificates = included.Certificates;
  // Unlike packages or paths, the architectures are not joined: a non-empty list replaces the
  // included one.
  if (target->Archs.empty()) target->Archs = included.Archs;
  // Maps are joined key by key. With A=1 included and A=2, B=3 in the target, the result is A=2,
  // B=3.
  mergeMap(included.Environment, &target->Environment);
  mergeMap(included.Annotations, &target->Annotations);
  prepend(included.Paths, &target->Paths);
  prepend(included.Volumes, &target->Volumes);
  MergeInto(included.Accounts, &target->Accounts);
  MergeInto(included.Contents, &target->Contents);
}

// The doubled braces print one literal brace, giving text such as "{app 1000 <nil> /bin/sh
// /home/app}" for a user without a group ID.
std::string FormatUser(const User& u) {
  return fmt::format("{{{} {} {} {} {}}}", u.UserName, u.UID, optionalNumber(u.GID), u.Shell, u.HomeDir);
}

std::string FormatGroup(const Group& g) {
  return fmt::format("{{{} {} {}}}", g.GroupName, g.GID, gotext::FormatList(g.Members));
}

// The home directory is filled in only after both checks pass, since the path is built from the
// user name: "app" gets "/home/app". With `fillHome` false the user is only checked and stays
// unchanged.
Status ValidateUser(User* user, bool fillHome) {
  if (user->UserName.empty()) return Errorf("configured user {} has no configured user name", FormatUser(*user));
  if (user->UID == 0) return Errorf("configured user {} has UID 0 (to run as root, use `run-as: 0`)", FormatUser(*user));
  if (fillHome && user->HomeDir.empty()) user->HomeDir = "/home/" + user->UserName;
  return OkStatus();
}

Status ValidateGroup(const Group& group) {
  if (group.GroupName.empty()) return Errorf("configured group {} has no configured group name", FormatGroup(group));
  return OkStatus();
}

// Replaces any command the configuration had and adds the package that the new command comes from,
// without looking for an existing entry.
void ValidateServiceBundle(ImageConfiguration* config) {
  config->Entrypoint.Command = "/bin/s6-svscan /sv";
  config->Contents.Packages.push_back("s6");
}

// Stops at the first problem, so changes made before it, such as filled home directories, remain
// in `config` after an error.
Status Validate(ImageConfiguration* config) {
  if (config->Entrypoint.Type == "service-bundle") ValidateServiceBundle(config);
  if (config->Accounts.Users)
    for (User& u : *config->Accounts.Users) ZOLVA_RETURN_IF_ERROR(ValidateUser(&u, true));
  if (config->Accounts.Groups)
    for (const Group& g : *config->Accounts.Groups) ZOLVA_RETURN_IF_ERROR(ValidateGroup(g));
  // An empty format is left as it is here; ResolvedLayerFormat supplies the default where it is
  // needed.
  if (!config->Format.empty() && !ValidLayerFormat(config->Format))
    return Errorf("invalid layer format {} (must be {} or {})", gotext::Quote(config->Format), gotext::Quote("tar"),
                  gotext::Quote("erofs"));
  if (config->Certificates) {
    for (const AdditionalCertificateEntry& e : config->Certificates->Additional) {
      if (e.Name.empty()) return NewError("configured additional certificate has no name");
      if (!MatchesNamePattern(e.Name))
        return Errorf("configured additional certificate {} has an invalid name, it must match {}",
                      gotext::Quote(e.Name), kNamePattern);
    }
  }
  // Remembers the accepted names for the duplicate test, which compares them exactly, including
  // case.
  std::vector<std::string> seen;
  for (const RuntimeKeyringEntry& e : config->Contents.RuntimeKeyring) {
    if (e.Name.empty()) return NewError("configured runtime_keyring entry has no name");
    if (e.Content.empty()) return Errorf("runtime_keyring entry {} has no content", gotext::Quote(e.Name));
    if (!MatchesNamePattern(e.Name))
      return Errorf("runtime_keyring entry {} has an invalid name, it must match {}", gotext::Quote(e.Name),
                    kNamePattern);
    if (std::find(seen.begin(), seen.end(), e.Name) != seen.end())
      return Errorf("runtime_keyring entry {} is a duplicate", gotext::Quote(e.Name));
    seen.push_back(e.Name);
  }
  return OkStatus();
}

std::string ResolvedLayerFormat(std::string_view format) { return format.empty() ? "tar" : std::string(format); }

// Resolving first makes the empty format valid, as it stands for "tar". The comparison is
// case-sensitive, so "TAR" is refused.
bool ValidLayerFormat(std::string_view format) {
  std::string resolved = ResolvedLayerFormat(format);
  return resolved == "tar" || resolved == "erofs";
}

void Summarize(const Context& ctx, const ImageConfiguration& c) {
  auto info = [&](std::string line) { logging::InfoContext(ctx, line); };
  info("image configuration:");
  info("  contents:");
  info("    build repositories: " + gotext::FormatList(c.Contents.BuildRepositories));
  info("    runtime repositories: " + gotext::FormatList(c.Contents.RuntimeOnlyRepositories));
  info("    repositories: " + gotext::FormatList(c.Contents.Repositories));
  info("    keyring:      " + gotext::FormatList(c.Contents.Keyring));
  info("    packages:     " + gotext::FormatList(c.Contents.Packages));
  // Here absent and empty mean the same, since an empty map has nothing to print. This differs
  // from entrypointSet, where presence alone counts.
  const auto services = c.Entrypoint.Services.value_or(std::map<std::string, std::string>{});
  if (!c.Entrypoint.Type.empty() || !c.Entrypoint.Command.empty() || !services.empty()) {
    std::vector<std::string> pairs;
    for (const auto& [k, v] : services) pairs.push_back(k + ":" + v);
    info("  entrypoint:");
    info("    type:    " + c.Entrypoint.Type);
    info("    command:     " + c.Entrypoint.Command);
    info("    service: map" + gotext::FormatList(pairs));
    info("    shell fragment: " + c.Entrypoint.ShellFragment);
  }
  if (!c.Cmd.empty()) info("  cmd: " + c.Cmd);
  if (!c.StopSignal.empty()) info("  stop signal: " + c.StopSignal);
  const auto users = c.Accounts.Users.value_or(std::vector<User>{});
  const auto groups = c.Accounts.Groups.value_or(std::vector<Group>{});
  if (!c.Accounts.RunAs.empty() || !users.empty() || !groups.empty()) {
    info("  accounts:");
    info("    runas:  " + c.Accounts.RunAs);
    info("    users:");
    for (const User& u : users) info(fmt::format("      - uid={}({}) gid={}", u.UID, u.UserName, u.GID.value_or(0)));
    info("    groups:");
    for (const Group& g : groups)
      info(fmt::format("      - gid={}({}) members={}", g.GID, g.GroupName, gotext::FormatList(g.Members)));
  }
  if (!c.Annotations.empty()) {
    info("    annotations:");
    for (const auto& [k, v] : c.Annotations) info(fmt::format("      {}: {}", k, v));
  }
}

// Best effort: a failed probe is only logged at debug level, and neither it nor an empty result
// touches an existing `VCSUrl`. A URL that is found replaces the previous value.
void ProbeVCSUrl(const Context& ctx, ImageConfiguration* config, const std::string& path) {
  auto url = ProbeDirFromPath(path);
  if (!url.ok()) {
    logging::DebugContextf(ctx, "failed to probe VCS URL: {}", url.error().Message());
    return;
  }
  if (url->empty()) return;
  config->VCSUrl = *url;
  logging::DebugContextf(ctx, "detected {} as VCS URL", *url);
}

}  // namespace zolva::build
