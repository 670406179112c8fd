/*
 * Finds registry credentials in Docker's configuration, in credential helpers and in a containers
 * auth file, and writes the Docker configuration back. Load keeps the parsed entries next to the
 * source text, and Save lays the managed members over that text. GetAuthConfig asks a helper or
 * the store first and falls back to lookupAuths, which ContainersAuth shares. Entries stay encoded
 * in the maps until lookupAuths picks one and decodes its copy, so a malformed "auth" fails the
 * lookup that selects it, not the loading. The table of helper environments is process-wide and
 * guarded by a mutex.
 */
#include "oci/docker_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "base/base64.h"
#include "base/dir_read.h"
#include "base/files.h"
#include "base/user_folder.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "base/sanitize.h"
#include "base/subprocess.h"
#include "oci/errors.h"


namespace zolva::oci::dockerconfig {

using json = nlohmann::json;

namespace {

constexpr size_t kMaxConfigBytes = 4 << 20;
constexpr size_t kMaxHelperOutput = 64 << 10;

// An unset variable and an empty one both give "", so callers test only for empty.
std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A member of another type counts as absent, which spares callers the exception that get would
// throw.
std::string str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

AuthConfig readEntry(const json& j) {
  AuthConfig a;
  if (!j.is_object()) return a;
  a.username = str(j, "username");
  a.password = str(j, "password");
  a.auth = str(j, "auth");
  a.identity_token = str(j, "identitytoken");
  a.registry_token = str(j, "registrytoken");
  return a;
}

json writeEntry(const AuthConfig& a) {
  json j = json::object();
  // Docker stores user name and password only in "auth".
  std::string auth = a.auth;
  // A non-empty "auth" wins over the separate fields. Otherwise "bob" and "pw" are joined as
  // "bob:pw" and stored as "Ym9iOnB3".
  if (auth.empty() && (!a.username.empty() || !a.password.empty())) {
    auth = base64::Encode(a.username + ":" + a.password);
  }
  if (!auth.empty()) j["auth"] = auth;
  if (!a.identity_token.empty()) j["identitytoken"] = a.identity_token;
  if (!a.registry_token.empty()) j["registrytoken"] = a.registry_token;
  return j;
}

// "https://host/v1/" -> "host", as Docker matches stored keys.
std::string hostOf(std::string key) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (gotext::HasPrefix(key, scheme)) key = key.substr(scheme.size());
  }
  return key.substr(0, key.find('/'));
}

// Keys from the most specific to the registry itself.
std::vector<std::string> lookupKeys(const std::string& host, const std::string& repository) {
  std::vector<std::string> keys;
  if (!repository.empty()) {
    std::vector<std::string> parts = gotext::Split(repository, "/");
    // Drops one trailing path part per round: host "r.io" with repository "a/b" gives "r.io/a/b",
    // "r.io/a" and then "r.io" from the line after the loop.
    for (size_t n = parts.size(); n > 0; --n) {
      std::vector<std::string> head(parts.begin(), parts.begin() + n);
      keys.push_back(host + "/" + gotext::Join(head, "/"));
    }
  }
  keys.push_back(host);
  return keys;
}

// Both Docker Hub names map to the one URL that Docker uses as its key; other hosts are their own
// key.
std::string serverAddress(const std::string& host) {
  return host == "index.docker.io" || host == "docker.io" ? std::string(kDockerHubServer) : host;
}

