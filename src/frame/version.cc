/*
 * Describes the running build, finds the latest published release and tells the user when it is
 * newer. Build values come in as macros, are completed once in GetInfo and are then read by
 * Current and the printing functions. VersionCheck passes Current and the outcome of Latest to
 * UpdateAvailable; Latest reads a metadata document first and falls back to a formula, both
 * through the same HTTP helper. Version text from either source goes through Parse, whose IsProd
 * flag decides whether the numbers may be compared.
 */
#include "frame/version.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <ostream>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/decimal.h"
#include "base/idle_deadline.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "frame/config.h"
#include "frame/endpoint_check.h"
#include "frame/httpclient.h"
#include "frame/logger.h"
#include "frame/redact.h"
#include "frame/release_endpoints.h"
#include "frame/useragent.h"

#ifndef ZOLVA_GIT_COMMIT
// "unknown" is the exact text WithRecorded tests for, so this default and the two after it must
// stay equal to its kUnknown, or the recorded values no longer fill the gaps.
#define ZOLVA_GIT_COMMIT "unknown"
#endif
#ifndef ZOLVA_GIT_TREE_STATE
#define ZOLVA_GIT_TREE_STATE "unknown"
#endif
#ifndef ZOLVA_BUILD_DATE
#define ZOLVA_BUILD_DATE "unknown"
#endif
#ifndef ZOLVA_VCS_REVISION
// Empty, not "unknown", marks a value that was not recorded; WithRecorded then leaves the build's
// own value alone.
#define ZOLVA_VCS_REVISION ""
#endif
#ifndef ZOLVA_VCS_MODIFIED
#define ZOLVA_VCS_MODIFIED ""
#endif
#ifndef ZOLVA_VCS_TIME
#define ZOLVA_VCS_TIME ""
#endif

// The compiler that built the program: its short name and version string.
#if defined(__clang__)
#define ZOLVA_COMPILER "clang"
#define ZOLVA_TOOLCHAIN "clang " __clang_version__
#elif defined(__GNUC__)
#define ZOLVA_COMPILER "gcc"
#define ZOLVA_TOOLCHAIN "gcc " __VERSION__
#else
#define ZOLVA_COMPILER "unknown"
#define ZOLVA_TOOLCHAIN "unknown"
#endif

namespace zolva::version {

namespace {

// The operating system and processor names, joined by "/".
std::string platformName() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "/amd64";
#elif defined(__aarch64__)
  return os + "/arm64";
#else
  return os + "/unknown";
#endif
}

// The variable's value when it is set, to the empty text too: a value the
// user set never gives way to the release host.
std::string setting(const char* env, const char* fallback) { return endpoints::FromEnvironment(env, fallback); }

}  // namespace

// The default HTTP client logs the request once the root's hook has run.
namespace {

// Shared by both FetchDocument functions. They differ in `write`: FetchDocument passes an empty
// function and takes the body from the response, while FetchDocumentTo passes the caller's writer
// and ignores the response it gets back.
Result<httplog::Response> fetch(const Context& ctx, const std::string& url, size_t limit,
                                std::function<Status(std::string_view)> write) {
  // A download's size sets its time: the idle deadline ends a stalled one.
  httplog::Request req({httplog::kUntilIdle, static_cast<int64_t>(limit)});
  req.url = url;
  req.followRedirects = true;
  req.bodyWriter = std::move(write);
  std::string ua = useragent::UserAgent();
  if (!ua.empty()) req.headers.emplace_back("User-Agent", ua);
  auto resp = httplog::Do(ctx, req);
  if (!resp.ok()) {
    // A deadline that passed (or an interrupt) says so, whatever the
    // transport made of it; the transport's own timer, set from the
    // deadline, can fire a moment before the context's.
    auto deadline = ctx.Deadline();
    // If the transport gives up 20 ms before the deadline, this short wait lets the context expire
    // too, so that ctx.Err() below holds the timeout. With more than 100 ms left the failure had
    // another cause and nothing is waited for.
    if (deadline && !ctx.Done() && *deadline - Clock::now() < std::chrono::milliseconds(100))
      ctx.WaitFor(std::chrono::milliseconds(100));
    // A peer that was silent when the deadline came is named, with how long.
    const bool silent = Is(resp.error(), netidle::ErrNoAnswer());
    Error cause = ctx.Err() && !silent ? ctx.Err() : resp.error();
    // The URL as the transport's own words show it: its user:password
    // never reaches a message or a log line.
    return WrapText(cause, fmt::format("request to {} failed: {}", redact::FlagURLCredentials(url), cause.Message()));
  }
  // The status is tested before the size, so an oversized error page is reported by its status.
  if (resp->statusCode != 200)
    return Errorf("download failed, unxpected response status code: {}", resp->statusCode);
  if (resp->bodyOverflow) return Errorf("downloading {}: more than {} bytes", redact::FlagURLCredentials(url), limit);
  return resp;
}

}  // namespace

