// The steps of `libraries update-hashes` that decide before any request:
// flag refusals, the ecosystem, the credential chain, and the texts of the
// report.
#include <cstdlib>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/libraries/libraries_update_hashes.h"
#include "fake/librariesregistry/fake_registry.h"
#include "libraries/registry/npm_client.h"
#include "libraries/registry/status_error.h"
#include "libraries/updatehashes/updatehashes.h"

namespace zolva::commands::libraries {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
 public:
  explicit ScopedEnv(std::map<std::string, std::string> vars) {
    for (const char* name : {"ZOLVA_REGISTRY_USERNAME", "ZOLVA_REGISTRY_PASSWORD", "ZOLVA_AUTH_TOKEN", "NETRC"}) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    for (auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
    dir_ = fs::temp_directory_path() / ("zolva-uh-env-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    if (!vars.count("NETRC")) ::setenv("NETRC", (dir_ / "none").c_str(), 1);
  }
  ~ScopedEnv() {
    for (const char* name : {"ZOLVA_REGISTRY_USERNAME", "ZOLVA_REGISTRY_PASSWORD", "ZOLVA_AUTH_TOKEN", "NETRC"}) {
      ::unsetenv(name);
    }
    for (auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    fs::remove_all(dir_);
  }

 private:
  std::map<std::string, std::string> saved_;
  fs::path dir_;
};

TEST(UpdateHashesFlags, RefusalsComeInOrder) {
  struct Case {
    std::function<void(updateHashesOptions&)> set;
    std::map<std::string, std::string> env;
    const char* want;
  } cases[] = {
      {[](auto& o) { o.username = "u"; }, {{"ZOLVA_REGISTRY_USERNAME", "x"}},
       "--username and --password must be specified together"},
      {[](auto&) {}, {{"ZOLVA_REGISTRY_USERNAME", "x"}},
       "ZOLVA_REGISTRY_USERNAME and ZOLVA_REGISTRY_PASSWORD must be set together"},
      {[](auto& o) { o.token = "t", o.username = "u", o.password = "p"; }, {},
       "--token is mutually exclusive with --username/--password"},
      {[](auto& o) { o.noAuth = true, o.token = "t"; }, {},
       "--no-auth is mutually exclusive with --token and --username/--password"},
      {[](auto& o) { o.registryURL = "https://r", o.ecosystemsURL = "https://e"; }, {},
       "--registry-url is mutually exclusive with --ecosystems-url"},
      {[](auto& o) { o.registryURL = "https://r", o.cuda = "cu124"; }, {},
       "--registry-url is mutually exclusive with --remediated and --cuda (those flags only apply to the Zolvane "
       "libraries path layout)"},
      {[](auto& o) { o.includeAllScopes = true, o.includeScopes = {" @a "}; }, {},
       "--include-all-scopes is mutually exclusive with --include-scope"},
      {[](auto& o) { o.ecosystemsURL = "http://user:pw@host"; }, {},
       "invalid --ecosystems-url: remove the credentials embedded in the URL and pass them with --token or "
       "--username/--password, which do not leak into request logs"},
      {[](auto& o) { o.registryURL = "ftp://host"; }, {}, "invalid --registry-url scheme \"ftp\": must be http or https"},
  };
  for (auto& c : cases) {
    ScopedEnv env(c.env);
    updateHashesOptions o;
    c.set(o);
    Status s = validateUpdateHashesAuthAndRegistryFlags(o);
    ASSERT_FALSE(s.ok()) << c.want;
    EXPECT_EQ(s.error().Message(), c.want);
  }
  ScopedEnv env({{"ZOLVA_REGISTRY_USERNAME", "u"}, {"ZOLVA_REGISTRY_PASSWORD", "p"}, {"ZOLVA_AUTH_TOKEN", "t"}});
  updateHashesOptions o;
  o.noAuth = true;
  EXPECT_TRUE(validateUpdateHashesAuthAndRegistryFlags(o).ok());
}

TEST(UpdateHashesFlags, CUDAScopesAndPythonURLs) {
  for (auto [v, ok] : std::vector<std::pair<std::string, bool>>{
           {"cu124", true}, {"cu0124", true}, {"cu130", true}, {"cu123", false}, {"CU124", false},
           {"cu", false}, {"cu12a", false}, {"cu99999999999999999999999", false}}) {
    EXPECT_EQ(validUpdateHashesCUDAVariant(v), ok) << v;
  }
  EXPECT_EQ(normalizeIncludeScopes({" @MyOrg ", "myorg", "", "  ", "Other"}),
            (std::set<std::string>{"@myorg", "@other"}));
  EXPECT_EQ(buildUpdateHashesPythonURLs("https://r/", true, "cu128"),
            (std::vector<std::string>{"https://r/python-remediated/simple", "https://r/cu128/simple"}));
}

TEST(UpdateHashesEcosystem, NameFirstThenTheWorkingFolder) {
  fs::path dir = fs::temp_directory_path() / ("zolva-uh-eco-" + std::to_string(::getpid()));
  fs::create_directories(dir / "deps");
  fs::path was = fs::current_path();
  fs::current_path(dir);
  std::ofstream("npm-shrinkwrap.json") << "{}";
  std::ofstream("requirements.txt") << "x==1\n";  // no --hash=: not a lockfile
  struct Case {
    const char* flag;
    const char* path;
    const char* want;
  } cases[] = {
      {"js", "", "js"},           {"auto", "requirements.txt", "python"}, {"", "pylock.dev.toml", "python"},
      {"auto", "deps/lock.json", "js"}, {"auto", "", "js"},
  };
  for (const auto& c : cases) {
    auto got = resolveUpdateHashesEcosystem(c.flag, c.path);
    ASSERT_TRUE(got.ok()) << c.path;
    EXPECT_EQ(*got, c.want) << c.path;
  }
  EXPECT_EQ(resolveUpdateHashesEcosystem("JS", "").error().Message(),
            "invalid --ecosystem value \"JS\": must be \"auto\", \"js\", or \"python\"");
  fs::remove("npm-shrinkwrap.json");
  EXPECT_EQ(resolveUpdateHashesEcosystem("auto", "").error().Message(),
            "could not detect ecosystem: no lockfile found in current directory. Specify a lockfile path or use "
            "--ecosystem");
  // Every name a codec reads decides, whatever lockfile the working folder
  // holds.
  std::ofstream("uv.lock") << "version = 1\n";
  const std::string abs = (dir / "web").string();
  for (const std::string& path : {abs + "/npm-shrinkwrap.json", std::string("web/.package-lock.json"),
                                  std::string("package-lock.json"), abs + "/bun.lock"})
    EXPECT_EQ(*resolveUpdateHashesEcosystem("auto", path), "js") << path;
  fs::remove("uv.lock");
  std::ofstream("package-lock.json") << "{}";
  for (const std::string& path : {abs + "/uv.lock", std::string("py/pdm.lock"), std::string("Pipfile.lock"),
                                  abs + "/poetry.lock", abs + "/pylock.toml"})
    EXPECT_EQ(*resolveUpdateHashesEcosystem("auto", path), "python") << path;
  fs::remove("package-lock.json");
  fs::current_path(was);
  fs::remove_all(dir);
}

librariesAuthFlags authFlags(std::string token, std::string username = "", std::string password = "",
                             bool noAuth = false, bool ignoreNetrc = false) {
  librariesAuthFlags f;
  f.token = std::move(token);
  f.username = std::move(username);
  f.password = std::move(password);
  f.noAuth = noAuth;
  f.ignoreNetrc = ignoreNetrc;
  return f;
}

TEST(UpdateHashesCredentials, PlatformTokensOnlyForTheProductionHost) {
  const std::string prod = "https://LIBRARIES.zolvane.dev:443/x";
  struct Case {
    std::string url;
    std::map<std::string, std::string> env;
    librariesAuthFlags flags;
    std::string wantSource;  // "" for no pair
  } cases[] = {
      {prod, {{"ZOLVA_AUTH_TOKEN", " opaque \n"}}, authFlags(""), "ZOLVA_AUTH_TOKEN env var"},
      {"http://libraries.zolvane.dev", {{"ZOLVA_AUTH_TOKEN", "opaque"}}, authFlags(""), ""},
      {"https://libraries.zolvane.dev./x", {{"ZOLVA_AUTH_TOKEN", "opaque"}}, authFlags(""), "ZOLVA_AUTH_TOKEN env var"},
      {"http://libraries.zolvane.dev./x", {{"ZOLVA_AUTH_TOKEN", "opaque"}}, authFlags(""), ""},
      {"https://libraries.zolvane.dev.evil.test", {{"ZOLVA_AUTH_TOKEN", "opaque"}}, authFlags(""), ""},
      {"https://other.example", {{"ZOLVA_AUTH_TOKEN", "opaque"}}, authFlags(""), ""},
      {"https://other.example", {}, authFlags("t"), "--token flag"},
      {prod, {{"ZOLVA_REGISTRY_USERNAME", "u"}, {"ZOLVA_REGISTRY_PASSWORD", "p"}}, authFlags("t"),
       "ZOLVA_REGISTRY_USERNAME/ZOLVA_REGISTRY_PASSWORD env vars"},
      {prod, {{"ZOLVA_REGISTRY_USERNAME", "u"}, {"ZOLVA_REGISTRY_PASSWORD", "p"}, {"ZOLVA_AUTH_TOKEN", "t"}},
       authFlags("", "", "", true), ""},
      {"https://other.example", {}, authFlags("", "u", "p"), "--username/--password flags"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.wantSource);
    ScopedEnv env(c.env);
    auto provider = selectLibrariesCredentialProvider(c.url, nullptr, c.flags);
    auto got = provider->GetCredentials(Context::Background(), "javascript");
    std::string source = got.ok() && *got ? (*got)->Source : "";
    EXPECT_EQ(source, c.wantSource);
    if (c.wantSource == "ZOLVA_AUTH_TOKEN env var") {
      EXPECT_EQ((*got)->Password, "opaque");
    }
  }
}

TEST(UpdateHashesCredentials, ATokenForAnotherAudienceIsWithheldWithOneNotice) {
  // {"aud":["https://api.zolvane.dev"],"exp":4102444800}
  ScopedEnv env(std::map<std::string, std::string>{{"ZOLVA_AUTH_TOKEN",
                  "eyJhbGciOiJub25lIn0.eyJhdWQiOlsiaHR0cHM6Ly9hcGkuem9sdmFuZS5kZXYiXSwiZXhwIjo0MTAyNDQ0ODAwfQ.x"}});
  std::vector<std::string> lines;
  auto provider = selectLibrariesCredentialProvider(
      "https://libraries.zolvane.dev", [&](const std::string& l) { lines.push_back(l); }, authFlags(""));
  for (int i = 0; i < 100; ++i) {
    auto got = provider->GetCredentials(Context::Background(), "javascript");
    EXPECT_FALSE(got.ok() && *got);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "ignoring ZOLVA_AUTH_TOKEN: its audience [https://api.zolvane.dev] does not include "
            "\"libraries.zolvane.dev\", so libraries.zolvane.dev would reject it; mint one with 'zolva auth token "
            "--audience libraries.zolvane.dev'");
}

// The chain chosen for the production host, driving a whole run over a
// hundred packages: the fake (standing in for that host) never sees the
// withheld token, and the notice comes once.
TEST(UpdateHashesCredentials, WithheldTokenNeverReachesTheRegistry) {
  ScopedEnv env(std::map<std::string, std::string>{{"ZOLVA_AUTH_TOKEN",
                  "eyJhbGciOiJub25lIn0.eyJhdWQiOlsiaHR0cHM6Ly9hcGkuem9sdmFuZS5kZXYiXSwiZXhwIjo0MTAyNDQ0ODAwfQ.x"}});
  fake::LibrariesRegistry reg;
  ASSERT_FALSE(reg.Start().empty());
  fs::path dir = fs::temp_directory_path() / ("zolva-uh-100-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string lock = "{\"lockfileVersion\": 3, \"packages\": {\"\": {}";
  for (int i = 0; i < 100; ++i) lock += ",\"node_modules/p" + std::to_string(i) + "\": {\"version\": \"1.0.0\"}";
  std::ofstream(dir / "package-lock.json") << lock << "}}";
  std::ostringstream err;
  auto provider = selectLibrariesCredentialProvider(
      "https://libraries.zolvane.dev", [&](const std::string& l) { err << l << "\n"; }, authFlags("", "", "", false, true));
  jslockregistry::HTTPClient client(provider, reg.url(), false, false);
  updatehashes::Options opts;
  opts.lockfilePath = (dir / "package-lock.json").string();
  opts.dryRun = true;
  std::ostringstream sink;
  opts.out = printable::Writer(sink);
  updatehashes::Outcome run = updatehashes::RunJS(Context::Background(), client, opts);
  ASSERT_TRUE(run.result) << run.err.Message();
  EXPECT_EQ(run.result->TotalPackages, 100);
  if (!run.result->Errors.Empty()) ADD_FAILURE() << run.result->Errors.Listed()[0].Message();
  EXPECT_EQ(reg.Requests().size(), 100u);
  for (const auto& r : reg.Requests()) EXPECT_EQ(r.authorization, "") << r.target;
  std::string notices = err.str();
  EXPECT_EQ(notices.find("ignoring ZOLVA_AUTH_TOKEN"), notices.rfind("ignoring ZOLVA_AUTH_TOKEN"));
  EXPECT_NE(notices.find("ignoring ZOLVA_AUTH_TOKEN"), std::string::npos);
  fs::remove_all(dir);
}

TEST(UpdateHashesReport, NextSteps) {
  EXPECT_EQ(nextUpdateHashesStepsMessage("uv", true, 0),
            "Next steps:\n  Original hashes replaced — you must configure the Zolvane index or installs will fail. "
            "Add the config below, then run `uv sync`:\n\n    # pyproject.toml\n    [[tool.uv.index]]\n    url = "
            "\"https://libraries.zolvane.dev/python/simple\"\n    default = true");
  std::string pip = nextUpdateHashesStepsMessage("pip-tools", false, 3);
  EXPECT_TRUE(pip.ends_with("    pip install -r requirements.txt \\\n        --index-url "
                            "https://libraries.zolvane.dev/python/simple \\\n        --extra-index-url "
                            "https://pypi.org/simple  # 3 package(s) not yet in Zolvane"))
      << pip;
  EXPECT_EQ(nextUpdateHashesStepsMessage("yarn-berry", false, 0),
            "Next steps:\n  Existing node_modules remain valid (upstream hashes preserved).\n  To complete the switch "
            "to Zolvane packages:\n    rm -rf node_modules && yarn install");
  // A run that changed no hash claims none was replaced or kept beside new
  // ones, whatever the mode.
  EXPECT_EQ(nextUpdateHashesStepsMessage("pylock", true, 0, false),
            "Next steps:\n  No hashes were changed. To install Zolvane packages, add the config below and run `pip "
            "install --index-url <index>`:\n\n    pip install --index-url https://libraries.zolvane.dev/python/simple");
  // Without a change, only entries that held the registry's hashes before
  // make an install fetch from Zolvane.
  EXPECT_EQ(nextUpdateHashesStepsMessage("npm", false, 0, false, 0, 2),
            "Next steps:\n  No hashes were changed.\n  To complete the switch to Zolvane packages:\n    rm -rf "
            "node_modules && npm install");
  EXPECT_EQ(nextUpdateHashesStepsMessage("npm", false, 0, false, 3, 0),
            "Next steps:\n  No hashes were changed.\n  Note: 3 package(s) listed above were left as they were and "
            "still install from their own registry; --replace gives them Zolvane's hashes.");
  EXPECT_TRUE(nextUpdateHashesStepsMessage("poetry", true, 0, false).starts_with("Next steps:\n  No hashes were changed."));
  // What the next install does with packages the registry lacks, once the
  // manager's registry is Zolvane's: none of them comes from there.
  EXPECT_EQ(nextUpdateHashesStepsMessage("future", false, 2),
            "Next steps:\n  Configure your package manager to use https://libraries.zolvane.dev\n  Note: 2 package(s) "
            "are not yet in Zolvane; an install whose registry is Zolvane (as `zolva auth configure-npm` sets it) "
            "fails on them.");
  EXPECT_TRUE(nextUpdateHashesStepsMessage("npm", false, 2).ends_with(
      "  Note: 2 package(s) are not yet in Zolvane; an install whose registry is Zolvane (as `zolva auth "
      "configure-npm` sets it) fails on them, because npm sends the public registry's URLs of the lockfile to the "
      "registry it is configured for (its replace-registry-host setting); with replace-registry-host=never in "
      ".npmrc npm fetches them from the URLs the lockfile holds."));
  EXPECT_TRUE(nextUpdateHashesStepsMessage("pnpm", true, 1).ends_with(
      "fails on them, because pnpm fetches a package by its name from the registry it is configured for."));
  // Python entries an append left whole are said to install as they did.
  EXPECT_TRUE(nextUpdateHashesStepsMessage("poetry", false, 0, true, 1).ends_with(
      "\n\n  Note: 1 package(s) listed above were left as they were: they hold no hash of their own and install as "
      "they did; --replace gives them Zolvane's hashes."));
}

TEST(UpdateHashesReport, TheFailureTellsLookupsFromEditsTheCodecCouldNotPlace) {
  EXPECT_EQ(updateHashesFailure(2, 0).Message(), "2 package lookup errors");
  EXPECT_EQ(updateHashesFailure(1, 1).Message(), "1 lockfile entries could not be edited");
  EXPECT_EQ(updateHashesFailure(3, 1).Message(), "2 package lookup errors; 1 lockfile entries could not be edited");
}

TEST(UpdateHashesReport, GroupsRefusalsByStatus) {
  ScopedEnv env({});
  updatehashes::RunErrors errors;
  for (Error e : {Wrapf(regerr::NewStatusError(403, "a@1", "no"), "a@1"), Wrapf(regerr::NewStatusError(401, "b@1", ""), "b@1"),
                  NewError("c@1: failed to fetch c@1: connection refused"),
                  Wrapf(regerr::NewStatusError(404, "d@1", "x"), "d@1"), Wrapf(regerr::NewStatusError(401, "e@1", ""), "e@1")})
    errors.Add(e);
  updateHashesOptions o;
  o.token = "t";
  auto provider = selectLibrariesCredentialProvider("http://127.0.0.1:8080", nullptr, updateHashesAuthFlags(o));
  std::ostringstream err;
  Error got = reportUpdateHashesErrors(Context::Background(), err, errors, *provider, o, "js", "http://127.0.0.1:8080");
  EXPECT_EQ(got.Message(), "5 package lookup errors");
  EXPECT_EQ(err.str(),
            "\nAuthentication failed: 2 package(s) rejected with HTTP 401 (Unauthorized) by 127.0.0.1:8080\n"
            "  Credential used: --token flag\n"
            "  The credential was missing or not accepted. Run `zolva auth login`, or check the token/.netrc entry for "
            "127.0.0.1:8080.\n"
            "\nAuthentication failed: 1 package(s) rejected with HTTP 403 (Forbidden) by 127.0.0.1:8080\n"
            "  Credential used: --token flag\n"
            "  The credential was accepted but lacks access to these packages. Check your organization's Libraries "
            "entitlement.\n"
            "\nErrors: 2\n  c@1: failed to fetch c@1: connection refused\n  d@1: unexpected status 404 for d@1: x\n");
}

// Past the hundred errors a run keeps whole, each one is counted by its
// cause: the 401s after them are listed (the first of their cause, one
// line for both entries of one package), and still count in their block,
// the others in "Errors:".
TEST(UpdateHashesReport, ErrorsPastTheListedOnesAreCounted) {
  ScopedEnv env({});
  updatehashes::RunErrors errors;
  for (int i = 0; i < 150; ++i) errors.Add(Errorf("p{}@1: failed", i));
  for (int i = 0; i < 2; ++i) errors.Add(Wrapf(regerr::NewStatusError(401, "q@1", ""), "q@1"));
  ASSERT_EQ(errors.Listed().size(), updatehashes::RunErrors::kListed);
  updateHashesOptions o;
  o.noAuth = true;
  auto provider = selectLibrariesCredentialProvider("http://127.0.0.1:8080", nullptr, updateHashesAuthFlags(o));
  std::ostringstream err;
  Error got = reportUpdateHashesErrors(Context::Background(), err, errors, *provider, o, "js", "http://127.0.0.1:8080");
  EXPECT_EQ(got.Message(), "152 package lookup errors");
  const std::string text = err.str();
  EXPECT_NE(text.find("Authentication failed: 2 package(s) rejected with HTTP 401"), std::string::npos) << text;
  EXPECT_NE(text.find("\nErrors: 150\n  p0@1: failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  p98@1: failed\n  and 51 more: 51 other\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("p99@1"), std::string::npos) << text;
}

}  // namespace
}  // namespace zolva::commands::libraries
