// The two matchers of our own (".dockerignore" rules and glob patterns),
// the retry of transient failures, and the image cache's two levels.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "agent/cache/cache.h"
#include "agent/ignore/dockerignore.h"
#include "agent/ignore/glob.h"
#include "agent/retry/retry.h"
#include <grpcpp/support/status.h>

#include "base/idle_deadline.h"
#include "base/rpc_status.h"
#include "platform/connection/call_watch.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "oci/errors.h"
#include "tools_test_util.h"

namespace zolva::agent {
namespace {

using tools::testing::TempDir;

// The last pattern that matches a path decides. With "*.log" then "!keep.log", "keep.log" is first
// excluded and then kept, while "drop.log" matches the first pattern alone. A pattern without "**"
// is anchored at the root, so "node_modules" leaves "src/node_modules" in.
TEST(IgnoreMatcher, FollowsDockersRules) {
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool excluded;
  } cases[] = {
      {{"node_modules"}, "node_modules/a/b.js", true},
      {{"node_modules"}, "src/node_modules", false},
      {{"**/node_modules"}, "src/node_modules/x", true},
      {{"*.log", "!keep.log"}, "keep.log", false},
      {{"*.log", "!keep.log"}, "drop.log", true},
      {{"*.log"}, "dir/drop.log", false},
      {{"**/*.log"}, "dir/drop.log", true},
      {{"/build/"}, "build/out", true},
      {{"src/*/gen"}, "src/a/gen/x.go", true},
      {{"docs", "!docs/README.md"}, "docs/README.md", false},
      {{"a?c"}, "abc", true},
      {{"[a-c]x"}, "bx", true},
      {{"file.txt"}, "fileXtxt", false},
      {{"foo/**"}, "foo/a/b", true},
      {{"   "}, "x", false},
  };
  for (const Case& c : cases) {
    auto m = ignore::IgnoreMatcher::FromPatterns(c.patterns);
    ASSERT_TRUE(m.ok()) << m.error().Message();
    // Matching returns a Result of its own, so success is asserted before the answer is read.
    auto hit = m->Matches(c.path);
    ASSERT_TRUE(hit.ok());
    EXPECT_EQ(*hit, c.excluded) << c.patterns[0] << " " << c.path;
  }
  auto withNot = ignore::IgnoreMatcher::FromPatterns({"*.log", "!keep.log"});
  // A negated pattern is what makes HasExclusions true; plain patterns don't count, although they
  // are the ones that exclude paths.
  EXPECT_TRUE(withNot->HasExclusions());
  EXPECT_FALSE(ignore::IgnoreMatcher::FromPatterns({"*.log"})->HasExclusions());
  // A negation with nothing after it and an unclosed class are refused when the patterns are
  // compiled, before any path is seen.
  EXPECT_FALSE(ignore::IgnoreMatcher::FromPatterns({"!"}).ok());
  EXPECT_FALSE(ignore::IgnoreMatcher::FromPatterns({"[a"}).ok());
}

// Pattern forms of .dockerignore with paths Docker excludes and paths it
// keeps; a path is also excluded when a folder above it is.
TEST(IgnoreMatcher, PatternFormsAsDockerMatchesThem) {
  // Patterns are trimmed and cleaned as paths before matching: "/./a/../b/" becomes "b", so "b/c"
  // is excluded and "a/b" kept. Order counts as well: after "*.log" and "!keep.log", a further
  // "keep*" excludes "keep.log" again, while "!keep.log" placed before "*.log" has no effect on
  // it.
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> excluded, kept;
  } cases[] = {
      {{"[^b-d]x"}, {"ax", "ex", "^x", "ax/y"}, {"bx", "cx", "dx"}},
      {{"[b-d]x"}, {"bx", "dx"}, {"ax"}},
      // "!" opens no negation in Go's patterns: it is a member of the class.
      {{"[!b-d]x"}, {"!x", "cx"}, {"ax"}},
      {{"**.log"}, {"app.log", "a/b/app.log", ".log"}, {"app.log.txt", "applog", "log"}},
      {{"**.pyc"}, {"m.pyc", "pkg/__pycache__/m.pyc"}, {"m.py"}},
      {{"**file"}, {"file", "myfile", "a/profile", "file/x"}, {"file.txt", "files"}},
      {{"**/.foo"}, {".foo", "a/.foo", "a/b/.foo/c"}, {"bar.foo", "a/bar.foo"}},
      {{"**/foo/bar"}, {"foo/bar", "dir/foo/bar", "a/b/foo/bar/baz"}, {"xfoo/bar", "foo/barx"}},
      {{"**/*.go"}, {"a.go", "x/y/a.go"}, {"a.gox"}},
      {{"abc/**"}, {"abc/def", "abc/def/ghi"}, {"abc", "abcd"}},
      {{"abc**"}, {"abc", "abcd", "abc/x"}, {"ab"}},
      {{"abc/**/def"}, {"abc/def", "abc/x/y/def"}, {"abc/xdef", "abcdef"}},
      {{"src/*/gen"}, {"src/a/gen", "src/a/gen/x.go"}, {"src/gen", "src/a/b/gen"}},
      {{"\\*.txt"}, {"*.txt"}, {"a.txt"}},
      {{"a\\?"}, {"a?"}, {"ab"}},
      {{"a\\[b"}, {"a[b"}, {"ab"}},
      {{"a^b"}, {"a^b"}, {"ab", "b"}},
      {{"a+b(c)|{d}$"}, {"a+b(c)|{d}$"}, {"aab(c)"}},
      {{"*.log", "!keep.log"}, {"drop.log"}, {"keep.log"}},
      {{"*.log", "!keep.log", "keep*"}, {"keep.log", "drop.log"}, {}},
      {{"!keep.log", "*.log"}, {"keep.log"}, {}},
      {{"docs", "!docs/README.md"}, {"docs", "docs/a"}, {"docs/README.md"}},
      {{"/build"}, {"build", "build/out"}, {"src/build"}},
      {{"./cache"}, {"cache/a"}, {"src/cache"}},
      {{"/./a/../b/"}, {"b/c"}, {"a/b"}},
      {{"*", "!/keep", "!./also"}, {"x", "a/keep"}, {"keep", "also"}},
      {{"  spaced  "}, {"spaced"}, {"  spaced  "}},
      {{"/"}, {}, {"a", "."}},
      // A malformed name is matched rune by rune, as Go reads it.
      {{"*.log"}, {"\xff.log", "a\xc3.log"}, {"\xff.txt"}},
      {{"*", "!keep"}, {"\xff", "\xff/x"}, {"keep"}},
      {{"**.log"}, {"\xff/\xfe.log"}, {}},
  };
  // Each pattern list is compiled once and then asked about its paths in turn, so the answers also
  // must not depend on earlier queries.
  for (const Case& c : cases) {
    auto m = ignore::IgnoreMatcher::FromPatterns(c.patterns);
    ASSERT_TRUE(m.ok()) << c.patterns[0] << ": " << m.error().Message();
    for (const std::string& path : c.excluded) {
      auto hit = m->Matches(path);
      ASSERT_TRUE(hit.ok());
      EXPECT_TRUE(*hit) << c.patterns[0] << " should exclude " << path;
    }
    for (const std::string& path : c.kept) {
      auto hit = m->Matches(path);
      ASSERT_TRUE(hit.ok());
      EXPECT_FALSE(*hit) << c.patterns[0] << " should keep " << path;
    }
  }
  // These fail to compile: a negation left empty after trimming, a negated root, an unclosed
  // class, a trailing backslash with nothing to escape, and a class that starts with "]". A plain
  // "/" is accepted in the table above and matches nothing, but "!/" is an error.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"!"}, {"!  "}, {"!/"}, {"[a"}, {"a\\"}, {"[]a]"}}) {
    EXPECT_FALSE(ignore::IgnoreMatcher::FromPatterns(bad).ok()) << bad[0];
  }
}

