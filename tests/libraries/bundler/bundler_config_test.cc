// The Bundler edit replaces or appends our five lines and keeps every other
// byte; layouts it cannot edit line by line are refused before anything is
// minted.
#include "libraries/bundler/bundler_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace zolva::bundler {
namespace {

namespace fs = std::filesystem;

// Checks an edit of Bundler's YAML configuration from the inside out: key spelling, then the merge
// on strings in memory, then the choice of path, then real files and the bundle program itself.
// The constants and ours() spell out the expected lines, and merge() supplies the matching
// credentials, so a change to one must be carried to the others. Refusals are compared by their
// full message. The file tests work in a temporary folder named after the process and remove it at
// the start and the end.
constexpr char kR[] = "https://libraries.zolvane.dev/ruby/";
// The setting name for kR: BUNDLE_ in front, letters in upper case and each dot doubled into
// underscores, so libraries.zolvane.dev becomes LIBRARIES__ZOLVANE__DEV.
const std::string kCredKey = "BUNDLE_HTTPS://LIBRARIES__ZOLVANE__DEV/RUBY/";
const std::string kHttps = "BUNDLE_MIRROR__HTTPS://RUBYGEMS__ORG/";
const std::string kHttp = "BUNDLE_MIRROR__HTTP://RUBYGEMS__ORG/";

// The order is that in which missing lines are appended: credential, https mirror and its
// fallback, then http mirror and its fallback. The merge cases compare whole texts, so reordering
// these breaks them.
std::string ours(const std::string& cred = "id:tok") {
  return kCredKey + ": \"" + cred + "\"\n" + kHttps + ": \"" + kR + "\"\n" + kHttps +
         "__FALLBACK_TIMEOUT: \"false\"\n" + kHttp + ": \"" + kR + "\"\n" + kHttp + "__FALLBACK_TIMEOUT: \"false\"\n";
}

// Passing nullopt means that no file exists, which differs from an existing but blank one.
Result<std::string> merge(std::optional<std::string> existing) {
  return mergeBundlerConfig(existing, bundlerSettings(kR, "id:tok"));
}

TEST(BundlerKeys, SpellingsOfOneSettingCompareEqual) {
  EXPECT_EQ(bundlerKey("mirror.https://rubygems.org/"), kHttps);
  // A dash turns into three underscores and a dot into two, which keeps the two apart in the
  // stored name.
  EXPECT_EQ(bundlerKey("my-gems.example"), "BUNDLE_MY___GEMS__EXAMPLE");
  // Keys as found in a file. The slash that ends the URL is put in before __FALLBACK_TIMEOUT when
  // absent, a slash after that suffix is dropped, and a key with no URL, such as BUNDLE_JOBS,
  // stays as it is.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"BUNDLE_MIRROR__HTTPS://RUBYGEMS__ORG", kHttps},
      {"BUNDLE_MIRROR__HTTPS://RUBYGEMS__ORG__FALLBACK_TIMEOUT", kHttps + "__FALLBACK_TIMEOUT"},
      {"BUNDLE_MIRROR__HTTP://RUBYGEMS__ORG/__FALLBACK_TIMEOUT/", kHttp + "__FALLBACK_TIMEOUT"},
      {"BUNDLE_MIRROR__HTTPS://RUBYGEMS.ORG/", kHttps},
      {"BUNDLE_JOBS", "BUNDLE_JOBS"},
  };
  for (const Case& c : cases) EXPECT_EQ(bundlerLoadedKey(c.in), c.want) << c.in;
}

