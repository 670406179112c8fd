// Lockfiles written by the real package managers (see
// scripts/gen-jslockfile-fixtures.sh): a write without edits gives the same
// bytes, and edits change only the lines of the values they update.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "libraries/lockfile/deno.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/helpers.h"
#include "libraries/lockfile/npm.h"
#include "fixture_files.h"
#include "support/file_text.h"

namespace zolva::jslockfile {
namespace {

using testing::ReadFixture;

std::string withoutFinalNewline(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

struct Fixture {
  std::string file;
  std::string format;  // detectFormatName
  bool listsAlias = true;  // bun's Yarn v1 conversion folds ms-old into ms@2.0.0
};

bool isPnpm(const Fixture& f) { return f.format == "pnpm"; }

const Fixture kFixtures[] = {
    {"npm-v3/package-lock.json", "npm"},       {"npm-v2/package-lock.json", "npm"},
    // npm 6 wrote entries of the default registry without a tarball URL.
    {"npm-v1/package-lock.json", "npm-v1"},    {"npm-v1-noresolved/package-lock.json", "npm-v1"},
    {"npm-shrinkwrap/npm-shrinkwrap.json", "npm"}, {"bun/bun.lock", "bun"},
    {"yarn-classic/yarn.lock", "yarn"},
    // bun 1.1's conversion of its binary bun.lockb (see bun_lockb_test.cc).
    {"bun-lockb/yarn.lock", "yarn", false},
    // pnpm 6, 7, 8 and 9: lockfile versions 5.3, 5.4, 6.0 and 9.0.
    {"pnpm-v6/pnpm-lock.yaml", "pnpm"},        {"pnpm-v7/pnpm-lock.yaml", "pnpm"},
    {"pnpm-v8/pnpm-lock.yaml", "pnpm"},        {"pnpm-v9/pnpm-lock.yaml", "pnpm"},
};

const std::string kNewIntegrity = "sha512-" + std::string(86, 'Z') + "==";
const std::string kNewResolved = "https://" + std::string(kLibrariesRegistryHost) + "/javascript/debug/-/debug-2.6.9.tgz";

struct Edit {
  std::string name, version;
};
// debug@2.6.9 is installed at two paths; ms-old is an alias of ms@2.0.0,
// which is installed elsewhere under its own name too; one scoped package.
const Edit kEdits[] = {{"debug", "2.6.9"}, {"ms-old", "2.0.0"}, {"@isaacs/string-locale-compare", "1.1.0"}};

std::vector<Package> allPackages(const Handler& h) {
  if (auto* c = dynamic_cast<const CompletePackagesProvider*>(&h)) return c->completePackages();
  return h.Packages();
}

std::vector<std::string> lines(const std::string& s) { return gotext::Split(s, "\n"); }

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

void checkFixture(const Fixture& f, const std::string& data, const std::string& variant) {
  SCOPED_TRACE(f.file + " " + variant);
  auto format = detectFormatName(f.file, data);
  ASSERT_TRUE(format.ok());
  EXPECT_EQ(*format, f.format);
  auto made = DetectFormat(f.file, data);
  ASSERT_TRUE(made.ok());
  Handler& h = **made;
  auto st = h.Parse(data);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  auto same = h.Marshal();
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, data);

  std::vector<Package> before = allPackages(h);
  ASSERT_FALSE(before.empty());
  std::vector<std::pair<std::string, std::string>> substitutions;
  // Updates take the name the codec keys its entry by (for pnpm, an alias's
  // registry name).
  auto lockfileName = [&](const Edit& e) {
    for (const auto& p : before)
      if (p.Name == e.name && p.Version == e.version) return p.LockfileName();
    return e.name;
  };
  for (const Edit& e : kEdits) {
    for (const auto& p : before)
      if (p.Name == e.name && p.Version == e.version) substitutions.push_back({p.Integrity, kNewIntegrity});
    bool listed = f.listsAlias || e.name != "ms-old";
    EXPECT_EQ(h.UpdateIntegrity(lockfileName(e), e.version, kNewIntegrity), listed) << e.name;
  }
  if (f.format != "bun") {
    bool hasResolved = false;
    for (const auto& p : before)
      if (p.Name == "debug" && p.Version == "2.6.9" && !p.Resolved.empty()) {
        substitutions.push_back({p.Resolved, kNewResolved});
        hasResolved = true;
      }
    // Only a replacement: codecs that keep no tarball URL would add a field.
    if (hasResolved) h.UpdateResolved("debug", "2.6.9", kNewResolved);
  }
  auto out = h.Marshal();
  ASSERT_TRUE(out.ok()) << out.error().Message();

  // Every changed line is an edited value's line with only that value changed.
  auto in = lines(data), got = lines(*out);
  ASSERT_EQ(in.size(), got.size());
  int changedLines = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == got[i]) continue;
    ++changedLines;
    std::string want = in[i];
    for (const auto& [from, to] : substitutions)
      if (!from.empty()) want = replaceAll(want, from, to);
    EXPECT_EQ(got[i], want) << "line " << i + 1;
  }

