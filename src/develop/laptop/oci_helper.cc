#include "develop/laptop/oci_helper.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/json_fold.h"
#include "base/sanitize.h"
#include "base/url.h"
#include "develop/laptop/child.h"
#include "develop/laptop/files.h"
#include "develop/laptop/lenient.h"
#include "base/subprocess.h"

namespace zolva::laptop {

namespace {

constexpr char kHelperProgram[] = "docker-credential-";

struct Found {
  std::string helper;  // a docker-credential- suffix
  std::string where;
  std::optional<DockerAuth> inline_auth;
  std::string shown;
};

Result<std::map<std::string, std::string>> textMap(const nlohmann::json& object, std::string_view name) {
  std::map<std::string, std::string> out;
  const nlohmann::json* member = jsonfold::FoldMember(object, name);
  if (!member || member->is_null()) return out;
  if (!member->is_object()) return Errorf("member {} is not an object", name);
  for (auto it = member->begin(); it != member->end(); ++it) {
    if (it->is_null()) {
      out[it.key()];
      continue;
    }
    if (!it->is_string()) return Errorf("member {}[{}] is not a text", name, gotext::Quote(it.key()));
    out[it.key()] = it->get<std::string>();
  }
  return out;
}

class OCIHelper final : public Helper {
 public:
  OCIHelper(std::string upstream, OCIHelperOptions o) : upstream_(std::move(upstream)), o_(std::move(o)) {
    if (!o_.getenv) o_.getenv = processEnv;
    if (!o_.home) o_.home = [this]() -> Result<std::string> { return homeDir(o_.getenv); };
    if (!o_.run) o_.run = runDockerHelper;
  }

  std::string Describe() override {
    auto found = source();
    if (!found.ok()) return "built-in oci, " + style::SanitizeStripNewlines(found.error().Message());
    if (!found->helper.empty())
      return fmt::format("built-in oci, source: {}{} ({} in {})", kHelperProgram,
                         style::SanitizeStripNewlines(found->helper), style::SanitizeStripNewlines(found->where),
                         found->shown);
    std::string h = *host();
    if (found->inline_auth)
      return fmt::format("built-in oci, source: {} (inline in {})", style::SanitizeStripNewlines(found->where),
                         found->shown);
    return fmt::format("built-in oci, source: no entry for {} in {} (run `zolva auth configure-docker` or `docker "
                       "login {}`; `docker pull` here would fail too)",
                       h, found->shown, h);
  }

  Result<Credential> Get(const Context& ctx) override {
    ZOLVA_ASSIGN_OR_RETURN(Found found, source());
    std::string h = *host();
    if (!found.helper.empty()) {
      std::string program = kHelperProgram + found.helper;
      auto out = o_.run(ctx, h + "\n", program, {"get"});
      if (!out.ok()) {
        return WrapText(out.error(), fmt::format("{} ({} in {}) for {}: {} (is docker logged in to {} on this "
                                                 "machine?)",
                                                 style::SanitizeStripNewlines(program), found.where, found.shown, h,
                                                 out.error().Message(), h));
      }
      return parseDockerHelperReply(*out, h);
    }
    if (found.inline_auth) return inlineDockerCredential(*found.inline_auth, h);
    return Errorf("no docker credential for {} on this machine (checked credHelpers, credsStore, and auths in {}): "
                  "run `zolva auth configure-docker` or `docker login {}`",
                  h, found.shown, h);
  }

 private:
  Result<std::string> host() const {
    auto u = ParseURL(upstream_);
    if (!u.ok() || u->scheme.empty() || u->host.empty())
      return Errorf("oci upstream {} is not an origin", gotext::Quote(upstream_));
    return u->host;
  }

  Result<Found> source() const {
    ZOLVA_ASSIGN_OR_RETURN(std::string h, host());
    Found found;
    std::string path;
    if (std::string dir = o_.getenv("DOCKER_CONFIG"); !dir.empty()) {
      path = dir + "/config.json";
      found.shown = "$DOCKER_CONFIG/config.json";
    } else {
      ZOLVA_ASSIGN_OR_RETURN(std::string home, o_.home());
      path = home + "/.docker/config.json";
      found.shown = "~/.docker/config.json";
    }
    auto text = readWhole(path);
    if (!text.ok()) {
      if (isNotExist(text.error())) return found;
      return Wrapf(text.error(), "reading {}", found.shown);
    }
    auto cfg = parseDockerConfig(*text);
    if (!cfg.ok()) return Wrapf(cfg.error(), "parsing {}", found.shown);
    if (auto it = cfg->credHelpers.find(h); it != cfg->credHelpers.end() && !it->second.empty()) {
      if (Status ok = validHelperName(it->second); !ok.ok())
        return Wrapf(ok.error(), "{}: credHelpers[{}]", found.shown, gotext::Quote(h));
      found.helper = it->second;
      found.where = "credHelpers[" + h + "]";
      return found;
    }
    if (!cfg->credsStore.empty()) {
      if (Status ok = validHelperName(cfg->credsStore); !ok.ok())
        return Wrapf(ok.error(), "{}: credsStore", found.shown);
      found.helper = cfg->credsStore;
      found.where = "credsStore";
      return found;
    }
    if (auto it = cfg->auths.find(h); it != cfg->auths.end()) {
      found.inline_auth = it->second;
      found.where = "auths[" + h + "]";
      return found;
    }
    for (const auto& [key, entry] : cfg->auths) {
      if (registryHost(key) != h) continue;
      found.inline_auth = entry;
      found.where = "auths[" + key + "]";
      return found;
    }
    return found;
  }

