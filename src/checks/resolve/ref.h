// The REF the checks commands take: a checkout directory (its HEAD), a pull
// request (URL or owner/repo#N), a full commit SHA, or a Run or WorkflowRun
// by id or resource name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::resolve {

// The GitHub web host of pull request URLs and of the repository names the
// plane knows: the session client's (ref.cc holds the two equal).
inline constexpr const char* kGitHubWebHost = "github.com";

// How the commands describe a REF, in help and refusals.
inline constexpr char kRefDescription[] =
    "a directory (its HEAD), a pull request URL or owner/repo#N, a full 40-character commit SHA, or a Run or "
    "WorkflowRun id";

enum checksRefKind {
  refNone = 0,
  refDirectory = 1,
  refPullRequest = 2,
  refCommit = 3,
  refRun = 4,
  refWorkflowRun = 5,
};

// Only the fields of its kind are set.
struct checksRef {
  checksRefKind kind = refNone;
  std::string dir;          // as given, trimmed; "." for the current one
  std::string owner, repo;  // case kept
  int64_t number = 0;       // at least 1
  std::string revision;     // 40 lower-case hex
  std::string run;          // a Run resource name, id or id prefix
  std::string workflowRun;  // a WorkflowRun resource name

  // "https://github.com/OWNER/REPO/pull/N".
  std::string pullRequestURL() const;
};

// The grammar's patterns, each matched against the whole text.
bool matchesRunName(std::string_view text);
bool matchesRunID(std::string_view text);
bool matchesWorkflowRunName(std::string_view text);

Result<checksRef> parseChecksRef(std::string_view arg);
Result<checksRef> parsePullRequestURL(std::string_view text);

// A REF of kind refRun naming `run` (what `describe` and `cancel` resolve).
checksRef runRef(std::string run);

}  // namespace zolva::resolve