// Many thousand patterns are compiled in several sets: a pattern of any of
// them matches, and a later one still overrides an earlier one across sets.
TEST(IgnoreMatcher, ManyPatternsKeepTheirOrderAcrossSets) {
  std::vector<std::string> patterns;
  for (int i = 0; i < 25'000; ++i) patterns.push_back("dir" + std::to_string(i) + "/*.o");
  // "*.log" goes in near the front and its negation near the end, with almost 25,000 patterns
  // between them. The two then land in different sets, and "keep.log" is kept only if the order
  // holds across those sets.
  patterns.insert(patterns.begin() + 10, "*.log");
  patterns.push_back("!keep.log");
  patterns.push_back("**/*.tmp");
  auto m = ignore::IgnoreMatcher::FromPatterns(patterns);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_TRUE(*m->Matches("dir0/a.o"));
  EXPECT_TRUE(*m->Matches("dir24999/a.o"));
  EXPECT_FALSE(*m->Matches("dir25000/a.o"));
  EXPECT_TRUE(*m->Matches("app.log"));
  EXPECT_FALSE(*m->Matches("keep.log"));
  // This pattern follows the negation, which shows that patterns after a "!" still exclude.
  EXPECT_TRUE(*m->Matches("x/y/z.tmp"));
  EXPECT_TRUE(m->MatchesSelf("dir12345/b.o"));
  std::vector<bool> hits;
  EXPECT_TRUE(m->MatchesUnder("dir20000/c.o", {}, hits));
}

TEST(IgnoreMatcher, ReadsTheContextsFile) {
  TempDir d;
  auto missing = ignore::NewIgnoreMatcher(d.path());
  ASSERT_TRUE(missing.ok());
  // A folder without a .dockerignore gives an empty matcher, not an error.
  EXPECT_TRUE(missing->Empty());
  d.Write(".dockerignore", "# comment\r\n\nnode_modules\r\n");
  auto lines = ignore::readDockerignore(d.path() + "/.dockerignore");
  // The comment and the blank line are dropped, and the carriage return of a Windows line ending
  // isn't part of the pattern.
  EXPECT_EQ(*lines, std::vector<std::string>{"node_modules"});
  d.Write(".dockerignore", "# only comments\n");
  EXPECT_TRUE(ignore::NewIgnoreMatcher(d.path())->Empty());
  d.Write(".dockerignore", std::string(70 * 1024, 'x') + "\n");
  // A single line of 70 * 1024 = 71,680 bytes makes the whole read fail, so no shortened pattern
  // gets used.
  EXPECT_FALSE(ignore::NewIgnoreMatcher(d.path()).ok());

  // A byte-order mark before the first line is not part of its pattern.
  d.Write(".dockerignore", "\xEF\xBB\xBF*.log\n");
  auto bom = ignore::NewIgnoreMatcher(d.path());
  ASSERT_TRUE(bom.ok());
  EXPECT_TRUE(*bom->Matches("app.log"));
  d.Write(".dockerignore", "\xEF\xBB\xBF# comment\n");
  // With the mark removed first, "#" is the line's first character and the line counts as a
  // comment.
  EXPECT_TRUE(ignore::NewIgnoreMatcher(d.path())->Empty());

  // Only a regular file is read: a folder or a pipe in its place is refused
  // (a pipe without blocking on it).
  std::filesystem::remove(d.path() + "/.dockerignore");
  // mkfifo fails if the name already exists, hence the removal just before. No writer ever opens
  // this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((d.path() + "/.dockerignore").c_str(), 0600), 0);
  auto fifo = ignore::NewIgnoreMatcher(d.path());
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().Message(),
            "refusing to read " + d.path() + "/.dockerignore: it is a named pipe, not a regular file");
}