TEST(BundlerMerge, OurLinesAreReplacedInPlaceOrAppended) {
  // A replaced line is rewritten whole: the old key gains its slash and the trailing "# note"
  // goes, while its place between JOBS and RETRY is kept. Settings not found follow at the end. In
  // the CRLF case the untouched lines keep \r\n, but replaced and appended lines end in a bare \n.
  struct Case {
    const char* name;
    std::optional<std::string> in;
    std::string want;
  } cases[] = {
      {"no file", std::nullopt, "---\n" + ours()},
      {"blank file", std::string("\n  \n"), "---\n" + ours()},
      {"only comments", std::string("# mine\n"), "# mine\n" + ours()},
      {"key without the final slash keeps its place",
       std::string("---\nBUNDLE_JOBS: \"4\"\nBUNDLE_MIRROR__HTTPS://RUBYGEMS__ORG: \"https://old/\" # note\n"
                   "BUNDLE_RETRY: \"3\"\n"),
       "---\nBUNDLE_JOBS: \"4\"\n" + kHttps + ": \"" + kR + "\"\nBUNDLE_RETRY: \"3\"\n" + kCredKey +
           ": \"id:tok\"\n" + kHttps + "__FALLBACK_TIMEOUT: \"false\"\n" + kHttp + ": \"" + kR + "\"\n" + kHttp +
           "__FALLBACK_TIMEOUT: \"false\"\n"},
      {"fallback spelled without the slash",
       std::string("---\nBUNDLE_MIRROR__HTTPS://RUBYGEMS__ORG__FALLBACK_TIMEOUT: \"30\"\n"),
       "---\n" + kHttps + "__FALLBACK_TIMEOUT: \"false\"\n" + kCredKey + ": \"id:tok\"\n" + kHttps + ": \"" + kR +
           "\"\n" + kHttp + ": \"" + kR + "\"\n" + kHttp + "__FALLBACK_TIMEOUT: \"false\"\n"},
      {"crlf lines keep their carriage returns",
       std::string("---\r\nBUNDLE_JOBS: \"4\"\r\n" + kCredKey + ": \"old\"\r\n"),
       "---\r\nBUNDLE_JOBS: \"4\"\r\n" + kCredKey + ": \"id:tok\"\n" + kHttps + ": \"" + kR + "\"\n" + kHttps +
           "__FALLBACK_TIMEOUT: \"false\"\n" + kHttp + ": \"" + kR + "\"\n" + kHttp + "__FALLBACK_TIMEOUT: \"false\"\n"},
  };
  for (const Case& c : cases) {
    auto got = merge(c.in);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(BundlerMerge, LayoutsItCannotEditByLineAreRefused) {
  // An explicit null (!!null or ~) is refused although a blank file is accepted above. A lone \r
  // and the bytes E2 80 A8 (U+2028) can count as line breaks in YAML, so splitting on \n would see
  // other lines than a parser does. The two RUBYGEMS__ORG spellings collide only once the slash is
  // added.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"{BUNDLE_JOBS: 4}\n", "bundler configuration must be a mapping"},
      {"- a\n", "bundler configuration must be a mapping"},
      {"!!null\n", "bundler configuration must be a mapping"},
      {"--- ~\n", "bundler configuration must be a mapping"},
      {"a: 1\n---\nb: 2\n", "bundler configuration must contain one YAML document"},
      {"a: [\n", "bundler configuration is not valid YAML"},
      {"a: 1\rb: 2\n", "bundler configuration uses unsupported line endings; use LF or CRLF"},
      {"a: 1\xE2\x80\xA8", "bundler configuration uses unsupported line endings; use LF or CRLF"},
      {"\"BUNDLE_JOBS\": 4\n", "bundler configuration keys must be unquoted strings"},
      {"BUNDLE_MIRROR__HTTPS://RUBYGEMS__ORG: a\nBUNDLE_MIRROR__HTTPS://RUBYGEMS__ORG/: b\n",
       "bundler configuration has duplicate keys after normalization"},
      {"BUNDLE_MIRROR__ALL: https://x/\n", "remove Bundler mirror.all before configuring the RubyGems.org mirror"},
      {kCredKey + ":\n  \"on the next line\"\n", "bundler credentials or mirror settings must be single-line scalars"},
      {kCredKey + ": |\n  block\n", "bundler credentials or mirror settings must be single-line scalars"},
      // Read back after the edit: the plain value's next line is left dangling.
      {kCredKey + ": plain\n  continued\n", "bundler configuration is not valid YAML"},
      {std::string(kMaxSize + 1, '#'), "bundler configuration exceeds the 4 MiB limit"},
  };
  for (const Case& c : cases) {
    auto got = merge(c.in);
    // Cutting the input to 60 characters keeps the oversized case from flooding the log.
    ASSERT_FALSE(got.ok()) << c.in.substr(0, 60);
    EXPECT_EQ(got.error().Message(), c.want) << c.in.substr(0, 60);
  }
}

TEST(BundlerPath, BundlersPrecedenceAndTheIgnoreSwitch) {
  // From strongest to weakest: BUNDLE_CONFIG, BUNDLE_USER_CONFIG, BUNDLE_USER_HOME, HOME. An empty
  // BUNDLE_CONFIG counts as unset, yet BUNDLE_IGNORE_CONFIG stops the lookup even when empty.
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{{"HOME", "/h"}}, "/h/.bundle/config"},
      {{{"HOME", "/h"}, {"BUNDLE_USER_HOME", "/u"}}, "/u/config"},
      {{{"BUNDLE_USER_CONFIG", "/uc"}, {"BUNDLE_USER_HOME", "/u"}}, "/uc"},
      {{{"BUNDLE_CONFIG", "/c"}, {"BUNDLE_USER_CONFIG", "/uc"}}, "/c"},
      {{{"BUNDLE_CONFIG", ""}, {"HOME", "/h"}}, "/h/.bundle/config"},
      {{{"BUNDLE_IGNORE_CONFIG", ""}, {"BUNDLE_CONFIG", "/c"}}, "unset BUNDLE_IGNORE_CONFIG before configuring Bundler"},
  };
  for (const Case& c : cases) {
    // Reading from the case's map keeps the real environment out, and tells an absent variable
    // (nullopt) from an empty one.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    auto got = bundlerConfigPath(lookup);
    EXPECT_EQ(got.ok() ? *got : got.error().Message(), c.want);
  }
}

