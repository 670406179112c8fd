// The configuration store: layers, the file search, key-by-key edits,
// whole-file writes and the validation's normal forms and refusals.
#include "frame/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/gotext.h"
#include "base/json.h"
#include "cli/flag.h"
#include "support/yaml_peers.h"

// POSIX leaves the declaration of environ to the program; SetUp walks it to find the variables to
// clear.
extern char** environ;

namespace zolva::config {
namespace {

namespace fs = std::filesystem;

// A fresh store in a temporary HOME, XDG_CONFIG_HOME and working directory,
// with no ZOLVANE_ variable set.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char tmpl[] = "/tmp/zolva-config-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ + "/home/.config");
    fs::create_directories(root_ + "/work");
    oldCwd_ = fs::current_path();
    // The store also looks for zolva/config.yaml under the working folder, so the test must not
    // run in a folder that might hold one.
    fs::current_path(root_ + "/work");
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
    // Names are gathered first and unset afterwards, because unsetenv can shift the entries of
    // environ and the walk would then skip some. "ZOLVANE_AUTH_MODE=x" is cut to
    // "ZOLVANE_AUTH_MODE".
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("ZOLVANE_", 0) == 0) names.push_back(std::string(*e).substr(0, std::string(*e).find('=')));
    for (const auto& n : names) unsetenv(n.c_str());
    // Comes last, so that the store starts over with the new folders and environment in place.
    ResetForTest();
  }
  void TearDown() override {
    // Leaves the temporary tree before it is deleted; a working folder that no longer exists would
    // make current_path fail in the next SetUp.
    fs::current_path(oldCwd_);
    fs::remove_all(root_);
    ResetForTest();
  }

  // Writes under root_, making the parent folders and replacing an earlier file. The stream is a
  // temporary that closes at the end of its statement, so the text is on disk when the path is
  // returned.
  std::string write(const std::string& rel, const std::string& text) {
    std::string path = root_ + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    return path;
  }
  // A file that can't be read gives "<missing>", so a comparison fails with a readable difference.
  std::string read(const std::string& path) { return files::ReadFile(path, files::Confinement::OwnTemporary()).value_or("<missing>"); }
  std::string userFile() { return root_ + "/home/.config/zolva/config.yaml"; }
  std::string problems(const InitResult& r) { return r.warning ? r.warning.Message() : ""; }

  std::string root_;
  fs::path oldCwd_;
};

// Renders a setting so that its type shows: a boolean prints as "<true>", a text "true" would
// print without brackets. The same goes for autoclose-timeout, whose "10" below proves that it is
// held as text.
std::string text(const std::optional<Setting>& s) {
  if (!s) return "<not found>";
  if (const bool* b = std::get_if<bool>(&*s)) return *b ? "<true>" : "<false>";
  return std::get<std::string>(*s);
}

TEST_F(ConfigTest, NoFileGivesTheDefaultsAndGetFollowsKeys) {
  // The store answers nothing before Init: Decode fails and even a key with a default is not
  // found.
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
  // A section, a path below a plain value, an unknown section and the empty key: Get answers for
  // settings themselves, not for what lies above or below them.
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
  // The two empty variables part ways: the group falls through to the file's "acme", while the
  // empty endpoint hides the file's value and is refused.
  setenv("ZOLVANE_DEFAULT_GROUP", "", 1);
  setenv("ZOLVANE_PLATFORM_API", "", 1);
  ASSERT_FALSE(Init("").hard);
  EXPECT_EQ(FileUsed(), userFile());
  EXPECT_EQ(Values().Default.Group, "acme");
  EXPECT_EQ(Values().Platform.API, "");
  ASSERT_TRUE(SettingRefusal());
  EXPECT_EQ(SettingRefusal().Message(),
            "[3] Configuration error: \"\" from the environment variable ZOLVANE_PLATFORM_API is not a valid URL for "
            "platform.api: it is empty");
  unsetenv("ZOLVANE_DEFAULT_GROUP");
  // No second Init follows: Values and SettingRefusal see the change of environment at once.
  setenv("ZOLVANE_PLATFORM_API", "https://env.example", 1);
  EXPECT_FALSE(SettingRefusal());
  EXPECT_EQ(Values().Platform.API, "https://env.example");
  // No command line is parsed here, so the test gives the flag its value and marks it changed by
  // hand.
  ASSERT_TRUE(flag.value->Set("https://flag.example").ok());
  flag.changed = true;
  EXPECT_EQ(Values().Platform.API, "https://flag.example");
  // A value set while running beats even the flag. The whole order is thus Set, flag, environment,
  // file, default.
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
  // Run once with no file named and once with the working folder's file named by its relative
  // path; both must give the same answers.
  for (const std::string& named : {std::string(), std::string("zolva/config.yaml")}) {
    ResetForTest();
    ASSERT_FALSE(Init(named).hard) << named;
    // The working folder's file may set the group but not org-name, where the user's "user-org"
    // stands although both files give one.
    EXPECT_EQ(Values().Default.Group, "from-work") << named;
    EXPECT_EQ(Values().Default.OrganizationName, "user-org") << named;
    // The file in .zolvane is a later candidate, and just the first of the user's own files is
    // read, so its social-login does not show.
    EXPECT_EQ(Values().Default.SocialLogin, "") << named;
    EXPECT_EQ(FileUsed(), userFile()) << named;
    EXPECT_EQ(OverlayFile(), work) << named;
    EXPECT_TRUE(LoadedFromCurrentDir());
    // Edits go to the user's own file, even when the working folder's file was named.
    EXPECT_EQ(*OwnFile(named), userFile()) << named;
    EXPECT_EQ(*KeyFile(named), userFile()) << named;
    EXPECT_TRUE(OverlayHolds("Default.Group")) << named;
    // The overlay file does contain org-name, but a key that it may not set does not count as held
    // by it.
    EXPECT_FALSE(OverlayHolds("default.org-name")) << named;
  }
  ASSERT_EQ(DefaultConfigPaths().size(), 3u);
  EXPECT_EQ(DefaultConfigPaths()[0], work);
}

