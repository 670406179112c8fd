/*
 * Decides whether a lockfile entry can be tied to a public registry by its integrity value.
 * IsPublicRegistryPackage sorts the value into SRI hash or Yarn Berry checksum; for a checksum,
 * yarnBerryRegistry first works out the server from the environment and the chain of .yarnrc.yml
 * files, and isAllowedImplicitRegistry judges the answer. Both kinds then need the registry client
 * to know the version. Doubt travels as the uncertain flag, then as nullopt, and ends as false,
 * while unreadable or malformed configuration is returned as an error.
 */
#include "libraries/jsremediate/provenance.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "base/yaml.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "libraries/lockfile/helpers.h"

// The process environment, read by environmentMap when the caller supplies none.
extern char** environ;

namespace zolva::jsremediate {

namespace {

// The starting value in yarnBerryRegistry, which stands when no file, variable or scope names a
// server.
constexpr std::string_view kYarnDefaultRegistry = "https://registry.yarnpkg.com";
constexpr std::string_view kYarnRCName = ".yarnrc.yml";

// Transport settings Yarn would take from the environment: any of them
// could send Yarn to another registry than the one its files name.
constexpr std::array<std::string_view, 15> kUnsafeYarnTransportEnvironment = {
    "ALL_PROXY",          "HTTP_PROXY",          "HTTPS_PROXY",           "OPENSSL_CONF",
    "SSL_CERT_DIR",       "SSL_CERT_FILE",       "YARN_HTTP_PROXY",       "YARN_HTTPS_PROXY",
    "NODE_USE_SYSTEM_CA", "NODE_EXTRA_CA_CERTS", "YARN_ENABLE_STRICT_SSL", "YARN_HTTPS_CA_FILE_PATH",
    "YARN_HTTPS_KEY_FILE_PATH", "YARN_HTTPS_CERT_FILE_PATH", "NODE_TLS_REJECT_UNAUTHORIZED"};

// Expects an upper-case name, as environmentMap produces. The value is not looked at, so even an
// empty HTTP_PROXY counts. YARN_NPM_REGISTRY_SERVER is not matched here because yarnBerryRegistry
// can take its value into account.
bool uncertainEnvironmentName(const std::string& upper) {
  if (upper == "YARN_RC_FILENAME" || upper == "YARN_YARN_PATH" || upper == "YARN_PLUGINS") return true;
  if (gotext::HasPrefix(upper, "YARN_NPM_SCOPES") || gotext::HasPrefix(upper, "YARN_NETWORK_SETTINGS")) return true;
  return std::find(kUnsafeYarnTransportEnvironment.begin(), kUnsafeYarnTransportEnvironment.end(), upper) !=
         kUnsafeYarnTransportEnvironment.end();
}

// decodeConfigKey treats a null value as a key that is not set, so it neither fails the type check
// nor raises uncertain.
bool isNull(const yaml::Node& n) { return n.IsScalar() && n.Tag == "!!null"; }

// Null leaves *out as it was, which callers rely on to mean "not set". Any other scalar is taken
// as its text, whatever its tag.
Status readYamlString(const yaml::Node& value, std::string_view key, std::string* out) {
  if (isNull(value)) return OkStatus();
  if (!value.IsScalar()) return Errorf("yarn configuration key {} must be a string", gotext::Quote(key));
  *out = value.Value;
  return OkStatus();
}

// Yarn's own check messages in place of the lockfile wording of the shared
// validator.
Error yarnValidationError(const Error& err) {
  // Recognises the validator's errors by their wording, so the strings here must follow it. An
  // error that matches neither test is passed on unchanged.
  std::string text = err.Message();
  if (text.find("aliases") != std::string::npos) return NewError("YAML aliases are not supported");
  const std::string_view lockfileWords = "YAML lockfile contains";
  if (gotext::HasPrefix(text, lockfileWords))
    return NewError("yarn configuration contains" + text.substr(lockfileWords.size()));
  return err;
}

// Handles one top-level key. A server is recorded, a setting that could redirect or alter the
// connection raises uncertain, a wrong type is an error, and other keys are ignored. uncertain is
// only ever raised here, so the order of keys does not matter.
Status decodeConfigKey(std::string_view key, const yaml::Node& value, yarnRegistryConfig* cfg) {
  if (key == "npmRegistryServer") return readYamlString(value, key, &cfg->npmRegistryServer);
  if (key == "yarnPath" || key == "httpProxy" || key == "httpsProxy" || key == "httpsCaFilePath" ||
      key == "httpsCertFilePath" || key == "httpsKeyFilePath") {
    std::string text;
    ZOLVA_RETURN_IF_ERROR(readYamlString(value, key, &text));
    if (!text.empty()) cfg->uncertain = true;
    return OkStatus();
  }
  if (key == "enableStrictSsl") {
    if (isNull(value)) return OkStatus();
    if (!value.IsScalar() || value.Tag != "!!bool")
      return Errorf("yarn configuration key {} must be a boolean", gotext::Quote(key));
    // Lower-cased because YAML booleans may also be written False or FALSE. A true value leaves
    // the result certain.
    if (gotext::ToLower(value.Value) == "false") cfg->uncertain = true;
    return OkStatus();
  }
  if (key == "plugins") {
    if (isNull(value)) return OkStatus();
    if (!value.IsSequence()) return Errorf("yarn configuration key {} must be a list", gotext::Quote(key));
    if (!value.Content.empty()) cfg->uncertain = true;
    return OkStatus();
  }
  if (key == "networkSettings") {
    if (isNull(value)) return OkStatus();
    if (!value.IsMapping()) return Errorf("yarn configuration key {} must be a mapping", gotext::Quote(key));
    if (!value.Content.empty()) cfg->uncertain = true;
    return OkStatus();
  }
  if (key == "npmScopes") {
    if (isNull(value)) return OkStatus();
    if (!value.IsMapping()) return Errorf("yarn configuration key {} must be a mapping", gotext::Quote(key));
    // A mapping's Content alternates key and value, so pairs start at even indexes and the value
    // is at i + 1.
    for (size_t i = 0; i + 1 < value.Content.size(); i += 2) {
      const yaml::Node& scope = value.Content[i + 1];
      std::string server;
      if (!isNull(scope)) {
        if (!scope.IsMapping())
          return Errorf("yarn configuration scope {} must be a mapping", gotext::Quote(value.Content[i].Value));
        if (const yaml::Node* s = yaml::FindMapValue(&scope, "npmRegistryServer"))
          ZOLVA_RETURN_IF_ERROR(readYamlString(*s, "npmRegistryServer", &server));
      }
      // A scope without a server is stored with an empty string, which yarnBerryRegistry skips.
      cfg->npmScopes[value.Content[i].Value] = server;
    }
  }
  return OkStatus();
}

// Keeps an absent file apart from one that exists but is empty, since both would have empty data.
struct fileRead {
  std::string data;
  bool missing = false;
};

Result<fileRead> readConfigFile(const std::string& path) {
  Result<files::UniqueFd> opened = files::OpenRegular(path, files::Confinement::OfNamed(path));
  if (!opened.ok()) {
    // ENOTDIR means a parent in the path is not a directory, so the file cannot exist either.
    // Other failures, such as denied permission, are returned: skipping a file that Yarn might
    // read could yield the wrong registry.
    if (files::ErrnoOf(opened.error()) == ENOENT || files::ErrnoOf(opened.error()) == ENOTDIR) return fileRead{"", true};
    return opened.error();
  }
  // A .yarnrc.yml anywhere from the project up to / is anyone's to write:
  // read to the settings bound, no further.
  ZOLVA_ASSIGN_OR_RETURN(std::string data, files::ReadBoundedFrom(opened->get(), path, files::kMaxSettingsFileBytes));
  return fileRead{std::move(data), false};
}

// Lists the files from weakest to strongest, as the caller lets later ones override earlier ones.
// Root /a/b with home /h gives the file in /h, then /, /a and /a/b. The root must be absolute.
std::vector<std::string> yarnConfigPaths(const std::string& root, const std::string& home) {
  std::vector<std::string> paths{"/" + std::string(kYarnRCName)};
  std::string dir;
  for (const std::string& part : gotext::Split(root, "/")) {
    if (part.empty()) continue;
    dir += "/" + part;
    paths.push_back(dir + "/" + std::string(kYarnRCName));
  }
  std::string h = home;
  if (h.empty())
    if (const char* env = std::getenv("HOME")) h = env;
  if (!h.empty()) {
    std::string homeFile = gopath::Clean(h + "/" + std::string(kYarnRCName));
    // A home directory that lies on the way to the root keeps its place in the chain; otherwise
    // its file goes first and so yields to all the others.
    if (std::find(paths.begin(), paths.end(), homeFile) == paths.end()) paths.insert(paths.begin(), homeFile);
  }
  return paths;
}

// An empty list given by the caller means an empty environment; only an absent one falls back to
// the process's.
std::map<std::string, std::string> environmentMap(const std::optional<std::vector<std::string>>& given) {
  std::vector<std::string> entries;
  if (given) entries = *given;
  else
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  std::map<std::string, std::string> out;
  for (const std::string& entry : entries) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // Upper-casing lets http_proxy be found as HTTP_PROXY. If two entries then share a name, the
    // later one wins. The split is at the first '=', so a value may contain more of them.
    out[gotext::ToUpper(entry.substr(0, eq))] = entry.substr(eq + 1);
  }
  return out;
}

}  // namespace

