// The one check of an endpoint the user gave, and its one refusal: the
// platform's configuration keys, the variables that point the program at
// another service, and every URL or port flag of a command. A value the
// user set is used as given or refused by name (the key, where the value
// came from, why), before anything connects; no default stands in for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/command.h"
#include "cli/flag.h"

namespace zolva::endpoints {

// What is wrong with `value` as the endpoint `key` when `source` gave it
// ("the flag --api", "the environment variable ZOLVA_SESSIONS_URL"), as one
// line: "VALUE" from SOURCE is not a valid URL for KEY: WHY. Empty when it
// is usable (CheckServiceURL). A password in the value is never shown.
std::string Problem(std::string_view key, std::string_view source, std::string_view value);

// One error of code 3 for the problems ("Configuration error: " and the
// one, or "Configuration errors:" and a line each); none for none.
Error Refusal(const std::vector<std::string>& problems);

// The variables that point the program at another service (the sessions
// and workflow runs planes, the analytics API, the Cloudsmith API, the
// release downloads and formula, the trusted root's repository): one that
// is set, to the empty text too, is the user's value.
inline constexpr const char* kVariables[] = {
    "ZOLVA_SESSIONS_URL",    "ZOLVA_WORKFLOWRUNS_URL", "ZOLVA_FACTS_URL",        "ZOLVA_CLOUDSMITH_API_URL",
    "ZOLVA_RELEASE_URL",     "ZOLVA_RAW_CONTENT_URL",  "ZOLVA_SIGSTORE_TUF_URL",
};
// The value of one of those variables when it is set (empty included),
// else `builtIn`.
std::string FromEnvironment(const char* variable, std::string_view builtIn);
// A problem for each of those variables set to no usable URL, the
// variable its key and "the environment" its source.
std::vector<std::string> VariableProblems();

// Marks a flag as a URL the command connects to, or as a local port it
// listens on (0 to 65535, 0 picking a free one); the root checks each one
// that was given before the command runs.
void MarkURL(cli::FlagSet& flags, std::string_view name);
void MarkPort(cli::FlagSet& flags, std::string_view name);
// A problem for each marked flag of `cmd` that was given and is unusable,
// the flag its key ("--facts-url") and "the command line" its source.
std::vector<std::string> FlagProblems(cli::Command& cmd);

}  // namespace zolva::endpoints