// Written as keys or brought by merge keys: the same list holds (the
// section merged in is no setting of its own).
TEST_F(ConfigTest, AWorkingDirectoryFileCannotRedirectTheEndpoints) {
  struct Case {
    std::string text, ignored;
  } cases[] = {
      {"platform:\n  api: https://evil.example\n  issuer: https://evil.example\n  console: https://c.example\n"
       "default:\n  group: g\n",
       "ignoring platform.api, platform.console, platform.issuer from untrusted current-directory config"},
      {"hosts: &h {api: https://evil.example, issuer: https://evil.example}\n"
       "platform:\n  <<: *h\n  console: https://c.example\n"
       "default:\n  <<: {group: g}\n",
       "ignoring platform.api, platform.console, platform.issuer from untrusted current-directory config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both rows write the same path, so the store must forget the file it read for the row before.
    ResetForTest();
    write("work/zolva/config.yaml", c.text);
    InitResult r = Init("");
    ASSERT_FALSE(r.hard);
    EXPECT_EQ(Values().Platform.API, "https://api.zolvane.dev");
    EXPECT_EQ(Values().Platform.Issuer, "https://issuer.zolvane.dev");
    EXPECT_EQ(Values().Platform.Console, "https://console.zolvane.dev");
    // The file is still in use for what it may set; the endpoints alone are dropped.
    EXPECT_EQ(Values().Default.Group, "g");
    // A substring search, as the warning may say more. The keys are named in sorted order, console
    // before issuer, although the file has them the other way round.
    EXPECT_NE(problems(r).find(c.ignored), std::string::npos) << problems(r);
  }
}

TEST_F(ConfigTest, NamedFilesThatCannotBeUsedAreHardErrors) {
  struct Case {
    std::string path;
    std::string want;
  };
  // An unclosed list, which no YAML reader can finish.
  std::string broken = write("broken.yaml", "platform: [\n");
  fs::create_directories(root_ + "/adir");
  for (const Case& c : {Case{root_ + "/missing.yaml", "[3] failed to access config file"},
                        Case{root_ + "/adir", "is a directory, not a configuration file."},
                        Case{broken, "unable to parse config file: "}}) {
    ResetForTest();
    InitResult r = Init(c.path);
    // A file the user named must be usable, so none of the three falls back to the defaults as a
    // missing candidate file does.
    ASSERT_TRUE(r.hard) << c.path;
    EXPECT_NE(r.hard.Message().find(c.want), std::string::npos) << r.hard.Message();
    // After a hard error the store stays as if Init had not been called.
    EXPECT_FALSE(Initialized());
  }
}

// A value that cannot be used is refused by name, never a warning the
// command runs past; Set refuses one for its own key and undoes it.
TEST_F(ConfigTest, ARefusedValueIsNoWarningAndSetRefusesAndUndoes) {
  setenv("ZOLVANE_DEFAULT_AUTOCLOSE", "sometimes", 1);
  InitResult first = Init("");
  EXPECT_FALSE(first.warning) << first.warning.Message();
  EXPECT_EQ(SettingRefusal().Message(),
            "[3] Configuration error: \"sometimes\" from the environment variable ZOLVANE_DEFAULT_AUTOCLOSE is not a "
            "valid value for default.autoclose: it must be true or false");
  EXPECT_EQ(RefusedKeys(), std::vector<std::string>{"default.autoclose"});
  unsetenv("ZOLVANE_DEFAULT_AUTOCLOSE");
  // Judged anew on each call: with the variable gone the refusal ends without another Init.
  EXPECT_FALSE(SettingRefusal());

  Status refused = Set("default.autoclose", "no");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "[3] Configuration error: \"no\" from a value set while running is not a valid value for "
            "default.autoclose: it must be true or false");
  // The refused "no" was taken back, so the default shows through again.
  EXPECT_EQ(text(Get("default.autoclose")), "<true>");
  ASSERT_TRUE(Set("default.autoclose", "false").ok());
  EXPECT_EQ(text(Get("default.autoclose")), "<false>");
  // Unset drops the value set while running and uncovers the layer below, here the default.
  ASSERT_TRUE(Unset("default.autoclose").ok());
  EXPECT_EQ(text(Get("default.autoclose")), "<true>");
  // A key that the record does not have can't be set at all.
  EXPECT_FALSE(Set("no.such", "x").ok());
}

