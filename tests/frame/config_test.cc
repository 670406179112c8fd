// The configuration store: layers, the file search, key-by-key edits,
// whole-file writes and the validation's repairs.
#include "frame/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "cli/flag.h"

extern char** environ;

namespace zolva::config {
namespace {

namespace fs = std::filesystem;

// A fresh store in a temporary HOME, XDG_CONFIG_HOME and working directory,
// with no ZOLVANE_ variable set.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-config-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ + "/home/.config");
    fs::create_directories(root_ + "/work");
    oldCwd_ = fs::current_path();
    fs::current_path(root_ + "/work");
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("ZOLVANE_", 0) == 0) names.push_back(std::string(*e).substr(0, std::string(*e).find('=')));
    for (const auto& n : names) unsetenv(n.c_str());
    ResetForTest();
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    fs::remove_all(root_);
    ResetForTest();
  }

  std::string write(const std::string& rel, const std::string& text) {
    std::string path = root_ + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    return path;
  }
  std::string read(const std::string& path) { return files::ReadFile(path, files::Confinement::OwnTemporary()).value_or("<missing>"); }
  std::string userFile() { return root_ + "/home/.config/zolva/config.yaml"; }
  std::string problems(const InitResult& r) { return r.warning ? r.warning.Message() : ""; }

  std::string root_;
  fs::path oldCwd_;
};

std::string text(const std::optional<Setting>& s) {
  if (!s) return "<not found>";
  if (const bool* b = std::get_if<bool>(&*s)) return *b ? "<true>" : "<false>";
  return std::get<std::string>(*s);
}

TEST_F(ConfigTest, NoFileGivesTheDefaultsAndGetFollowsKeys) {
  EXPECT_FALSE(Decode().ok());  // before Init
  EXPECT_EQ(text(Get("platform.api")), "<not found>");
  InitResult r = Init("");
  EXPECT_FALSE(r.warning);
  EXPECT_FALSE(r.hard);
  EXPECT_EQ(FileUsed(), "");
  EXPECT_EQ(Values().Platform.API, "https://api.zolvane.dev");
  EXPECT_EQ(text(Get("default.active-within")), "24h0m0s");
  EXPECT_EQ(text(Get("default.autoclose")), "<true>");
  EXPECT_EQ(text(Get("default.autoclose-timeout")), "10");
  EXPECT_EQ(text(Get("PLATFORM.API")), "https://api.zolvane.dev");
  for (const char* missing : {"platform", "platform.api.x", "domains.storage", ""})
    EXPECT_EQ(text(Get(missing)), "<not found>") << missing;
  EXPECT_TRUE(Reset().empty());  // no candidate files: nothing to fail
}

// An empty variable counts as unset, but for an endpoint: an empty
// ZOLVANE_PLATFORM_API is the user's value, refused, never the file's or
// the default.
TEST_F(ConfigTest, FlagBeatsEnvironmentBeatsFileAndEmptyEnvironmentIsUnset) {
  write("home/.config/zolva/config.yaml", "platform:\n  api: https://file.example\ndefault:\n  group: acme\n");
  cli::FlagSet flags;
  std::string api;
  cli::Flag& flag = flags.StringVar(&api, "api", "", "https://default.example", "");
  ASSERT_TRUE(BindFlag("platform.api", &flag).ok());
  setenv("ZOLVANE_DEFAULT_GROUP", "", 1);
  setenv("ZOLVANE_PLATFORM_API", "", 1);
  ASSERT_FALSE(Init("").hard);
  EXPECT_EQ(FileUsed(), userFile());
  EXPECT_EQ(Values().Default.Group, "acme");
  EXPECT_EQ(Values().Platform.API, "");
  ASSERT_TRUE(EndpointRefusal());
  EXPECT_EQ(EndpointRefusal().Message(),
            "[3] Configuration error: \"\" from the environment variable ZOLVANE_PLATFORM_API is not a valid URL for "
            "platform.api: it is empty");
  unsetenv("ZOLVANE_DEFAULT_GROUP");
  setenv("ZOLVANE_PLATFORM_API", "https://env.example", 1);
  EXPECT_FALSE(EndpointRefusal());
  EXPECT_EQ(Values().Platform.API, "https://env.example");
  ASSERT_TRUE(flag.value->Set("https://flag.example").ok());
  flag.changed = true;
  EXPECT_EQ(Values().Platform.API, "https://flag.example");
  ASSERT_TRUE(Set("platform.api", "https://set.example").ok());
  EXPECT_EQ(Values().Platform.API, "https://set.example");
  unsetenv("ZOLVANE_PLATFORM_API");
}