TEST(Glob, MatchesClassesBracesAndDoubleStars) {
  struct Case {
    std::string pattern, path;
    bool match;
  } cases[] = {
      {"*.py", "a.py", true},           {"*.py", "src/a.py", false},
      {"src/**/*.js", "src/a.js", true}, {"src/**/*.js", "src/x/y/a.js", true},
      {"src/**/*.js", "lib/a.js", false}, {"**", "a/b/c", true},
      {"**/*", "a", true},              {"{a,b}/*.go", "b/x.go", true},
      {"{a,b}/*.go", "c/x.go", false},  {"x.{c,{h,hpp}}", "x.hpp", true},
      {"[!a]*", "b1", true},            {"[!a]*", "a1", false},
      {"[^a-c]", "d", true},            {"f?o", "fxo", true},
      {"f?o", "f/o", false},            {"\\*", "*", true},
      {"\\*", "a", false},              {"[]]", "]", true},
      {"a*b*c", "aXXbYYc", true},       {"a*b*c", "aXXbYY", false},
  };
  for (const Case& c : cases) {
    auto g = ignore::Glob::Compile(c.pattern);
    ASSERT_TRUE(g.ok()) << c.pattern;
    EXPECT_EQ(g->Match(c.path), c.match) << c.pattern << " " << c.path;
  }
  // The last pattern is well formed but has eleven two-way groups, which would expand to 2^11 =
  // 2048 alternatives; it is refused like the malformed ones.
  for (const char* bad : {"[a", "{a,b", "a}", "{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}"}) {
    auto g = ignore::Glob::Compile(bad);
    ASSERT_FALSE(g.ok()) << bad;
    EXPECT_EQ(g.error().Message().rfind("invalid pattern: ", 0), 0u);
  }
}