Result<AuthConfig> lookupAuths(const std::map<std::string, AuthConfig>& auths, const std::string& host,
                               const std::string& repository) {
  // The keys run from most to least specific and the first hit ends the search, so an entry for
  // "r.io/a" beats one for "r.io".
  for (const std::string& key : lookupKeys(host, repository)) {
    auto exact = auths.find(key);
    // The Docker Hub URL stands for the whole registry, so it is tried only once the
    // repository-scoped keys have failed.
    if (exact == auths.end() && key == host) exact = auths.find(serverAddress(host));
    if (exact == auths.end()) {
      for (auto it = auths.begin(); it != auths.end(); ++it) {
        std::string k = it->first;
        for (std::string_view scheme : {"https://", "http://"}) {
          if (gotext::HasPrefix(k, scheme)) k = k.substr(scheme.size());
        }
        while (!k.empty() && k.back() == '/') k.pop_back();
        if (k == key || (key == host && hostOf(it->first) == host && k.find('/') != std::string::npos &&
                         gotext::HasPrefix(k.substr(k.find('/')), "/v1"))) {
          exact = it;
          break;
        }
      }
    }
    if (exact != auths.end()) {
      // Decoding changes the entry, so it works on a copy and the map keeps the stored form.
      AuthConfig a = exact->second;
      ZOLVA_RETURN_IF_ERROR(DecodeAuth(a));
      return a;
    }
  }
  // No match is not an error; callers see an empty AuthConfig.
  return AuthConfig{};
}

// The file as Docker reads it (a link is followed), up to the cap; a
// missing file is no error.
Result<std::string> readBounded(const std::string& path, bool& missing) {
  Result<std::string> data = files::ReadBounded(path, kMaxConfigBytes, files::Confinement::UserOwn());
  // Only absence is turned into success with empty text. Other read failures go back to the caller
  // as errors.
  missing = !data.ok() && files::IsNotExist(data.error());
  if (missing) return std::string();
  return data;
}

}  // namespace

std::string Dir() {
  std::string d = envOr("DOCKER_CONFIG");
  if (!d.empty()) return d;
  return envOr("HOME") + "/.docker";
}

Status DecodeAuth(AuthConfig& cfg) {
  // Without "auth", any user name and password already in the entry stay as they are.
  if (cfg.auth.empty()) return OkStatus();
  auto decoded = base64::Decode(gotext::TrimSpace(cfg.auth));
  if (!decoded.ok()) return NewError("invalid auth configuration file: the auth member is not base64");
  // The split is at the first colon, so a password may contain more of them: "bob:a:b" gives user
  // "bob" and password "a:b".
  size_t colon = decoded->find(':');
  if (colon == std::string::npos) return NewError("invalid auth configuration file: the auth member has no user name");
  cfg.username = decoded->substr(0, colon);
  cfg.password = decoded->substr(colon + 1);
  // writeEntry prefers "auth" over the separate fields, so a value left here would override a
  // later change to the user name or password. Clearing it also makes a second call do nothing.
  cfg.auth.clear();
  return OkStatus();
}

Result<ConfigFile> ConfigFile::Load(const std::string& dir) {
  ConfigFile cf;
  cf.filename_ = dir + "/config.json";
  bool missing = false;
  ZOLVA_ASSIGN_OR_RETURN(std::string data, readBounded(cf.filename_, missing));
  // A blank file is treated like a missing one. original_ stays empty, and Save then starts from a
  // new object.
  if (missing || gotext::TrimSpace(data).empty()) return cf;
  // Depth-bounded: the tree is dumped again (recursively) on save.
  Result<json> parsed = boundedjson::Parse(data);
  if (!parsed.ok()) return Wrapf(parsed.error(), "loading config file {}", cf.filename_);
  json doc = std::move(*parsed);
  if (!doc.is_object()) return Errorf("loading config file {}: not a JSON object", cf.filename_);
  // Set only after the text has proved to be a JSON object, since Save parses it again as the base
  // of what it writes.
  cf.original_ = data;
  if (auto a = doc.find("auths"); a != doc.end() && a->is_object()) {
    for (auto& [k, v] : a->items()) {
      cf.auths[k] = readEntry(v);
      // Keeps the entry both as parsed and as JSON text. The text still has the members that
      // readEntry ignores, and Save compares against the parsed half to see whether the entry was
      // changed.
      cf.loaded_auths_[k] = {cf.auths[k], v.dump()};
    }
  }
  if (auto h = doc.find("credHelpers"); h != doc.end() && h->is_object()) {
    for (auto& [k, v] : h->items()) {
      if (v.is_string()) cf.cred_helpers[k] = v.get<std::string>();
    }
  }
  cf.creds_store = str(doc, "credsStore");
  return cf;
}

