// Pull tokens, `auth configure` and the credential helper as a user meets
// them: the built program against stateful IAM fakes that refuse calls
// without the cached token as bearer, a scripted entitlements service and
// a fake issuer. The tests check what reached the fakes and the files left.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/json.h"
#include "support/file_text.h"
#include "support/jws_verify.h"
#include "support/shell.h"
#include "support/test_paths.h"
#include "tests/e2e/iam_program_fixture.h"
#include "tests/e2e/peak_memory.h"
#include "tests/e2e/platform_names.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/registry/fake_registry.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace v2 = ::zolvane::platform::iam::v2;
using fake::iam::IdentitiesMethod;
using fake::iam::RoleBindingsMethod;
using nlohmann::json;

constexpr char kEntitlements[] = "/zolvane.platform.libraries.Entitlements/List";

// A token of the registry's audience, which every token here is kept for.
std::string jwtExpiringAt(int64_t exp, const std::string& tag) {
  return "e30." +
         base64::EncodeURL(R"({"aud":")" + std::string(kRegistry) + R"(","exp":)" + std::to_string(exp) +
                               R"(,"tag":")" + tag + R"("})",
                           false) +
         ".unsigned";
}

json part(const std::string& jwt, int index) {
  return json::parse(base64::DecodeURL(gotext::Split(jwt, ".")[index], false).value());
}

// Whether the JWS verifies with the one RSA key of `keySet` (a JWKS text).
bool verifiesWith(const std::string& jws, const std::string& keySet) {
  EVP_PKEY* key = testing::KeyFromJWK(json::parse(keySet)["keys"][0]);
  bool ok = testing::VerifiesRS256(key, jws);
  EVP_PKEY_free(key);
  return ok;
}

mode_t permsOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class CredentialsE2E : public IAMProgramTest {
 protected:
  void SetUp() override {
    std::vector<grpc::Service*> services = access_.services();
    services.push_back(&groups_);
    StartPlatform(access_.state, services);
    acme_ = groups_.AddOrganization("acme").uid();
    access_.state.PutGroup(acme_, "acme");
    char uid = 'a';
    for (const char* name : {"registry.pull", "libraries.javascript.pull", "libraries.java.pull",
                             "libraries.dotnet.pull", "libraries.ruby.pull"}) {
      v2::Role role;
      role.set_uid(std::string(40, uid++));
      role.set_name(name);
      roles_[name] = access_.state.PutRole(role).uid();
    }
  }

  // The program with its own endpoint flags: `issuer` decides the libraries
  // registry, the registry names the hosts the helper serves.
  ProgramResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                    std::string issuer = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api",      api_->url(), "--issuer", issuer.empty() ? issuer_->url() : issuer, "--console",
              "http://127.0.0.1", "--registry", std::string("https://") + kRegistry, "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.env["DOCKER_CONFIG"] = dir_ + "/docker";
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = dir_ + "/work";
    o.fileSizeBytes = fileSizeBytes_;
    return RunProgram(o);
  }
  // The file-size limit of the next runs (ulimit -f), in bytes; 0: none.
  long fileSizeBytes_ = 0;

  std::vector<fake::RecordedCall> calls(const std::string& method) { return access_.state.Calls(method); }
  json lastRequest(const std::string& method) {
    auto made = calls(method);
    return made.empty() ? json() : json::parse(made.back().request_json);
  }

  // A seeded token is one the issuer knows.
  void seed(const std::string& audience, const std::string& kind, const std::string& token) {
    issuer_->AcceptBearer(token);
    SeedCachedToken(dir_, audience, kind, token);
  }
  std::string refreshToken() {
    return base64::Encode(R"({"iss":")" + issuer_->url() + R"(","aud":[")" + kRegistry + R"("],"exp":)" +
                          std::to_string(UnixSecondsIn(std::chrono::hours(24))) + "}");
  }

  // A search path whose first folder holds `zolva` (a link to the program
  // under test), where auth configure docker puts the helper.
  std::string binWithZolva() {
    std::string bin = dir_ + "/bin";
    fs::create_directories(bin);
    fs::create_symlink(ZOLVA_BIN, bin + "/zolva");
    return bin;
  }
  // The registry's sign-in succeeds through the cached refresh token; the
  // access token it gives.
  std::string signInByRefresh() {
    seed(kRegistry, "refresh-token", refreshToken());
    std::string fresh = jwtExpiringAt(UnixSecondsIn(std::chrono::hours(1)), "fresh");
    issuer_->ReplyJSON(kRefresh, R"({"token":{"token":")" + fresh + R"("}})");
    issuer_->AcceptBearer(fresh);
    return fresh;
  }

  std::string acme_;
  std::map<std::string, std::string> roles_;
  fake::iam::AccessFake access_;
  fake::iam::GroupsService groups_;
};

// ---- auth pull-token