Result<std::string> FetchDocument(const Context& ctx, const std::string& url, size_t limit) {
  ZOLVA_ASSIGN_OR_RETURN(httplog::Response resp, fetch(ctx, url, limit, {}));
  return std::move(resp.body);
}

Status FetchDocumentTo(const Context& ctx, const std::string& url, size_t limit,
                       const std::function<Status(std::string_view)>& write) {
  ZOLVA_ASSIGN_OR_RETURN(httplog::Response resp, fetch(ctx, url, limit, write));
  (void)resp;
  return OkStatus();
}

Info WithRecorded(Info set, const Recorded& vcs) {
  constexpr char kUnknown[] = "unknown";
  if (set.GitCommit == kUnknown && !vcs.revision.empty()) set.GitCommit = vcs.revision;
  if (set.GitTreeState == kUnknown) {
    if (vcs.modified == "true") set.GitTreeState = "dirty";
    else if (vcs.modified == "false") set.GitTreeState = "clean";
  }
  if (set.BuildDate == kUnknown && !vcs.time.empty()) set.BuildDate = vcs.time;
  return set;
}

const Info& GetInfo() {
  // The static is built by the first call, and the language makes that initialisation thread-safe.
  // The returned reference stays valid through later calls.
  static const Info info = [] {
    Info i;
    i.GitVersion = useragent::Version();
    i.GitCommit = ZOLVA_GIT_COMMIT;
    i.GitTreeState = ZOLVA_GIT_TREE_STATE;
    i.BuildDate = ZOLVA_BUILD_DATE;
    // The member keeps its name, and the JSON key with it, though it holds the C++ compiler's name
    // and version.
    i.GoVersion = ZOLVA_TOOLCHAIN;
    i.Compiler = ZOLVA_COMPILER;
    i.Platform = platformName();
    return WithRecorded(std::move(i), {ZOLVA_VCS_REVISION, ZOLVA_VCS_MODIFIED, ZOLVA_VCS_TIME});
  }();
  return info;
}

nlohmann::ordered_json InfoJSON(const Info& i) {
  // ordered_json keeps the order of insertion, so the order of these assignments is the order
  // printed; plain json would sort the keys.
  nlohmann::ordered_json j;
  j["gitVersion"] = i.GitVersion;
  j["gitCommit"] = i.GitCommit;
  j["gitTreeState"] = i.GitTreeState;
  j["buildDate"] = i.BuildDate;
  j["goVersion"] = i.GoVersion;
  j["compiler"] = i.Compiler;
  j["platform"] = i.Platform;
  return j;
}

std::string InfoJSONText(const Info& i) { return InfoJSON(i).dump(2); }

std::string InfoLines(const Info& i) {
  // The rows point into `i` and copy nothing, so they must not outlive this call.
  const std::pair<const char*, const std::string*> rows[] = {
      {"GitVersion:", &i.GitVersion}, {"GitCommit:", &i.GitCommit}, {"GitTreeState:", &i.GitTreeState},
      {"BuildDate:", &i.BuildDate},   {"GoVersion:", &i.GoVersion}, {"Compiler:", &i.Compiler},
      {"Platform:", &i.Platform}};
  size_t width = 0;
  for (const auto& [label, value] : rows) width = std::max(width, std::string_view(label).size());
  std::string out;
  // The longest label, "GitTreeState:", has 13 characters, so each label is padded to 15 and the
  // values line up two blanks after the longest one.
  for (const auto& [label, value] : rows) out += fmt::format("{:<{}}{}\n", label, width + 2, *value);
  return out;
}

// A release is rebuilt from its numbers, so "v1.2.3" reads "1.2.3"; other text comes back as it
// was given.
std::string Version::String() const {
  return IsProd ? fmt::format("{}.{}.{}", Major, Minor, Patch) : raw;
}

Version Parse(std::string_view text) {
  // The dots are unescaped on purpose: any separator character is accepted.
  static const RE2 re("^v?(\\d+).(\\d+).(\\d+)$");
  Version v;
  // Set before the first early return, because String falls back on it for text that is not a
  // release.
  v.raw = std::string(text);
  std::string a, b, c;
  if (!RE2::FullMatch(v.raw, re, &a, &b, &c)) return v;
  long long* fields[] = {&v.Major, &v.Minor, &v.Patch};
  const std::string* groups[] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    std::optional<long long> n = decimal::Parse(std::string_view(*groups[i]), 0LL, LLONG_MAX, decimal::Sign::kNone);
    // A number that cannot be taken, such as one above LLONG_MAX, ends the parse with IsProd still
    // false. Earlier fields may be filled by then, so callers must test IsProd before they use the
    // numbers.
    if (!n) return v;
    *fields[i] = *n;
  }
  v.IsProd = true;
  return v;
}