// Starts from the document as loaded and replaces only the three managed members, so the others
// survive.
Status ConfigFile::Save() const {
  json doc = json::object();
  if (!original_.empty()) {
    doc = boundedjson::Parse(original_).value_or(json::object());
    if (!doc.is_object()) doc = json::object();
  }
  json authsDoc = json::object();
  // The object is rebuilt from the map, so an entry erased from auths disappears from the file. An
  // entry equal to its loaded form is written from its kept JSON text; a changed or new one goes
  // through writeEntry and has only the members that writes.
  for (const auto& [k, v] : auths) {
    auto old = loaded_auths_.find(k);
    authsDoc[k] = old != loaded_auths_.end() && old->second.first == v
                      ? boundedjson::Parse(old->second.second).value_or(writeEntry(v))
                      : writeEntry(v);
  }
  doc["auths"] = authsDoc;
  // An empty helper map or store name removes its member, whereas "auths" is written even when it
  // is empty.
  if (cred_helpers.empty()) {
    doc.erase("credHelpers");
  } else {
    doc["credHelpers"] = cred_helpers;
  }
  if (creds_store.empty()) {
    doc.erase("credsStore");
  } else {
    doc["credsStore"] = creds_store;
  }
  // Docker creates the whole folder path owner-only.
  std::string dir = filename_.substr(0, filename_.rfind('/'));
  if (!dir.empty()) ZOLVA_RETURN_IF_ERROR(files::MkdirAllConfined(dir, 0700, files::Confinement::UserOwn()));
  // Credentials live here: owner-only, as Docker leaves the file, also
  // when an older copy was readable by others. A linked config.json (a
  // dotfile manager's) has its target rewritten, as Docker does.
  return files::WriteFileAtomicOwnerOnly(filename_, doc.dump(1, '\t'), files::Confinement::UserOwn());
}

Result<AuthConfig> ConfigFile::GetAuthConfig(const std::string& host, const std::string& repository) const {
  std::string server = serverAddress(host);
  // For Docker Hub this tries the URL key and then the plain host name; for other registries the
  // two are the same. The helper is given the server address whichever key matched.
  for (const std::string& key : {server, host}) {
    auto h = cred_helpers.find(key);
    // A helper configured for this registry has the last word: its empty answer or its error is
    // returned without trying the store or the stored entries.
    if (h != cred_helpers.end() && !h->second.empty()) return RunCredentialHelper(h->second, server);
  }
  if (!creds_store.empty()) {
    // The general store is less final. An empty answer falls through to the stored entries, but an
    // error still ends the lookup.
    ZOLVA_ASSIGN_OR_RETURN(AuthConfig a, RunCredentialHelper(creds_store, server));
    if (!a.empty()) return a;
  }
  return lookupAuths(auths, host, repository);
}

// --- credential helpers ---------------------------------------------------

namespace {

struct childResult {
  int status = 0;
  std::string out;
  std::string err;  // the end of what it wrote to standard error
};

// Runs the helper with `input` on its standard input. Its standard error
// is kept (its end only), never passed to the terminal raw: what a failing
// helper said is cleaned before any message shows it.
Result<childResult> runWithInput(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& input, std::vector<std::string> env) {
  ZOLVA_ASSIGN_OR_RETURN(subprocess::Program helper, subprocess::Find(program));
  childResult res;
  subprocess::Streams io;
  io.env = std::move(env);
  // io holds pointers to input and to res, so both must stay alive until Run returns.
  io.feed = &input;
  io.captureOut = &res.out;
  io.maxOut = kMaxHelperOutput;
  io.captureErr = &res.err;
  io.errTail = style::kChildTextCap;
  // It keeps what it stores in the HOME: run as root with another
  // account's, it runs as that account.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') io.actsOn = home;
  Result<int> status = subprocess::Run(helper, args, io);
  // This covers a run that gave no exit status. A non-zero status is not an error here;
  // RunCredentialHelper judges it.
  if (!status.ok()) return status.error();
  res.status = *status;
  return res;
}

struct helperEnvironments {
  std::mutex mu;
  std::map<std::string, HelperEnvironment, std::less<>> byHelper;
};

helperEnvironments& environments() {
  // Built on first use, so SetHelperEnvironment can be called even while other static objects are
  // being initialised.
  static helperEnvironments e;
  return e;
}

std::vector<std::string> environmentOf(const std::string& helper) {
  HelperEnvironment env;
  {
    std::lock_guard<std::mutex> held(environments().mu);
    auto it = environments().byHelper.find(helper);
    if (it == environments().byHelper.end()) return {};
    // Copied so that the callback runs after the lock is released. The mutex is not recursive, and
    // a callback that called SetHelperEnvironment under it would deadlock.
    env = it->second;
  }
  // Calling an empty std::function throws, so a helper registered with none adds nothing to the
  // environment.
  return env ? env() : std::vector<std::string>{};
}

}  // namespace