TEST_F(CredentialsE2E, APullTokenIsSignedByTheKeySentAndBoundToThePullRole) {
  auto r = run({"auth", "pull-token", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json out = json::parse(r.out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.begin().key(), "identity_id");
  std::string token = out["token"];

  json created = lastRequest(IdentitiesMethod("CreateIdentity"));
  EXPECT_EQ(created["parent"], acme_);
  EXPECT_EQ(created["identity"]["name"], "pull-token - registry");
  json keys = created["identity"]["staticKeys"];
  EXPECT_TRUE(verifiesWith(token, keys["issuerKeys"]));
  EXPECT_EQ(part(token, 0), json::parse(R"({"alg":"RS256"})"));
  json claims = part(token, 1);
  EXPECT_TRUE(claims["aud"].is_string());
  EXPECT_EQ(claims["aud"], issuer_->url());
  EXPECT_EQ(claims["sub"], keys["subject"]);
  EXPECT_EQ(claims["iss"], keys["issuer"]);
  EXPECT_EQ(keys["subject"].get<std::string>().rfind("pull-token-", 0), 0u);
  // The token ends with its identity's key, whose 720 h started when the
  // identity was made: signing comes later, by however long the calls took.
  const double lifetime = claims["exp"].get<double>() - claims["iat"].get<double>();
  EXPECT_LE(lifetime, 720 * 3600);
  EXPECT_GE(lifetime, 720 * 3600 - 120);

  json binding = lastRequest(RoleBindingsMethod("CreateRoleBinding"));
  EXPECT_EQ(binding["parent"], acme_) << binding.dump();
  EXPECT_NE(binding.dump().find(roles_["registry.pull"]), std::string::npos) << binding.dump();
  EXPECT_NE(binding.dump().find(out["identity_id"].get<std::string>()), std::string::npos) << binding.dump();
}

// An identity identifier the platform answers in another form is refused
// by name before it is printed in a line to paste, saved as a Docker user
// name or bound; the identity made is taken away again.
TEST_F(CredentialsE2E, AnIdentifierOfAnotherFormIsRefusedBeforeItIsPrintedOrSaved) {
  const std::string hostile[] = {"x\" $(touch PWNED) \"", acme_ + "/0123456789abcdef'; touch PWNED; '",
                                 acme_ + "/0123456789ABCDEF", acme_ + "/0123456789abcdef\n"};
  const std::vector<std::string> commands[] = {{"auth", "pull-token", "--parent", "acme", "--save"},
                                               {"auth", "configure-docker", "--pull-token", "--parent", "acme", "--save"},
                                               {"auth", "configure", "npm", "--pull-token", "--parent", "acme"}};
  for (const std::string& id : hostile) {
    for (const std::vector<std::string>& args : commands) {
      SCOPED_TRACE(args[1] + " " + gotext::Quote(id));
      api_->ReplyJSON(kEntitlements, R"({"items":[{"id":"e1"}]})");
      access_.state.QueueIdentityIDs({id});
      // npm's registry host is named for the platform's own issuer.
      auto r = run(args, {}, args[1] == "configure" ? "https://issuer.zolvane.dev" : "");
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(has(r.err, "the platform answered an identity identifier that is not one: " + gotext::Quote(id)))
          << r.err;
      EXPECT_FALSE(has(r.out + r.err, "docker login")) << r.out << r.err;
      EXPECT_FALSE(has(r.out + r.err, "npm config set")) << r.out << r.err;
      EXPECT_TRUE(access_.state.identities.empty());
    }
  }
  EXPECT_TRUE(calls(RoleBindingsMethod("CreateRoleBinding")).empty());
  EXPECT_FALSE(fs::exists(dir_ + "/docker/config.json"));
  EXPECT_FALSE(fs::exists(dir_ + "/work/.npmrc"));
  EXPECT_FALSE(fs::exists(dir_ + "/work/PWNED"));
}

// The printed docker login line, pasted into a shell, runs docker login
// with the host, identity and token as they are, and nothing else, even
// for a registry setting that holds shell syntax.
TEST_F(CredentialsE2E, ThePrintedDockerLoginLineRunsOnlyDockerLogin) {
  const std::string bin = dir_ + "/stub";
  fs::create_directories(bin);
  std::ofstream(bin + "/docker") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";
  fs::permissions(bin + "/docker", fs::perms::owner_all);
  // No space: an endpoint with one is refused before the command runs.
  const std::string host = "reg.example.test/$(touch${IFS}PWNED)`touch${IFS}PWNED`'x";
  struct Case {
    std::vector<std::string> args;
    bool onStdout;
  } cases[] = {{{"auth", "pull-token", "--parent", "acme"}, true},
               {{"auth", "configure-docker", "--pull-token", "--parent", "acme"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args{"--registry", "https://" + host};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string printed = c.onStdout ? r.out : r.err;
    std::string line;
    for (const std::string& l : Lines(printed))
      if (has(l, "docker login ")) line = gotext::TrimSpace(l);
    ASSERT_EQ(line.rfind("docker login ", 0), 0u) << printed;
    const std::string id = access_.state.identities.rbegin()->first;

    fs::remove(bin + "/docker.args");
    std::string shell = "cd " + ShellQuote(dir_ + "/work") + " && PATH=" + ShellQuote(bin) + ":/usr/bin:/bin; " + line;
    ShellOutput(shell);
    auto got = Lines(ReadText(bin + "/docker.args"));
    ASSERT_EQ(got.size(), 6u) << line;
    EXPECT_EQ(got[0], "login");
    EXPECT_EQ(got[1], host);
    EXPECT_EQ(got[2], "--username");
    EXPECT_EQ(got[3], id);
    EXPECT_EQ(got[4], "--password");
    EXPECT_EQ(part(got[5], 1)["sub"].get<std::string>().rfind("pull-token-", 0), 0u);
    EXPECT_FALSE(fs::exists(dir_ + "/work/PWNED"));
  }
}

TEST_F(CredentialsE2E, ALifetimeOutsideAYearIsRefusedBeforeAnyCall) {
  for (const char* ttl : {"0", "-1h", "8761h"}) {
    for (std::vector<std::string> args : {std::vector<std::string>{"auth", "pull-token", "create"},
                                          std::vector<std::string>{"auth", "configure", "npm", "--pull-token"},
                                          std::vector<std::string>{"auth", "configure-docker", "--pull-token"}}) {
      args.insert(args.end(), {"--parent", "acme", "--ttl", ttl});
      auto r = run(args);
      EXPECT_EQ(r.status, 1) << ttl << " " << args[1];
      EXPECT_NE(r.err.find("a pull token must live longer than 0s and at most 8760h"), std::string::npos) << r.err;
    }
  }
  EXPECT_TRUE(access_.state.Calls().empty());
  EXPECT_TRUE(api_->Calls(kEntitlements).empty());
}

TEST_F(CredentialsE2E, TheConfigureMembersHelpLeavesTheGlobalOutputOut) {
  for (std::vector<std::string> args : {std::vector<std::string>{"auth", "configure", "npm", "--help"},
                                        std::vector<std::string>{"auth", "configure-npm", "--help"},
                                        std::vector<std::string>{"auth", "configure", "docker", "--help"},
                                        std::vector<std::string>{"auth", "configure-docker", "--help"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << args[2] << r.err;
    EXPECT_NE(r.out.find("--pull-token"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("--output"), std::string::npos) << args[2] << r.out;
  }
  // Other commands keep it.
  auto other = run({"auth", "pull-token", "list", "--help"});
  EXPECT_NE(other.out.find("--output"), std::string::npos) << other.out;
}

TEST_F(CredentialsE2E, AFailedBindingTakesTheNewIdentityAway) {
  access_.state.FailWith(RoleBindingsMethod("CreateRoleBinding"), grpc::Status(grpc::PERMISSION_DENIED, "no binding"));
  auto r = run({"auth", "pull-token", "--parent", "acme"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no binding"), std::string::npos) << r.err;
  auto deleted = calls(IdentitiesMethod("DeleteIdentity"));
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_NE(deleted[0].request_json.find(acme_ + "/"), std::string::npos) << deleted[0].request_json;
  EXPECT_TRUE(access_.state.identities.empty());

  // When the removal fails too, the error names both.
  access_.state.FailWith(RoleBindingsMethod("CreateRoleBinding"), grpc::Status(grpc::PERMISSION_DENIED, "no binding"));
  access_.state.FailWith(IdentitiesMethod("DeleteIdentity"), grpc::Status(grpc::UNAVAILABLE, "gone away"));
  r = run({"auth", "pull-token", "--parent", "acme"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no binding"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("removing the unbound identity"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("gone away"), std::string::npos) << r.err;
}

TEST_F(CredentialsE2E, ALibraryTokenNeedsTheEntitlement) {
  api_->ReplyJSON(kEntitlements, "{}");  // then entitled, for the second run
  api_->ReplyJSON(kEntitlements, R"({"items":[{"id":"e1"}]})");
  auto r = run({"auth", "pull-token", "--parent", "acme", "--repository", "java"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot create pull token: acme is not entitled to java"), std::string::npos) << r.err;
  auto asked = api_->Calls(kEntitlements);
  ASSERT_EQ(asked.size(), 1u);
  json filter = json::parse(asked[0].request_json);
  EXPECT_EQ(filter["parentId"], acme_);
  EXPECT_EQ(filter["ecosystems"], json::array({"JAVA"}));
  EXPECT_TRUE(calls(IdentitiesMethod("CreateIdentity")).empty());

  r = run({"auth", "pull-token", "--parent", "acme", "--repository", "java", "-o", "env"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("export ZOLVANE_JAVA_IDENTITY_ID=", 0), 0u) << r.out;
  EXPECT_NE(lastRequest(RoleBindingsMethod("CreateRoleBinding")).dump().find(roles_["libraries.java.pull"]),
            std::string::npos);
}

TEST_F(CredentialsE2E, SavingReplacesTheStoredEntryAndDisablesTheHelper) {
  fs::create_directories(dir_ + "/docker");
  std::ofstream(dir_ + "/docker/config.json")
      << json{{"auths", {{kRegistry, {{"auth", "b2xkOm9sZA=="}, {"identitytoken", "x"}}}}},
              {"credHelpers", {{kRegistry, "zvr"}}}}
             .dump();
  auto r = run({"auth", "pull-token", "--parent", "acme", "--save", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json out = json::parse(r.out);
  size_t overwriting = r.err.find("Overwriting existing credentials.\n");
  size_t disabled = r.err.find("Disabled credential helper for registry.example.test\n");
  EXPECT_LT(overwriting, disabled) << r.err;
  EXPECT_NE(disabled, std::string::npos) << r.err;
  json cfg = json::parse(ReadText(dir_ + "/docker/config.json"));
  EXPECT_FALSE(cfg.contains("credHelpers")) << cfg.dump();
  std::string user = out["identity_id"], token = out["token"];
  EXPECT_EQ(cfg["auths"][kRegistry], (json{{"auth", base64::Encode(user + ":" + token)}}));
  EXPECT_EQ(permsOf(dir_ + "/docker/config.json"), 0600u);
}

TEST_F(CredentialsE2E, TheListingKeepsPullTokensOfTheRepositoryAndExpiry) {
  auto put = [&](const std::string& suffix, const std::string& subject, int64_t expires, const char* role) {
    v2::Identity i;
    i.set_uid(acme_ + "/" + suffix);
    i.set_name(subject);
    auto* keys = i.mutable_static_keys();
    keys->set_issuer("https://iss");
    keys->set_subject(subject);
    keys->mutable_expiration_time()->set_seconds(expires);
    std::string id = access_.state.PutIdentity(i).uid();
    if (role) access_.state.AddBinding(acme_, id, roles_[role]);
    return id;
  };
  int64_t ahead = UnixSecondsIn(std::chrono::hours(48)), past = UnixSecondsIn(-std::chrono::hours(48));
  std::string oci = put("0000000000000001", "pull-token-1", ahead, "registry.pull");
  std::string java = put("0000000000000002", "pull-token-2", ahead, "libraries.java.pull");
  put("0000000000000003", "not-a-pull-token", ahead, "registry.pull");
  std::string expired = put("0000000000000004", "pull-token-4", past, "registry.pull");
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {oci, java}},
      {{"--repository", "java"}, {java}},
      {{"--repository", "oci", "--expired"}, {expired}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"auth", "pull-token", "list", "--parent", "acme", "-o", "id"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), c.want) << gotext::Join(c.flags, " ");
  }
  EXPECT_NE(lastRequest(IdentitiesMethod("ListIdentities")).dump().find(acme_), std::string::npos);
}

// ---- auth configure docker and the helper

TEST_F(CredentialsE2E, ConfigureDockerInstallsTheHelperAndPointsTheHostsAtIt) {
  const std::string bin = binWithZolva();
  fs::create_directories(dir_ + "/docker");
  std::ofstream(dir_ + "/docker/config.json") << json{
      {"auths", {{kRegistry, {{"auth", "dTpw"}}}, {"other.example", {{"auth", "eDp5"}}}}},
      {"credHelpers", {{kRegistry, "desktop"}, {"uploads.example.test", "zvr"}}},
      {"experimental", "enabled"}}.dump();
  ::chmod((dir_ + "/docker/config.json").c_str(), 0644);
  const std::string fresh = signInByRefresh();

  auto r = run({"auth", "configure-docker"}, {{"PATH", bin + ":relative/bin:/usr/bin:/bin"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string helper = bin + "/docker-credential-zvr";
  EXPECT_EQ(permsOf(helper), 0755u);
  EXPECT_EQ(fs::file_size(helper), fs::file_size(ZOLVA_BIN));
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 2) << "a temporary file was left";
  EXPECT_EQ(permsOf(dir_ + "/docker/config.json"), 0600u);
  json cfg = json::parse(ReadText(dir_ + "/docker/config.json"));
  EXPECT_EQ(cfg["credHelpers"], (json{{kRegistry, "zvr"}, {"skills.example.test", "zvr"},
                                      {"uploads.example.test", "zvr"}}));
  EXPECT_EQ(cfg["auths"], (json{{"other.example", {{"auth", "eDp5"}}}}));
  EXPECT_EQ(cfg["experimental"], "enabled");
  EXPECT_NE(r.err.find("Updated auth config for registry.example.test\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Credential helper already configured for uploads.example.test\n"), std::string::npos);
  EXPECT_NE(r.err.find("Removed pull token for registry.example.test\n"), std::string::npos);
  // The sign-in was for the registry's audience.
  ASSERT_EQ(issuer_->Calls(kRefresh).size(), 1u);
  EXPECT_EQ(ReadText(dir_ + "/cache/zolvane/" + std::string(kRegistry) + "/oidc-token"), fresh);

  // Without zolva on an absolute PATH entry nothing is installed.
  auto lost = run({"auth", "configure-docker"}, {{"PATH", "relative/bin"}});
  EXPECT_EQ(lost.status, 1);
  EXPECT_NE(lost.err.find("zolva is not on PATH"), std::string::npos) << lost.err;
}

// What a careless machine can hold where Docker's configuration belongs:
// each is refused at once with what it is, before the configuration is
// touched, and the program never grows on it (nor recurses through a
// document nested a hundred thousand deep).
TEST_F(CredentialsE2E, ConfigureDockerRefusesAConfigThatIsNoRegularFileAtOnce) {
  const std::string bin = binWithZolva();
  const std::string config = dir_ + "/docker/config.json";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string want;
  } cases[] = {
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", config); },
       "refusing to read " + config + ": it is a character device, not a regular file"},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); },
       "refusing to read " + config + ": it is a named pipe, not a regular file"},
      {"a link to a named pipe",
       [&] {
         ASSERT_EQ(::mkfifo((dir_ + "/pipe").c_str(), 0600), 0);
         fs::create_symlink(dir_ + "/pipe", config);
       },
       "refusing to read " + config + ": it is a named pipe, not a regular file"},
      {"a folder", [&] { fs::create_directories(config); },
       "refusing to read " + config + ": it is a directory, not a regular file"},
      {"one byte over 4 MiB",
       [&] { std::ofstream(config, std::ios::binary) << std::string(4194305, ' '); },
       "refusing to read " + config + ": larger than 4194304 bytes"},
      {"200 KB nested 100,000 deep",
       [&] { std::ofstream(config, std::ios::binary) << std::string(100000, '[') + std::string(100000, ']'); },
       "loading config file " + config + ": JSON nested deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ + "/docker");
    fs::remove_all(dir_ + "/pipe");
    fs::create_directories(dir_ + "/docker");
    c.make();
    auto r = run({"auth", "configure-docker"}, {{"PATH", bin + ":/usr/bin:/bin"}});
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << c.name << ": " << r.err;
    EXPECT_LT(r.maxRSSKiB, PeakCapKiB(50 * 1024, [&] { return run({"--help"}); })) << c.name;
    EXPECT_TRUE(issuer_->Calls(kRefresh).empty()) << c.name;
  }
}

// A dotfile manager links ~/.docker/config.json: Docker's library writes
// the link's target and leaves the link; a DOCKER_CONFIG that names folders
// not made yet gets the whole path, owner-only.
TEST_F(CredentialsE2E, ConfigureDockerWritesALinkedConfigsTargetAndMakesNestedFoldersOwnerOnly) {
  const std::string bin = binWithZolva();
  fs::create_directories(dir_ + "/dotfiles");
  fs::create_directories(dir_ + "/docker");
  std::ofstream(dir_ + "/dotfiles/docker.json") << json{{"experimental", "enabled"}}.dump();
  fs::create_symlink("../dotfiles/docker.json", dir_ + "/docker/config.json");
  signInByRefresh();

  auto r = run({"auth", "configure-docker"}, {{"PATH", bin + ":/usr/bin:/bin"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ + "/docker/config.json"));
  json cfg = json::parse(ReadText(dir_ + "/dotfiles/docker.json"));
  EXPECT_EQ(cfg["credHelpers"][kRegistry], "zvr") << cfg.dump();
  EXPECT_EQ(cfg["experimental"], "enabled");
  EXPECT_EQ(permsOf(dir_ + "/dotfiles/docker.json"), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/dotfiles"), fs::directory_iterator()), 1);

  auto nested = run({"auth", "configure-docker"},
                    {{"PATH", bin + ":/usr/bin:/bin"}, {"DOCKER_CONFIG", dir_ + "/nest/a/b"}});
  ASSERT_EQ(nested.status, 0) << nested.err;
  for (const char* folder : {"/nest", "/nest/a", "/nest/a/b"}) EXPECT_EQ(permsOf(dir_ + folder), 0700u) << folder;
  EXPECT_EQ(json::parse(ReadText(dir_ + "/nest/a/b/config.json"))["credHelpers"][kRegistry], "zvr");
}

// The token service answers the registry's sign-in with an empty or a
// garbled access token: the command fails and caches nothing, instead of
// leaving a session every `docker-credential-zvr get` refuses.
TEST_F(CredentialsE2E, ConfigureDockerRefusesAnEmptyOrMalformedTokenAndCachesNothing) {
  const std::string bin = binWithZolva();
  seed(kRegistry, "refresh-token", refreshToken());
  const std::vector<std::string> answers = {R"({"token":{"token":""}})", R"({})", R"({"token":{"token":"garbled"}})"};
  // Each run takes the next answer.
  for (const std::string& a : answers) issuer_->ReplyJSON(kRefresh, a);
  const std::string cached = dir_ + "/cache/zolvane/" + std::string(kRegistry) + "/oidc-token";
  for (const std::string& a : answers) {
    auto r = run({"auth", "configure-docker"}, {{"PATH", bin + ":/usr/bin:/bin"}});
    EXPECT_NE(r.status, 0) << a;
    EXPECT_NE(r.err.find("the token service answered"), std::string::npos) << a << ": " << r.err;
    EXPECT_FALSE(fs::exists(cached)) << a;
  }
  EXPECT_EQ(issuer_->Calls(kRefresh).size(), answers.size());
}

class CredentialHelperE2E : public CredentialsE2E {
 protected:
  ProgramResult get(const std::string& server, const std::map<std::string, std::string>& more = {}) {
    std::string helper = dir_ + "/docker-credential-zvr";
    if (!fs::exists(helper)) fs::create_symlink(ZOLVA_BIN, helper);
    ProgramOptions o;
    o.path = helper;
    o.args = {"get"};
    o.env = IsolatedEnv(dir_);
    for (const auto& [name, value] : more) o.env[name] = value;
    o.env["ZOLVANE_PLATFORM_REGISTRY"] = std::string("https://") + kRegistry;
    o.env["ZOLVANE_PLATFORM_ISSUER"] = issuer_->url();
    o.env["ZOLVANE_PLATFORM_API"] = api_->url();
    o.stdin_text = server + "\n";
    return RunProgram(o);
  }
};

TEST_F(CredentialHelperE2E, ACachedTokenWithMoreThanAMinuteLeftIsAnsweredAsIs) {
  // The whole second up, so that more than 61 s are left when it is seeded.
  std::string cached = jwtExpiringAt(UnixSecondsIn(std::chrono::seconds(62)), "cached");
  seed(kRegistry, "oidc-token", cached);
  auto r = get(kRegistry);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(json::parse(r.out),
            (json{{"ServerURL", kRegistry}, {"Username", "_token"}, {"Secret", cached}}));
  EXPECT_TRUE(issuer_->Calls(kRefresh).empty());
}

TEST_F(CredentialHelperE2E, AMinuteOrLessLeftSignsInAgain) {
  seed(kRegistry, "oidc-token", jwtExpiringAt(UnixSecondsIn(std::chrono::seconds(60)), "old"));
  seed(kRegistry, "refresh-token", refreshToken());
  std::string fresh = jwtExpiringAt(UnixSecondsIn(std::chrono::hours(1)), "fresh");
  issuer_->ReplyJSON(kRefresh, R"({"token":{"token":")" + fresh + R"("}})");
  auto r = get(kRegistry);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(json::parse(r.out)["Secret"], fresh);
  EXPECT_EQ(issuer_->Calls(kRefresh).size(), 1u);
}

// The helper is started by Docker, not through the program's commands: a
// proxy setting it cannot use is refused there too, never replaced by a
// direct connection.
TEST_F(CredentialHelperE2E, AProxySettingItCannotUseIsRefusedNotBypassed) {
  seed(kRegistry, "oidc-token", jwtExpiringAt(UnixSecondsIn(std::chrono::seconds(60)), "old"));
  seed(kRegistry, "refresh-token", refreshToken());
  issuer_->ReplyJSON(kRefresh, R"({"token":{"token":")" +
                                   jwtExpiringAt(UnixSecondsIn(std::chrono::hours(1)), "fresh") + R"("}})");
  auto r = get(kRegistry, {{"ALL_PROXY", "socks5://me:hunter2@127.0.0.1:1"}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("ALL_PROXY"), std::string::npos) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("hunter2"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(issuer_->Calls(kRefresh).empty());
  // The same for a wait it cannot read: refused, not the 60 s default.
  auto wait = get(kRegistry, {{"ZOLVA_NETWORK_IDLE_TIMEOUT", "soon"}});
  EXPECT_EQ(wait.status, 1) << wait.out << wait.err;
  EXPECT_NE((wait.out + wait.err).find("ZOLVA_NETWORK_IDLE_TIMEOUT"), std::string::npos) << wait.out << wait.err;
  EXPECT_TRUE(issuer_->Calls(kRefresh).empty());
}

// Docker runs the helper on every pull, under whatever LOG_LEVEL a CI
// system set for other tools: one that is none of zolva's levels is named
// once on standard error and the answer comes as ever. A setting of zolva's
// own that it cannot use (the sign-in it may start would ask for a refresh
// token declined with "off") is refused by name.
TEST_F(CredentialHelperE2E, ALogLevelOfAnotherToolIsNamedOnceAndASettingRefused) {
  std::string cached = jwtExpiringAt(UnixSecondsIn(std::chrono::hours(1)), "cached");
  seed(kRegistry, "oidc-token", cached);
  for (const char* other : {"warning", "trace", ""}) {
    auto r = get(kRegistry, {{"LOG_LEVEL", other}});
    ASSERT_EQ(r.status, 0) << other << ": " << r.out << r.err;
    EXPECT_EQ(json::parse(r.out)["Secret"], cached);
    EXPECT_EQ(r.err, fmt::format("zolva: ignoring LOG_LEVEL=\"{}\": it is none of zolva's log levels (debug, info, "
                                 "warn, error); logging at info\n",
                                 other));
  }
  auto refused = get(kRegistry, {{"ZOLVANE_DEFAULT_USE_REFRESH_TOKEN", "off"}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE((refused.out + refused.err)
                .find("\"off\" from the environment variable ZOLVANE_DEFAULT_USE_REFRESH_TOKEN is not a valid value for "
                      "default.use-refresh-token: it must be true or false"),
            std::string::npos)
      << refused.out << refused.err;
  EXPECT_TRUE(issuer_->Calls(kRefresh).empty());
}

TEST_F(CredentialHelperE2E, OnlyTheServedHostsAndNoPromptWithoutATerminal) {
  auto wrong = get(std::string("https://") + kRegistry);
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out,
            "incorrect registry: got \"https://registry.example.test\", want one of [\"registry.example.test\" "
            "\"images.example.test\" \"skills.example.test\" \"uploads.example.test\"]\n");
  auto none = get("skills.example.test");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "credentials not found in native keychain\n") << none.err;
}

// Standard input that never ends (or a 200 MB "server URL") is refused after
// a few KiB, for every action that reads it, without growing the helper.
TEST_F(CredentialHelperE2E, AnEndlessStandardInputIsRefused) {
  std::string helper = dir_ + "/docker-credential-zvr";
  fs::create_symlink(ZOLVA_BIN, helper);
  for (const char* action : {"get", "store", "erase"}) {
    ProgramOptions o;
    o.path = "/bin/bash";
    o.args = {"-c", "exec \"$0\" " + std::string(action) + " </dev/zero", helper};
    o.env = IsolatedEnv(dir_);
    // The fakes' endpoints, so that a helper which went on past the refusal
    // would show up in their calls instead of reaching built-in ones.
    o.env["ZOLVANE_PLATFORM_REGISTRY"] = std::string("https://") + kRegistry;
    o.env["ZOLVANE_PLATFORM_ISSUER"] = issuer_->url();
    o.env["ZOLVANE_PLATFORM_API"] = api_->url();
    o.deadline = std::chrono::seconds(20);
    auto r = RunProgram(o);
    EXPECT_FALSE(r.timedOut) << action;
    EXPECT_EQ(r.status, 1) << action;
    EXPECT_NE(r.out.find("the request on standard input is longer than"), std::string::npos) << action << ": " << r.out;
    EXPECT_LT(r.maxRSSKiB, PeakCapKiB(50 * 1024, dir_)) << action;
  }
  EXPECT_TRUE(issuer_->Calls(kRefresh).empty());
  EXPECT_TRUE(issuer_->Calls().empty());
  EXPECT_TRUE(api_->Calls().empty());
  EXPECT_TRUE(access_.state.Calls().empty());
  EXPECT_TRUE(groups_.Calls().empty());
}

TEST_F(CredentialHelperE2E, SkopeoPullsThroughTheHelper) {
  if (!fs::exists("/usr/bin/skopeo")) GTEST_SKIP() << "skopeo is not installed";
  std::string cached = jwtExpiringAt(UnixSecondsIn(std::chrono::hours(1)), "skopeo");
  fake::FakeRegistryOptions ro;
  ro.auth = fake::AuthMode::kBasic;
  ro.users = {{"_token", cached}};
  fake::FakeRegistry registry(ro);
  std::string manifest = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
                         R"("config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":")" +
                         registry.PutBlob("{}") + R"(","size":2},"layers":[]})";
  registry.PutManifest("acme/app", manifest, "application/vnd.oci.image.manifest.v1+json", "1");
  seed(registry.host(), "oidc-token", cached);
  fs::create_directories(dir_ + "/docker");
  std::ofstream(dir_ + "/docker/config.json") << json{{"credHelpers", {{registry.host(), "zvr"}}}}.dump();
  std::string bin = dir_ + "/bin";
  fs::create_directories(bin);
  fs::create_symlink(ZOLVA_BIN, bin + "/docker-credential-zvr");

  ProgramOptions o;
  o.path = "/usr/bin/skopeo";
  o.args = {"inspect", "--raw", "--tls-verify=false", "docker://" + registry.host() + "/acme/app:1"};
  o.env = IsolatedEnv(dir_);
  o.env["PATH"] = bin + ":/usr/bin:/bin";
  o.env["DOCKER_CONFIG"] = dir_ + "/docker";
  o.env["ZOLVANE_PLATFORM_REGISTRY"] = "https://" + registry.host();
  o.env["REGISTRY_AUTH_FILE"] = dir_ + "/no-auth.json";
  auto r = RunProgram(o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, manifest);
  bool authorised = false;
  for (const auto& req : registry.Requests())
    if (req.authorization == "Basic " + base64::Encode("_token:" + cached)) authorised = true;
  EXPECT_TRUE(authorised);
}

// ---- auth configure npm

class ConfigureNpmE2E : public CredentialsE2E {
 protected:
  static constexpr char kIssuer[] = "https://issuer.zolvane.dev";
  ProgramResult configure(std::vector<std::string> extra = {}) {
    api_->ReplyJSON(kEntitlements, R"({"items":[{"id":"e1"}]})");
    std::vector<std::string> args{"auth", "configure", "npm", "--pull-token", "--parent", "acme"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, {}, kIssuer);
  }
  std::string npmrc() const { return dir_ + "/work/.npmrc"; }
  // npm itself, reading the project's configuration.
  ProgramResult npmConfig(std::vector<std::string> args) {
    ProgramOptions npm;
    npm.path = "/usr/bin/npm";
    npm.args = {"config"};
    npm.args.insert(npm.args.end(), args.begin(), args.end());
    npm.env = IsolatedEnv(dir_);
    npm.cwd = dir_ + "/work";
    return RunProgram(npm);
  }
};

TEST_F(ConfigureNpmE2E, ACRLFFileKeepsItsStyleAndNpmReadsTheRegistry) {
  std::ofstream(npmrc(), std::ios::binary) << "; mine\r\nregistry=https://old.example/\r\n@x:registry=https://x/\r\n";
  ::chmod(npmrc().c_str(), 0644);
  auto r = configure();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = ReadText(npmrc());
  auto lines = gotext::Split(text, "\r\n");
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "; mine");
  EXPECT_EQ(lines[1], "registry=https://libraries.zolvane.dev/javascript/");
  EXPECT_EQ(lines[2].rfind("//libraries.zolvane.dev/javascript/:_auth=", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("//libraries.zolvane.dev/javascript-upstream/:_auth=", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "@x:registry=https://x/");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(permsOf(npmrc()), 0600u);
  EXPECT_NE(r.err.find("Updated .npmrc, keeping its other settings\n"), std::string::npos) << r.err;
  // The credential is the identity and token the platform was given.
  std::string auth = lines[2].substr(lines[2].find("_auth=") + 6);
  std::string pair = base64::Decode(auth).value();
  std::string id = pair.substr(0, pair.find(':'));
  EXPECT_EQ(access_.state.identities.count(id), 1u) << pair;
  EXPECT_NE(lastRequest(RoleBindingsMethod("CreateRoleBinding")).dump().find(roles_["libraries.javascript.pull"]),
            std::string::npos);

  // npm itself sees the registry in the project.
  auto got = npmConfig({"get", "registry"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(gotext::TrimSpace(got.out), "https://libraries.zolvane.dev/javascript/");
}

// npm splits lines at CR as well as LF: a file whose lines end in CR alone
// keeps every other line byte for byte, the new lines take its break, and
// npm reads the other settings and credentials as before.
TEST_F(ConfigureNpmE2E, ACROnlyFileKeepsEveryOtherSettingAsNpmReadsIt) {
  std::ofstream(npmrc(), std::ios::binary) << "; mine\r@acme:registry=https://acme.example/\r"
                                              "//other.io/:_authToken=KEEP\rregistry=https://old.example/\rfund=false\r";
  ::chmod(npmrc().c_str(), 0644);
  auto r = configure();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = ReadText(npmrc());
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  auto lines = gotext::Split(text, "\r");
  ASSERT_EQ(lines.size(), 8u) << text;
  EXPECT_EQ(lines[0], "; mine");
  EXPECT_EQ(lines[1], "@acme:registry=https://acme.example/");
  EXPECT_EQ(lines[2], "//other.io/:_authToken=KEEP");
  EXPECT_EQ(lines[3], "registry=https://libraries.zolvane.dev/javascript/");
  EXPECT_EQ(lines[4].rfind("//libraries.zolvane.dev/javascript/:_auth=", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5].rfind("//libraries.zolvane.dev/javascript-upstream/:_auth=", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6], "fund=false");
  EXPECT_EQ(lines[7], "");

  auto got = npmConfig({"get", "@acme:registry", "fund", "registry"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(gotext::TrimSpace(got.out),
            "@acme:registry=https://acme.example/\nfund=false\nregistry=https://libraries.zolvane.dev/javascript/");
  // npm shows credentials only as present.
  auto listed = npmConfig({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(has(listed.out, "//other.io/:_authToken = (protected)")) << listed.out;
  EXPECT_TRUE(has(listed.out, "//libraries.zolvane.dev/javascript/:_auth = (protected)")) << listed.out;
}

TEST_F(ConfigureNpmE2E, ALinkedNpmrcIsRefusedAndItsTargetUnchanged) {
  std::string target = dir_ + "/elsewhere";
  std::ofstream(target) << "keep=1\n";
  fs::create_symlink(target, npmrc());
  auto r = configure();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("refusing to write credentials to .npmrc: it is a symbolic link"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(target), "keep=1\n");
}

TEST_F(ConfigureNpmE2E, AnNpmrcThatIsAPipeOrLinksToOneFailsAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ + "/pipe").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string want;
  } cases[] = {
      {"a link to a named pipe", [&] { fs::create_symlink(dir_ + "/pipe", npmrc()); },
       "refusing to write credentials to .npmrc: it is a symbolic link"},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(npmrc().c_str(), 0600), 0); },
       "reading .npmrc: refusing to read .npmrc: it is a named pipe, not a regular file"},
  };
  for (const Case& c : cases) {
    fs::remove(npmrc());
    c.make();
    auto r = configure();
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << c.name << ": " << r.err;
  }
}

TEST_F(ConfigureNpmE2E, AFileGitTracksIsWarnedAbout) {
  ProgramOptions git;
  git.path = "/usr/bin/git";
  git.env = IsolatedEnv(dir_);
  git.cwd = dir_ + "/work";
  git.args = {"init", "-q"};
  ASSERT_EQ(RunProgram(git).status, 0);
  std::ofstream(npmrc()) << "a=1\n";
  git.args = {"add", ".npmrc"};
  ASSERT_EQ(RunProgram(git).status, 0);
  auto r = configure();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(".npmrc is tracked by git and now holds a credential in cleartext"), std::string::npos)
      << r.err;
}

// ---- auth configure nuget

// The new-config template merged with `user` and `password`: what a restore
// from the working folder reads.
std::string sixteenLines(const std::string& feed, const std::string& user, const std::string& password) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n  <packageSources>\n    <clear />\n    <add "
         "key=\"zolvane\" value=\"" + feed + "\" />\n  </packageSources>\n  <disabledPackageSources>\n    <clear />\n  "
         "</disabledPackageSources>\n  <packageSourceCredentials>\n    <zolvane>\n      <add key=\"Username\" value=\"" +
         user + "\" />\n      <add key=\"ClearTextPassword\" value=\"" + password +
         "\" />\n    </zolvane>\n  </packageSourceCredentials>\n</configuration>\n";
}

// The value after `label` on its line of `text`.
std::string printed(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return "";
  at += label.size();
  return text.substr(at, text.find('\n', at) - at);
}

class ConfigureNugetE2E : public CredentialsE2E {
 protected:
  static constexpr char kIssuer[] = "https://issuer.zolvane.dev";
  static constexpr char kFeed[] = "https://libraries.zolvane.dev/dotnet/v3/index.json";
  ProgramResult configure() {
    api_->ReplyJSON(kEntitlements, R"({"items":[{"id":"e1"}]})");
    return run({"auth", "configure", "nuget", "--pull-token", "--parent", "acme"}, {}, kIssuer);
  }
  std::string config(const std::string& name = "nuget.config") const { return dir_ + "/work/" + name; }
  // Where NuGet keeps the user's own config off Windows.
  std::string userConfigFolder() const { return dir_ + "/home/.nuget/NuGet"; }
  static bool xmllintAccepts(const std::string& path) {
    if (!fs::exists("/usr/bin/xmllint")) return true;
    return std::system(("/usr/bin/xmllint --noout --nonet '" + path + "' 2>/dev/null").c_str()) == 0;
  }
};

TEST_F(ConfigureNugetE2E, AnEmptyFolderGetsAConfigNamingOnlyTheFeed) {
  auto r = configure();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string user = printed(r.err, "    Username: "), password = printed(r.err, "    Password: ");
  EXPECT_EQ(access_.state.identities.count(user), 1u) << r.err;
  EXPECT_NE(lastRequest(RoleBindingsMethod("CreateRoleBinding")).dump().find(roles_["libraries.dotnet.pull"]),
            std::string::npos);
  EXPECT_EQ(ReadText(config()), sixteenLines(kFeed, user, password));
  EXPECT_TRUE(xmllintAccepts(config()));
  EXPECT_EQ(permsOf(config()), 0600u);
  EXPECT_NE(r.err.find("Configured NuGet for Zolvane Libraries for .NET (expires "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Wrote nuget.config\nIt names the Zolvane feed as the only source and clears inherited "
                       "source settings, so no parent or user-level config can add to or disable it here.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(ConfigureNugetE2E, ACRLFConfigIsAmendedInItsStyleAndTheOtherSourceReported) {
  std::ofstream(config("NuGet.Config"), std::ios::binary)
      << "<?xml version=\"1.0\"?>\r\n<configuration>\r\n  <packageSources>\r\n    <add key=\"nuget.org\" "
         "value=\"https://api.nuget.org/v3/index.json\" />\r\n  </packageSources>\r\n  <config />\r\n"
         "</configuration>\r\n";
  auto r = configure();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = ReadText(config("NuGet.Config"));
  EXPECT_FALSE(fs::exists(config()));
  size_t lines = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1), ++lines)
    EXPECT_EQ(text[at - 1], '\r') << text;
  EXPECT_EQ(lines, 14u) << text;
  EXPECT_NE(text.find("    <add key=\"zolvane\" value=\"" + std::string(kFeed) + "\" />\r\n  </packageSources>"),
            std::string::npos);
  EXPECT_TRUE(xmllintAccepts(config("NuGet.Config")));
  EXPECT_NE(r.err.find("Added the \"zolvane\" package source to NuGet.Config\nKept existing settings: config\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Other sources in this file a restore will also query: nuget.org\n"), std::string::npos);
  EXPECT_NE(r.err.find("The Zolvane feed is not the only source, so a restore may still resolve elsewhere."),
            std::string::npos);
}

TEST_F(ConfigureNugetE2E, ALinkedConfigIsRefusedBeforeAnyIdentityIsMade) {
  std::string target = dir_ + "/elsewhere.config";
  std::ofstream(target) << "<configuration/>";
  fs::create_symlink(target, config());
  auto r = configure();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("refusing to use nuget.config: not a regular file"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(target), "<configuration/>");
  EXPECT_TRUE(calls(IdentitiesMethod("CreateIdentity")).empty());
}

TEST_F(ConfigureNugetE2E, AParentConfigThatDisablesTheSourceIsNamed) {
  std::ofstream(config()) << "<configuration><packageSources><add key=\"zolvane\" value=\"old\" /></packageSources>"
                             "</configuration>";
  std::ofstream(dir_ + "/nuget.config")
      << "<configuration><disabledPackageSources><add key=\"zolvane\" value=\"true\" /></disabledPackageSources>"
         "</configuration>";
  auto r = configure();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Updated the \"zolvane\" package source in nuget.config\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir_ + "/nuget.config disables the \"zolvane\" source, so a restore skips it however this "
                              "directory's config declares it. Fix that file; this command does not change it.\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(xmllintAccepts(config()));
}

// The user's own file, where `dotnet nuget disable source` writes and
// NuGet reads it (here through a link into the user's dotfiles, which is
// followed): under a working config that clears nothing, one that disables
// the source and one whose source mapping leaves it out are each named, and
// APPDATA, which NuGet reads only on Windows, is not.
TEST_F(ConfigureNugetE2E, TheUsersOwnConfigThatDefeatsTheSourceIsNamed) {
  const std::string disables =
      "<configuration><disabledPackageSources><add key=\"zolvane\" value=\"true\" /></disabledPackageSources>"
      "</configuration>";
  const std::string mapsOthers =
      "<configuration><packageSourceMapping><packageSource key=\"nuget.org\"><package pattern=\"*\" />"
      "</packageSource></packageSourceMapping></configuration>";
  fs::create_directories(userConfigFolder());
  fs::create_directories(dir_ + "/home/dotfiles");
  fs::create_directories(dir_ + "/appdata/NuGet");
  std::ofstream(dir_ + "/appdata/NuGet/NuGet.Config") << disables;
  const std::string user = userConfigFolder() + "/NuGet.Config";
  for (const std::string& text : {disables, mapsOthers}) {
    const std::string target = dir_ + "/home/dotfiles/NuGet.Config";
    std::ofstream(target, std::ios::binary) << text;
    fs::remove(user);
    fs::create_symlink(target, user);
    std::ofstream(config()) << "<configuration><packageSources><add key=\"zolvane\" value=\"old\" />"
                               "</packageSources></configuration>";
    api_->ReplyJSON(kEntitlements, R"({"items":[{"id":"e1"}]})");
    auto r = run({"auth", "configure", "nuget", "--pull-token", "--parent", "acme"}, {{"APPDATA", dir_ + "/appdata"}},
                 kIssuer);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string why = text == disables ? " disables the \"zolvane\" source, so a restore skips it"
                                             : " enables packageSourceMapping and no pattern names \"zolvane\"";
    EXPECT_NE(r.err.find(user + why), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("appdata"), std::string::npos) << r.err;
  }
  // Run from a folder that holds home, the user's link out of that folder
  // is still followed: the file is the user's, not the folder's.
  const std::string nested = dir_ + "/work/home/.nuget/NuGet";
  fs::create_directories(nested);
  std::ofstream(dir_ + "/home/dotfiles/NuGet.Config", std::ios::binary) << disables;
  fs::create_symlink(dir_ + "/home/dotfiles/NuGet.Config", nested + "/NuGet.Config");
  std::ofstream(config()) << "<configuration/>";
  api_->ReplyJSON(kEntitlements, R"({"items":[{"id":"e1"}]})");
  auto r = run({"auth", "configure", "nuget", "--pull-token", "--parent", "acme"}, {{"HOME", dir_ + "/work/home"}},
               kIssuer);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(nested + "/NuGet.Config disables the \"zolvane\" source"), std::string::npos) << r.err;
}

// What .NET's own writer and Windows editors write, a byte-order mark and a
// declaration in front, is merged with the mark kept and read back by a
// strict XML reader; in the chain above, a marked file that disables the
// source is reported, and one that cannot be read is named.
TEST_F(ConfigureNugetE2E, AConfigWithAByteOrderMarkIsMergedAndOneInTheChainReported) {
  const std::string bom = "\xEF\xBB\xBF";
  std::ofstream(config(), std::ios::binary)
      << bom << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  <packageSources>\r\n    <add "
                "key=\"nuget.org\" value=\"https://api.nuget.org/v3/index.json\" />\r\n  </packageSources>\r\n"
                "</configuration>\r\n";
  std::ofstream(dir_ + "/nuget.config", std::ios::binary)
      << bom << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration><disabledPackageSources><add "
                "key=\"zolvane\" value=\"true\" /></disabledPackageSources></configuration>\r\n";
  fs::create_directories(userConfigFolder());
  std::ofstream(userConfigFolder() + "/NuGet.Config", std::ios::binary) << "<configuration>";
  auto r = configure();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = ReadText(config());
  EXPECT_EQ(text.rfind(bom + "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("    <add key=\"zolvane\" value=\"" + std::string(kFeed) + "\" />\r\n  </packageSources>"),
            std::string::npos)
      << text;
  EXPECT_TRUE(xmllintAccepts(config()));
  if (fs::exists("/usr/bin/python3")) {
    ProgramOptions strict;
    strict.path = "/usr/bin/python3";
    strict.args = {"-c", "import sys, xml.etree.ElementTree as t; print(t.parse(sys.argv[1]).getroot().tag)", config()};
    ProgramResult parsed = RunProgram(strict);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.out, "configuration\n");
  }
  EXPECT_NE(r.err.find("Added the \"zolvane\" package source to nuget.config\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir_ + "/nuget.config disables the \"zolvane\" source, so a restore skips it"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(userConfigFolder() + "/NuGet.Config cannot be read (XML syntax error on line 1: unexpected "
                              "EOF), so a directive in it that would stop a restore reaching the feed cannot be "
                              "reported here.\n"),
            std::string::npos)
      << r.err;
}

// Under a file-size limit smaller than the merged config (ulimit -f, a CI
// runner's quota) the write fails and the config is as it was, whether the
// old one fits under the limit or not; under a larger limit it is written
// whole.
TEST_F(ConfigureNugetE2E, AFileSizeLimitLeavesTheConfigAsItWas) {
  auto sized = [](size_t bytes) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n  <!-- ";
    const std::string tail =
        " -->\n  <packageSources>\n    <add key=\"nuget.org\" value=\"https://api.nuget.org/v3/index.json\" />\n  "
        "</packageSources>\n</configuration>\n";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    const char* what;
    size_t before;
    long limit;
    bool written;
  } cases[] = {
      {"the old config fits the limit, the new one does not", 40000, 40960, false},
      {"the old config is larger than the limit", 45000, 40960, false},
      {"both fit", 40000, 1 << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = sized(c.before);
    std::ofstream(config(), std::ios::binary | std::ios::trunc) << before;
    fileSizeBytes_ = c.limit;
    auto r = configure();
    fileSizeBytes_ = 0;
    const std::string after = ReadText(config());
    EXPECT_TRUE(xmllintAccepts(config()));
    if (c.written) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(after.find("<add key=\"zolvane\""), std::string::npos) << after.size();
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: writing nuget.config: File too large (the previous contents were restored)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before);
  }
}

// ---- auth configure bundler

class ConfigureBundlerE2E : public CredentialsE2E {
 protected:
  ProgramResult configure(std::map<std::string, std::string> env = {}) {
    api_->ReplyJSON(kEntitlements, R"({"items":[{"id":"e1"}]})");
    env["ZOLVA_EXPERIMENTAL_LIBRARIES_RUBY"] = "true";
    return run({"auth", "configure", "bundler", "--parent", "acme"}, env, "https://issuer.zolvane.dev");
  }
  std::string bundleDir() const { return dir_ + "/home/.bundle"; }
};

TEST_F(ConfigureBundlerE2E, NoConfigGetsAnOwnerOnlyFolderAndTheFiveSettings) {
  auto r = configure();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(permsOf(bundleDir()), 0700u);
  EXPECT_EQ(permsOf(bundleDir() + "/config"), 0600u);
  std::string text = ReadText(bundleDir() + "/config");
  auto lines = gotext::Split(text, "\n");
  ASSERT_EQ(lines.size(), 7u) << text;
  EXPECT_EQ(lines[0], "---");
  std::string cred = lines[1].substr(lines[1].find(": \"") + 3);
  cred.pop_back();
  std::string id = cred.substr(0, cred.find(':'));
  EXPECT_EQ(lines[1], "BUNDLE_HTTPS://LIBRARIES__ZOLVANE__DEV/RUBY/: \"" + cred + "\"");
  EXPECT_EQ(access_.state.identities.count(id), 1u) << text;
  EXPECT_EQ(lines[2], "BUNDLE_MIRROR__HTTPS://RUBYGEMS__ORG/: \"https://libraries.zolvane.dev/ruby/\"");
  EXPECT_EQ(lines[3], "BUNDLE_MIRROR__HTTPS://RUBYGEMS__ORG/__FALLBACK_TIMEOUT: \"false\"");
  EXPECT_EQ(lines[4], "BUNDLE_MIRROR__HTTP://RUBYGEMS__ORG/: \"https://libraries.zolvane.dev/ruby/\"");
  EXPECT_EQ(lines[5], "BUNDLE_MIRROR__HTTP://RUBYGEMS__ORG/__FALLBACK_TIMEOUT: \"false\"");
  EXPECT_EQ(lines[6], "");
  EXPECT_NE(lastRequest(RoleBindingsMethod("CreateRoleBinding")).dump().find(roles_["libraries.ruby.pull"]),
            std::string::npos);
  // The credential stays out of the output.
  EXPECT_EQ(r.err.find(cred.substr(cred.find(':') + 1)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Wrote credentials and the RubyGems.org mirror to " + bundleDir() +
                       "/config. Mirror fallback is disabled in this file.\n"),
            std::string::npos)
      << r.err;
}

TEST_F(ConfigureBundlerE2E, AFileItCannotEditCostsNoIdentity) {
  struct Case {
    std::string file;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"{BUNDLE_JOBS: 4}\n", {}, "bundler configuration must be a mapping"},
      {"", {{"BUNDLE_IGNORE_CONFIG", ""}}, "unset BUNDLE_IGNORE_CONFIG before configuring Bundler"},
  };
  for (const Case& c : cases) {
    fs::create_directories(bundleDir());
    std::ofstream(bundleDir() + "/config") << c.file;
    auto r = configure(c.env);
    EXPECT_EQ(r.status, 1) << c.want;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(bundleDir() + "/config"), c.file);
  }
  EXPECT_TRUE(calls(IdentitiesMethod("CreateIdentity")).empty());
}

TEST_F(ConfigureBundlerE2E, TheMemberExistsOnlyBehindItsSwitch) {
  auto r = run({"auth", "configure", "bundler", "--parent", "acme"}, {}, "https://issuer.zolvane.dev");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(fs::exists(bundleDir()));
}

// ---- auth configure-refresh-service

class RefreshServiceE2E : public CredentialsE2E {
 protected:
  // A systemctl that records its arguments, first on PATH.
  std::map<std::string, std::string> withSystemctl() {
    std::string bin = dir_ + "/bin";
    fs::create_directories(bin);
    std::ofstream(bin + "/systemctl") << "#!/bin/sh\necho \"$@\" >> " << dir_ << "/systemctl.log\n";
    ::chmod((bin + "/systemctl").c_str(), 0755);
    return {{"PATH", bin + ":/usr/bin:/bin"}};
  }
  std::string unitPath() const { return dir_ + "/home/.config/systemd/user/zolva-token-refresh.service"; }
  // The program without the endpoint flags: its global --audience would
  // land in install's own --audience list.
  ProgramResult service(std::vector<std::string> args, const std::map<std::string, std::string>& env) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"auth", "configure-refresh-service"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }
};

TEST_F(RefreshServiceE2E, AnAudienceWithACommaIsAnInvalidArgument) {
  auto env = withSystemctl();
  auto r = service({"install", "--audience", "ok", "--audience", "a,b"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid audience \"a,b\": must not contain commas, whitespace, or quotes"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(unitPath()));
  EXPECT_FALSE(fs::exists(dir_ + "/systemctl.log"));
}

TEST_F(RefreshServiceE2E, TwoInstallsLeaveOneUnitOfTheRunningProgramAndUninstallRemovesIt) {
  auto env = withSystemctl();
  ASSERT_EQ(service({"install"}, env).status, 0);
  auto second = service({"install", "--audience", "libraries.zolvane.dev"}, env);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(unitPath()).parent_path()), fs::directory_iterator()), 1);
  std::string unit = ReadText(unitPath());
  EXPECT_NE(unit.find("ExecStart=" + fs::canonical(ZOLVA_BIN).string() +
                      " auth login --refresh-only --audience=libraries.zolvane.dev\n"),
            std::string::npos)
      << unit;
  if (fs::exists("/usr/bin/systemd-analyze")) {
    EXPECT_EQ(std::system(("systemd-analyze verify '" + unitPath() + "' >/dev/null 2>&1").c_str()), 0) << unit;
  }
  auto removed = service({"uninstall", "--yes"}, env);
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(fs::exists(unitPath()));
  auto log = gotext::Split(gotext::TrimSpace(ReadText(dir_ + "/systemctl.log")), "\n");
  ASSERT_EQ(log.size(), 8u) << ReadText(dir_ + "/systemctl.log");
  EXPECT_EQ(log[2], "--user restart zolva-token-refresh.service");
  EXPECT_EQ(log[6], "--user disable --now zolva-token-refresh.service");
}

// The service refreshes at the platform the install was given, by flag,
// variable or file, and reads the configuration file it read; a value that
// could add a line to the unit is refused before anything is written.
TEST_F(RefreshServiceE2E, TheUnitRunsWithTheEndpointsOfTheInstall) {
  auto env = withSystemctl();
  env["ZOLVANE_PLATFORM_API"] = api_->url();
  const std::string config = dir_ + "/my config.yaml";
  std::ofstream(config) << "platform:\n  console: http://127.0.0.1:7/console\n";
  auto r = service({"install", "--issuer", issuer_->url(), "--config", config}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string unit = ReadText(unitPath());
  for (const std::string& line :
       {"Environment=\"ZOLVA_CONFIG=" + config + "\"", "Environment=\"ZOLVANE_PLATFORM_API=" + api_->url() + "\"",
        "Environment=\"ZOLVANE_PLATFORM_ISSUER=" + issuer_->url() + "\"",
        std::string("Environment=\"ZOLVANE_PLATFORM_CONSOLE=http://127.0.0.1:7/console\"")})
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
  if (fs::exists("/usr/bin/systemd-analyze")) {
    EXPECT_EQ(std::system(("systemd-analyze verify '" + unitPath() + "' >/dev/null 2>&1").c_str()), 0) << unit;
  }

  // A configuration file whose name holds a line break.
  fs::remove(unitPath());
  fs::remove(dir_ + "/systemctl.log");
  const std::string odd = dir_ + "/odd\nExecStartPre=id.yaml";
  std::ofstream(odd) << "platform:\n  console: http://127.0.0.1:7/console\n";
  auto refused = service({"install", "--config", odd}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "cannot pass ZOLVA_CONFIG to the service: its value holds a control character"))
      << refused.err;
  EXPECT_FALSE(fs::exists(unitPath()));
  EXPECT_FALSE(fs::exists(dir_ + "/systemctl.log"));
}

}  // namespace
}  // namespace zolva::testing
