/*
 * Builds, for the manager variant of a plan, the command that brings its lockfile up to date, and
 * reduces an .npmrc to the registry and a single credential. syncCommandForRegistry chooses the
 * arguments and pairs the command with a clean-up that the caller has to run afterwards. The Yarn
 * variants need more preparation: Classic gets a temporary modules directory, and Berry gets its
 * registry and credential as environment variables read from the .npmrc in the plan's Root. That
 * file may already be the output of sanitizeNpmrc, so the function has to accept what it writes.
 */
#include "libraries/jsremediate/sync_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/base64.h"
#include "base/exithook.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/url.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/tempdir.h"
#include "libraries/jsremediate/variant.h"

namespace zolva::jsremediate {

namespace {

// Removes every trailing slash, so that registry URLs differing only there compare equal.
std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The length is given because the set contains a NUL, at which a plain literal would end after two
// characters.
bool hasControl(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string joinRoot(const std::string& root, std::string_view name) {
  return gopath::Clean(root + "/" + std::string(name));
}

// Variants without a temporary directory still return a callable, so callers need no test before
// the clean-up.
cleanupFunc noCleanup() {
  return [] { return OkStatus(); };
}

// Runs a full install whose modules folder is a temporary directory, so the installed tree lands
// outside Root while the lockfile in Root is updated. Caches, links and the mutex file lie below
// Root. The directory lasts until the returned clean-up runs.
Result<syncCommand> yarnClassicCommand(const std::string& registry, const Plan& plan) {
  const std::string root = gopath::Clean(plan.Root);
  Result<TempDir> madeModules = TempDir::Make(std::string(kYarnModulesPrefix));
  if (!madeModules.ok()) return Wrap(madeModules.error(), "create temporary Yarn modules directory");
  // Owned by the clean-up below (and by an exit hook while the run lasts),
  // so that a forced exit does not leave an installed tree behind.
  auto modules = std::make_shared<TempDir>(std::move(*madeModules));
  const std::string modulesPath = modules->path();
  exithook::Unregister unhook = exithook::Register(
      [modulesPath] { (void)files::RemoveAllConfined(modulesPath, files::Confinement::OwnTemporary()); },
      exithook::Budget::kRemoval);
  auto removeModules = [modules, unhook]() -> Status {
    unhook();
    Status st = modules->Remove();
    if (!st.ok()) return Wrap(st.error(), "remove temporary Yarn modules directory");
    return OkStatus();
  };
  const std::string cache = joinRoot(root, ".cache/yarn"), global = joinRoot(root, ".yarn-global"),
                    links = joinRoot(root, ".yarn-links"), mirror = joinRoot(root, ".yarn-offline-mirror"),
                    offline = joinRoot(root, ".yarn-offline-cache");
  // The mode passed to mkdir is narrowed by the umask and does nothing for a directory that
  // already exists, hence the separate chmod. On failure the caller gets no clean-up function, so
  // the modules directory is removed here.
  for (const std::string& dir : {cache, global, links, mirror, offline}) {
    Status made = files::MkdirAllConfined(dir, 0700, files::Confinement::Within(root));
    if (made.ok()) made = files::ChmodConfined(dir, 0700, files::Confinement::Within(root));
    if (!made.ok()) {
      Error err = Wrapf(made.error(), "create isolated Yarn directory {}", dir);
      Status removed = removeModules();
      return removed.ok() ? err : Join({err, removed.error()});
    }
  }
  std::vector<std::string> args = {"install",         "--cwd",          root,
                                   "--ignore-scripts", "--ignore-path", "--non-interactive",
                                   "--no-progress",   "--registry",     registry,
                                   "--modules-folder", modulesPath,     "--cache-folder",
                                   cache,             "--preferred-cache-folder", cache,
                                   "--global-folder", global,           "--link-folder",
                                   links,             "--mutex",        "file:" + joinRoot(root, ".yarn-mutex")};
  // Yarn Classic takes settings from variables with either prefix, so the mirror and the offline
  // cache are set under both. yarn_yarn_offline_mirror is the prefix yarn_ followed by the setting
  // yarn-offline-mirror.
  std::vector<std::string> env = {"YARN_IGNORE_SCRIPTS=1",
                                  "YARN_IGNORE_PATH=1",
                                  "npm_config_always_auth=true",
                                  "npm_config_yarn_offline_mirror=" + mirror,
                                  "yarn_yarn_offline_mirror=" + mirror,
                                  "npm_config_offline_cache_folder=" + offline,
                                  "yarn_offline_cache_folder=" + offline};
  return syncCommand{managerCommand("yarn", args, env, plan), removeModules};
}

// Sorted and without duplicates, so the argument does not depend on candidate order: lodash,
// axios, lodash gives "npm:axios,npm:lodash". No candidates give an empty string.
std::string denoReloadList(const Plan& plan) {
  std::vector<std::string> names;
  for (const Candidate& c : plan.Candidates) names.push_back("npm:" + c.registryIdentity());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return gotext::Join(names, ",");
}

}  // namespace

// The key under which npm stores a registry's credentials: the URL without its scheme, ending in
// one slash. Host h with path /npm or /npm/ gives //h/npm/, and without a path //h/.
Result<std::string> registryAuthKey(const std::string& registryURL) {
  Result<URL> u = ParseURL(registryURL);
  // Credentials, a query or a fragment have no place in the key. force_query and the search for
  // "#" also catch a bare "?" or "#" with nothing after it, which leaves the parsed parts empty.
  if (!u.ok() || u->scheme.empty() || u->host.empty() || u->has_user || !u->raw_query.empty() || u->force_query ||
      !u->fragment.empty() || registryURL.find('#') != std::string::npos)
    return Errorf("invalid registry URL {}", gotext::Quote(registryURL));
  // The path as written is preferred, so that its own escapes survive; only without one is it
  // rebuilt from the decoded path.
  std::string path = u->raw_path;
  if (path.empty()) {
    // PathEscape escapes "/" too: escape the segments between them.
    std::vector<std::string> segments = gotext::Split(u->path, "/");
    // "/a b/c" splits into "", "a b" and "c" and is joined again as "/a%20b/c".
    for (std::string& segment : segments) segment = PathEscape(segment);
    path = gotext::Join(segments, "/");
  }
  return "//" + u->host + trimSlash(path) + "/";
}

// Writes a new file from the few values it recognises instead of filtering the old one, so other
// settings and comments do not carry over. When a key is repeated, the last line wins. The
// registry must match, and exactly one of _authToken and _auth must be present.
Result<sanitizedNpmrc> sanitizeNpmrc(std::string_view data, const std::string& registry) {
  const std::string r = trimSlash(registry) + "/";
  Result<std::string> key = registryAuthKey(r);
  if (!key.ok()) return Errorf("invalid JavaScript synchronization registry {}", gotext::Quote(registry));
  std::optional<std::string> remembered, token, identity;
  for (std::string_view raw : gotext::Split(data, "\n")) {
    const std::string line = gotext::TrimSpace(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Only the first "=" separates name and value, so the padding at the end of a base64 _auth
    // stays in the value.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = gotext::TrimSpace(std::string_view(line).substr(0, eq));
    const std::string value = gotext::TrimSpace(std::string_view(line).substr(eq + 1));
    // npm expands ${NAME} from the environment. The test comes before the name is looked at, so a
    // reference in an unrelated setting refuses the file too.
    if (value.find("${") != std::string::npos)
      return notRepresentable("Zolvane registry credentials in .npmrc must not depend on inherited environment variables");
    if (name == "registry") remembered = value;
    else if (name == *key + ":_authToken") token = value;
    else if (name == *key + ":_auth") identity = value;
  }
  if (!remembered || trimSlash(*remembered) != trimSlash(r))
    return notRepresentable("JavaScript synchronization requires registry={} in the project .npmrc", r);
  if (token && identity) return notRepresentable("Zolvane registry .npmrc must contain exactly one authentication method");
  if (!token && !identity) return notRepresentable("Zolvane registry .npmrc does not contain authentication");
  if (token && hasControl(*token)) return notRepresentable("JavaScript registry _authToken contains control characters");
  // The decoded value must have the form user:password. yarnBerryEnvironment decodes it again
  // without checking the result and relies on this test.
  if (identity) {
    Result<std::string> decoded = base64::Decode(*identity);
    if (!decoded.ok() || identity->find_first_of("\r\n") != std::string::npos ||
        decoded->find(':') == std::string::npos || hasControl(*decoded))
      return notRepresentable("Zolvane registry _auth in .npmrc is not a valid basic-auth identity");
  }
  sanitizedNpmrc out;
  out.bytes = "registry=" + r + "\n";
  if (token) out.bytes += *key + ":_authToken=" + *token + "\n";
  if (identity) out.bytes += *key + ":_auth=" + *identity + "\n";
  // An empty string stands for the method that is not used. The registry is kept here as the file
  // spells it, whereas the written bytes end it with exactly one slash.
  out.config = {*remembered, token.value_or(""), identity.value_or("")};
  return out;
}

// Yarn Berry does not read .npmrc, so its values are passed as YARN_ variables. A missing file or
// one that sanitizeNpmrc refuses stops the command from being built.
Result<std::vector<std::string>> yarnBerryEnvironment(const std::string& root, const std::string& registry) {
  Result<std::string> data = files::ReadBounded(joinRoot(root, ".npmrc"), files::kMaxSettingsFileBytes, files::Confinement::Within(root));
  if (!data.ok()) return Wrap(data.error(), "configure Yarn Berry registry from .npmrc");
  ZOLVA_ASSIGN_OR_RETURN(sanitizedNpmrc npmrc, sanitizeNpmrc(*data, registry));
  std::vector<std::string> env = {"YARN_NPM_ALWAYS_AUTH=true", "YARN_NPM_REGISTRY_SERVER=" + npmrc.config.registry};
  if (!npmrc.config.token.empty()) env.push_back("YARN_NPM_AUTH_TOKEN=" + npmrc.config.token);
  // The variable gets the decoded form, such as u:p, not the base64 text.
  if (!npmrc.config.encodedIdentity.empty())
    env.push_back("YARN_NPM_AUTH_IDENT=" + *base64::Decode(npmrc.config.encodedIdentity));
  return env;
}

// registry is used by the two Yarn variants only; the other commands are built without it.
Result<syncCommand> syncCommandForRegistry(const std::string& registry, const Plan& plan) {
  // pnpm defaults to a frozen lockfile when it detects CI and would then refuse one that no longer
  // matches the manifest, so that is turned off. Version management is off so that pnpm does not
  // switch to another release of itself.
  static const std::vector<std::string> kPnpmArgs = {"install",
                                                     "--lockfile-only",
                                                     "--ignore-scripts",
                                                     "--ignore-pnpmfile",
                                                     "--no-frozen-lockfile",
                                                     "--config.manage-package-manager-versions=false"};
  static const std::vector<std::string> kPnpmEnv = {"npm_config_ignore_scripts=true", "pnpm_config_ignore_pnpmfile=true",
                                                    "pnpm_config_manage_package_manager_versions=false"};
  switch (plan.Variant) {
    case ManagerVariant::kNpm:
      return syncCommand{managerCommand("npm", {"install", "--package-lock-only", "--ignore-scripts", "--no-audit", "--no-fund"},
                                        {"npm_config_ignore_scripts=true", "npm_config_audit=false", "npm_config_fund=false"},
                                        plan),
                         noCleanup()};
    case ManagerVariant::kPnpmLegacy: return syncCommand{managerCommand("pnpm", kPnpmArgs, kPnpmEnv, plan), noCleanup()};
    case ManagerVariant::kPnpm11: {
      // A copy, since the static list is shared with the legacy variant.
      std::vector<std::string> args = kPnpmArgs;
      args.push_back("--pm-on-fail=ignore");
      return syncCommand{managerCommand("pnpm", args, kPnpmEnv, plan), noCleanup()};
    }
    case ManagerVariant::kYarnClassic: return yarnClassicCommand(registry, plan);
    case ManagerVariant::kYarnBerry: {
      // The flags below depend on the major version, so a declaration that does not parse or names
      // major 1 is an error, not a guess.
      ManagerVersion v = parseManagerVersion(plan.ManagerVersion, "yarn");
      if (!v.ok || v.major < 2)
        return WrapText(errManagerVersionRequired(),
                        errManagerVersionRequired().Message() + " for Yarn Berry lockfile synchronization");
      ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> env, yarnBerryEnvironment(plan.Root, registry));
      // Major 2 has no --mode option and gets --skip-builds, which still links packages; from
      // major 3 on, update-lockfile stops after resolving.
      return syncCommand{managerCommand("yarn", {"install", v.major == 2 ? "--skip-builds" : "--mode=update-lockfile"},
                                        env, plan),
                         noCleanup()};
    }
    case ManagerVariant::kBun:
      return syncCommand{managerCommand("bun", {"--no-config", "install", "--lockfile-only", "--ignore-scripts"},
                                        {"npm_config_ignore_scripts=true"}, plan),
                         noCleanup()};
    case ManagerVariant::kDeno: {
      // --frozen=false permits the lockfile to be rewritten, and DENO_NO_PROMPT below keeps the
      // run from waiting for an answer.
      std::vector<std::string> args = {"install", "--frozen=false", "--node-modules-dir=auto"};
      // Without names the flag is left out, since for Deno a reload without a list means
      // everything.
      if (std::string reload = denoReloadList(plan); !reload.empty()) args.push_back("--reload=" + reload);
      return syncCommand{managerCommand("deno", args, {"DENO_NO_PROMPT=1", "DENO_NO_UPDATE_CHECK=1"}, plan),
                         noCleanup()};
    }
  }
  // Reached by a variant that has no case above; no manager is assumed for it.
  return Errorf("synchronize lockfile: unsupported manager variant {}", gotext::Quote(ManagerVariantName(plan.Variant)));
}

}  // namespace zolva::jsremediate
