#include "develop/laptop/claude.h"

#include <fmt/format.h>

#include "base/goint.h"
#include "base/gotext.h"
#include "base/json_fold.h"
#include "develop/laptop/child.h"
#include "develop/laptop/keychain.h"
#include "develop/laptop/lenient.h"
#include "base/subprocess.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::laptop {

bool ClaudeCredential::StoredLogin() const {
  return source == zolvane::sandbox::runtime::session::v1::AttachRequest_ModelCredential_Anthropic::SOURCE_STORED_LOGIN;
}

namespace {

using namespace std::chrono_literals;
namespace v1 = zolvane::sandbox::runtime::session::v1;

constexpr std::chrono::milliseconds kRecheck = 5min;

std::string trimmed(const Getenv& getenv, const char* name) { return gotext::TrimSpace(getenv(name)); }

// A settings file read whole; nullopt for a missing one.
Result<std::optional<nlohmann::json>> readSettings(const SettingsFile& file) {
  auto text = readWhole(file.path);
  if (!text.ok()) {
    if (isNotExist(text.error())) return std::optional<nlohmann::json>();
    return Wrapf(text.error(), "reading {}", file.shown);
  }
  auto doc = parseObject(*text);
  if (!doc.ok()) return Wrapf(doc.error(), "parsing {}", file.shown);
  return std::optional<nlohmann::json>(std::move(*doc));
}

bool truthy(std::string value) {
  value = gotext::ToLower(value);
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

}  // namespace

const Error& ErrNoClaudeLogin() {
  static const Error e = NewError("no Claude login or API key on this machine");
  return e;
}

ClaudeHelper::ClaudeHelper() : getenv(processEnv) {
  home = [this] { return homeDir(getenv); };
}

Result<ClaudeHelper::ConfigDir> ClaudeHelper::configDir() const {
  if (std::string dir = getenv("CLAUDE_CONFIG_DIR"); !dir.empty()) return ConfigDir{dir, "$CLAUDE_CONFIG_DIR"};
  ZOLVA_ASSIGN_OR_RETURN(std::string h, home());
  return ConfigDir{h + "/.claude", "~/.claude"};
}

Result<std::vector<SettingsFile>> ClaudeHelper::settingsFiles() const {
  ZOLVA_ASSIGN_OR_RETURN(ConfigDir dir, configDir());
  return std::vector<SettingsFile>{{managedSettings, managedSettings},
                                   {dir.path + "/settings.json", dir.shown + "/settings.json"}};
}

Result<std::optional<ClaudeHelper::KeyHelper>> ClaudeHelper::apiKeyHelper() const {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<SettingsFile> files, settingsFiles());
  for (const SettingsFile& file : files) {
    ZOLVA_ASSIGN_OR_RETURN(std::optional<nlohmann::json> doc, readSettings(file));
    if (!doc) continue;
    auto command = textMember(*doc, "apiKeyHelper");
    if (!command.ok()) return Wrapf(command.error(), "parsing {}", file.shown);
    if (std::string cmd = gotext::TrimSpace(*command); !cmd.empty())
      return std::optional<KeyHelper>(KeyHelper{cmd, file.shown});
  }
  return std::optional<KeyHelper>();
}

std::string ClaudeHelper::storedLoginName() const {
  if (storedLoginInKeychain()) return "keychain " + gotext::Quote(kClaudeKeychainService);
  auto dir = configDir();
  return (dir.ok() ? dir->shown : std::string("~/.claude")) + "/.credentials.json";
}

Result<ClaudeHelper::Choice> ClaudeHelper::source() const {
  if (!getenv("ANTHROPIC_API_KEY").empty()) return Choice{Kind::kAPIKey, "ANTHROPIC_API_KEY"};
  ZOLVA_ASSIGN_OR_RETURN(std::optional<KeyHelper> helper, apiKeyHelper());
  if (helper) return Choice{Kind::kAPIKeyHelper, "apiKeyHelper (" + helper->shown + ")"};
  if (!getenv("CLAUDE_CODE_OAUTH_TOKEN").empty()) return Choice{Kind::kOAuthToken, "CLAUDE_CODE_OAUTH_TOKEN"};
  return Choice{Kind::kStoredLogin, storedLoginName()};
}

Result<Credential> ClaudeHelper::runAPIKeyHelper(const Context& ctx, const std::string& described) const {
  ZOLVA_ASSIGN_OR_RETURN(std::optional<KeyHelper> helper, apiKeyHelper());
  if (!helper) return Errorf("{}: printed no credential", described);
  // Claude Code defines apiKeyHelper as a shell command.
  auto out = run(ctx, "sh", {"-c", helper->command});
  if (!out.ok()) {
    if (out.error().As<subprocess::OutputTooLarge>()) return out.error();
    int status = subprocess::ExitStatusOf(out.error());
    if (gotext::HasPrefix(out.error().Message(), "signal: ")) status = -1;
    if (status != -1 || gotext::HasPrefix(out.error().Message(), "signal: "))
      return WrapText(out.error(), fmt::format("{}: exit status {}", described, status));
    return Wrapf(out.error(), "{}", described);
  }
  std::string secret = gotext::TrimSpace(*out);
  if (secret.empty()) return Errorf("{}: printed no credential", described);
  return SecretOnly(secret);
}