// The message is a bare "x", so whatever IsTransient decides about these errors has to come from
// the code.
Error rpcError(int code) {
  return Error(std::make_shared<RpcStatusError>(RpcStatus{code, "x", {}}));
}

// Covers the classification of errors first and then the retry loop: success on the third try, a
// permanent error, and a cancellation between tries.
TEST(Retry, RetriesTransientFailuresTwiceWithGrowingWaits) {
  EXPECT_TRUE(retry::IsTransient(oci::NewRegistryError("GET", "https://r/v2/", 503, "")));
  // Not every 5xx status is worth another try: 503 may pass, whereas 501 says the server doesn't
  // support the request.
  EXPECT_FALSE(retry::IsTransient(oci::NewRegistryError("GET", "https://r/v2/", 501, "")));
  EXPECT_FALSE(retry::IsTransient(oci::NewRegistryError("GET", "https://r/v2/", 404, "")));
  // The error is wrapped first, so the check has to look through the added context to the RPC
  // status inside.
  EXPECT_TRUE(retry::IsTransient(Wrap(rpcError(rpccode::kUnavailable), "listing")));
  EXPECT_TRUE(retry::IsTransient(rpcError(rpccode::kResourceExhausted)));
  EXPECT_FALSE(retry::IsTransient(rpcError(rpccode::kPermissionDenied)));
  // An empty Error means no failure, so there is nothing to retry.
  EXPECT_FALSE(retry::IsTransient(Error()));
  // A call whose peer went quiet is unavailable to gRPC, and not worth the wait again.
  EXPECT_FALSE(retry::IsTransient(platform::connection::StatusError(
      grpc::Status(grpc::StatusCode::UNAVAILABLE, "no answer from api.example:443 for 60 s"))));
  EXPECT_FALSE(retry::IsTransient(netidle::NoAnswer("r", std::chrono::seconds(60))));

  std::ostringstream log;
  // The handler is given the addresses of log and level, so both are declared before the context
  // that carries the logger. Debug level keeps the retry messages from being filtered out.
  std::atomic<int> level{loglevel::kDebug};
  Context ctx = logging::WithLogger(Context::Background(), logging::New(logging::NewTextHandler(&log, &level)));
  int calls = 0;
  auto start = std::chrono::steady_clock::now();
  Status s = retry::OnTransient(ctx, [&]() -> Status {
    // Calls 1 and 2 fail with 503 and call 3 succeeds, which is the last try the "2/3" in the log
    // message allows for.
    return ++calls < 3 ? Status(oci::NewRegistryError("GET", "https://r/v2/", 503, "")) : OkStatus();
  });
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(calls, 3);
  // Two waits lie between three calls and together last at least 900 ms. There is no upper bound,
  // since a busy machine may take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_NE(log.str().find("transient error (attempt 2/3)"), std::string::npos);

  calls = 0;
  // The first run left its messages in the buffer; without this reset the check for an empty log
  // would fail.
  log.str("");
  s = retry::OnTransient(ctx, [&]() -> Status {
    ++calls;
    return oci::NewRegistryError("GET", "https://r/v2/", 404, "");
  });
  // A 404 is returned after the first call, with neither a wait nor a log line.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log.str().empty());

  auto [cctx, cancel] = WithCancel(ctx);
  calls = 0;
  // The cancel function is copied under a new name because C++17 doesn't let a lambda capture a
  // structured binding directly.
  s = retry::OnTransient(cctx, [&, c = cancel]() -> Status {
    // Cancelling inside the second attempt leaves its error transient, so it is the context that
    // stops the loop before a third.
    if (++calls == 2) c();
    return rpcError(rpccode::kUnavailable);
  });
  EXPECT_EQ(calls, 2);
  // The caller sees the cancellation, not the unavailable error of the last attempt.
  EXPECT_TRUE(Is(s.error(), Canceled()));
}

