/*
 * Checks how credentials for a registry host are looked up, stored and combined. Most tests write
 * config files, and where needed shell scripts acting as credential helpers, into a temporary
 * directory, point DOCKER_CONFIG, REGISTRY_AUTH_FILE and PATH at it, and only then build the
 * default keychain. Lookups expected to give credentials go through resolve(); errors and
 * anonymous answers are examined on Resolve() itself. Saving the config file and chaining
 * keychains are tested separately, the latter with a fake that counts its calls.
 */
#include "oci/keychain.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "oci/docker_config.h"
#include "test_util.h"

namespace zolva::oci {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Asks the keychain and unwraps the answer down to its AuthConfig. A failure is recorded and an
// empty config returned, so the caller's comparisons fail as well and no error result is
// dereferenced.
AuthConfig resolve(const KeychainPtr& k, const std::string& host, const std::string& repo = "") {
  auto a = k->Resolve({host, repo});
  EXPECT_TRUE(a.ok()) << a.error().Message();
  if (!a.ok()) return {};
  auto cfg = (*a)->Authorization();
  EXPECT_TRUE(cfg.ok());
  return cfg.ok() ? *cfg : AuthConfig{};
}

TEST(DockerConfigTest, StoredEntriesAndIdentityTokens) {
  TempDir dir;
  dir.Write("config.json", R"({
    "auths": {
      "https://index.docker.io/v1/": {"auth": "aHViOmh1YnB3"},
      "r.example.com": {"auth": "dXNlcjpwYTpzcw=="},
      "r.example.com/team": {"auth": "dGVhbTp0ZWFtcHc="},
      "tok.example.com": {"identitytoken": "refresh-me"}
    },
    "currentContext": "default"})");
  ScopedEnv cfg("DOCKER_CONFIG", dir.path());
  // Names a file that was not written, so an auth file of the user running the tests cannot supply
  // an answer.
  ScopedEnv authFile("REGISTRY_AUTH_FILE", dir.path() + "/none.json");
  KeychainPtr k = DefaultKeychain();

  // Docker keeps the Hub login under a full URL with a /v1/ path, so a lookup by the bare host has
  // to match that key too.
  AuthConfig hub = resolve(k, "index.docker.io", "library/nginx");
  EXPECT_EQ(hub.username, "hub");
  EXPECT_EQ(hub.password, "hubpw");
  // "other/app" does not lie under "team", so the entry for the whole host answers.
  AuthConfig plain = resolve(k, "r.example.com", "other/app");
  EXPECT_EQ(plain.username, "user");
  EXPECT_EQ(plain.password, "pa:ss") << "only the first colon splits";
  // Both r.example.com and r.example.com/team cover team/app, and the longer key wins.
  EXPECT_EQ(resolve(k, "r.example.com", "team/app").username, "team") << "repository entries are more specific";
  EXPECT_EQ(resolve(k, "tok.example.com").identity_token, "refresh-me");
  auto anon = k->Resolve({"unknown.example.com", ""});
  ASSERT_TRUE(anon.ok());
  EXPECT_TRUE((*anon)->IsAnonymous());
  EXPECT_TRUE(k->Resolve({"r.example.com:5000", ""}).value()->IsAnonymous()) << "a port is another registry";
}

TEST(DockerConfigTest, CredentialStoreAndHelperErrors) {
  TempDir dir;
  // A helper reads the server name on standard input and prints JSON. The user name "<token>"
  // marks the secret as an identity token, and the "credentials not found" text with exit status 1
  // means there is no entry, which is not a failure.
  dir.Write("bin/docker-credential-store1",
            "#!/bin/sh\nread s\nif [ \"$s\" = r.example.com ]; then echo '{\"Username\":\"<token>\",\"Secret\":\"idt\"}'; "
            "else echo 'credentials not found in native keychain'; exit 1; fi\n",
            true);
  // Exits nonzero without the "not found" text, so this one counts as a real failure.
  dir.Write("bin/docker-credential-broken", "#!/bin/sh\necho 'boom: secret-ish output'; exit 3\n", true);
  // credHelpers names a helper for one host and takes precedence there; the other hosts go to
  // credsStore. So b.example.com runs the broken script, while r.example.com and s.example.com ask
  // store1.
  dir.Write("config.json", R"({"credsStore":"store1","credHelpers":{"b.example.com":"broken"},
                               "auths":{"s.example.com":{"auth":"YTpi"}}})");
  ScopedEnv path("PATH", dir.path() + "/bin:" + std::getenv("PATH"));
  ScopedEnv cfg("DOCKER_CONFIG", dir.path());
  ScopedEnv authFile("REGISTRY_AUTH_FILE", dir.path() + "/none.json");
  KeychainPtr k = DefaultKeychain();
  EXPECT_EQ(resolve(k, "r.example.com").identity_token, "idt");
  EXPECT_EQ(resolve(k, "s.example.com").username, "a") << "the store knows nothing; the stored entry answers";
  // A failing helper ends the lookup with an error that names the program; it does not quietly
  // turn into an anonymous pull.
  auto broken = k->Resolve({"b.example.com", ""});
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().Message().find("docker-credential-broken"), std::string::npos);
}

