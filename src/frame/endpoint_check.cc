/*
 * Checks the endpoints a user gave and words each failure as one line, with an empty string
 * meaning usable. MarkURL and MarkPort attach a kind to a flag as an annotation, and FlagProblems
 * reads it back later to pick the check, so marking has to come first. VariableProblems runs the
 * URL check over the environment. Both return lists in the form that Refusal folds into a single
 * configuration error.
 */
#include "frame/endpoint_check.h"

#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/gotext.h"
#include "base/url.h"
#include "frame/redact.h"
#include "frame/zolverr.h"

namespace zolva::endpoints {
namespace {

// The annotation a marked flag carries, and its two kinds.
constexpr char kAnnotation[] = "zolva_endpoint";
constexpr char kURL[] = "url";
constexpr char kPort[] = "port";
constexpr char kCommandLine[] = "the command line";

// The value as it may be shown: user information and a query (a password,
// a signature) never are.
std::string shown(std::string_view value) { return gotext::Quote(redact::FlagURLCredentials(value)); }

std::string portProblem(const cli::Flag& flag) {
  const std::string value = flag.value->String();
  // Both bounds are included: 0 and 65535 pass, 65536 gives the message below.
  if (decimal::Parse<uint32_t>(value, 0, 65535, decimal::Sign::kNone)) return "";
  return fmt::format("{} from {} is not a valid port for --{}: a port is 1 to 65535, or 0 for a free one",
                     gotext::Quote(value), kCommandLine, flag.name);
}

void mark(cli::FlagSet& flags, std::string_view name, const char* kind) {
  (void)flags.SetAnnotation(name, kAnnotation, {kind});
}

}  // namespace

std::string Problem(std::string_view key, std::string_view source, std::string_view value) {
  Status usable = CheckServiceURL(value);
  if (usable.ok()) return "";
  return fmt::format("{} from {} is not a valid URL for {}: {}", shown(value), source, key, usable.error().Message());
}

Error Refusal(const std::vector<std::string>& problems) {
  // An empty list gives an empty Error, so the result can be tested without looking at the list
  // first.
  if (problems.empty()) return Error();
  if (problems.size() == 1) return zolverr::New(Error(), zolverr::kCodeConfig, "Configuration error: " + problems[0]);
  return zolverr::New(Error(), zolverr::kCodeConfig, "Configuration errors:\n" + gotext::Join(problems, "\n"));
}

std::string FromEnvironment(const char* variable, std::string_view builtIn) {
  // getenv gives null only for an unset variable, so an empty value is returned as it is and does
  // not fall back to builtIn.
  const char* v = std::getenv(variable);
  return v ? std::string(v) : std::string(builtIn);
}

std::vector<std::string> VariableProblems() {
  std::vector<std::string> problems;
  for (const char* name : kVariables) {
    const char* v = std::getenv(name);
    if (!v) continue;
    if (std::string p = Problem(name, "the environment", v); !p.empty()) problems.push_back(std::move(p));
  }
  return problems;
}

void MarkURL(cli::FlagSet& flags, std::string_view name) { mark(flags, name, kURL); }
void MarkPort(cli::FlagSet& flags, std::string_view name) { mark(flags, name, kPort); }

std::vector<std::string> FlagProblems(cli::Command& cmd) {
  std::vector<std::string> problems;
  cmd.Flags().Visit([&](cli::Flag& flag) {
    auto it = flag.annotations.find(kAnnotation);
    // A flag that was never marked has no annotation and is passed over.
    if (it == flag.annotations.end() || it->second.empty()) return;
    // Every kind other than port takes the URL check. The dashes are added here because flag.name
    // is held without them.
    std::string p = it->second[0] == kPort ? portProblem(flag)
                                           : Problem("--" + flag.name, kCommandLine, flag.value->String());
    if (!p.empty()) problems.push_back(std::move(p));
  });
  return problems;
}

}  // namespace zolva::endpoints