  std::string upstream_;
  OCIHelperOptions o_;
};

}  // namespace

HelperPtr newOCIHelper(std::string upstream, OCIHelperOptions options) {
  return std::make_shared<OCIHelper>(std::move(upstream), std::move(options));
}

Result<DockerConfig> parseDockerConfig(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(nlohmann::json doc, parseObject(text));
  DockerConfig cfg;
  ZOLVA_ASSIGN_OR_RETURN(cfg.credsStore, textMember(doc, "credsStore"));
  ZOLVA_ASSIGN_OR_RETURN(cfg.credHelpers, textMap(doc, "credHelpers"));
  const nlohmann::json* auths = jsonfold::FoldMember(doc, "auths");
  if (auths && !auths->is_null()) {
    if (!auths->is_object()) return NewError("member auths is not an object");
    for (auto it = auths->begin(); it != auths->end(); ++it) {
      DockerAuth entry;
      if (!it->is_null()) {
        if (!it->is_object()) return Errorf("member auths[{}] is not an object", gotext::Quote(it.key()));
        ZOLVA_ASSIGN_OR_RETURN(entry.auth, textMember(*it, "auth"));
        ZOLVA_ASSIGN_OR_RETURN(entry.username, textMember(*it, "username"));
        ZOLVA_ASSIGN_OR_RETURN(entry.password, textMember(*it, "password"));
        ZOLVA_ASSIGN_OR_RETURN(entry.identitytoken, textMember(*it, "identitytoken"));
      }
      cfg.auths[it.key()] = entry;
    }
  }
  return cfg;
}

Status validHelperName(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name == "." || name == "..")
    return Errorf("helper name {} is not a docker-credential- suffix", gotext::Quote(style::SanitizeStripNewlines(name)));
  return OkStatus();
}

std::string registryHost(std::string_view key) {
  auto u = ParseURL(key);
  if (!u.ok()) return "";
  return u->host;
}

Result<Credential> parseDockerHelperReply(std::string_view output, std::string_view host) {
  auto reply = parseObject(gotext::TrimSpace(output));
  Result<std::string> user = reply.ok() ? textMember(*reply, "Username") : Result<std::string>(reply.error());
  Result<std::string> secret = reply.ok() ? textMember(*reply, "Secret") : Result<std::string>("");
  if (!user.ok() || !secret.ok())
    return Wrapf(user.ok() ? secret.error() : user.error(), "docker credential helper for {}: parsing its reply",
                 host);
  return basicCredential(*user, *secret, host);
}

Result<Credential> inlineDockerCredential(const DockerAuth& entry, std::string_view host) {
  if (!entry.identitytoken.empty()) return basicCredential("<token>", entry.identitytoken, host);
  if (!entry.auth.empty()) {
    auto decoded = base64::Decode(entry.auth);
    if (!decoded.ok()) return Errorf("docker config auths entry for {}: auth is not base64", host);
    size_t colon = decoded->find(':');
    if (colon == std::string::npos)
      return Errorf("docker config auths entry for {}: auth is not username:password", host);
    return basicCredential(decoded->substr(0, colon), decoded->substr(colon + 1), host);
  }
  return basicCredential(entry.username, entry.password, host);
}

Result<Credential> basicCredential(const std::string& user, const std::string& secret, std::string_view host) {
  if (secret.empty()) return Errorf("docker credential for {} has no secret", host);
  if (user.empty())
    return Errorf("docker credential for {} has a secret with no username; the token exchange needs both", host);
  if (user == "<token>")
    return Errorf("docker credential for {} is an OAuth identity token (username {}), which is exchanged by "
                  "refresh grant rather than presented; log in with a password or token credential instead",
                  host, "<token>");
  return SecretOnly(user + ":" + secret);
}

Result<std::string> runDockerHelper(const Context& ctx, const std::string& input, const std::string& program,
                                    const std::vector<std::string>& args) {
  auto path = subprocess::LookPath(program);
  if (!path.ok()) return Errorf("{} is not on PATH", program);
  auto scratch = ScratchDir::Make("zolva-docker-credential-");
  if (!scratch.ok()) return Wrap(scratch.error(), "creating a scratch directory for the credential helper");
  std::vector<std::string> argv{*path};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildRun run = runChild(ctx, childOf(argv, input, scratch->path()));
  if (!run.status.ok()) {
    if (auto over = replyTooLarge(program, run.status.error())) return *over;
    std::string said = style::SanitizeStripNewlines(gotext::TrimSpace(run.err));
    std::string text = program + ": " + run.status.error().Message();
    return WrapText(run.status.error(), said.empty() ? text : text + ": " + said);
  }
  return run.out;
}

}  // namespace zolva::laptop