// A helper's standard error never reaches the terminal raw: it is kept,
// and what a failing one said there is cleaned into the message.
TEST(DockerConfigTest, AHelpersStandardErrorIsCleanedNeverPassedThrough) {
  TempDir dir;
  // Answers properly but also writes a terminal title sequence to standard error. The doubled
  // backslash leaves \033 for the shell's printf, which turns it into the escape byte.
  dir.Write("bin/docker-credential-chatty",
            "#!/bin/sh\nread s\nprintf '\\033]0;owned\\007note\\n' >&2; echo '{\"Username\":\"u\",\"Secret\":\"p\"}'\n", true);
  // Fails after writing words mixed with sequences that clear the screen and change the colour.
  dir.Write("bin/docker-credential-locked", "#!/bin/sh\nread s\nprintf '\\033[2Jkeychain \\033[31mlocked\\n' >&2; exit 1\n", true);
  dir.Write("config.json", R"({"credHelpers":{"c.example.com":"chatty","l.example.com":"locked"}})");
  ScopedEnv path("PATH", dir.path() + "/bin:" + std::getenv("PATH"));
  ScopedEnv cfg("DOCKER_CONFIG", dir.path());
  ScopedEnv authFile("REGISTRY_AUTH_FILE", dir.path() + "/none.json");
  KeychainPtr k = DefaultKeychain();
  ::testing::internal::CaptureStderr();
  AuthConfig chatty = resolve(k, "c.example.com");
  auto locked = k->Resolve({"l.example.com", ""});
  // gtest captures by redirecting descriptor 2, so text from a child that inherited it would show
  // up here too. The capture spans both lookups, the one that succeeds and the one that fails.
  const std::string passed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(chatty.username, "u");
  EXPECT_EQ(passed, "") << "the helpers' own text reached the terminal";
  ASSERT_FALSE(locked.ok());
  const std::string message = locked.error().Message();
  EXPECT_NE(message.find("credential helper docker-credential-locked failed (exit status 1): "), std::string::npos)
      << message;
  EXPECT_NE(message.find("keychain"), std::string::npos) << message;
  EXPECT_NE(message.find("locked"), std::string::npos) << message;
  // The words survive in the message, the escape byte does not.
  EXPECT_EQ(message.find('\033'), std::string::npos) << message;
}

TEST(DockerConfigTest, ContainersAuthFileAfterDockerConfig) {
  TempDir dir;
  // An empty config makes the first source valid but without entries, so the answer has to come
  // from the second file.
  dir.Write("docker/config.json", "{}");
  dir.Write("auth.json", R"({"auths":{"q.example.com":{"auth":"cG9kOm1hbg=="}}})");
  ScopedEnv cfg("DOCKER_CONFIG", dir.path() + "/docker");
  ScopedEnv authFile("REGISTRY_AUTH_FILE", dir.path() + "/auth.json");
  EXPECT_EQ(resolve(DefaultKeychain(), "q.example.com").username, "pod");
}