Version Current() { return Parse(GetInfo().GitVersion); }

// The first number that differs decides: from 1.9.5 to 1.10.0 the minor 10 beats 9 and the patch
// is not looked at. Equal versions give false, and so does a development build on either side.
bool UpdateAvailable(const Version& current, const Version& latest) {
  if (!current.IsProd || !latest.IsProd) return false;
  if (latest.Major != current.Major) return latest.Major > current.Major;
  if (latest.Minor != current.Minor) return latest.Minor > current.Minor;
  return latest.Patch > current.Patch;
}

std::string MetadataURL() {
  return setting(endpoints::kReleaseDownloadEnv, endpoints::kReleaseDownload) + "/zolva/latest/metadata.json";
}

std::string FormulaURL() {
  return setting(endpoints::kCodeHostRawEnv, endpoints::kCodeHostRaw) + "/" + endpoints::kMakerOrganisation +
         "/homebrew-tap/main/Formula/zolva.rb";
}

// One timeout covers both requests: if the metadata request fails after 7 s, the formula has 3 s
// left. The formula is asked only when the metadata could not be fetched; a document that arrives
// but does not parse is an error at once.
Result<Version> Latest(const Context& parent) {
  auto [ctx, cancel] = WithTimeout(parent, kLatestLookup);
  auto metadata = FetchDocument(ctx, MetadataURL());
  if (metadata.ok()) {
    // The document is in memory, so the timeout is no longer needed.
    cancel();
    try {
      Result<nlohmann::json> parsed = boundedjson::Parse(*metadata);
      if (!parsed.ok()) return NewError("json: " + parsed.error().Message());
      nlohmann::json doc = std::move(*parsed);
      std::string v;
      // get throws when "version" is not a string, which the handler below turns into an error. An
      // object without the member leaves `v` empty, and Parse makes of it a version that is no
      // release, not an error.
      if (doc.is_object() && doc.contains("version")) v = doc.at("version").get<std::string>();
      else if (!doc.is_object()) return NewError("json: cannot unmarshal into the release metadata");
      return Parse(v);
    } catch (const nlohmann::json::exception& e) {
      return NewError(std::string("json: ") + e.what());
    }
  }
  // The lookup's 10 s may be gone already: the formula is then not asked.
  auto formula = ctx.Done() ? Result<std::string>(Errorf("not asked: the {} of the lookup had passed", netidle::Seconds(kLatestLookup)))
                            : FetchDocument(ctx, FormulaURL());
  // Cancelling must wait until here, since the formula request runs under `ctx` and the Done test
  // above would otherwise see the cancellation as a passed deadline.
  cancel();
  if (!formula.ok())
    return WrapText(metadata.error(),
                    fmt::format("metadata.json {}; homebrew {}", metadata.error().Message(), formula.error().Message()));
  // The first quoted version in the formula is taken. The class holds word characters and dots
  // only, so version "1.2.3" matches and version "1.2.3-rc1" does not.
  static const RE2 re("[ \\t]*version \"([\\w.]+)\"");
  std::string found;
  if (!RE2::PartialMatch(*formula, re, &found))
    return WrapText(metadata.error(),
                    fmt::format("metadata.json {}; failed to find version in homebrew formula", metadata.error().Message()));
  return Parse(found);
}

// The check is a courtesy: no failure reaches the caller. The tests that need no network come
// first, so a skipped check costs no request.
void VersionCheck(const Context& ctx, printable::Writer out, std::string_view outputFormat) {
  if (outputFormat == "json" || outputFormat == "id") return;
  if (config::Initialized()) {
    auto c = config::Decode();
    // A configuration that cannot be decoded does not stop the check; only a decoded skip setting
    // does.
    if (c.ok() && c->Default.SkipVersionCheck) return;
  }
  Version current = Current();
  auto latest = Latest(ctx);
  if (!latest.ok()) {
    // Being offline must not disturb the command, so the failure goes to the debug log alone.
    logging::DebugContext(ctx, "failed getting latest version", "error", latest.error());
    return;
  }
  if (!UpdateAvailable(current, *latest)) return;
  out.Printf("\nUpdates are available for zolva (current version: {}; latest: {}). To install, please run:\n"
             "    $ zolva update\n\n",
             current.String(), latest->String())
      << std::flush;
}

}  // namespace zolva::version