TEST(BundlerFile, ALinkIsRefusedAndANewFolderIsOwnerOnly) {
  fs::path dir = fs::temp_directory_path() / ("bundler-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string path = (dir / "home" / ".bundle" / "config").string();
  // Neither the file nor its folders exist yet; that is a success holding no value, not an error.
  auto missing = readBundlerConfig(path);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(writeBundlerConfig(path, kR, "id", "tok").ok());
  struct stat st;
  ASSERT_EQ(::stat((dir / "home" / ".bundle").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readBundlerConfig(path)->value(), "---\n" + ours("id:tok"));

  // The id and token are stored joined by a colon, so a colon within the id would move the split.
  EXPECT_EQ(writeBundlerConfig(path, kR, "i:d", "tok").error().Message(),
            "pull-token credentials are not valid for Bundler configuration");
  // A double quote would end the quoted YAML value early.
  EXPECT_FALSE(writeBundlerConfig(path, kR, "id", "to\"k").ok());

  std::string link = (dir / "link").string();
  // The target is the valid file just written, so the refusal can come only from the link.
  fs::create_symlink(path, link);
  EXPECT_EQ(readBundlerConfig(link).error().Message(),
            "bundler configuration must be a regular file, not a symlink or device");
  fs::remove_all(dir);
}

TEST(BundlerFile, BundlerReadsTheWrittenMirror) {
  if (!fs::exists("/usr/bin/bundle")) GTEST_SKIP() << "ruby-bundler is not installed";
  fs::path dir = fs::temp_directory_path() / ("bundler-read-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string path = (dir / "config").string();
  // The write also creates dir, which the cd in the command below needs.
  ASSERT_TRUE(writeBundlerConfig(path, kR, "id", "tok").ok());
  // The mirror is asked for without its final slash, so Bundler itself must match that to the
  // stored key. Joining stderr to stdout puts its complaints into the failure message.
  std::string cmd = "cd " + dir.string() + " && BUNDLE_USER_CONFIG=" + path + " HOME=" + dir.string() +
                    " bundle config get mirror.https://rubygems.org 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  EXPECT_NE(out.find(kR), std::string::npos) << out;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zolva::bundler