Result<strictjson::Value> decodeUniqueJSON(std::string_view data) {
  const std::string copy(data);
  return strictjson::Parse(copy);
}

// "10c0/" followed by 128 hex digits passes with the key "10c0". The split is at the first slash,
// so a second one falls into the hash part and fails the hex test; a leading slash means an empty
// key and is refused.
bool validYarnBerryChecksum(std::string_view checksum) {
  std::string_view hash = checksum;
  if (size_t slash = checksum.find('/'); slash != std::string_view::npos) {
    std::string_view key = checksum.substr(0, slash);
    if (key.empty()) return false;
    for (char c : key)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    hash = checksum.substr(slash + 1);
  }
  if (hash.size() != 128) return false;
  return std::all_of(hash.begin(), hash.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool isAllowedImplicitRegistry(std::string_view value) {
  Result<URL> u = ParseURL(gotext::TrimSpace(value));
  // force_query covers a bare "?" at the end, which leaves raw_query empty.
  if (!u.ok() || u->scheme != "https" || u->has_user || !u->raw_query.empty() || u->force_query ||
      !u->fragment.empty() || !u->raw_fragment.empty())
    return false;
  if (u->host.empty() || u->Hostname() != u->host) return false;  // a port, or brackets around an address
  std::string host = HostNameKey(u->host);
  // A raw path, where the parser kept one, is compared instead of the decoded one, so an escaped
  // spelling does not pass as "/javascript". Trailing slashes are dropped next, so
  // ".../javascript/" is equal to ".../javascript".
  std::string path = u->raw_path.empty() ? u->path : u->raw_path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // The libraries host is settled here: with any other path it is refused and does not reach the
  // test below, which wants an empty path.
  if (SameHost(host, libraries::ProductionLibrariesRegistryHost())) return path == "/javascript";
  return (host == jslockfile::kNpmRegistryHost || host == jslockfile::kYarnRegistryHost) && path.empty();
}

Result<yarnRegistryConfig> decodeYarnRegistryConfig(std::string_view data) {
  yaml::StreamRead read = yaml::ReadDocuments(data);
  // A stream without any document is an error, unlike a document that holds only null, which gives
  // the default configuration further down.
  if (read.Documents.empty()) return read.Err ? read.Err : NewError("EOF");
  const yaml::Node& doc = read.Documents.front();
  // Runs before any key is read, because the loop below takes pairs as they stand and does not
  // look for ambiguity itself. It also comes before the document count, so an ambiguous first
  // document is the error reported.
  Status valid = yaml::ValidateUnambiguous(&doc);
  if (!valid.ok()) return yarnValidationError(valid.error());
  if (read.Documents.size() > 1) return NewError("multiple YAML documents are not supported");
  // A read error can accompany documents that were decoded before it; the configuration is refused
  // then too.
  if (read.Err) return read.Err;
  yarnRegistryConfig cfg;
  if (doc.Content.empty() || isNull(doc.Content.front())) return cfg;
  const yaml::Node& top = doc.Content.front();
  if (!top.IsMapping()) return NewError("yarn configuration is not a mapping");
  for (size_t i = 0; i + 1 < top.Content.size(); i += 2)
    ZOLVA_RETURN_IF_ERROR(decodeConfigKey(top.Content[i].Value, top.Content[i + 1], &cfg));
  return cfg;
}

Result<std::optional<std::string>> yarnBerryRegistry(const std::string& root, std::string_view registryName,
                                                     const std::optional<std::vector<std::string>>& environment,
                                                     const std::string& home) {
  // Returns nullopt for doubt and an error for a failed read or parse. Strength rises in the order
  // default, files, YARN_NPM_REGISTRY_SERVER, then a matching scope.
  std::string abs = root;
  if (abs.empty() || abs.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr)
      return Wrap(Errorf("getwd: {}", std::strerror(errno)), "resolve Yarn Berry project root");
    abs = std::string(cwd) + "/" + abs;
  }
  char resolved[PATH_MAX];
  // The configuration chain is built from the project's real location, so for a linked project the
  // parents are those of the target. A root that does not exist fails here.
  if (::realpath(gopath::Clean(abs).c_str(), resolved) == nullptr)
    return Wrap(Errorf("lstat {}: {}", abs, std::strerror(errno)), "resolve Yarn Berry project symlinks");

  const std::map<std::string, std::string> env = environmentMap(environment);
  // Checked before any file is opened, so an uncertain environment gives nullopt even when a
  // configuration file is malformed.
  for (const auto& [name, value] : env)
    if (uncertainEnvironmentName(name)) return std::optional<std::string>();

  std::string registry(kYarnDefaultRegistry);
  std::map<std::string, std::string> scopes;
  for (const std::string& path : yarnConfigPaths(resolved, home)) {
    Result<fileRead> file = readConfigFile(path);
    if (!file.ok()) return Wrapf(file.error(), "read Yarn configuration {}", path);
    if (file->missing) continue;
    Result<yarnRegistryConfig> cfg = decodeYarnRegistryConfig(file->data);
    if (!cfg.ok()) return Wrapf(cfg.error(), "parse Yarn configuration {}", path);
    // One uncertain file settles the answer, even if a stronger file would name a server; the
    // files after it are not read.
    if (cfg->uncertain) return std::optional<std::string>();
    for (const auto& [scope, server] : cfg->npmScopes) {
      // Skipping the empty server keeps the one a weaker file gave for the same scope.
      if (server.empty()) continue;
      // The "@" is dropped so that "@team" and "team" are the same scope, matching the lookup
      // below.
      scopes[gotext::HasPrefix(scope, "@") ? scope.substr(1) : scope] = server;
    }
    if (!cfg->npmRegistryServer.empty()) registry = cfg->npmRegistryServer;
  }
  if (auto it = env.find("YARN_NPM_REGISTRY_SERVER"); it != env.end() && !it->second.empty()) registry = it->second;
  if (gotext::HasPrefix(registryName, "@")) {
    size_t slash = registryName.find('/');
    if (slash != std::string_view::npos) {
      // For "@team/lib" the slash is at 5, so substr(1, 4) gives "team". A name without a slash
      // keeps the general registry.
      auto it = scopes.find(std::string(registryName.substr(1, slash - 1)));
      if (it != scopes.end()) registry = it->second;
    }
  }
  // References such as ${NAME} are not expanded, so the server is unknown. Testing the final
  // choice means a reference in an overridden value does no harm.
  if (registry.find("${") != std::string::npos) return std::optional<std::string>();
  return std::optional<std::string>(registry);
}

// The checks that need no registry query come first. An error from the configuration or the client
// is passed on and not turned into false.
Result<bool> IntegrityProvenanceVerifier::IsPublicRegistryPackage(const Context& ctx, const jslockfile::Package& pkg) {
  if (Registry == nullptr) return NewError("registry client is nil");
  const std::string& name = pkg.RegistryQueryName();
  const bool sri = jslockfile::ValidSRIHash(pkg.Integrity);
  if (!sri) {
    // Neither a known hash form nor a project root to search from leaves nothing to prove the
    // origin with.
    if (!validYarnBerryChecksum(pkg.Integrity) || Root.empty()) return false;
    ZOLVA_ASSIGN_OR_RETURN(std::optional<std::string> registry, yarnBerryRegistry(Root, name, Environment, Home));
    if (!registry || !isAllowedImplicitRegistry(*registry)) return false;
  }
  ZOLVA_ASSIGN_OR_RETURN(jslockregistry::PackageInfo info, Registry->GetPackageInfo(ctx, name, pkg.Version));
  // Required for both kinds: a version published without a valid SRI hash proves nothing.
  if (!jslockfile::ValidSRIHash(info.Integrity)) return false;
  // A Yarn Berry checksum covers Yarn's own cache archive, not the registry's tarball, so it
  // cannot be compared with the published hash. The allowed registry and the published version
  // decide instead.
  if (!sri) return true;
  return jslockfile::ContainsSRIHash(pkg.Integrity, info.Integrity);
}

}  // namespace zolva::jsremediate