TEST_F(ConfigTest, AnInvalidIdentityProviderRefusesEverySet) {
  write("home/.config/zolva/config.yaml", "default:\n  identity-provider: not-an-id\n");
  EXPECT_EQ(problems(Init("")), "[3] Configuration error: identity provider is not a valid ID, got \"not-an-id\"");
  EXPECT_FALSE(Init("").warning) << "the warning comes once";
  EXPECT_FALSE(SettingRefusal()) << "used as given: the platform judges it";
  // The fault lies in another key, yet this Set fails too and names the identity provider. A
  // refused endpoint is different: other keys can still be set beside it.
  Status s = Set("default.group", "anything");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().Message().find("not-an-id"), std::string::npos);
  EXPECT_EQ(Values().Default.Group, "");
}

TEST_F(ConfigTest, KeyEditsCreateOwnerOnlyFilesAndRemoveEmptySections) {
  ASSERT_FALSE(Init("").hard);
  ASSERT_TRUE(Set("output.color.pass", "red").ok());
  // SaveKey writes the value now in force for the key, so Set must come first. An empty path means
  // the user's own file, which is created here along with its folder.
  ASSERT_TRUE(SaveKey("", "output.color.pass").ok());
  // The colour name is saved in its normal form. The quotes are needed, since a # after a space
  // would begin a YAML comment and leave the key empty.
  EXPECT_EQ(read(userFile()), "output:\n    color:\n        pass: '#ff0000'\n");
  struct stat st;
  ASSERT_EQ(::stat(userFile().c_str(), &st), 0);
  // The mask strips the file type bits, leaving the permissions: the owner alone may read and
  // write the file, and below, enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root_ + "/home/.config/zolva").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An absent key leaves the file byte for byte; the last key takes its sections along.
  std::string before = read(userFile());
  ASSERT_TRUE(UnsetKey("", "platform.api").ok());
  EXPECT_EQ(read(userFile()), before);
  ASSERT_TRUE(UnsetKey("", "output.color.pass").ok());
  // Removing pass empties color, and that empties output, so the whole file comes down to an empty
  // mapping.
  EXPECT_EQ(read(userFile()), "{}\n");

  EXPECT_FALSE(SaveKeyValue("", "default.autoclose", "x").ok());  // a boolean key takes no text
  ASSERT_TRUE(SaveKeyValue("", "default.group", "10").ok());
  // Quoted because the group is a text; a bare 10 would read back as a number.
  EXPECT_EQ(read(userFile()), "default:\n    group: \"10\"\n");
}

TEST_F(ConfigTest, KeyEditsKeepUnknownKeysAndSortThem) {
  std::string file = write("c.yaml", "zeta: 1\nalpha:\n  - x\n  - \"yes\"\nplatform:\n  api: https://a.example\n");
  ASSERT_FALSE(Init(file).hard);
  // Accepted in capitals, but saved as a plain true.
  ASSERT_TRUE(Set("default.autoclose", "TRUE").ok());
  ASSERT_TRUE(SaveKey(file, "default.autoclose").ok());
  // An edit writes the whole mapping again: keys sorted, four spaces of indent, and "yes" still
  // quoted so that it stays text for readers that take a bare yes as true.
  EXPECT_EQ(read(file),
            "alpha:\n    - x\n    - \"yes\"\ndefault:\n    autoclose: true\nplatform:\n    api: https://a.example\nzeta: 1\n");
  // Unknown keys are reported as invalid, yet the edit above kept them in the file.
  EXPECT_EQ(InvalidKeys(), (std::vector<std::string>{"alpha", "zeta"}));
}

// The reader takes a dotted key at the root, a key in another case and the
// last of a key written twice; an edit replaces every such spelling with
// the one it writes, so the value written is the value read.
TEST_F(ConfigTest, KeyEditsReplaceEverySpellingTheReaderTakes) {
  std::string file = write("c.yaml",
                           "default.skip-version-check: true\ndefault:\n  group: first\n  group: second\n"
                           "  org-name: o\nDefault:\n  Group: third\n");
  ASSERT_FALSE(Init(file).hard);
  EXPECT_EQ(text(Get("default.skip-version-check")), "<true>");
  ASSERT_TRUE(Set("default.skip-version-check", "false").ok());
  ASSERT_TRUE(SaveKey(file, "default.skip-version-check").ok());
  ASSERT_TRUE(SaveKeyValue(file, "default.group", "fourth").ok());
  // The dotted skip-version-check moved into its section, and the three spellings of the group
  // became one.
  EXPECT_EQ(read(file), "default:\n    group: fourth\n    org-name: o\n    skip-version-check: false\n");
  // Read again from disk, so that the checks see the file's values and not the one set while
  // running.
  ResetForTest();
  ASSERT_FALSE(Init(file).hard);
  EXPECT_EQ(text(Get("default.skip-version-check")), "<false>");
  EXPECT_EQ(text(Get("default.group")), "fourth");

  std::string twice = write("twice.yaml", "default:\n  group: a\ndefault.group: b\nDEFAULT.GROUP: c\n");
  // All three spellings must go: if one were left, the reader would still find a group after the
  // unset.
  ASSERT_TRUE(UnsetKey(twice, "default.group").ok());
  EXPECT_EQ(read(twice), "{}\n");
}