  // The rewritten file reads back with exactly the matched entries changed.
  auto again = DetectFormat(f.file, *out);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE((*again)->Parse(*out).ok());
  std::vector<Package> after = allPackages(**again);
  ASSERT_EQ(after.size(), before.size());
  int changedValues = 0;
  std::set<std::pair<std::string, std::string>> changedEntries;
  for (size_t i = 0; i < before.size(); ++i) {
    const Package &b = before[i], &a = after[i];
    ASSERT_EQ(a.Name, b.Name);
    // pnpm lists an entry once per name it is used under, so editing an
    // alias's entry changes the listing under the registry name too.
    bool matched = false;
    for (const Edit& e : kEdits)
      matched |= b.Version == e.version && (b.Name == e.name || (isPnpm(f) && b.LockfileName() == lockfileName(e)));
    if (!matched) {
      EXPECT_EQ(a, b);
      continue;
    }
    changedValues += (a.Integrity != b.Integrity) + (a.Resolved != b.Resolved);
    if (a != b) changedEntries.insert({b.LockfileName(), b.Version});
    EXPECT_EQ(a.Integrity, kNewIntegrity) << b.Name;
  }
  if (f.format == "bun") changedValues = changedLines;  // a tuple holds both values on one line
  if (isPnpm(f)) changedValues = static_cast<int>(changedEntries.size());  // one resolution line per entry
  EXPECT_EQ(changedLines, changedValues);
  EXPECT_GE(changedLines, 3);
}

TEST(Fixtures, RoundtripAndTargetedUpdates) {
  for (const Fixture& f : kFixtures) {
    std::string data = ReadFixture(f.file);
    ASSERT_NE(data.find("l\xc3\xaf" "b-\xc3\xbc"), std::string::npos) << f.file;  // non-ASCII text kept
    checkFixture(f, data, "as written");
    checkFixture(f, ::zolva::testing::WithCRLF(data), "CRLF");
    // Yarn Classic always ends its output with a newline.
    if (f.format != "yarn") checkFixture(f, withoutFinalNewline(data), "no final newline");
  }
}

TEST(Fixtures, DebugAtTwoPathsIsUpdatedAtBoth) {
  std::string data = ReadFixture("npm-v3/package-lock.json");
  NpmHandler h;
  ASSERT_TRUE(h.Parse(data).ok());
  ASSERT_TRUE(h.UpdateIntegrity("debug", "2.6.9", kNewIntegrity));
  std::string out = *h.Marshal();
  size_t n = 0;
  for (size_t at = out.find(kNewIntegrity); at != std::string::npos; at = out.find(kNewIntegrity, at + 1)) ++n;
  EXPECT_EQ(n, 2u);
}

TEST(Fixtures, DenoLockListsReachedPackages) {
  auto pkgs = parseDenoPackages(ReadFixture("deno/deno.lock"));
  ASSERT_TRUE(pkgs.ok()) << pkgs.error().Message();
  std::vector<std::string> got;
  for (const auto& p : *pkgs) got.push_back(p.Name + "@" + p.Version);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"@isaacs/string-locale-compare@1.1.0", "connect@3.7.0", "debug@2.6.9",
                                           "debug@4.4.3", "ee-first@1.1.1", "encodeurl@1.0.4", "escape-html@1.0.3",
                                           "finalhandler@1.1.2", "ms@2.0.0", "ms@2.1.3", "on-finished@2.3.0",
                                           "parseurl@1.3.3", "statuses@1.5.0", "unpipe@1.0.0", "utils-merge@1.0.1"}));
  for (const auto& p : *pkgs) EXPECT_TRUE(ValidSRIHash(p.Integrity)) << p.Name;
}

}  // namespace
}  // namespace zolva::jslockfile
