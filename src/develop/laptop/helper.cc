#include "develop/laptop/helper.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "base/goint.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/url.h"
#include "develop/laptop/child.h"
#include "develop/laptop/lenient.h"
#include "develop/laptop/oci_helper.h"
#include "base/subprocess.h"
#include "checkout/git_read.h"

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
    return WrapText(run.status.error(),
                    fmt::format("{}: {}: {}", name, run.status.error().Message(), style::ChildText(run.err)));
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
  // A read of the program's own where no repository is (git_read.h): the
  // user's own helpers answer, never a checkout's.
  std::vector<std::string> argv{"-c", "credential.interactive=never"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto git = checkout::GitRead::Outside(argv);
  if (!git.ok()) return git.error();
  ChildRun run;
  run.status = git->Exec(childStreams(ctx, childOf({}, input), run));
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

namespace {

// One credential.helper setting: the URL pattern of its section ("" for
// plain [credential]) and its value ("" resets the list).
struct helperSetting {
  std::string pattern, value;
};

// Every credential.helper and credential.<url>.helper git reads, in the
// order it reads them (system, global, command line; includes followed).
std::vector<helperSetting> helperSettings(std::string_view listing) {
  std::vector<helperSetting> out;
  constexpr std::string_view kHead = "credential.", kTail = ".helper";
  for (const std::string& record : gotext::Split(listing, std::string_view("\0", 1))) {
    size_t nl = record.find('\n');
    if (nl == std::string::npos) continue;  // no value: git refuses it too
    std::string_view key(record.data(), nl);
    helperSetting s{"", record.substr(nl + 1)};
    if (key.size() > kHead.size() + kTail.size() && gotext::HasPrefix(key, kHead) && gotext::HasSuffix(key, kTail))
      s.pattern = key.substr(kHead.size(), key.size() - kHead.size() - kTail.size());
    else if (key != "credential.helper")
      continue;
    out.push_back(std::move(s));
  }
  return out;
}

// git's match of a pattern that is not a URL ("github.com",
// "github.com/acme/app"): each part it names equals the request's.
bool partialMatch(std::string_view pattern, std::string_view host, std::string_view path) {
  size_t slash = std::min(pattern.find('/'), pattern.size());
  std::string_view named = pattern.substr(0, slash), rest = pattern.substr(slash);
  if (named.find('@') != std::string_view::npos) return false;  // a user name the request lacks
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return (named.empty() || named == host) && (rest.empty() || rest == path);
}

// A config file in which setting i is the key h<i> of its own section, so
// that `--get-urlmatch credential URL` names every setting whose URL
// pattern git matches against the URL, not just the most specific one.
std::string numberedSettings(const std::vector<helperSetting>& settings) {
  std::string out;
  for (size_t i = 0; i < settings.size(); ++i) {
    const std::string& p = settings[i].pattern;
    if (p.empty() || p.find("://") == std::string::npos || p.find('\n') != std::string::npos) continue;
    std::string quoted;
    for (char c : p) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    out += fmt::format("[credential \"{}\"]\n\th{} = {}\n", quoted, i, i);
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> GitHubHelper::configuredHelpers(const Context& ctx, const std::string& url) const {
  auto listing = run_(ctx, "", {"config", "--null", "--get-regexp", "^credential\\.(.*\\.)?helper$"});
  if (!listing.ok()) return listing.error();
  std::vector<helperSetting> settings = helperSettings(*listing);
  std::set<size_t> matched;
  if (std::string numbered = numberedSettings(settings); !numbered.empty()) {
    auto urlmatch = run_(ctx, numbered, {"config", "--file", "-", "--get-urlmatch", "credential", url});
    if (!urlmatch.ok() && subprocess::ExitStatusOf(urlmatch.error()) != 1) return urlmatch.error();
    for (const std::string& line : gotext::Split(urlmatch.ok() ? *urlmatch : "", "\n")) {
      size_t at = 0;
      std::string_view key = std::string_view(line).substr(0, line.find(' '));
      if (!gotext::HasPrefix(key, "credential.h")) continue;
      std::string_view digits = key.substr(12);
      if (std::from_chars(digits.data(), digits.data() + digits.size(), at).ptr == digits.data() + digits.size())
        matched.insert(at);
    }
  }
  std::string path = repo_.empty() ? "" : repo_.owner + "/" + repo_.name;
  std::vector<std::string> helpers;
  for (size_t i = 0; i < settings.size(); ++i) {
    const helperSetting& s = settings[i];
    bool asked = s.pattern.empty() || matched.count(i) ||
                 (s.pattern.find("://") == std::string::npos && partialMatch(s.pattern, host(), path));
    if (!asked) continue;
    if (s.value.empty()) helpers.clear();
    else helpers.push_back(gotext::TrimSpace(s.value));
  }
  return helpers;
}

std::string GitHubHelper::Describe() {
  std::string url = repo_.empty() ? upstream_ : upstream_ + "/" + repo_.owner + "/" + repo_.name;
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(2));
  auto helpers = configuredHelpers(ctx, url);
  cancel();
  std::string head = "built-in github, source: git credential fill for " + host();
  std::string none = head + " (no credential.helper configured for it; `git push` here would prompt too)";
  if (!helpers.ok()) {
    if (subprocess::ExitStatusOf(helpers.error()) == 1) return none;
    return head + " (could not read git's configuration: " +
           style::SanitizeStripNewlines(helpers.error().Message()) + ")";
  }
  if (helpers->empty()) return none;
  return head + " (most specific credential.helper: " + style::SanitizeStripNewlines(gotext::Join(*helpers, ", ")) +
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
      std::optional<int64_t> sec = gotext::ParseInt(value);
      if (!sec) return Errorf("git credential fill for {}: password_expiry_utc is not a Unix time", host);
      cred.ExpiresAt = TimeFromUnix(*sec);
    }
  }
  if (password.empty()) return Errorf("git credential fill for {} returned no password", host);
  if (user.empty())
    return Errorf("git credential fill for {} returned a password with no username; HTTP Basic needs both", host);
  cred.Secret = user + ":" + password;
  return cred;
}

}  // namespace zolva::laptop