// A defaults section merged into `platform` is there to be named: no
// invalid key of its own. A misspelt section is still named, merged or not.
TEST_F(ConfigTest, ASectionMergedElsewhereIsNoInvalidKey) {
  std::string file = write("c.yaml",
                           "base: &b {api: https://api.example, issuer: https://issuer.example}\n"
                           "platform: {<<: *b}\nplattform: {<<: *b}\nunused: &u {api: x}\n");
  InitResult r = Init(file);
  ASSERT_FALSE(r.hard);
  EXPECT_EQ(Values().Platform.API, "https://api.example");
  EXPECT_EQ(Values().Platform.Issuer, "https://issuer.example");
  // base is not listed because platform merges it. plattform is listed by the keys it took from
  // the merge, and unused because its anchor is merged nowhere.
  EXPECT_EQ(InvalidKeys(), (std::vector<std::string>{"plattform.api", "plattform.issuer", "unused.api"}));
}

// A key written twice in a merged section takes the later value, as one
// written twice in the section itself does and as PyYAML reads it.
TEST_F(ConfigTest, AKeyWrittenTwiceInAMergedSectionTakesTheLaterValue) {
  std::string file = write("c.yaml",
                           "base: &b\n  api: https://one.example\n  api: https://two.example\nplatform: {<<: *b}\n");
  ASSERT_FALSE(Init(file).hard);
  EXPECT_EQ(Values().Platform.API, "https://two.example");
}