Result<std::string> ClaudeHelper::readStoredLogin(const Context& ctx) const {
  if (storedLoginInKeychain()) {
    auto out = readKeychainItem(ctx, run);
    if (!out.ok())
      return WrapText(out.error(), fmt::format("reading the {} keychain item: {} (is Claude Code logged in on this "
                                               "machine?)",
                                               gotext::Quote(kClaudeKeychainService), out.error().Message()));
    return out;
  }
  ZOLVA_ASSIGN_OR_RETURN(ConfigDir dir, configDir());
  auto text = readWhole(dir.path + "/.credentials.json");
  if (!text.ok())
    return WrapText(text.error(), fmt::format("reading {}/.credentials.json: {} (is Claude Code logged in on this "
                                              "machine?)",
                                              dir.shown, text.error().Message()));
  return text;
}

Result<Credential> parseClaudeCredentials(std::string_view text) {
  auto doc = parseObject(gotext::TrimSpace(text));
  if (!doc.ok()) return Wrap(doc.error(), "parsing Claude Code's credentials");
  const nlohmann::json* oauth = jsonfold::FoldMember(*doc, "claudeAiOauth");
  std::string token;
  Credential cred;
  if (oauth && oauth->is_object()) {
    auto t = textMember(*oauth, "accessToken");
    if (!t.ok()) return Wrap(t.error(), "parsing Claude Code's credentials");
    token = *t;
    const nlohmann::json* expires = jsonfold::FoldMember(*oauth, "expiresAt");
    if (expires && !expires->is_null()) {
      if (!expires->is_number_integer()) return NewError("parsing Claude Code's credentials: expiresAt is not an integer");
      int64_t ms = expires->get<int64_t>();
      if (ms > 0) cred.ExpiresAt = TimeFromUnix(ms / 1000, (ms % 1000) * 1000000);
    }
  } else if (oauth && !oauth->is_null()) {
    return NewError("parsing Claude Code's credentials: claudeAiOauth is not an object");
  }
  if (token.empty()) return NewError("no OAuth access token in Claude Code's credentials (run `claude` and log in)");
  cred.Secret = token;
  return cred;
}

Result<Credential> ClaudeHelper::storedLogin(const Context& ctx) const {
  auto text = readStoredLogin(ctx);
  if (!text.ok()) {
    if (isNotExist(text.error()) || keychainItemMissing(text.error())) return ErrNoClaudeLogin();
    return text.error();
  }
  auto cred = parseClaudeCredentials(*text);
  if (!cred.ok()) return ErrNoClaudeLogin();
  return cred;
}

Result<Credential> ClaudeHelper::Get(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(Choice choice, source());
  switch (choice.kind) {
    case Kind::kAPIKey: return SecretOnly(getenv("ANTHROPIC_API_KEY"));
    case Kind::kOAuthToken: return SecretOnly(getenv("CLAUDE_CODE_OAUTH_TOKEN"));
    case Kind::kAPIKeyHelper: return runAPIKeyHelper(ctx, choice.described);
    case Kind::kStoredLogin: break;
  }
  auto text = readStoredLogin(ctx);
  if (!text.ok()) {
    auto files = settingsFiles();
    std::string places = "Claude Code's settings";
    if (files.ok()) {
      std::vector<std::string> shown;
      for (const auto& f : *files) shown.push_back(f.shown);
      places = gotext::Join(shown, " and ");
    }
    return WrapText(text.error(), fmt::format("no Claude Code credential on this machine (checked {}, apiKeyHelper "
                                              "in {}, {}, {}): {}",
                                              "ANTHROPIC_API_KEY", places, "CLAUDE_CODE_OAUTH_TOKEN",
                                              choice.described, text.error().Message()));
  }
  return parseClaudeCredentials(*text);
}

std::string ClaudeHelper::Describe() {
  auto choice = source();
  if (!choice.ok()) return "built-in claude, " + choice.error().Message();
  return "built-in claude, source: " + choice->described;
}

bool ClaudeHelper::loggedIn(const Context& ctx) const {
  auto choice = source();
  if (!choice.ok()) return false;
  if (choice->kind != Kind::kStoredLogin) return true;
  auto cred = storedLogin(ctx);
  return cred.ok() || !Is(cred.error(), ErrNoClaudeLogin());
}

std::chrono::milliseconds ClaudeHelper::apiKeyHelperTTL() const {
  std::optional<int64_t> ms = gotext::ParseInt(trimmed(getenv, "CLAUDE_CODE_API_KEY_HELPER_TTL_MS"));
  if (!ms || *ms < 1) return kRecheck;
  return std::max(std::chrono::milliseconds(*ms), std::chrono::milliseconds(30s));
}

