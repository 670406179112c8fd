// The program's own version: build metadata, release versions, the latest
// published release and the update notice.
#pragma once

#include <chrono>

#include <iosfwd>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"

namespace zolva::version {

struct Info {
  std::string GitVersion, GitCommit, GitTreeState, BuildDate, GoVersion, Compiler, Platform;
};

// Filled once on first use.
const Info& GetInfo();

// What the build recorded of its source tree: the revision, "true" or
// "false" for uncommitted changes, the commit time (2006-01-02T15:04:05);
// each empty when not recorded.
struct Recorded {
  std::string revision, modified, time;
};
// `set` (the values given to the build) with each "unknown" commit, tree
// state and build date taken from `vcs` where it has them.
Info WithRecorded(Info set, const Recorded& vcs);
// The seven members in their order ("gitVersion" … "platform").
nlohmann::ordered_json InfoJSON(const Info& info);
// InfoJSON as `version -o json` prints it: indented by two blanks.
std::string InfoJSONText(const Info& info);
// The aligned "Label:  value" lines, each ending in "\n".
std::string InfoLines(const Info& info);

struct Version {
  long long Major = 0, Minor = 0, Patch = 0;
  bool IsProd = false;
  std::string raw;

  std::string String() const;
};

// Never fails: text that is not a release gives IsProd false.
Version Parse(std::string_view text);
Version Current();
// Newer when both are releases and `latest` is greater, number by number.
bool UpdateAvailable(const Version& current, const Version& latest);

// The release metadata document, else the package-manager formula; bounded
// by kLatestLookup in all and by `ctx`. A host silent until the bound is
// named ("no answer from HOST for 10 s"), and the formula is not asked once
// the bound has passed.
inline constexpr std::chrono::seconds kLatestLookup{10};
Result<Version> Latest(const Context& ctx);
// The largest release metadata document or formula taken.
inline constexpr size_t kMaxReleaseDocumentBytes = size_t{1} << 20;

// One document (a GET with our user agent, redirects followed) through the
// process's default HTTP client; any status but 200 fails, and so does a
// body past `limit`, whose reading stops there.
Result<std::string> FetchDocument(const Context& ctx, const std::string& url,
                                  size_t limit = kMaxReleaseDocumentBytes);
// The same, the body handed to `write` as it arrives instead of kept: a
// large download never sits in memory whole. What was handed on before a
// failure is the caller's to discard.
Status FetchDocumentTo(const Context& ctx, const std::string& url, size_t limit,
                       const std::function<Status(std::string_view)>& write);

// The URLs Latest reads (settings; see release_endpoints.h).
std::string MetadataURL();
std::string FormulaURL();

// Prints the update notice to `out` when a newer release exists, unless the
// output format is json or id or default.skip-version-check is set.
void VersionCheck(const Context& ctx, printable::Writer out, std::string_view outputFormat);

}  // namespace zolva::version
