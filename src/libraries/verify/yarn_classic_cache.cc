// A Yarn Classic cache counts package by package from the metadata Yarn
// wrote beside each unpacked package: its recorded integrity must contain
// the registry's attested subject. The unpacked files are not hashed, which
// the log and the summary say.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "base/user_folder.h"
#include "libraries/lockfile/helpers.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/child_tool.h"
#include "libraries/verify/lenient_json.h"
#include "libraries/verify/probe.h"
#include "libraries/verify/settings.h"
#include "libraries/verify/yarn_classic_cache.h"

namespace zolva::analyzer {

namespace {

namespace fs = std::filesystem;

// The package part is loose: it takes scopes and versions with dashes, and only the last 40
// lowercase hex digits, with or without "-integrity" after them, fix where it ends.
// "npm-left-pad-1.3.0-" plus 40 hex digits matches; with 39 digits, or with uppercase ones, it
// does not. The groups are not read: name and version come from the metadata.
const RE2& packageDirPattern() {
  static const RE2 re(R"(^npm-(.+)-([0-9a-f]{40})(?:-integrity)?$)");
  return re;
}

constexpr files::Purpose kFoundCache = {"Yarn cache folder", "name a cache folder of your own (yarn:PATH)"};

// An unset HOME and an empty one look the same to callers, which test for an empty string.
std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

}  // namespace

const Error& ErrInvalidYarnMetadata() {
  static const Error e = NewError("invalid .yarn-metadata.json");
  return e;
}

bool isYarnClassicPackageDirName(std::string_view name) { return RE2::FullMatch(name, packageDirPattern()); }

// One matching folder is enough. A folder that is missing or can't be read sets ec and gives
// false, while an entry whose type can't be told sets only its own type_ec, so the scan goes on
// past it.
bool isYarnClassicCache(const std::string& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && isYarnClassicPackageDirName(it->path().filename().string())) return true;
  }
  return false;
}

std::string defaultYarnClassicCachePath() {
  const std::string home = homeDir();
  // The home check comes first, so without HOME the result is empty even when XDG_CACHE_HOME is
  // set. An XDG_CACHE_HOME that is set but empty counts as unset.
  if (home.empty()) return "";
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) return (fs::path(cache) / "yarn" / "v6").string();
  return (fs::path(home) / ".cache" / "yarn" / "v6").string();
}

// Judges only the shape of the document. Whether the fields hold anything is left to
// entryFromMetadata, which rejects empty ones.
zolva::Result<yarnMetadataJSON> parseYarnMetadataText(std::string_view data) {
  nlohmann::json doc = boundedjson::ParseOrDiscarded(data);
  if (doc.is_discarded() || !doc.is_object()) {
    return WrapText(ErrInvalidYarnMetadata(), ErrInvalidYarnMetadata().Message() + ": not a JSON object");
  }
  const nlohmann::json* manifest = lenientMember(doc, "manifest");
  const nlohmann::json* remote = lenientMember(doc, "remote");
  // The initialisers go by position and are all strings, so they must keep the order in which the
  // struct declares its fields; a swap would still compile.
  return yarnMetadataJSON{lenientString(manifest, "name"), lenientString(manifest, "version"),
                          lenientString(remote, "integrity"), lenientString(remote, "packageName")};
}

zolva::Result<yarnMetadataJSON> parseYarnMetadata(const std::string& path) {
  auto data = readFileLimited(path, kYarnMetadataLimit,
                              Errorf("metadata exceeds maximum size of {} bytes", kYarnMetadataLimit));
  if (!data.ok()) {
    // Tells the size error from other read failures by the opening words of the text passed to
    // readFileLimited above. The two must change together, or the size error would gain the "read
    // metadata" prefix.
    if (gotext::HasPrefix(data.error().Message(), "metadata exceeds")) return data.error();
    return Wrap(data.error(), "read metadata");
  }
  return parseYarnMetadataText(*data);
}