Result<std::map<std::string, std::string>> settingsEnv(const std::string& path, const std::string& shown) {
  std::map<std::string, std::string> vars;
  ZOLVA_ASSIGN_OR_RETURN(std::optional<nlohmann::json> doc, readSettings({path, shown}));
  if (!doc) return vars;
  const nlohmann::json* env = jsonfold::FoldMember(*doc, "env");
  if (!env || env->is_null()) return vars;
  if (!env->is_object()) return Errorf("parsing {}: env is not an object", shown);
  for (auto it = env->begin(); it != env->end(); ++it) {
    if (it->is_string()) vars[it.key()] = it->get<std::string>();
    else if (it->is_number() || it->is_boolean()) vars[it.key()] = it->dump();
  }
  return vars;
}

std::pair<ClaudeCodeVertex, bool> ClaudeHelper::vertexConfig(Error* err) const {
  struct Layer {
    std::string from;
    std::function<std::string(const std::string&)> get;
  };
  std::vector<Layer> layers;
  std::vector<Error> failures;
  auto files = settingsFiles();
  if (!files.ok()) {
    failures.push_back(files.error());
  } else {
    for (const SettingsFile& file : *files) {
      auto vars = settingsEnv(file.path, file.shown);
      if (!vars.ok()) {
        failures.push_back(vars.error());
        continue;
      }
      layers.push_back({"your Claude Code settings (" + file.shown + ")", [vars = *vars](const std::string& k) {
                          auto it = vars.find(k);
                          return it == vars.end() ? std::string() : it->second;
                        }});
    }
  }
  layers.push_back({"your environment", getenv});
  auto lookup = [&](const std::string& name) -> std::pair<std::string, std::string> {
    for (const Layer& layer : layers)
      if (std::string v = gotext::TrimSpace(layer.get(name)); !v.empty()) return {v, layer.from};
    return {"", ""};
  };
  if (err) *err = failures.empty() ? Error() : Join(failures);
  if (!truthy(lookup("CLAUDE_CODE_USE_VERTEX").first)) return {ClaudeCodeVertex{}, false};
  auto [project, from] = lookup("ANTHROPIC_VERTEX_PROJECT_ID");
  return {ClaudeCodeVertex{project, lookup("CLOUD_ML_REGION").first, from}, true};
}

Claude::Claude() : lookPath(subprocess::LookPath) {}

Claude NewClaude() { return Claude(); }

Result<ClaudeCredential> Claude::Get(const Context& ctx) const {
  if (auto path = lookPath("zolva-credential-claude"); path.ok()) {
    ExecHelper helper("claude", *path);
    ZOLVA_ASSIGN_OR_RETURN(Credential cred, helper.Get(ctx));
    ClaudeCredential out;
    static_cast<Credential&>(out) = cred;
    out.source = v1::AttachRequest_ModelCredential_Anthropic::SOURCE_HELPER;
    out.where = baseName(*path) + " on PATH";
    out.recheck = kRecheck;
    return out;
  }
  ZOLVA_ASSIGN_OR_RETURN(ClaudeHelper::Choice choice, builtin.source());
  ClaudeCredential out;
  out.where = choice.described;
  out.recheck = kRecheck;
  Result<Credential> cred = Credential{};
  using A = v1::AttachRequest_ModelCredential_Anthropic;
  switch (choice.kind) {
    case ClaudeHelper::Kind::kAPIKey: out.source = A::SOURCE_API_KEY; break;
    case ClaudeHelper::Kind::kAPIKeyHelper:
      out.source = A::SOURCE_API_KEY_HELPER;
      out.recheck = builtin.apiKeyHelperTTL();
      break;
    case ClaudeHelper::Kind::kOAuthToken: out.source = A::SOURCE_OAUTH_TOKEN; break;
    case ClaudeHelper::Kind::kStoredLogin: out.source = A::SOURCE_STORED_LOGIN; break;
  }
  if (choice.kind == ClaudeHelper::Kind::kStoredLogin) {
    cred = builtin.storedLogin(ctx);
  } else {
    cred = const_cast<ClaudeHelper&>(builtin).Get(ctx);
  }
  if (!cred.ok()) return cred.error();
  static_cast<Credential&>(out) = *cred;
  return out;
}

bool Claude::ClaudeLoggedIn(const Context& ctx) const { return builtin.loggedIn(ctx); }

bool Claude::HasClaude(const Context& ctx) const {
  return lookPath("zolva-credential-claude").ok() || ClaudeLoggedIn(ctx);
}

std::optional<HelperPtr> Claude::VertexHelper() const {
  auto path = lookPath("zolva-credential-vertex");
  if (!path.ok()) return std::nullopt;
  return HelperPtr(std::make_shared<ExecHelper>("vertex", *path));
}

std::pair<ClaudeCodeVertex, bool> Claude::ClaudeCodeVertexConfig(Error* err) const {
  return builtin.vertexConfig(err);
}

}  // namespace zolva::laptop
