/*
 * Finds a user name and password by asking a chain of sources in order until one gives a password.
 * CreateDefaultCredentialProvider builds the chain and DefaultCredentialProvider walks it, holding
 * back the errors of failing sources unless no source succeeds. Literal, environment and file
 * tokens go out under one fixed user name, while the pull-token source runs the program as a child
 * process and takes the user name from its JSON answer. Only that last source remembers its
 * answers, per ecosystem and under its own lock.
 */
#include "signin/tokens/credential_provider.h"

#include <climits>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "base/files.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "base/sanitize.h"
#include "base/subprocess.h"
#include "base/printable.h"

namespace zolva::credentials {

namespace {

using Answer = Result<std::optional<CredentialPair>>;

CredentialPair tokenPair(std::string token, std::string source) {
  return CredentialPair{kTokenUser, std::move(token), std::move(source)};
}

// Shorter than the one hour asked of the child, so a cached pair is dropped before the token
// itself runs out. With the margin, a pair fetched at 12:00 is recorded as ending at 12:55 and
// reused until just before 12:50.
constexpr auto kPullTokenLifetime = std::chrono::minutes(55);
constexpr auto kPullTokenMargin = std::chrono::minutes(5);

// Turns the child's error text into advice the user can act on. The sign-in phrases are tested
// first, so a text that also mentions a missing organization still leads to the login hint.
// Matching is by exact wording and case: a reworded message in the child falls through to the
// general failure.
Error pullTokenFailure(int status, const std::string& err, const std::string& parent) {
  if (err.find("not authenticated") != std::string::npos || err.find("no auth token") != std::string::npos) {
    return NewError("zolva authentication required: Run 'zolva auth login' first");
  }
  if (err.find("No organization found") == std::string::npos) {
    return Errorf("failed to get credentials from zolva: exit status {}, stderr: {}", status, style::ChildText(err));
  }
  if (!parent.empty()) {
    return Errorf("parent organization {} not found: Run 'zolva iam organizations list' to see available organizations",
                  gotext::Quote(parent));
  }
  return NewError(
      "parent organization required: Use --parent flag or run 'zolva iam organizations list' to see available "
      "organizations");
}

}  // namespace

Answer LiteralCredentialProvider::GetCredentials(const Context&, const std::string&) {
  if (Token.empty()) return NewError("no token provided");
  return std::optional<CredentialPair>(tokenPair(Token, "--token flag"));
}

Answer EnvCredentialProvider::GetCredentials(const Context&, const std::string&) {
  std::string token, source;
  // An unset variable and one set to nothing are treated alike, and both lead on to the file. A
  // variable holding only white space does not: it is chosen here, trimmed to nothing and refused
  // below as an empty token, without the file being read.
  const char* value = EnvVarName.empty() ? nullptr : std::getenv(EnvVarName.c_str());
  if (value != nullptr && *value != '\0') {
    token = gotext::TrimSpace(value);
    source = EnvVarName + " env var";
  } else if (TokenFile.empty()) {
    return Errorf("no token available from environment variable {} or token file {}", EnvVarName, TokenFile);
  } else {
    auto data = files::ReadBounded(TokenFile, files::kMaxSettingsFileBytes, files::Confinement::UserOwn());
    if (!data.ok()) return WrapText(data.error(), "failed to read token file " + TokenFile + ": " + data.error().Message());
    token = gotext::TrimSpace(*data);
    source = "token file " + TokenFile;
  }
  if (token.empty()) return NewError("empty token found");
  return std::optional<CredentialPair>(tokenPair(std::move(token), std::move(source)));
}

ZolvaCredentialProvider::ZolvaCredentialProvider(std::string executable, bool verbose, std::string parent,
                                                 std::vector<std::string> parentFlags)
    : executable_(std::move(executable)),
      verbose_(verbose),
      parent_(std::move(parent)),
      parentFlags_(std::move(parentFlags)) {}

bool ZolvaCredentialProvider::IsAvailable() const {
  return !executable_.empty() && ::access(executable_.c_str(), X_OK) == 0;
}

Answer ZolvaCredentialProvider::GetCredentials(const Context& ctx, const std::string& ecosystem) {
  // Held while the child runs, so callers for other ecosystems wait too. A second caller for the
  // same ecosystem then finds the pair the first one stored instead of minting another.
  std::lock_guard<std::mutex> lock(tokenLock_);
  // Taken before the child starts, so the time spent minting counts against the recorded lifetime
  // and the expiry is never set too late.
  auto now = std::chrono::system_clock::now();
  // The cache is consulted before the executable is checked, so a pair still in its lifetime is
  // served even if the program has since become unavailable.
  if (auto it = credCache_.find(ecosystem); it != credCache_.end()) {
    auto exp = tokenExpiration_.find(ecosystem);
    if (exp != tokenExpiration_.end() && now < exp->second - kPullTokenMargin) {
      if (verbose_) printable::Fprint(std::cerr, "Returning cached credentials for {} ecosystem\n", ecosystem);
      return std::optional<CredentialPair>(it->second);
    }
  }
  if (!IsAvailable()) return Errorf("zolva not found at {}", executable_);
  if (ecosystem.empty()) return NewError("ecosystem is required for zolva token provider");
  if (verbose_)
    printable::Fprint(std::cerr, "Getting library ecosystem credentials for {} with parent {}\n", ecosystem, parent_);
  // An hour, not the 720h default: the pair is kept 55 minutes and the
  // identity should not outlive the run by a month.
  std::vector<std::string> args = {"auth", "pull-token", "--repository=" + ecosystem, "--parent=" + parent_,
                                   "--ttl=1h", "-o", "json"};
  args.insert(args.end(), parentFlags_.begin(), parentFlags_.end());
  std::string out, err;
  subprocess::Streams io;
  io.captureOut = &out;
  io.captureErr = &err;
  io.errTail = style::kChildTextCap;
  io.ctx = &ctx;
  Result<subprocess::Program> zolva = subprocess::Find(executable_);
  // A failed lookup is put into the same result as a failed run, so one check below reports both.
  // A child that ran and exited with a non-zero status is a separate case.
  Result<int> status = zolva.ok() ? subprocess::Run(*zolva, args, io) : Result<int>(zolva.error());
  if (!status.ok()) return WrapText(status.error(), "failed to get credentials from zolva: " + status.error().Message());
  if (*status != 0) return pullTokenFailure(*status, err, parent_);
  auto doc = boundedjson::ParseOrDiscarded(out);
  if (doc.is_discarded() || !doc.is_object()) return NewError("failed to parse credentials JSON: invalid JSON");
  // A missing key and a value that is not a string both read as empty, so the two checks below
  // cover absent, mistyped and blank fields.
  auto text = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string token = text("token"), identity = text("identity_id");
  if (token.empty()) return NewError("received empty token from zolva");
  if (identity.empty()) return NewError("received empty identity_id from zolva");
  CredentialPair pair{identity, token, "zolva auth pull-token"};
  // Stored only after both fields were found, so a failure is not remembered and the next call
  // runs the child again.
  credCache_[ecosystem] = pair;
  tokenExpiration_[ecosystem] = now + kPullTokenLifetime;
  if (verbose_) printable::Fprint(std::cerr, "Successfully obtained credentials (identity_id: {}) from zolva\n", identity);
  return std::optional<CredentialPair>(pair);
}

const Error& ErrNoCredentialsAvailable() {
  static const Error err = NewError("no credentials available from any provider");
  return err;
}

Answer DefaultCredentialProvider::GetCredentials(const Context& ctx, const std::string& ecosystem) {
  std::vector<Error> errs;
  for (const auto& p : providers_) {
    auto got = p->GetCredentials(ctx, ecosystem);
    if (!got.ok()) {
      errs.push_back(got.error());
      continue;
    }
    // A source with nothing to offer, or with an empty password, is passed over without leaving an
    // error. Once a pair is found, the errors collected before it are dropped.
    if (*got && !(*got)->Password.empty()) return got;
  }
  if (errs.empty()) return ErrNoCredentialsAvailable();
  Error joined = Join(errs);
  return WrapText(joined, "all credential providers failed: " + joined.Message());
}

std::string RunningExecutable() {
  // readlink writes no terminating zero, so the string is built from the returned length. On
  // failure the path is empty, which IsAvailable rejects.
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

bool TokenFileHasContent(const std::string& path) {
  // Read with the same size limit and confinement as EnvCredentialProvider uses, so a file that
  // provider would refuse counts here as having no content.
  auto data = files::ReadBounded(path, files::kMaxSettingsFileBytes, files::Confinement::UserOwn());
  return data.ok() && !gotext::TrimSpace(*data).empty();
}

Result<std::string> GetDefaultTokenFilePath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return NewError("failed to get user home directory: $HOME is not defined");
  return std::string(home) + "/.zolvane/token";
}

std::shared_ptr<CredentialProvider> CreateDefaultCredentialProvider(const std::string& token,
                                                                    const std::string& token_file, bool use_program,
                                                                    bool verbose, const std::string& parent,
                                                                    const std::vector<std::string>& parentFlags) {
  std::vector<std::shared_ptr<CredentialProvider>> chain;
  if (!token.empty()) chain.push_back(std::make_shared<LiteralCredentialProvider>(token));
  // The variable and the file are separate members because a single EnvCredentialProvider never
  // tries its file once the variable has a value. Split up, a blank variable is just one failed
  // member and the file still gets its turn.
  chain.push_back(std::make_shared<EnvCredentialProvider>(kAuthTokenEnv, ""));
  if (!token_file.empty()) {
    // Without HOME there is no default path; the file member is then left out and the chain is
    // still built.
    chain.push_back(std::make_shared<EnvCredentialProvider>("", token_file));
  } else if (auto def = GetDefaultTokenFilePath(); def.ok()) {
    chain.push_back(std::make_shared<EnvCredentialProvider>("", *def));
  }
  if (use_program) {
    auto program = std::make_shared<ZolvaCredentialProvider>(RunningExecutable(), verbose, parent, parentFlags);
    // Left out when it cannot run, so its "not found" error does not clutter the joined message.
    if (program->IsAvailable()) chain.push_back(std::move(program));
  }
  return std::make_shared<DefaultCredentialProvider>(std::move(chain));
}

}  // namespace zolva::credentials