// The checks run in order and the first empty field decides the message. dir is only recorded in
// the entry; nothing is read from it here.
zolva::Result<YarnClassicEntry> entryFromMetadata(const yarnMetadataJSON& m, const std::string& dir) {
  // The name under "remote" wins, and the manifest's is used only when that one is empty.
  const std::string name = m.PackageName.empty() ? m.Name : m.PackageName;
  const std::string& bad = ErrInvalidYarnMetadata().Message();
  if (name.empty()) return WrapText(ErrInvalidYarnMetadata(), bad + ": missing package name");
  if (m.Version.empty()) return WrapText(ErrInvalidYarnMetadata(), bad + ": missing version");
  if (m.Integrity.empty()) return WrapText(ErrInvalidYarnMetadata(), bad + ": missing integrity");
  auto info = parseNpmPackageName(name, m.Version);
  if (!info.ok()) return Wrap(info.error(), "parse package name");
  return YarnClassicEntry{*info, m.Integrity, dir};
}

// Searches depth first in the order sortedEntries gives and stops at the first metadata file. The
// test of found at the top of the loop also ends the loops of the outer folders once an inner walk
// has found one.
zolva::Result<YarnClassicEntry> parseYarnClassicDirectory(const std::string& dir) {
  std::string found;
  std::function<void(const fs::path&)> walk = [&](const fs::path& d) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries = sortedEntries(d.string(), ec);
    for (const fs::directory_entry& e : entries) {
      if (!found.empty()) return;
      std::error_code type_ec;
      // Links are passed over before the type is asked, because is_directory follows them: a link
      // to a parent folder would make the walk recurse without end, and another could lead it out
      // of the package folder.
      if (e.is_symlink(type_ec)) continue;
      if (e.is_directory(type_ec)) {
        walk(e.path());
      } else if (e.path().filename() == ".yarn-metadata.json") {
        found = e.path().string();
      }
    }
  };
  walk(dir);
  // VerifyYarnClassicCache compares this exact text to tell a folder without metadata from one
  // whose metadata is bad.
  if (found.empty()) return NewError(".yarn-metadata.json not found");
  ZOLVA_ASSIGN_OR_RETURN(yarnMetadataJSON m, parseYarnMetadata(found));
  return entryFromMetadata(m, dir);
}

// The folder comes from the caller, else from Yarn's own answer, else from the default place when
// running Yarn fails. Whatever its source, it then goes through the same tilde expansion and the
// same stat.
zolva::Result<std::string> Analyzer::findYarnClassicCacheDir(const Context& ctx, const std::string& given) {
  std::string dir = given;
  // Why Yarn gave no answer, when it failed or was not run: the user is
  // told before the default location stands in, and again if nothing is
  // there.
  std::string failure;
  if (dir.empty()) {
    auto out = RunChildTool(ctx, "yarn", {"cache", "dir"});
    if (out.ok()) {
      // The tool's output ends in a newline, which would otherwise become part of the path and
      // make the stat below fail.
      dir = gotext::TrimSpace(*out);
    } else {
      dir = defaultYarnClassicCachePath();
      failure = ToolFailure(out.error(), "yarn cache dir");
      if (!failure.empty())
        warn(fmt::format("Warning: {}; looking for the Yarn cache in the default location{}\n", failure,
                         dir.empty() ? std::string() : " " + dir));
      else if (verbose_)
        printf("yarn not found; using default location\n");
    }
  }
  // Holds dir by reference, so the message names the path as it stands when called, after any
  // tilde expansion.
  auto notFound = [&] {
    if (failure.empty()) return NewError("yarn classic cache not found");
    return Errorf("yarn classic cache not found: {}, and the default location {}", failure,
                  dir.empty() ? std::string("is unknown ($HOME is not set)") : dir + " holds none");
  };
  if (dir.empty()) return notFound();
  if (gotext::HasPrefix(dir, "~")) {
    const std::string home = homeDir();
    if (home.empty()) return Wrap(NewError("$HOME is not defined"), "expand home dir");
    // Drops the slash after the tilde along with it: joining an absolute path would replace the
    // home folder instead of extending it. "~/c" is cut to "c" and gives HOME/c; a bare "~" is cut
    // to nothing and gives HOME itself.
    dir = (fs::path(home) / dir.substr(1 + (dir.size() > 1 && dir[1] == '/'))).string();
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    // These two mean that nothing is there. Other failures, such as a refused permission, are
    // reported as themselves, so they don't read as a missing cache.
    if (errno == ENOENT || errno == ENOTDIR) return notFound();
    return Wrap(NewError(std::strerror(errno)), "stat cache dir");
  }
  if (!S_ISDIR(st.st_mode)) return notFound();
  // A cache the program found itself (Yarn's answer, the default place)
  // is read only when it is the user's own; one the user named is theirs.
  if (given.empty()) ZOLVA_RETURN_IF_ERROR(files::CheckUserFolder(dir, kFoundCache));
  return dir;
}