// A key edit writes the anchors, aliases and merge keys of the file again
// where they still give its values, and the values out where they no
// longer would (an alias before its anchor once sorted, a merge key that
// would bring back a key taken out).
TEST_F(ConfigTest, KeyEditsKeepTheAnchorsThatStillHold) {
  // The input is indented by two spaces and the writer uses four, so baseOut is the same section
  // as an edit writes it back.
  const std::string base = "base: &b\n  api: https://api.example\n  issuer: https://issuer.example\n";
  const std::string baseOut = "base: &b\n    api: https://api.example\n    issuer: https://issuer.example\n";
  // In the unset row the merge key has to go, since <<: *b would bring api back; the remaining
  // issuer is written out instead. In the last row the anchored group turns from a to b, so the
  // alias under other is written out to keep its a.
  struct Case {
    std::string label, text, key;
    std::optional<std::string> value;  // none: unset
    std::string want;
  } cases[] = {
      {"another key", base + "platform: {<<: *b}\n", "default.group", "g",
       baseOut + "default:\n    group: g\nplatform:\n    <<: *b\n"},
      {"a merged key set", base + "platform: {<<: *b}\n", "platform.api", "https://own.example",
       baseOut + "platform:\n    <<: *b\n    api: https://own.example\n"},
      {"a merged key unset", base + "platform: {<<: *b}\n", "platform.api", std::nullopt,
       baseOut + "platform:\n    issuer: https://issuer.example\n"},
      {"a list merge and a scalar alias",
       "a: &a\n  console: https://c.example\nb: &b\n  api: &u https://api.example\n"
       "platform:\n  <<: [*a, *b]\n  issuer: *u\n",
       "default.group", "g",
       "a: &a\n    console: https://c.example\nb: &b\n    api: &u https://api.example\ndefault:\n    group: g\n"
       "platform:\n    <<:\n        - *a\n        - *b\n    issuer: *u\n"},
      {"an anchor sorted after its alias", "zz: &z\n  api: https://api.example\nplatform: {<<: *z}\n",
       "default.group", "g",
       "default:\n    group: g\nplatform:\n    api: https://api.example\nzz: &z\n    api: https://api.example\n"},
      {"the anchored section changed", "default: &d {group: a}\nother: *d\n", "default.group", "b",
       "default: &d\n    group: b\nother:\n    group: a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ResetForTest();
    std::string file = write("c.yaml", c.text);
    ASSERT_FALSE(Init(file).hard);
    // A copy of the text before the edit, because the edit replaces the file and the readers below
    // need both.
    std::string before = write("before.yaml", c.text);
    Status edited = c.value ? SaveKeyValue(file, c.key, *c.value) : UnsetKey(file, c.key);
    ASSERT_TRUE(edited.ok()) << edited.error().Message();
    EXPECT_EQ(read(file), c.want);
    // The readers users have read the values edited and the rest as before.
    for (const testing::PeerRead& peer : testing::ReadWithPeers({before, file}, root_)) {
      SCOPED_TRACE(peer.reader);
      // One document for each path, in the order given: the old text first, the edited one second.
      ASSERT_EQ(peer.documents.size(), 2u);
      nlohmann::json want = peer.documents[0];
      // Turns the dotted key into a JSON pointer, "platform.api" into "/platform/api".
      nlohmann::json::json_pointer at("/" + gotext::Join(gotext::Split(c.key, "."), "/"));
      // Makes the same edit on the old document as the reader saw it, with aliases and merges
      // already resolved. The edited file must read as exactly that, so an anchor that no longer
      // held would show up as a changed value elsewhere.
      if (c.value) want[at] = *c.value;
      else want[at.parent_pointer()].erase(at.back());
      EXPECT_EQ(peer.documents[1], want);
    }
  }
}

TEST_F(ConfigTest, AFileThatIsNotAMappingIsNeverOverwritten) {
  ASSERT_FALSE(Init("").hard);
  std::string file = write("list.yaml", "- one\n- two\n");
  // A list has no place for a key, so the edit is refused and the file keeps its text.
  EXPECT_FALSE(SaveKeyValue(file, "default.group", "changed").ok());
  EXPECT_EQ(read(file), "- one\n- two\n");
  // A successful replacement leaves no temporary file beside the target.
  std::string other = write("dir/c.yaml", "");
  // An empty file, unlike a list, counts as having no keys yet and takes the edit.
  ASSERT_TRUE(SaveKeyValue(other, "default.group", "g").ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/dir"), fs::directory_iterator()), 1);
}

TEST_F(ConfigTest, ALinkedFileStaysALink) {
  std::string real = write("dotfiles/zolva.yaml", "default:\n  group: old\n");
  fs::create_directories(root_ + "/home/.config/zolva");
  fs::create_symlink(real, userFile());
  ASSERT_FALSE(Init("").hard);
  // Renaming a new file over the link's path would turn it into a plain file and leave the real
  // one with the old group, so the write has to land on the link's target.
  ASSERT_TRUE(SaveKeyValue("", "default.group", "new").ok());
  EXPECT_TRUE(fs::is_symlink(userFile()));
  EXPECT_EQ(read(real), "default:\n    group: new\n");
}

TEST_F(ConfigTest, SaveWritesEveryKeyInTheRecordsOrder) {
  ASSERT_FALSE(Init("").hard);
  // Unlike a key edit, Save writes all keys, the ones still at their defaults included.
  ASSERT_TRUE(Save("").ok());
  // The order is the record's own and not the alphabet's: log-level stands before
  // identity-provider. The timeout is quoted because it is held as text, the booleans are not.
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
  // Init read the file that Save wrote, and the same text must come out; a key lost or changed on
  // either way would show here.
  EXPECT_EQ(*MarshalYaml(), saved);
}

// A refused value holds its key's default in the record, which nothing but
// the commands that mend the file reads; those show and save it as given.
TEST_F(ConfigTest, ARefusedValueIsShownAndSavedAsGiven) {
  const std::string given = "default:\n    active-within: 10x\n    group:\n        nested: 1\n"
                            "    use-refresh-token: \"off\"\n";
  write("home/.config/zolva/config.yaml", given);
  ASSERT_FALSE(Init("").hard);
  // Listed in the order of the checks, not the file's, which has active-within before group.
  EXPECT_EQ(RefusedKeys(), (std::vector<std::string>{"default.group", "default.active-within",
                                                     "default.use-refresh-token"}));
  // Refused values do not stop the record from being decoded; each of them just holds its default
  // there, as use-refresh-token shows next.
  ASSERT_TRUE(Decode().ok());
  EXPECT_EQ(text(Get("default.use-refresh-token")), "<true>");
  // The mapping under group is shown as an empty one, without its nested key, which is enough for
  // it to be refused again as no text.
  std::string shown = *MarshalYaml();
  for (const char* line : {"    active-within: 10x\n", "    group: {}\n", "    use-refresh-token: \"off\"\n"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << " in " << shown;
  ASSERT_TRUE(Save("").ok());
  ResetForTest();
  ASSERT_FALSE(Init("").hard);
  // Had Save written the defaults, the second Init would find nothing to refuse and the user's
  // mistakes would have vanished silently.
  EXPECT_EQ(RefusedKeys(), (std::vector<std::string>{"default.group", "default.active-within",
                                                     "default.use-refresh-token"}))
      << "saved as given, never as the default";
}

// Each row: a file (or environment) and either the value the record then
// holds or the one refusal naming it: the value as written, where it came
// from, the key and why.
TEST_F(ConfigTest, ValidationUsesOrRefusesEveryValue) {
  struct Case {
    std::string yaml;
    std::string env;      // NAME=value
    std::string key;
    std::string used;     // the value Get gives, when it is used
    std::string refused;  // the refusal with FILE for the file, when it is not
  };
  // The reasons are shared by the rows, so that each row spells out just the value, its source and
  // its key.
  const std::string colour = "it is neither a colour name in lower case nor six hexadecimal digits; see "
                             "https://www.w3.org/TR/css-color-3/#svg-color";
  const std::string duration = "it is not a duration such as 24h or 1h30m; see https://pkg.go.dev/time#ParseDuration";
  const std::string boolean = "it must be true or false";
  const std::string whole = "it must be a whole number, 0 or more";
  // A used value is compared in the form Get gives, which can differ from the one written: 0
  // becomes 0s, 1h30m becomes 1h30m0s, 0x1F becomes 31 (16 + 15) and 0o17 becomes 15 (8 + 7).
  // Others stay as they are, such as the six digits 00FF00 without a #. The largest whole number
  // taken is that of a signed 64-bit integer.
  const Case cases[] = {
      {"output:\n  color:\n    pass: red\n", "", "output.color.pass", "#ff0000", ""},
      {"output:\n  color:\n    pass: Red\n", "", "output.color.pass", "",
       "\"Red\" from the file FILE is not a valid value for output.color.pass: " + colour},
      {"output:\n  color:\n    pass: 00FF00\n", "", "output.color.pass", "00FF00", ""},
      // The first and last names of the table, and the grey/green neighbours.
      {"output:\n  color:\n    pass: aliceblue\n", "", "output.color.pass", "#f0f8ff", ""},
      {"output:\n  color:\n    pass: yellowgreen\n", "", "output.color.pass", "#9acd32", ""},
      {"output:\n  color:\n    pass: grey\n", "", "output.color.pass", "#808080", ""},
      {"output:\n  color:\n    pass: greenyellow\n", "", "output.color.pass", "#adff2f", ""},
      {"output:\n  color:\n    pass: \"#0a0B0c\"\n", "", "output.color.pass", "#0a0B0c", ""},
      {"output:\n  color:\n    pass: \"#0a0B0g\"\n", "", "output.color.pass", "",
       "\"#0a0B0g\" from the file FILE is not a valid value for output.color.pass: " + colour},
      {"", "ZOLVANE_OUTPUT_COLOR_WARN=##0a0b0c", "output.color.warn", "",
       "\"##0a0b0c\" from the environment variable ZOLVANE_OUTPUT_COLOR_WARN is not a valid value for "
       "output.color.warn: " + colour},
      {"default:\n  active-within: 0\n", "", "default.active-within", "0s", ""},
      {"default:\n  active-within: 1h30m\n", "", "default.active-within", "1h30m0s", ""},
      {"default:\n  active-within: -1h\n", "", "default.active-within", "",
       "\"-1h\" from the file FILE is not a valid value for default.active-within: a duration must not be negative"},
      {"default:\n  active-within: \"10\"\n", "", "default.active-within", "",
       "\"10\" from the file FILE is not a valid value for default.active-within: " + duration},
      {"", "ZOLVANE_DEFAULT_ACTIVE_WITHIN=10x", "default.active-within", "",
       "\"10x\" from the environment variable ZOLVANE_DEFAULT_ACTIVE_WITHIN is not a valid value for "
       "default.active-within: " + duration},
      {"default:\n  social-login: google\n", "", "default.social-login", "google-oauth2", ""},
      {"default:\n  social-login: Google\n", "", "default.social-login", "",
       "\"Google\" from the file FILE is not a valid value for default.social-login: it must be one of email, "
       "github, gitlab, google, google-oauth2"},
      // Booleans: YAML's and Go's words for true and false, nothing else.
      {"", "ZOLVANE_OUTPUT_SILENT=1", "output.silent", "<true>", ""},
      {"default:\n  autoclose: TRUE\n", "", "default.autoclose", "<true>", ""},
      {"default:\n  use-refresh-token: f\n", "", "default.use-refresh-token", "<false>", ""},
      {"", "ZOLVANE_OUTPUT_SILENT=yes", "output.silent", "",
       "\"yes\" from the environment variable ZOLVANE_OUTPUT_SILENT is not a valid value for output.silent: " +
           boolean},
      {"default:\n  use-refresh-token: off\n", "", "default.use-refresh-token", "",
       "\"off\" from the file FILE is not a valid value for default.use-refresh-token: " + boolean},
      {"default:\n  use-refresh-token: N\n", "", "default.use-refresh-token", "",
       "\"N\" from the file FILE is not a valid value for default.use-refresh-token: " + boolean},
      {"", "ZOLVANE_DEFAULT_USE_REFRESH_TOKEN=off", "default.use-refresh-token", "",
       "\"off\" from the environment variable ZOLVANE_DEFAULT_USE_REFRESH_TOKEN is not a valid value for "
       "default.use-refresh-token: " + boolean},
      {"default:\n  skip-version-check: yes\n", "", "default.skip-version-check", "",
       "\"yes\" from the file FILE is not a valid value for default.skip-version-check: " + boolean},
      {"output:\n  silent: [1]\n", "", "output.silent", "",
       "a mapping or list from the file FILE is not a valid value for output.silent: " + boolean},
      {"default:\n  group:\n    nested: 1\n", "", "default.group", "",
       "a mapping or list from the file FILE is not a valid value for default.group: it must be a text"},
      // Whole numbers as Go reads them, 0 or more; nothing else stands for one.
      {"default:\n  autoclose-timeout: -5\n", "", "default.autoclose-timeout", "",
       "\"-5\" from the file FILE is not a valid value for default.autoclose-timeout: " + whole},
      {"default:\n  autoclose-timeout: abc\n", "", "default.autoclose-timeout", "",
       "\"abc\" from the file FILE is not a valid value for default.autoclose-timeout: " + whole},
      {"default:\n  autoclose-timeout: 1.5\n", "", "default.autoclose-timeout", "",
       "\"1.5\" from the file FILE is not a valid value for default.autoclose-timeout: " + whole},
      {"default:\n  autoclose-timeout: 123456789012345678901234567890\n", "", "default.autoclose-timeout", "",
       "\"123456789012345678901234567890\" from the file FILE is not a valid value for default.autoclose-timeout: " +
           whole},
      {"default:\n  autoclose-timeout: 1e400\n", "", "default.autoclose-timeout", "",
       "\"1e400\" from the file FILE is not a valid value for default.autoclose-timeout: " + whole},
      {"default:\n  autoclose-timeout: .inf\n", "", "default.autoclose-timeout", "",
       "\".inf\" from the file FILE is not a valid value for default.autoclose-timeout: " + whole},
      {"", "ZOLVANE_DEFAULT_AUTOCLOSE_TIMEOUT=-99999999999999999999", "default.autoclose-timeout", "",
       "\"-99999999999999999999\" from the environment variable ZOLVANE_DEFAULT_AUTOCLOSE_TIMEOUT is not a valid "
       "value for default.autoclose-timeout: " + whole},
      {"default:\n  autoclose-timeout: 0\n", "", "default.autoclose-timeout", "0", ""},
      {"default:\n  autoclose-timeout: 9223372036854775807\n", "", "default.autoclose-timeout",
       "9223372036854775807", ""},
      {"default:\n  autoclose-timeout: 0x1F\n", "", "default.autoclose-timeout", "31", ""},
      // YAML 1.2 reads 1_000 as text, a whole number as the key's rule
      // reads one; used in its decimal digits, as the success page reads
      // the number (as the environment's 0o17 is).
      {"default:\n  autoclose-timeout: 1_000\n", "", "default.autoclose-timeout", "1000", ""},
      {"", "ZOLVANE_DEFAULT_AUTOCLOSE_TIMEOUT=0o17", "default.autoclose-timeout", "15", ""},
      {"", "ZOLVANE_DEFAULT_AUTOCLOSE_TIMEOUT=+5", "default.autoclose-timeout", "5", ""},
      {"auth:\n  mode: headless\n", "", "auth.mode", "headless", ""},
      {"auth:\n  mode: Headless\n", "", "auth.mode", "",
       "\"Headless\" from the file FILE is not a valid value for auth.mode: it must be browser or headless"},
      {"", "ZOLVANE_AUTH_MODE=Headless", "auth.mode", "",
       "\"Headless\" from the environment variable ZOLVANE_AUTH_MODE is not a valid value for auth.mode: it must be "
       "browser or headless"},
      // The log levels --log-level takes.
      {"default:\n  log-level: DEBUG\n", "", "default.log-level", "DEBUG", ""},
      {"default:\n  log-level: warn\n", "", "default.log-level", "warn", ""},
      {"default:\n  log-level: warning\n", "", "default.log-level", "",
       "\"warning\" from the file FILE is not a valid value for default.log-level: it must be a log level: debug, "
       "info, warn or error"},
      {"", "ZOLVANE_DEFAULT_LOG_LEVEL=trace", "default.log-level", "",
       "\"trace\" from the environment variable ZOLVANE_DEFAULT_LOG_LEVEL is not a valid value for "
       "default.log-level: it must be a log level: debug, info, warn or error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml + c.env);
    ResetForTest();
    // Written for the environment rows too, as an empty file, because Init treats a named file
    // that does not exist as a hard error.
    std::string file = write("c.yaml", c.yaml);
    std::string envName;
    if (!c.env.empty()) {
      // Split at the first equals sign, so the value may hold any further ones.
      envName = c.env.substr(0, c.env.find('='));
      setenv(envName.c_str(), c.env.substr(c.env.find('=') + 1).c_str(), 1);
    }
    InitResult r = Init(file);
    ASSERT_FALSE(r.hard);
    // Holds for the refused rows as well: the refusal is told by SettingRefusal alone.
    EXPECT_FALSE(r.warning) << r.warning.Message();
    std::string want = c.refused;
    // The file's path is new in each run, so the rows write FILE and the real path is put in here.
    if (size_t at = want.find("FILE"); at != std::string::npos) want.replace(at, 4, file);
    EXPECT_EQ(SettingRefusal() ? SettingRefusal().Message() : "", want.empty() ? "" : "[3] Configuration error: " + want);
    // A used value is checked through Get; a refused one must be the single key on the list, so
    // that no row trips a second check unnoticed.
    if (want.empty()) EXPECT_EQ(text(Get(c.key)), c.used);
    else EXPECT_EQ(RefusedKeys(), std::vector<std::string>{c.key});
    // Cleared within the row, or the variable would outrank the file in the rows after it.
    if (!envName.empty()) unsetenv(envName.c_str());
  }

  // Several at once: one line each, in the order of the checks.
  ResetForTest();
  std::string file = write("c.yaml", "auth:\n  mode: Headless\ndefault:\n  use-refresh-token: off\n");
  ASSERT_FALSE(Init(file).hard);
  // More than one refusal changes the heading to the plural. use-refresh-token comes first
  // although auth.mode stands above it in the file.
  EXPECT_EQ(SettingRefusal().Message(),
            "[3] Configuration errors:\n\"off\" from the file " + file +
                " is not a valid value for default.use-refresh-token: " + boolean + "\n\"Headless\" from the file " +
                file + " is not a valid value for auth.mode: it must be browser or headless");
}

// An endpoint is never repaired: the value stays as given, Init's warning
// says nothing of it, and SettingRefusal names the key, where the value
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
    // In the flag row the file holds a good issuer, but the flag still wins with its line break
    // and is refused; the store does not fall back to the next source.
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
    EXPECT_EQ(SettingRefusal() ? SettingRefusal().Message() : "", want.empty() ? "" : "[3] Configuration error: " + want);
    // A refused endpoint is given back as written, line break included, while other refused keys
    // give their default.
    EXPECT_EQ(text(Get(c.key)), c.given);
    if (!want.empty()) {
      // Another key can be mended meanwhile, and the refusal stands.
      EXPECT_TRUE(Set("default.group", "acme").ok());
      // Setting the group succeeded, but it neither hides nor settles the endpoint's refusal.
      EXPECT_TRUE(SettingRefusal());
      // Mended where it is used, the refusal ends.
      ASSERT_TRUE(Set(c.key, "https://mended.example").ok());
      // The value set while running outranks the file, the variable and the flag, so the bad one
      // is no longer in use, though it still stands in its source.
      EXPECT_FALSE(SettingRefusal());
    }
    EXPECT_FALSE(Set("platform.api", "http://127.0.0.1:0").ok());
    EXPECT_FALSE(Set("platform.api", "localhost:8080").ok());
    if (!envName.empty()) unsetenv(envName.c_str());
  }
}

TEST_F(ConfigTest, ADeprecatedIdentityProviderGivesTwoProblemsInOrder) {
  std::string file = write("c.yaml", "default:\n  identity-provider: github\n");
  InitResult r = Init(file);
  // Two separate checks speak about the one value: first that the key is deprecated for this use,
  // then that "github" is no ID.
  EXPECT_EQ(problems(r),
            "[3] Configuration errors:\ndefault.identity-provider is deprecated for specifying default social login "
            "provider (Google, Github, Gitlab). Please use default.social-login.\nidentity provider is not a valid "
            "ID, got \"github\"");
  // The old spelling still works: the value is taken over as the social login, and the identity
  // provider keeps it too.
  EXPECT_EQ(Values().Default.SocialLogin, "github");
  EXPECT_EQ(Values().Default.IdentityProvider, "github");
}

// A key the record does not know is named in Init's one warning, which
// every command prints; the file keeps it.
TEST_F(ConfigTest, MisspeltKeysAreNamedInTheWarning) {
  std::string file = write("c.yaml", "plattform:\n  api: https://x.example\nplatform:\n  api:\n  url: u\n");
  InitResult r = Init(file);
  ASSERT_FALSE(r.hard);
  // The empty api under platform is a known key and is not named. The two unknown ones are sorted,
  // so platform.url comes before plattform.api, which stands first in the file.
  EXPECT_EQ(InvalidKeys(), (std::vector<std::string>{"platform.url", "plattform.api"}));
  // Only a warning, as the check on r.hard shows: a misspelt key does not keep the command from
  // running.
  EXPECT_EQ(problems(r), "WARNING: Your configuration file " + file +
                             " contains invalid values:\n  - platform.url\n  - plattform.api\n\nRun 'zolva config "
                             "save' to update your configuration, or remove the values manually.");
}

TEST_F(ConfigTest, NoColorHonoursAnEmptyNoColor) {
  // Set but empty still turns colour off, whereas an empty ZOLVANE_DEFAULT_GROUP counts as unset.
  setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(NoColor());
  unsetenv("NO_COLOR");
}

}  // namespace
}  // namespace zolva::config
