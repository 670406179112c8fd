#include "develop/laptop/helper.h"

#include <charconv>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/url.h"
#include "develop/laptop/child.h"
#include "develop/laptop/lenient.h"
#include "develop/laptop/oci_helper.h"
#include "frame/sanitize.h"
#include "frame/subprocess.h"

namespace zolva::laptop {

namespace {

std::string withoutHTTPS(std::string_view upstream) {
  return std::string(gotext::HasPrefix(upstream, "https://") ? upstream.substr(8) : upstream);
}

}  // namespace

Result<HelperPtr> Resolve(const forwarding::Entry& entry) {
  std::string program = kHelperPrefix + entry.helper;
  if (!entry.helper.empty()) {
    if (auto found = subprocess::LookPath(program); found.ok())
      return HelperPtr(std::make_shared<ExecHelper>(entry.helper, *found));
  }
  if (entry.helper == "oci") return newOCIHelper(entry.upstream);
  if (entry.helper == "github") {
    auto github = forwarding::Catalog::Default().Lookup(forwarding::kGitHubHostname);
    return HelperPtr(std::make_shared<GitHubHelper>(github ? github->upstream : "", entry.repo));
  }
  return Errorf("no credential helper for {}: no built-in, and no {}{} on PATH", gotext::Quote(entry.helper),
                kHelperPrefix, entry.helper);
}

std::string ExecHelper::Describe() { return baseName(path_) + " on PATH"; }

Result<Credential> ExecHelper::Get(const Context& ctx) {
  std::string name = baseName(path_);
  ChildRun run = runChild(ctx, childOf({path_}, std::string("get\n")));
  if (!run.status.ok()) {
    if (auto over = replyTooLarge(name, run.status.error())) return *over;
    return WrapText(run.status.error(), fmt::format("{}: {}: {}", name, run.status.error().Message(),
                                                    gotext::TrimSpace(run.err)));
  }
  return parseHelperReply(run.out, name);
}

Result<Credential> parseHelperReply(std::string_view output, const std::string& name) {
  auto reply = parseObject(output);
  Result<std::string> secret = reply.ok() ? textMember(*reply, "Secret") : Result<std::string>(reply.error());
  Result<std::string> expires = reply.ok() ? textMember(*reply, "ExpiresAt") : Result<std::string>("");
  if (!secret.ok() || !expires.ok()) {
    Error cause = secret.ok() ? expires.error() : secret.error();
    return Wrapf(cause, "{}: parsing its reply", name);
  }
  if (secret->empty()) return Errorf("{}: returned no secret", name);
  Credential cred = SecretOnly(*secret);
  if (!expires->empty()) {
    auto at = ParseRFC3339(*expires);
    if (!at.ok())
      return WrapText(at.error(), fmt::format("{}: ExpiresAt {} is not RFC 3339: {}", name, gotext::Quote(*expires),
                                              at.error().Message()));
    cred.ExpiresAt = *at;
  }
  return cred;
}

Result<std::string> runCredential(const Context& ctx, const std::string& program,
                                  const std::vector<std::string>& args) {
  ZOLVA_ASSIGN_OR_RETURN(std::string path, subprocess::LookPath(program));
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildRun run = runChild(ctx, childOf(argv));
  if (!run.status.ok()) {
    if (auto over = replyTooLarge(program, run.status.error())) return *over;
    return run.status.error();
  }
  return run.out;
}

Result<std::string> runGit(const Context& ctx, const std::string& input, const std::vector<std::string>& args) {
  auto scratch = ScratchDir::Make("zolva-git-credential-");
  if (!scratch.ok()) return Wrap(scratch.error(), "creating a scratch directory for git");
  ZOLVA_ASSIGN_OR_RETURN(std::string git, subprocess::LookPath("git"));
  std::vector<std::string> argv{git, "-c", "credential.interactive=never"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string parent = scratch->path().substr(0, scratch->path().find_last_of('/'));
  ChildRun run = runChild(ctx, childOf(argv, input, scratch->path(),
                                       {"GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=", "SSH_ASKPASS=",
                                        "GCM_INTERACTIVE=never", "GIT_CEILING_DIRECTORIES=" + parent}));
  if (!run.status.ok()) {
    if (auto over = replyTooLarge("git", run.status.error())) return *over;
    std::string said = style::SanitizeStripNewlines(gotext::TrimSpace(run.err));
    if (said.empty()) return run.status.error();
    return WrapText(run.status.error(), run.status.error().Message() + ": " + said);
  }
  return run.out;
}

std::string GitHubHelper::host() const { return withoutHTTPS(upstream_); }

Result<std::string> GitHubHelper::description() const {
  auto origin = ParseURL(upstream_);
  if (!origin.ok() || origin->scheme.empty() || origin->host.empty())
    return Errorf("github upstream {} is not an origin", gotext::Quote(upstream_));
  std::string text = "protocol=" + origin->scheme + "\nhost=" + origin->host + "\n";
  if (!repo_.empty()) text += "path=" + repo_.owner + "/" + repo_.name + "\n";
  return text + "\n";
}

Result<Credential> GitHubHelper::Get(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(std::string request, description());
  auto out = run_(ctx, request, {"credential", "fill"});
  if (!out.ok()) {
    return WrapText(out.error(), fmt::format("git credential fill for {}: {} (is a git credential helper logged in "
                                             "to {} on this machine?)",
                                             host(), out.error().Message(), host()));
  }
  return parseGitCredential(*out, host());
}

std::string GitHubHelper::Describe() {
  std::string url = repo_.empty() ? upstream_ : upstream_ + "/" + repo_.owner + "/" + repo_.name;
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(2));
  auto out = run_(ctx, "", {"config", "--get-urlmatch", "credential.helper", url});
  cancel();
  std::string head = "built-in github, source: git credential fill for " + host();
  std::string none = head + " (no credential.helper configured for it; `git push` here would prompt too)";
  if (!out.ok()) {
    if (subprocess::ExitStatusOf(out.error()) == 1) return none;
    return head + " (could not read git's configuration: " + style::SanitizeStripNewlines(out.error().Message()) +
           ")";
  }
  std::vector<std::string> helpers;
  for (const std::string& line : gotext::Split(gotext::TrimSpace(*out), "\n")) {
    std::string trimmed = gotext::TrimSpace(line);
    if (!trimmed.empty()) helpers.push_back(trimmed);
  }
  if (helpers.empty()) return none;
  return head + " (most specific credential.helper: " + style::SanitizeStripNewlines(gotext::Join(helpers, ", ")) +
         ")";
}

Result<Credential> parseGitCredential(std::string_view output, std::string_view host) {
  while (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  std::string user, password;
  Credential cred;
  for (const std::string& line : gotext::Split(output, "\n")) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string_view key(line.data(), eq), value(line.data() + eq + 1, line.size() - eq - 1);
    if (key == "username") {
      user = value;
    } else if (key == "password") {
      password = value;
    } else if (key == "password_expiry_utc") {
      int64_t sec = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), sec);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size())
        return Errorf("git credential fill for {}: password_expiry_utc is not a Unix time", host);
      cred.ExpiresAt = TimeFromUnix(sec);
    }
  }
  if (password.empty()) return Errorf("git credential fill for {} returned no password", host);
  if (user.empty())
    return Errorf("git credential fill for {} returned a password with no username; HTTP Basic needs both", host);
  cred.Secret = user + ":" + password;
  return cred;
}

}  // namespace zolva::laptop