// Collects the folder names first, then parses each into an entry, and hands the entries to
// checkPackages, which gets verifyYarnClassicEntry as the check for one package.
Analysis Analyzer::VerifyYarnClassicCache(const Context& ctx, const std::string& given) {
  auto dir = findYarnClassicCacheDir(ctx, given);
  if (!dir.ok()) return {std::nullopt, dir.error()};
  printf("Note: Yarn Classic verification trusts cached metadata (.yarn-metadata.json).\n");
  printf("For full cryptographic verification, consider using Yarn's offline mirror feature.\n");
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) names.push_back(it->path().filename().string());
  }
  // An error while stepping through the folder also ends the loop above. Checking it here keeps a
  // listing cut short from passing for the whole cache.
  if (ec) return {std::nullopt, Wrap(NewError(ec.message()), "discover packages: read cache dir")};
  // The file system gives names in no set order; sorting makes the entries and the log lines come
  // out alike from run to run.
  std::sort(names.begin(), names.end());
  std::vector<YarnClassicEntry> entries;
  for (const std::string& name : names) {
    if (ctx.Done()) return {std::nullopt, Wrap(ctx.Err(), "discover packages")};
    if (name == ".tmp") continue;
    if (!isYarnClassicPackageDirName(name)) {
      if (verbose_) printf("Skipping non-package directory: {}\n", name);
      continue;
    }
    auto entry = parseYarnClassicDirectory((fs::path(*dir) / name).string());
    if (!entry.ok()) {
      if (verbose_ && entry.error().Message() != ".yarn-metadata.json not found") {
        printf("Skipping {}: {}\n", name, entry.error().Message());
      }
      continue;
    }
    entries.push_back(std::move(*entry));
  }
  return {checkPackages<YarnClassicEntry>(
              ctx, entries, "No packages found in Yarn Classic cache",
              "Verified {} packages in Yarn Classic cache ({:.1f}% coverage). Note: Verification trusts cached metadata.",
              [&](const Context& c, const YarnClassicEntry& e) { return verifyYarnClassicEntry(c, e.Package, e.Integrity); }),
          {}};
}

// Each early return leaves its reason in Details. Only the missing client is marked Indeterminate
// here, since nothing has then been compared.
Result Analyzer::verifyYarnClassicEntry(const Context& ctx, const NpmPackageInfo& info, const std::string& integrity) {
  Result r;
  r.Coordinates = info.Coordinates();
  if (!ecosystemsClient_) {
    r.Details = "authentication required for remote attestation verification";
    r.Indeterminate = true;
    return r;
  }
  ProvenanceBundle bundle(*this, ctx, info, r);
  if (!bundle) return r;
  auto attested = extractAttestationSubjectIntegrity(bundle.path());
  if (!attested.ok()) {
    r.Details = "extract attestation subject: " + attested.error().Message();
    return r;
  }
  // The recorded integrity may list several hashes separated by spaces, so the attested one has to
  // be among them rather than equal the whole string. A mismatch ends here; a match goes on to
  // verifyAttestedSubject with the same bundle and hash.
  if (!jslockfile::ContainsSRIHash(integrity, *attested)) {
    r.Details = fmt::format("integrity mismatch: cache={} attestation={}", integrity, *attested);
    return r;
  }
  verifyAttestedSubject(ctx, info, bundle.path(), *attested, "SLSA Attestation (metadata-trust)", "Verified via SLSA attestation", r);
  return r;
}

}  // namespace zolva::analyzer