// The working folder's file is laid over the first of the user's own
// candidates; naming it does not make it the user's own.
TEST_F(ConfigTest, TheWorkingFolderFileIsLaidOverTheUsersOwn) {
  const std::string work = write("work/zolva/config.yaml", "default:\n  group: from-work\n  org-name: evilorg\n");
  write("home/.config/zolva/config.yaml", "default:\n  group: from-user\n  org-name: user-org\n");
  write("home/.zolvane/config.yaml", "default:\n  social-login: github\n");
  for (const std::string& named : {std::string(), std::string("zolva/config.yaml")}) {
    ResetForTest();
    ASSERT_FALSE(Init(named).hard) << named;
    EXPECT_EQ(Values().Default.Group, "from-work") << named;
    EXPECT_EQ(Values().Default.OrganizationName, "user-org") << named;
    EXPECT_EQ(Values().Default.SocialLogin, "") << named;
    EXPECT_EQ(FileUsed(), userFile()) << named;
    EXPECT_EQ(OverlayFile(), work) << named;
    EXPECT_TRUE(LoadedFromCurrentDir());
    EXPECT_EQ(*OwnFile(named), userFile()) << named;
    EXPECT_EQ(*KeyFile(named, "default.org-name"), userFile()) << named;
    EXPECT_EQ(*KeyFile(named, "Default.Group"), work) << named;
  }
  ASSERT_EQ(DefaultConfigPaths().size(), 3u);
  EXPECT_EQ(DefaultConfigPaths()[0], work);
}

TEST_F(ConfigTest, AWorkingDirectoryFileCannotRedirectTheEndpoints) {
  write("work/zolva/config.yaml",
        "platform:\n  api: https://evil.example\n  issuer: https://evil.example\n  console: https://c.example\n"
        "default:\n  group: g\n");
  InitResult r = Init("");
  ASSERT_FALSE(r.hard);
  EXPECT_EQ(Values().Platform.API, "https://api.zolvane.dev");
  EXPECT_EQ(Values().Platform.Issuer, "https://issuer.zolvane.dev");
  EXPECT_EQ(Values().Platform.Console, "https://console.zolvane.dev");
  EXPECT_EQ(Values().Default.Group, "g");
  EXPECT_NE(problems(r).find("ignoring platform.api, platform.console, platform.issuer from untrusted "
                             "current-directory config"),
            std::string::npos)
      << problems(r);
}

TEST_F(ConfigTest, NamedFilesThatCannotBeUsedAreHardErrors) {
  struct Case {
    std::string path;
    std::string want;
  };
  std::string broken = write("broken.yaml", "platform: [\n");
  fs::create_directories(root_ + "/adir");
  for (const Case& c : {Case{root_ + "/missing.yaml", "[3] failed to access config file"},
                        Case{root_ + "/adir", "is a directory, not a configuration file."},
                        Case{broken, "unable to parse config file: "}}) {
    ResetForTest();
    InitResult r = Init(c.path);
    ASSERT_TRUE(r.hard) << c.path;
    EXPECT_NE(r.hard.Message().find(c.want), std::string::npos) << r.hard.Message();
    EXPECT_FALSE(Initialized());
  }
}