TEST(DockerConfigTest, SaveKeepsOtherMembersOwnerOnly) {
  TempDir dir;
  // Mixes members the test edits with ones it leaves alone, such as psFormat and plugins, to show
  // that saving does not drop the latter.
  dir.Write("config.json", R"({"auths":{"old.example.com":{"auth":"YTpi"},"keep.example.com":{"auth":"YTpi","email":"e@x"}},"credHelpers":{"x.io":"other"},
                               "psFormat":"table {{.ID}}","plugins":{"p":{"k":"v"}}})");
  auto cf = dockerconfig::ConfigFile::Load(dir.path());
  ASSERT_TRUE(cf.ok()) << cf.error().Message();
  // Three edits go into one Save(): a helper added, an old login erased and a new one stored.
  cf->cred_helpers["zvr.example.com"] = "zvr";
  cf->auths.erase("old.example.com");
  AuthConfig pull;
  pull.username = "pull-token-1";
  pull.password = "tok";
  cf->auths["new.example.com"] = pull;
  ASSERT_TRUE(cf->Save().ok());
  auto doc = nlohmann::json::parse(*files::ReadFile(dir.path() + "/config.json", files::Confinement::OwnTemporary()));
  EXPECT_EQ(doc["psFormat"], "table {{.ID}}");
  EXPECT_EQ(doc["plugins"]["p"]["k"], "v");
  EXPECT_EQ(doc["credHelpers"]["x.io"], "other");
  EXPECT_EQ(doc["credHelpers"]["zvr.example.com"], "zvr");
  EXPECT_FALSE(doc["auths"].contains("old.example.com"));
  EXPECT_EQ(doc["auths"]["keep.example.com"]["email"], "e@x") << "untouched entries stay as they were";
  // User name and password are stored as one base64 value, joined by a colon.
  EXPECT_EQ(doc["auths"]["new.example.com"]["auth"], "cHVsbC10b2tlbi0xOnRvaw==");
  auto perms = std::filesystem::status(dir.path() + "/config.json").permissions();
  // Masks out the group and other bits. A file with mode 0600 gives none in both checks, while
  // 0640 would fail this one.
  EXPECT_EQ(perms & std::filesystem::perms::group_all, std::filesystem::perms::none);
  EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none);

  // A missing file loads empty; a broken one is an error.
  TempDir empty;
  EXPECT_TRUE(dockerconfig::ConfigFile::Load(empty.path()).ok());
  empty.Write("config.json", "{not json");
  EXPECT_FALSE(dockerconfig::ConfigFile::Load(empty.path()).ok());
}

// Gives the same answer for whatever resource is asked and counts the calls, so a test can tell
// whether the chain got as far as this keychain.
class staticKeychain : public Keychain {
 public:
  explicit staticKeychain(Result<AuthenticatorPtr> answer) : answer_(std::move(answer)) {}
  Result<AuthenticatorPtr> Resolve(const Resource&) const override {
    ++calls;
    return answer_;
  }
  // Mutable because Resolve is const in the interface.
  mutable int calls = 0;

 private:
  Result<AuthenticatorPtr> answer_;
};

TEST(MultiKeychainTest, FirstNonAnonymousWinsAndErrorsStop) {
  auto anon = std::make_shared<staticKeychain>(Anonymous());
  auto basic = std::make_shared<staticKeychain>(Basic("u", "p"));
  auto failing = std::make_shared<staticKeychain>(Result<AuthenticatorPtr>(NewError("sign-in failed")));
  auto last = std::make_shared<staticKeychain>(Basic("never", "asked"));

  // The anonymous answer is passed over, the second keychain's is taken, and the third is not
  // asked at all.
  EXPECT_EQ(resolve(NewMultiKeychain({anon, basic, last}), "h").username, "u");
  EXPECT_EQ(last->calls, 0);
  auto err = NewMultiKeychain({failing, basic})->Resolve({"h", ""});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), "sign-in failed");
  // The one call dates from the first lookup above. Had the chain gone on past the error, the
  // count would be 2.
  EXPECT_EQ(basic->calls, 1) << "the error ended the lookup";
  // When nobody has credentials the result is a successful anonymous answer, not an error.
  auto none = NewMultiKeychain({anon, anon})->Resolve({"h", ""});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE((*none)->IsAnonymous());

  // A host keychain answers for exactly the host it was given. A longer name that starts with it,
  // or the same name with a port, gets an anonymous answer, so the token is not offered there.
  KeychainPtr host = NewHostKeychain("skills.example.com", Basic("_token", "t"));
  EXPECT_EQ(resolve(host, "skills.example.com").username, "_token");
  EXPECT_TRUE(host->Resolve({"skills.example.com.evil", ""}).value()->IsAnonymous());
  EXPECT_TRUE(host->Resolve({"skills.example.com:443", ""}).value()->IsAnonymous());
}

}  // namespace
}  // namespace zolva::oci