void SetHelperEnvironment(std::string helper, HelperEnvironment environment) {
  std::lock_guard<std::mutex> held(environments().mu);
  environments().byHelper[std::move(helper)] = std::move(environment);
}

Result<AuthConfig> RunCredentialHelper(const std::string& helper, const std::string& server) {
  std::string program = "docker-credential-" + helper;
  auto res = runWithInput(program, {"get"}, server, environmentOf(helper));
  if (!res.ok()) return Wrapf(res.error(), "running credential helper {}", program);
  std::string out = gotext::TrimSpace(res->out);
  if (res->status != 0) {
    // "Not found" arrives as a failing exit status with this text on standard output, so it must
    // be recognised before the status is reported as an error.
    if (out.find("credentials not found") != std::string::npos) return AuthConfig{};
    // The helper's own words, without anything that could be a secret
    // echoed back: only its first line, capped and cleaned; what it wrote
    // to standard error where it printed nothing.
    std::string said = out.empty() ? gotext::TrimSpace(res->err) : out;
    std::string first = style::ChildText(said.substr(0, said.find('\n')), 200);
    return Errorf("credential helper {} failed (exit status {}): {}", program, res->status, first);
  }
  // A parse failure becomes a JSON null, which the object test below reports in the same way as a
  // wrong type. The message leaves the output out, as it may hold a secret.
  json doc = boundedjson::Parse(out).value_or(json());
  if (!doc.is_object()) return Errorf("credential helper {} answered no JSON object", program);
  AuthConfig a;
  std::string user = str(doc, "Username"), secret = str(doc, "Secret");
  // In Docker's helper protocol this user name marks the secret as an identity token rather than a
  // password.
  if (user == "<token>") {
    a.identity_token = secret;
  } else {
    a.username = user;
    a.password = secret;
  }
  return a;
}

std::string ContainersAuthFile() {
  std::string f = envOr("REGISTRY_AUTH_FILE");
  if (!f.empty()) return f;
  std::string runtime = envOr("XDG_RUNTIME_DIR");
  if (!runtime.empty()) return runtime + "/containers/auth.json";
  return "";
}

Result<AuthConfig> ContainersAuth(const std::string& path, const std::string& host, const std::string& repository) {
  // ContainersAuthFile returns "" when neither variable is set, which means there is no file to
  // consult.
  if (path.empty()) return AuthConfig{};
  bool missing = false;
  ZOLVA_ASSIGN_OR_RETURN(std::string data, readBounded(path, missing));
  if (missing) return AuthConfig{};
  Result<json> parsed = boundedjson::Parse(data);
  if (!parsed.ok()) return Wrapf(parsed.error(), "loading containers auth file {}", path);
  json doc = std::move(*parsed);
  if (!doc.is_object()) return Errorf("loading containers auth file {}: not a JSON object", path);
  std::map<std::string, AuthConfig> auths;
  if (auto a = doc.find("auths"); a != doc.end() && a->is_object()) {
    // Entries are kept encoded here; lookupAuths decodes the one it selects.
    for (auto& [k, v] : a->items()) auths[k] = readEntry(v);
  }
  return lookupAuths(auths, host, repository);
}

}  // namespace zolva::oci::dockerconfig