// Four Cache objects share one folder in turn. Each starts with empty memory, so an answer that
// needs no engine call has to come from the file.
TEST(ImageCache, KeysByDigestOrLocalHashAndAnswersFromItsFileInANewProcess) {
  TempDir d;
  std::string dir = d.path() + "/cache";
  auto noRegistry = [](const Context&, const std::string&) -> Result<std::string> { return NewError("not in a registry"); };
  cache::Cache c(dir, noRegistry);
  // With no digest from the registry, the key is "local:" plus 64 characters, and asking again
  // gives the same key.
  std::string key = c.GetDigest(Context::Background(), "myapp:dev");
  EXPECT_EQ(key.substr(0, 6), "local:");
  EXPECT_EQ(key.size(), 6u + 64);
  EXPECT_EQ(c.GetDigest(Context::Background(), "myapp:dev"), key);

  std::string digest = "sha256:" + std::string(64, 'c');
  auto registry = [&](const Context&, const std::string&) -> Result<std::string> { return digest; };
  // One counter serves the three caches below, so its value tells which of them had to ask the
  // engine.
  int engineCalls = 0;
  // Stands in for reading the config from the engine. It leaves its client parameter unused, so
  // the client made below needs no engine to talk to.
  auto engine = [&](const Context&, docker::Client&, const std::string&) -> Result<cache::ImageConfig> {
    ++engineCalls;
    cache::ImageConfig cfg;
    cfg.User = "nonroot";
    cfg.Env = {"PATH=/bin"};
    return cfg;
  };
  docker::ClientOptions o;
  o.host = "tcp://127.0.0.1:9";
  o.api_version = "1.45";
  auto client = docker::Client::New(o);
  ASSERT_TRUE(client.ok());
  {
    // The inner scope destroys this cache before the next one opens the same folder, as if its
    // process had ended.
    cache::Cache first(dir, registry);
    first.SetConfigFunc(engine);
    auto img = first.GetOrCreateImage(Context::Background(), **client, "zvr.example.dev/app:1");
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->Config->User, "nonroot");
  }
  // The colon of the digest becomes an underscore in the file name.
  EXPECT_TRUE(std::filesystem::exists(dir + "/sha256_" + std::string(64, 'c') + ".json"));
  cache::Cache second(dir, registry);
  second.SetConfigFunc(engine);
  auto again = second.GetOrCreateImage(Context::Background(), **client, "zvr.example.dev/app:1");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Config->Env, std::vector<std::string>{"PATH=/bin"});
  // Still 1 after the second cache answered: its config came from the file the first one wrote.
  EXPECT_EQ(engineCalls, 1);
  auto stats = second.GetStats();
  // The "local:" key from the start of the test adds nothing here, because GetDigest stores no
  // entry.
  EXPECT_EQ(stats->DiskEntries, 1);
  EXPECT_EQ(stats->MemoryEntries, 1);

  // Another format version is a miss, replaced at the next store.
  std::string path = second.cacheFilePath(digest);
  { std::ofstream(path) << R"({"version":1,"image":{"digest":"x","config":{"user":"old"}}})"; }
  // A new cache is needed because the second one still holds the entry in memory and could answer
  // without reading the altered file.
  cache::Cache third(dir, registry);
  third.SetConfigFunc(engine);
  EXPECT_FALSE(third.Get(digest).has_value());
  ASSERT_TRUE(third.GetOrCreateImage(Context::Background(), **client, "zvr.example.dev/app:1").ok());
  // The miss led to one more engine call, and the file then decodes again because the new entry
  // replaced the old format.
  EXPECT_EQ(engineCalls, 2);
  EXPECT_TRUE(cache::DecodeEntry(d.Read("cache/sha256_" + std::string(64, 'c') + ".json")).ok());
  // An entry without a digest has no key to be stored under and is refused.
  EXPECT_FALSE(third.Set(cache::CachedImageInfo{}).ok());
  // Removing a digest that was never stored counts as success, so callers needn't check for it
  // first.
  EXPECT_TRUE(third.ClearByDigest("sha256:none").ok());
  EXPECT_TRUE(third.Clear().ok());
  EXPECT_EQ(third.GetStats()->DiskEntries, 0);
}

}  // namespace
}  // namespace zolva::agent
