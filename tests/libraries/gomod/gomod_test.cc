// Module paths, versions, escaping and the lax go.mod reader.
#include <gtest/gtest.h>

#include "libraries/gomod/modfile.h"
#include "libraries/gomod/module.h"

namespace zolva::gomod {
namespace {

// Runs tables of versions, module paths and go.mod texts through the module functions and compares
// each result or message. Where a table marks a row with an empty string, it stands for the plain
// outcome: no version, a valid path, or no module line. SCOPED_TRACE adds the row's input to a
// failure, since the assertions sit in shared loops.
TEST(Versions, CanonicalAndPseudo) {
  struct Case {
    const char* v;
    const char* canonical;  // "" when no version
    bool pseudo;
  };
  // Short versions are padded with zeros, so v1.2 gives v1.2.0, but a prerelease needs all three
  // numbers. Build metadata is dropped unless it is +incompatible. A pseudo-version ends in a
  // 14-digit time and a 12-character revision, so an ordinary prerelease such as zvr.4 is not one.
  const Case cases[] = {
      {"v1.2.3", "v1.2.3", false},
      {"v1.2", "v1.2.0", false},
      {"v1", "v1.0.0", false},
      {"1.2.3", "", false},
      {"v1.2.3+build", "v1.2.3", false},
      {"v2.0.0+incompatible", "v2.0.0+incompatible", false},
      {"v1.2.3-rc.1", "v1.2.3-rc.1", false},
      {"v1.2-rc.1", "", false},
      {"v01.2.3", "", false},
      {"v1.2.3-01", "", false},
      {"v1.2.3-", "", false},
      {"v1.2.3-a..b", "", false},
      {"v0.0.0-20240101120000-abcdef123456", "v0.0.0-20240101120000-abcdef123456", true},
      {"v1.2.4-0.20240101120000-abcdef123456", "v1.2.4-0.20240101120000-abcdef123456", true},
      {"v1.2.3-pre.0.20240101120000-abcdef123456", "v1.2.3-pre.0.20240101120000-abcdef123456", true},
      {"v1.2.3-zvr.4", "v1.2.3-zvr.4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(CanonicalVersion(c.v), c.canonical);
    EXPECT_EQ(IsPseudoVersion(c.v), c.pseudo);
  }
}

TEST(Paths, ModulePathRules) {
  struct Case {
    const char* path;
    const char* why;  // "" when valid
  };
  // Upper case is refused only in the first element, so example.com/Upper/x passes. A major
  // version suffix starts at v2, which makes /v0 and /v1 invalid.
  const Case cases[] = {
      {"example.com/m", ""},
      {"example.com/m/v2", ""},
      {"gopkg.in/yaml.v3", ""},
      {"example.com/Upper/x", ""},
      {"github.com/a/b~1", "trailing tilde and digits in path element"},
      {"example/m", "missing dot in first path element"},
      {"Example.com/m", "invalid char 'E' in first path element"},
      {"example.com//m", "double slash"},
      {"example.com/m/", "trailing slash"},
      {"example.com/.m", "leading dot in path element"},
      {"example.com/m/v1", "invalid version"},
      {"example.com/m/v0", "invalid version"},
      {"example.com/con", "\"con\" disallowed as path element component on Windows"},
      {"-example.com", "leading dash"},
      {"example.com/m@v1", "invalid char '@'"},
      {"", "empty string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Status s = CheckPath(c.path);
    // A first character of NUL means the reason is empty, so the path must be accepted.
    if (*c.why == 0) {
      EXPECT_TRUE(s.ok()) << s.error().Message();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().Message(), "malformed module path \"" + std::string(c.path) + "\": " + c.why);
    }
  }
}

TEST(Paths, MajorVersionSuffix) {
  // A path without a suffix takes v0 and v1, while +incompatible lets it take v3.0.0 as well. On
  // gopkg.in the major version follows a dot instead of a slash.
  EXPECT_TRUE(Check("example.com/m", "v1.4.0").ok());
  EXPECT_TRUE(Check("example.com/m/v2", "v2.1.0").ok());
  EXPECT_TRUE(Check("example.com/m", "v3.0.0+incompatible").ok());
  EXPECT_TRUE(Check("gopkg.in/yaml.v3", "v3.0.1").ok());
  Status v2 = Check("example.com/m/v2", "v1.0.0");
  ASSERT_FALSE(v2.ok());
  EXPECT_EQ(v2.error().Message(), "example.com/m/v2@v1.0.0: invalid version: should be v2, not v1");
  Status plain = Check("example.com/m", "v2.0.0");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().Message(), "example.com/m@v2.0.0: invalid version: should be v0 or v1, not v2");
}

TEST(Paths, Escaping) {
  // Each capital becomes an exclamation mark and its small letter, so names differing only in case
  // stay distinct where file names ignore case.
  EXPECT_EQ(*EscapePath("github.com/Azure/SDK"), "github.com/!azure/!s!d!k");
  EXPECT_EQ(*EscapeVersion("v1.0.0-RC"), "v1.0.0-!r!c");
  // A literal exclamation mark is refused, as it could not be told from an escape.
  EXPECT_FALSE(EscapeVersion("v1!").ok());
  EXPECT_FALSE(EscapePath("bad path").ok());
}

TEST(ModFile, LaxReading) {
  struct Case {
    const char* text;
    const char* module;  // nullptr: an error containing `why`
    const char* why;
  };
  const Case cases[] = {
      {"module example.com/m\n\ngo 1.21\n", "example.com/m", ""},
      {"// c\nmodule \"example.com/q\" // trailing\nrequire (\n\tx.y/z v1.0.0\n)\nfrobnicate a b\n", "example.com/q",
       ""},
      {"module (\n  example.com/b\n)\n", "example.com/b", ""},
      {"module `example.com/raw`\n", "example.com/raw", ""},
      {"go 1.21\n", "", ""},
      {"module a\nmodule b\n", nullptr, "go.mod:2: repeated module statement"},
      {"module a b\n", nullptr, "go.mod:1: usage: module module/path"},
      {"module \"unterminated\n", nullptr, "go.mod:1: unexpected newline in string"},
      {"require (\n  x v1\n", nullptr, "go.mod:1: syntax error (unterminated block started at this line)"},
      {"/* no */ module a\n", nullptr, "go.mod:1: mod files must use // comments"},
      {"module \"a\\q\"\n", nullptr, "go.mod:1: invalid quoted string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseLax("go.mod", c.text);
    if (c.module == nullptr) {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().Message().find(c.why), std::string::npos) << got.error().Message();
      // Moving on here keeps the null module pointer from being dereferenced below.
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->modulePath, c.module);
    EXPECT_EQ(got->hasModule, *c.module != 0);
  }
}

}  // namespace
}  // namespace zolva::gomod