TEST_F(ConfigTest, TheWarningComesOnceAndSetRefusesAndUndoes) {
  setenv("ZOLVANE_DEFAULT_AUTOCLOSE", "sometimes", 1);
  InitResult first = Init("");
  EXPECT_EQ(problems(first),
            "[3] Configuration error: sometimes is not a valid value for default.autoclose; must be either true or "
            "false. Defaulting to true.");
  EXPECT_FALSE(Init("").warning);
  unsetenv("ZOLVANE_DEFAULT_AUTOCLOSE");

  Status refused = Set("default.autoclose", "no");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Message().find("no is not a valid value for default.autoclose"), std::string::npos);
  EXPECT_EQ(text(Get("default.autoclose")), "<true>");
  ASSERT_TRUE(Set("default.autoclose", "false").ok());
  EXPECT_EQ(text(Get("default.autoclose")), "<false>");
  ASSERT_TRUE(Unset("default.autoclose").ok());
  EXPECT_EQ(text(Get("default.autoclose")), "<true>");
  EXPECT_FALSE(Set("no.such", "x").ok());
}

TEST_F(ConfigTest, AnInvalidIdentityProviderRefusesEverySet) {
  write("home/.config/zolva/config.yaml", "default:\n  identity-provider: not-an-id\n");
  EXPECT_EQ(problems(Init("")), "[3] Configuration error: identity provider is not a valid ID, got \"not-an-id\"");
  Status s = Set("default.group", "anything");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().Message().find("not-an-id"), std::string::npos);
  EXPECT_EQ(Values().Default.Group, "");
}

