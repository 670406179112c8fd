// The manager variant from the lockfile and the manager's release, and the
// check of a declared packageManager.
#include "libraries/jsremediate/variant.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "libraries/jsremediate/errors.h"

namespace zolva::jsremediate {
namespace {

namespace fs = std::filesystem;

TEST(ManagerVariant, FollowsTheManagerAndItsRelease) {
  struct Case {
    const char* manager;
    const char* version;
    const char* variant;  // empty: refused with `error`
    const char* error;
    // Points at the shared error object that Is() compares with; null means that the row pins the
    // message alone.
    const Error* kind;
  } cases[] = {
      {"npm", "", "npm", "", nullptr},
      {"bun", "", "bun", "", nullptr},
      {"pnpm", "10.4.1", "pnpm-legacy", "", nullptr},
      {"pnpm", "pnpm@11.0.0", "pnpm-11", "", nullptr},
      {"pnpm", "", "", "package manager version is required for pnpm override location", &errManagerVersionRequired()},
      {"deno", "2.6.9", "",
       "javascript remediation is not safely representable: Deno 2.6 does not support package.json overrides",
       &errNotRepresentable()},
      {"deno", "2.7.0", "deno", "", nullptr},
      {"deno", "3.0", "deno", "", nullptr},
      {"deno", " v2.7.1 ", "deno", "", nullptr},
      {"deno", "x", "", "package manager version is required to confirm Deno 2.7 override support",
       &errManagerVersionRequired()},
      {"cargo", "1", "", "unsupported package manager \"cargo\"", nullptr},
  };
  for (const Case& c : cases) {
    // The lockfile path doesn't exist, so these rows also show that managers other than yarn are
    // decided without reading it.
    auto got = detectManagerVariant(c.manager, "/nonexistent/lockfile", c.version);
    if (*c.variant) {
      ASSERT_TRUE(got.ok()) << c.manager << " " << c.version << ": " << got.error().Message();
      EXPECT_EQ(ManagerVariantName(got->variant), c.variant);
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.manager << " " << c.version;
    EXPECT_EQ(got.error().Message(), c.error);
    if (c.kind) {
      EXPECT_TRUE(Is(got.error(), *c.kind));
    }
  }
}

TEST(ManagerVariant, ReadsYarnLockfilesThroughTheConfinedReader) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("zolva-variant-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string lock = (dir / "yarn.lock").string();
  const std::string berry =
      "__metadata:\n  version: 8\n  cacheKey: 10c0\n\n"
      "\"left-pad@npm:1.3.0\":\n  version: 1.3.0\n  resolution: \"left-pad@npm:1.3.0\"\n  languageName: node\n"
      "  linkType: hard\n";
  // The unnamed stream is destroyed at the end of the statement, so the text is flushed and closed
  // before the detector opens the file. Each later write truncates the file and starts over.
  std::ofstream(lock) << berry;
  auto ok = detectManagerVariant("yarn", lock, "4.1.0");
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ManagerVariantName(ok->variant), "yarn-berry");
  // The parsed Berry lockfile is handed back with the variant.
  EXPECT_NE(ok->berry, nullptr);
  // The same Berry file with a 1.x release is refused: the file format and the release have to
  // agree.
  auto old = detectManagerVariant("yarn", lock, "1.22.0");
  ASSERT_FALSE(old.ok());
  EXPECT_TRUE(Is(old.error(), errNotRepresentable()));

  // An otherwise valid Berry file gains one entry with an exec: source, so the refusal can only
  // come from that entry.
  std::ofstream(lock) << berry << "\n\"tool@exec:./build.js\":\n  version: 0.0.0\n  resolution: \"tool@exec:./build.js\"\n"
                      << "  languageName: node\n  linkType: hard\n";
  auto exec = detectManagerVariant("yarn", lock, "4.1.0");
  ASSERT_FALSE(exec.ok());
  EXPECT_EQ(exec.error().Message(),
            "javascript remediation is not safely representable: Yarn Berry lockfile uses an executable exec: fetch");

  std::ofstream(lock) << "# yarn lockfile v1\n\nleft-pad@^1.3.0:\n  version \"1.3.0\"\n";
  // A classic lockfile is enough by itself; an empty version is accepted here, unlike for pnpm.
  auto classic = detectManagerVariant("yarn", lock, "");
  ASSERT_TRUE(classic.ok()) << classic.error().Message();
  EXPECT_EQ(ManagerVariantName(classic->variant), "yarn-classic");

  fs::remove(lock);
  auto missing = detectManagerVariant("yarn", lock, "4.1.0");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "read " + lock + ": file does not exist");
  fs::remove_all(dir);
}

// Surrounding spaces are ignored and an empty declaration passes for any manager. Otherwise the
// name before the @ must equal the detected one, and the error quotes the declaration in full.
TEST(DeclaredManager, MustNameTheDetectedManager) {
  EXPECT_TRUE(validateDeclaredManager("  npm@10.2.0  ", "npm").ok());
  EXPECT_TRUE(validateDeclaredManager("", "pnpm").ok());
  auto wrong = validateDeclaredManager("yarn@4.1.0", "npm");
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(Is(wrong.error(), errNotRepresentable()));
  EXPECT_EQ(wrong.error().Message(),
            "javascript remediation is not safely representable: packageManager declares \"yarn@4.1.0\" but npm was "
            "detected from the lockfile");
}

// A missing minor counts as 0, so "pnpm 9" gives 9 and 0, but a minor that is present must be a
// number, so "10.x" fails. What follows the minor is not checked: "v8.15.x" still gives 8 and 15.
TEST(ManagerVersion, ReadsMajorAndMinorOnly) {
  struct Case {
    const char* text;
    int64_t major, minor;
    bool ok;
  } cases[] = {{"pnpm@10.4.1+sha512.abc", 10, 4, true}, {"pnpm 9", 9, 0, true}, {"v8.15.x", 8, 15, true},
               {"", 0, 0, false},                       {"10.x", 0, 0, false}, {"latest", 0, 0, false}};
  for (const Case& c : cases) {
    ManagerVersion v = parseManagerVersion(c.text, "pnpm");
    EXPECT_EQ(v.ok, c.ok) << c.text;
    // The numbers are compared just for rows that parse; on failure the caller has nothing but the
    // ok flag to go by.
    if (c.ok) {
      EXPECT_EQ(std::make_pair(v.major, v.minor), std::make_pair(c.major, c.minor)) << c.text;
    }
  }
}

}  // namespace
}  // namespace zolva::jsremediate
