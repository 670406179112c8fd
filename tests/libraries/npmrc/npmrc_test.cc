// The .npmrc merge keeps every line it does not own byte for byte, and the
// reader finds each scope's registry nearest first.
#include "libraries/npmrc/npmrc.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace zolva::npmrc {
namespace {

const std::vector<Setting> kSettings{{"registry", "https://r/js/"}, {"//r/js/:_auth", "QQ=="}};
// This key is removed without a value to replace it, whereas the keys in the settings are removed
// and written anew.
const std::vector<std::string> kRemove{"//r/js/:_authToken"};

// The new lines go where the first removed line stood; without one, they go before the first
// section or at the end. In the third-line case, "# c", a token, "x=1" and "registry=y", they
// replace the token and the later registry line just disappears. Keys inside a section are left
// alone.
TEST(NpmrcMerge, OnlyOurKeysChangeAndTheNewLinesTakeTheRightPlace) {
  // New lines take the file's first line break, so "a=1\rb=2\r\n" gives "\r". A lone "\r" that
  // would land before a blank line's "\n" is written as "\r\n", since the two would otherwise
  // merge into one break and the blank line would vanish.
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    std::string want;
  } cases[] = {
      {"no file", std::nullopt, "registry=https://r/js/\n//r/js/:_auth=QQ==\n"},
      {"empty file", std::string(), "registry=https://r/js/\n//r/js/:_auth=QQ==\n"},
      {"crlf kept", std::string("; top\r\nregistry=https://old/\r\nother=1\r\n"),
       "; top\r\nregistry=https://r/js/\r\n//r/js/:_auth=QQ==\r\nother=1\r\n"},
      {"in place of the first removed line", std::string("# c\n//r/js/:_authToken=old\nx=1\nregistry=y\n# end\n"),
       "# c\nregistry=https://r/js/\n//r/js/:_auth=QQ==\nx=1\n# end\n"},
      {"before the first section", std::string("a=1\n[sec]\nregistry=inside\n"),
       "a=1\nregistry=https://r/js/\n//r/js/:_auth=QQ==\n[sec]\nregistry=inside\n"},
      {"last line without a break", std::string("a=1"), "a=1\nregistry=https://r/js/\n//r/js/:_auth=QQ==\n"},
      {"cr alone ends a line", std::string("; top\rregistry=https://old/\rother=1\r"),
       "; top\rregistry=https://r/js/\r//r/js/:_auth=QQ==\rother=1\r"},
      {"each line keeps its own break", std::string("a=1\rb=2\r\nc=3\n//r/js/:_authToken=t"),
       "a=1\rb=2\r\nc=3\nregistry=https://r/js/\r//r/js/:_auth=QQ==\r"},
      {"cr alone at the end of the last line", std::string("a=1\nb=2\r"),
       "a=1\nb=2\rregistry=https://r/js/\n//r/js/:_auth=QQ==\n"},
      {"cr alone before a blank line", std::string("; c\rregistry=h\r\n\nx=1\n"),
       "; c\rregistry=https://r/js/\r//r/js/:_auth=QQ==\r\n\nx=1\n"},
      {"cr alone and a blank line around a removed line",
       std::string("registry=h\nb=2\r//r/js/:_authToken=t\n\nx=1\n"),
       "registry=https://r/js/\n//r/js/:_auth=QQ==\nb=2\r\n\nx=1\n"},
      {"a key differing in case stays", std::string("Registry=x\n"),
       "Registry=x\nregistry=https://r/js/\n//r/js/:_auth=QQ==\n"},
      {"blanks around the key", std::string("  registry = old  \nz=2\n"),
       "registry=https://r/js/\n//r/js/:_auth=QQ==\nz=2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Merge(c.existing, kSettings, kRemove), c.want) << c.name;
}

// Scope names are lowercased, quotes and trailing slashes are removed from values, and
// `${NAME:-default}` falls back to its default when the variable is unset.
TEST(NpmrcLoad, TheNearestFileWinsAndValuesAreCleaned) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent runs out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("npmrc-load-" + std::to_string(::getpid()));
  fs::create_directories(root / "parent/project");
  fs::create_directories(root / "home");
  std::ofstream(root / "parent/.npmrc") << "@acme:registry=https://parent.example/\n@other:registry=https://o/\n";
  // "@ACME" here has to override "@acme" from the parent folder, which works only if scopes are
  // compared without case.
  std::ofstream(root / "parent/project/.npmrc")
      << "@ACME:registry = \"https://project.example/npm//\"\r\n@env:registry=${ZOLVA_NPMRC_TEST:-https://d/}\n";
  std::ofstream(root / "home/.npmrc") << "@other:registry=https://user/\n@user:registry=https://u\n";
  ::unsetenv("NPM_CONFIG_USERCONFIG");
  ::unsetenv("npm_config_userconfig");
  ::unsetenv("ZOLVA_NPMRC_TEST");
  // The variables are unset above so that the user file comes from the home folder passed here,
  // not from the environment of whoever runs the test.
  auto loaded = Load((root / "parent/project").string(), (root / "home").string());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  // "@other" is set in both the parent and the home file; the parent's value wins, as the user
  // file is the last resort.
  std::map<std::string, std::string> want{{"@acme", "https://project.example/npm"},
                                          {"@env", "https://d"},
                                          {"@other", "https://o"},
                                          {"@user", "https://u"}};
  EXPECT_EQ(loaded->ScopeRegistries, want);
  fs::remove_all(root);
}

// npm ends a line at a carriage return alone too: every scope of such a
// file is read.
TEST(NpmrcLoad, ACarriageReturnAloneEndsALine) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("npmrc-cr-" + std::to_string(::getpid()));
  fs::create_directories(root / "home");
  // The comment sits between the two scopes: if it did not end at its "\r", it would swallow "@b".
  std::ofstream(root / ".npmrc", std::ios::binary) << "@a:registry=https://a/\r; note\r@b:registry=https://b/\r";
  ::unsetenv("NPM_CONFIG_USERCONFIG");
  ::unsetenv("npm_config_userconfig");
  // The home folder exists but has no .npmrc, which is not an error.
  auto loaded = Load(root.string(), (root / "home").string());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->ScopeRegistries, (std::map<std::string, std::string>{{"@a", "https://a"}, {"@b", "https://b"}}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace zolva::npmrc