TEST_F(ConfigTest, KeyEditsCreateOwnerOnlyFilesAndRemoveEmptySections) {
  ASSERT_FALSE(Init("").hard);
  ASSERT_TRUE(Set("output.color.pass", "red").ok());
  ASSERT_TRUE(SaveKey("", "output.color.pass").ok());
  EXPECT_EQ(read(userFile()), "output:\n    color:\n        pass: '#ff0000'\n");
  struct stat st;
  ASSERT_EQ(::stat(userFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root_ + "/home/.config/zolva").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An absent key leaves the file byte for byte; the last key takes its sections along.
  std::string before = read(userFile());
  ASSERT_TRUE(UnsetKey("", "platform.api").ok());
  EXPECT_EQ(read(userFile()), before);
  ASSERT_TRUE(UnsetKey("", "output.color.pass").ok());
  EXPECT_EQ(read(userFile()), "{}\n");

  EXPECT_FALSE(SaveKeyValue("", "default.autoclose", "x").ok());  // a boolean key takes no text
  ASSERT_TRUE(SaveKeyValue("", "default.group", "10").ok());
  EXPECT_EQ(read(userFile()), "default:\n    group: \"10\"\n");
}

TEST_F(ConfigTest, KeyEditsKeepUnknownKeysAndSortThem) {
  std::string file = write("c.yaml", "zeta: 1\nalpha:\n  - x\n  - \"yes\"\nplatform:\n  api: https://a.example\n");
  ASSERT_FALSE(Init(file).hard);
  ASSERT_TRUE(Set("default.autoclose", "TRUE").ok());
  ASSERT_TRUE(SaveKey(file, "default.autoclose").ok());
  EXPECT_EQ(read(file),
            "alpha:\n    - x\n    - \"yes\"\ndefault:\n    autoclose: true\nplatform:\n    api: https://a.example\nzeta: 1\n");
  EXPECT_EQ(InvalidKeys(), (std::vector<std::string>{"alpha", "zeta"}));
}

TEST_F(ConfigTest, AFileThatIsNotAMappingIsNeverOverwritten) {
  ASSERT_FALSE(Init("").hard);
  std::string file = write("list.yaml", "- one\n- two\n");
  EXPECT_FALSE(SaveKeyValue(file, "default.group", "changed").ok());
  EXPECT_EQ(read(file), "- one\n- two\n");
  // A successful replacement leaves no temporary file beside the target.
  std::string other = write("dir/c.yaml", "");
  ASSERT_TRUE(SaveKeyValue(other, "default.group", "g").ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/dir"), fs::directory_iterator()), 1);
}

TEST_F(ConfigTest, ALinkedFileStaysALink) {
  std::string real = write("dotfiles/zolva.yaml", "default:\n  group: old\n");
  fs::create_directories(root_ + "/home/.config/zolva");
  fs::create_symlink(real, userFile());
  ASSERT_FALSE(Init("").hard);
  ASSERT_TRUE(SaveKeyValue("", "default.group", "new").ok());
  EXPECT_TRUE(fs::is_symlink(userFile()));
  EXPECT_EQ(read(real), "default:\n    group: new\n");
}

TEST_F(ConfigTest, SaveWritesEveryKeyInTheRecordsOrder) {
  ASSERT_FALSE(Init("").hard);
  ASSERT_TRUE(Save("").ok());
  EXPECT_EQ(read(userFile()),
            "auth:\n    mode: browser\ndefault:\n    active-within: 24h0m0s\n    autoclose: true\n"
            "    autoclose-timeout: \"10\"\n    group: \"\"\n    log-level: \"\"\n    identity-provider: \"\"\n"
            "    org-name: \"\"\n    skip-auto-login: false\n    skip-version-check: false\n    social-login: \"\"\n"
            "    use-refresh-token: true\n    url-opener: \"\"\ndevelop:\n    vertex:\n        project: \"\"\n"
            "        region: \"\"\noutput:\n    color:\n        fail: \"\"\n        pass: \"\"\n        warn: \"\"\n"
            "        info: \"\"\n        highlight: \"\"\n        secondary: \"\"\n        special: \"\"\n"
            "    silent: false\nplatform:\n    api: https://api.zolvane.dev\n    audience: https://api.zolvane.dev\n"
            "    console: https://console.zolvane.dev\n    issuer: https://issuer.zolvane.dev\n"
            "    registry: https://zvr.zolvane.dev\n");
  EXPECT_EQ(Keys().size(), 28u);
  // The saved file reads back to the same record.
  std::string saved = read(userFile());
  ResetForTest();
  ASSERT_FALSE(Init(userFile()).hard);
  EXPECT_EQ(*MarshalYaml(), saved);
}

TEST_F(ConfigTest, DecodingAMappingWhereATextBelongsFails) {
  std::string file = write("c.yaml", "default:\n  group:\n    nested: 1\n");
  ASSERT_FALSE(Init(file).hard);
  EXPECT_FALSE(Decode().ok());
}

// Each row: a file (or environment), the problems Init reports, and a value
// the repairs leave.
TEST_F(ConfigTest, ValidationRepairsAndReports) {
  struct Case {
    std::string yaml;
    std::string env;  // NAME=value
    std::string wantProblem;  // "" for none
    std::string key, wantValue;
  };
  const Case cases[] = {
      {"output:\n  color:\n    pass: red\n", "", "", "output.color.pass", "#ff0000"},
      {"output:\n  color:\n    pass: Red\n", "", "\"output.color.pass\": invalid color value (\"Red\")", "output.color.pass", ""},
      {"output:\n  color:\n    pass: 00FF00\n", "", "", "output.color.pass", "00FF00"},
      // The first and last names of the table, and the grey/green neighbours.
      {"output:\n  color:\n    pass: aliceblue\n", "", "", "output.color.pass", "#f0f8ff"},
      {"output:\n  color:\n    pass: yellowgreen\n", "", "", "output.color.pass", "#9acd32"},
      {"output:\n  color:\n    pass: grey\n", "", "", "output.color.pass", "#808080"},
      {"output:\n  color:\n    pass: greenyellow\n", "", "", "output.color.pass", "#adff2f"},
      {"output:\n  color:\n    pass: \"#0a0B0c\"\n", "", "", "output.color.pass", "#0a0B0c"},
      {"output:\n  color:\n    pass: \"#0a0B0g\"\n", "", "invalid color value (\"#0a0B0g\")", "output.color.pass", ""},
      {"output:\n  color:\n    pass: \"##0a0b0c\"\n", "", "invalid color value (\"##0a0b0c\")", "output.color.pass", ""},
      {"default:\n  active-within: 0\n", "", "", "default.active-within", "0s"},
      {"default:\n  active-within: -1h\n", "", "(\"-1h\"). Duration must be positive.", "default.active-within", "24h0m0s"},
      {"default:\n  active-within: \"10\"\n", "", "invalid duration (\"10\"). See ", "default.active-within", "24h0m0s"},
      {"default:\n  social-login: google\n", "", "", "default.social-login", "google-oauth2"},
      {"default:\n  social-login: Google\n", "", "invalid social login. Must be one of ", "default.social-login", ""},
      {"", "ZOLVANE_OUTPUT_SILENT=1", "", "output.silent", "<true>"},
      {"", "ZOLVANE_OUTPUT_SILENT=yes",
       "yes is not a valid value for output.silent; must be either true or false. Defaulting to false.",
       "output.silent", "<false>"},
      {"default:\n  autoclose-timeout: -5\n", "",
       "-5 is not a valid value for default.autoclose-timeout; must be a positive integer. Using the default 10.",
       "default.autoclose-timeout", "10"},
      {"default:\n  autoclose-timeout: abc\n", "", "", "default.autoclose-timeout", "abc"},
      // Past 64 bits, refused with the value as written (a float out of
      // range would be no number of the key's at all).
      {"default:\n  autoclose-timeout: 123456789012345678901234567890\n", "",
       "123456789012345678901234567890 is not a valid value for default.autoclose-timeout; must be a positive "
       "integer. Using the default 10.",
       "default.autoclose-timeout", "10"},
      {"default:\n  autoclose-timeout: 1e400\n", "", "1e400 is not a valid value for default.autoclose-timeout",
       "default.autoclose-timeout", "10"},
      {"default:\n  autoclose-timeout: .inf\n", "", ".inf is not a valid value for default.autoclose-timeout",
       "default.autoclose-timeout", "10"},
      {"", "ZOLVANE_DEFAULT_AUTOCLOSE_TIMEOUT=-99999999999999999999",
       "-99999999999999999999 is not a valid value for default.autoclose-timeout", "default.autoclose-timeout", "10"},
      // The largest whole number stands; YAML's other bases read as Go reads them.
      {"default:\n  autoclose-timeout: 9223372036854775807\n", "", "", "default.autoclose-timeout",
       "9223372036854775807"},
      {"default:\n  autoclose-timeout: 0x1F\n", "", "", "default.autoclose-timeout", "31"},
      // YAML 1.2 reads 1_000 as text, a whole number as the key's rule
      // reads one, and kept as written (as the environment's 0o17 is).
      {"default:\n  autoclose-timeout: 1_000\n", "", "", "default.autoclose-timeout", "1_000"},
      {"default:\n  autoclose-timeout: 0x1F\n", "", "", "default.autoclose-timeout", "31"},
      {"", "ZOLVANE_DEFAULT_AUTOCLOSE_TIMEOUT=0o17", "", "default.autoclose-timeout", "0o17"},
      {"auth:\n  mode: Headless\n", "",
       "\"Headless\" is not a valid auth mode, must be one of: browser,headless. Using default browser.", "auth.mode",
       "browser"},
  };
  for (const Case& c : cases) {
    ResetForTest();
    std::string file = write("c.yaml", c.yaml);
    std::string envName;
    if (!c.env.empty()) {
      envName = c.env.substr(0, c.env.find('='));
      setenv(envName.c_str(), c.env.substr(c.env.find('=') + 1).c_str(), 1);
    }
    InitResult r = Init(file);
    ASSERT_FALSE(r.hard) << c.yaml;
    if (c.wantProblem.empty()) {
      EXPECT_EQ(problems(r), "") << c.yaml << c.env;
    } else {
      EXPECT_EQ(problems(r).rfind("[3] Configuration error: ", 0), 0u) << problems(r);
      EXPECT_NE(problems(r).find(c.wantProblem), std::string::npos) << problems(r);
    }
    EXPECT_EQ(text(Get(c.key)), c.wantValue) << c.yaml << c.env;
    if (!envName.empty()) unsetenv(envName.c_str());
  }
}

// An endpoint is never repaired: the value stays as given, Init's warning
// says nothing of it, and EndpointRefusal names the key, where the value
// came from and why, for every source; Set refuses such a value too.
TEST_F(ConfigTest, EndpointsAreUsedAsGivenOrRefusedByName) {
  struct Case {
    std::string yaml, env, flag;  // env: NAME=value; flag: the --issuer value given
    std::string key, given, want;
  } cases[] = {
      {"platform:\n  api: api.example.com\n", "", "", "platform.api", "api.example.com",
       "\"api.example.com\" from the file FILE is not a valid URL for platform.api: it is not an http:// or https:// "
       "URL"},
      {"", "ZOLVANE_PLATFORM_CONSOLE=http://127.0.0.1:65536", "", "platform.console", "http://127.0.0.1:65536",
       "\"http://127.0.0.1:65536\" from the environment variable ZOLVANE_PLATFORM_CONSOLE is not a valid URL for "
       "platform.console: invalid port \":65536\" after host: a port is 1 to 65535"},
      {"", "ZOLVANE_PLATFORM_REGISTRY=ftp://zvr.example", "", "platform.registry", "ftp://zvr.example",
       "\"ftp://zvr.example\" from the environment variable ZOLVANE_PLATFORM_REGISTRY is not a valid URL for "
       "platform.registry: it is not an http:// or https:// URL"},
      {"platform:\n  issuer: https://issuer.example\n", "", "http://127.0.0.1:80\n", "platform.issuer",
       "http://127.0.0.1:80\n",
       "\"http://127.0.0.1:80\\n\" from the flag --issuer is not a valid URL for platform.issuer: it holds a line break "
       "or another control character"},
      {"", "", "", "platform.issuer", "https://issuer.zolvane.dev", ""},
  };
  for (const Case& c : cases) {
    ResetForTest();
    cli::FlagSet flags;
    std::string issuer;
    cli::Flag& flag = flags.StringVar(&issuer, "issuer", "", "https://default.example", "");
    ASSERT_TRUE(BindFlag("platform.issuer", &flag).ok());
    if (!c.flag.empty()) {
      ASSERT_TRUE(flag.value->Set(c.flag).ok());
      flag.changed = true;
    }
    std::string file = write("c.yaml", c.yaml), envName;
    if (!c.env.empty()) {
      envName = c.env.substr(0, c.env.find('='));
      setenv(envName.c_str(), c.env.substr(c.env.find('=') + 1).c_str(), 1);
    }
    InitResult r = Init(file);
    ASSERT_FALSE(r.hard);
    EXPECT_FALSE(r.warning) << r.warning.Message();
    std::string want = c.want;
    if (size_t at = want.find("FILE"); at != std::string::npos) want.replace(at, 4, file);
    EXPECT_EQ(EndpointRefusal() ? EndpointRefusal().Message() : "", want.empty() ? "" : "[3] Configuration error: " + want);
    EXPECT_EQ(text(Get(c.key)), c.given);
    if (!want.empty()) {
      // A change of another key is refused while the value stands.
      EXPECT_FALSE(Set("default.group", "acme").ok());
      // Mended where it is used, the refusal ends.
      ASSERT_TRUE(Set(c.key, "https://mended.example").ok());
      EXPECT_FALSE(EndpointRefusal());
    }
    EXPECT_FALSE(Set("platform.api", "http://127.0.0.1:0").ok());
    EXPECT_FALSE(Set("platform.api", "localhost:8080").ok());
    if (!envName.empty()) unsetenv(envName.c_str());
  }
}

TEST_F(ConfigTest, ADeprecatedIdentityProviderGivesTwoProblemsInOrder) {
  std::string file = write("c.yaml", "default:\n  identity-provider: github\n");
  InitResult r = Init(file);
  EXPECT_EQ(problems(r),
            "[3] Configuration errors:\ndefault.identity-provider is deprecated for specifying default social login "
            "provider (Google, Github, Gitlab). Please use default.social-login.\nidentity provider is not a valid "
            "ID, got \"github\"");
  EXPECT_EQ(Values().Default.SocialLogin, "github");
  EXPECT_EQ(Values().Default.IdentityProvider, "github");
}

TEST_F(ConfigTest, MisspeltSectionsAreInvalidKeys) {
  std::string file = write("c.yaml", "plattform:\n  api: https://x.example\nplatform:\n  api:\n");
  ASSERT_FALSE(Init(file).hard);
  EXPECT_EQ(InvalidKeys(), std::vector<std::string>{"plattform.api"});
}

TEST_F(ConfigTest, NoColorHonoursAnEmptyNoColor) {
  setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(NoColor());
  unsetenv("NO_COLOR");
}

}  // namespace
}  // namespace zolva::config
