/*
 * Turns the text of a REF into a checksRef by trying the forms in a fixed order: directory, pull
 * request URL, owner/repo#N, commit SHA, WorkflowRun name, then Run name or id. The order matters
 * because the forms overlap, and the first that fits wins. Parsing consults the file system only
 * to spot directories; whether a commit, pull request or Run exists is left to the resolver. Pull
 * request URLs are reduced to owner/repo#N, so both spellings pass the same pattern.
 */
#include "checks/resolve/ref.h"

#include <sys/stat.h>

#include <charconv>
#include <optional>
#include <vector>

#include <re2/re2.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "checkout/checkout.h"

namespace zolva::resolve {

// Compared as string_view because == on two const char* would compare addresses, not text.
static_assert(std::string_view(kGitHubWebHost) == checkout::kGitHubWebHost,
              "the checks and the session client name one GitHub host");

namespace {

// Compiled once, on first use.
const RE2& pullRequestRefPattern() {
  // The number may not start with 0, which keeps it at 1 or more: "a/b#7" matches, "a/b#0" and
  // "a/b#07" do not.
  static const RE2 re("^([A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)/([A-Za-z0-9._-]+)#([1-9][0-9]*)$");
  return re;
}
const RE2& commitRefPattern() {
  static const RE2 re("^[0-9a-fA-F]{40}$");
  return re;
}
const RE2& runNamePattern() {
  // Each id has 1 to 63 characters: a first one, then optionally up to 61 more and a last one that
  // is not a hyphen.
  static const RE2 re(
      "^instances/[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?/runs/[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$");
  return re;
}
const RE2& runIDPattern() {
  static const RE2 re("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$");
  return re;
}
const RE2& workflowRunNamePattern() {
  static const RE2 re(
      "^instances/[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?/workflowRuns/[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$");
  return re;
}

bool fullMatch(const RE2& re, std::string_view text) { return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re); }

// The user's text as refusals quote it.
std::string shown(std::string_view text) { return gotext::Quote(style::SanitizeStripNewlines(text)); }

// stat follows links, so a link to a folder counts as a directory; a failed stat counts as no
// directory.
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The number of a pull request as base-10 int64, failing as strconv does.
Result<int64_t> parseNumber(const std::string& digits) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The pattern does not bound the digits, so 9223372036854775808, one above the int64 maximum,
  // matches it and is caught here.
  if (ec == std::errc::result_out_of_range)
    return Errorf("strconv.ParseInt: parsing {}: value out of range", gotext::Quote(digits));
  if (ec != std::errc() || end != digits.data() + digits.size())
    return Errorf("strconv.ParseInt: parsing {}: invalid syntax", gotext::Quote(digits));
  return n;
}

// owner/repo#N through the pattern; none when it does not match.
Result<std::optional<checksRef>> pullRequestOf(const std::string& text) {
  std::string owner, repo, digits;
  // No match is an empty optional, so the caller can try the next form; an error means the form
  // matched but its number did not fit.
  if (!RE2::FullMatch(text, pullRequestRefPattern(), &owner, &repo, &digits)) return std::optional<checksRef>();
  ZOLVA_ASSIGN_OR_RETURN(int64_t n, parseNumber(digits));
  checksRef ref;
  ref.kind = refPullRequest;
  ref.owner = owner;
  ref.repo = repo;
  ref.number = n;
  return std::optional<checksRef>(ref);
}

Error noForm(std::string_view text) { return Errorf("{} is not {}", shown(text), kRefDescription); }

}  // namespace

std::string checksRef::pullRequestURL() const {
  return fmt::format("https://{}/{}/{}/pull/{}", gotext::ToLower(kGitHubWebHost), owner, repo, number);
}

bool matchesRunName(std::string_view text) { return fullMatch(runNamePattern(), text); }
bool matchesRunID(std::string_view text) { return fullMatch(runIDPattern(), text); }
bool matchesWorkflowRunName(std::string_view text) { return fullMatch(workflowRunNamePattern(), text); }

checksRef runRef(std::string run) {
  checksRef ref;
  ref.kind = refRun;
  ref.run = std::move(run);
  return ref;
}

Result<checksRef> parseChecksRef(std::string_view arg) {
  std::string text = gotext::TrimSpace(arg);
  checksRef ref;
  // Tested first, so an existing folder wins over a commit or Run id spelled the same way.
  if (text.empty() || text == "." || isDirectory(text)) {
    ref.kind = refDirectory;
    ref.dir = text.empty() ? "." : text;
    return ref;
  }
  // Catches URLs typed without a scheme too, in any case, such as "GitHub.com/o/r/pull/7".
  if (text.find("://") != std::string::npos ||
      gotext::HasPrefix(gotext::ToLower(text), gotext::ToLower(kGitHubWebHost) + "/"))
    return parsePullRequestURL(text);
  auto pr = pullRequestOf(text);
  if (!pr.ok()) return WrapText(pr.error(), fmt::format("pull request {}: {}", shown(text), pr.error().Message()));
  if (*pr) return **pr;
  // Must come before the Run id test: 40 lower-case hex characters also fit runIDPattern.
  if (fullMatch(commitRefPattern(), text)) {
    ref.kind = refCommit;
    // Lower-cased because the resolver compares revisions byte for byte.
    ref.revision = gotext::ToLower(text);
    return ref;
  }
  if (matchesWorkflowRunName(text)) {
    ref.kind = refWorkflowRun;
    ref.workflowRun = text;
    return ref;
  }
  // A bare id is taken as a Run's even if it belongs to a WorkflowRun; resolveTarget tries that
  // second reading.
  if (matchesRunName(text) || matchesRunID(text)) return runRef(text);
  return noForm(text);
}

Result<checksRef> parsePullRequestURL(std::string_view text) {
  std::string raw(text);
  if (raw.find("://") == std::string::npos) raw = "https://" + raw;
  auto u = ParseURL(raw);
  if (!u.ok())
    return WrapText(u.error(), fmt::format("pull request URL {}: {}", shown(text), u.error().Message()));
  // Only the host is checked; any scheme that parses is accepted.
  if (!SameHost(u->Hostname(), kGitHubWebHost))
    return Errorf("{} is not a {} pull request URL; a REF is {}", shown(text), kGitHubWebHost, kRefDescription);
  std::string_view path = u->path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> segments = gotext::Split(path, "/");
  if (path.empty()) segments.clear();
  // Segments after the number are ignored, so "/o/r/pull/7/files" gives o/r#7.
  if (segments.size() >= 4 && segments[2] == "pull") {
    std::string repo = segments[1];
    if (gotext::HasSuffix(repo, ".git")) repo.resize(repo.size() - 4);
    // Goes back through the pattern, so a bad owner, repository or number, one too large included,
    // ends in the general error below.
    auto pr = pullRequestOf(segments[0] + "/" + repo + "#" + segments[3]);
    if (pr.ok() && *pr) return **pr;
  } else if (segments.size() == 2 || (segments.size() > 2 && segments[2] != "pull")) {
    return Errorf("{} is a repository URL, not a pull request; a REF is {}", shown(text), kRefDescription);
  }
  return Errorf("{} is not a pull request URL (https://{}/OWNER/REPO/pull/N)", shown(text), kGitHubWebHost);
}

}  // namespace zolva::resolve
