// The build-context tools: the ignore rules and glob patterns of the
// listing and its caps, confinement to the context (traversal, absolute
// paths, links, links swapped in, .git), paging, and edits that never
// leave a half-written file.
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/tools/context_files.h"
#include "base/files.h"
#include "base/json.h"
#include "tools_test_util.h"

namespace zolva::agent::tools {
namespace {

using testing::Call;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(ListContextFiles, HonoursDockerignoreReinclusionHiddenFoldersAndGlobForms) {
  TempDir d;
  // Comments and blank lines are skipped, and a later rule overrides an earlier one: keep.log
  // matches *.log but is taken back by the last line.
  d.Write(".dockerignore", "# build output\n\nnode_modules\nsrc/gen\n*.log\n!keep.log\n");
  d.Write("app.py", "");
  d.Write("src/a.js", "");
  d.Write("src/lib/b.js", "");
  d.Write("src/lib/c.ts", "");
  d.Write("src/gen/d.js", "");
  d.Write("node_modules/x/index.js", "");
  d.Write("keep.log", "");
  d.Write("drop.log", "");
  d.Write(".git/config", "");
  // The link points at a folder with matching files. Neither the link nor anything below it may
  // show up in the "." case.
  fs::create_symlink(d.path() + "/src", d.path() + "/linked");
  ListContextFilesTool tool(d.path());

  // "**" also matches no folder at all, so src/a.js is found. src/gen/d.js is missing because of
  // the ignore rules. Parameter names match in either case, dot entries need include_hidden, and
  // "." lists everything visible, folders included.
  struct Case {
    std::string args;
    std::vector<std::string> files;
  } cases[] = {
      {R"({"pattern":"src/**/*.js"})", {"src/a.js", "src/lib/b.js"}},
      {R"({"pattern":"*.py"})", {"app.py"}},
      {R"({"pattern":"*.log"})", {"keep.log"}},
      {R"({"pattern":"src/**/*.{js,ts}"})", {"src/a.js", "src/lib/b.js", "src/lib/c.ts"}},
      {R"({"pattern":"[ab]*.py"})", {"app.py"}},
      {R"({"PATTERN":"**/config","include_hidden":true})", {".git/config"}},
      {R"({"pattern":"."})", {"app.py", "keep.log", "src", "src/a.js", "src/lib", "src/lib/b.js", "src/lib/c.ts"}},
  };
  for (const Case& c : cases) {
    auto j = Call(tool, c.args);
    // JSON arrays compare in order, so this also pins the sorted order of the listing.
    EXPECT_EQ(j["files"], nlohmann::json(c.files)) << c.args;
    EXPECT_EQ(j["total_matches"], c.files.size()) << c.args;
    EXPECT_EQ(j["truncated"], false);
    EXPECT_FALSE(j.contains("error")) << j;
  }
  auto none = Call(tool, R"({"pattern":"*.rb"})");
  // No match gives null here, not an empty array.
  EXPECT_TRUE(none["files"].is_null());
  // The bracket is never closed. Only the start of the error is compared, because the rest depends
  // on the pattern parser.
  EXPECT_EQ(Call(tool, R"({"pattern":"src/[a"})")["error"].get<std::string>().rfind("failed to walk directory: invalid pattern: ", 0), 0u);
  EXPECT_EQ(Call(tool, R"({"pattern":""})")["error"], "pattern is required");
  EXPECT_EQ(Call(tool, R"({"pattern":5})")["error"].get<std::string>().rfind("invalid parameters: ", 0), 0u);
}

// The context tools keep out what Docker's matcher leaves out of the
// build: "**" at the front of a pattern, negated classes, a leading "/".
TEST(ContextFiles, KeepOutWhatDockerLeavesOutOfTheBuild) {
  TempDir d;
  // "**.log" reaches files at any depth, "[^a]*.tmp" drops b.tmp but spares a.tmp, and "/build"
  // names the folder at the root only, so src/build stays.
  d.Write(".dockerignore", "**.log\n[^a]*.tmp\n/build\n");
  d.Write("app.log", "secret");
  d.Write("logs/deep/x.log", "secret");
  d.Write("a.tmp", "kept");
  d.Write("b.tmp", "secret");
  d.Write("build/out.txt", "secret");
  d.Write("src/build/keep.txt", "kept");
  ReadContextFileTool read(d.path());
  EditContextFileTool edit(d.path());
  // "./app.log" is another spelling of an excluded file, so a path must be cleaned before it is
  // matched against the rules.
  for (const char* path : {"app.log", "./app.log", "logs/deep/x.log", "b.tmp", "build/out.txt"}) {
    std::string args = nlohmann::json{{"path", path}}.dump();
    EXPECT_EQ(Call(read, args)["error"], "file is excluded by .dockerignore") << path;
    auto e = Call(edit, nlohmann::json{{"path", path}, {"content", "x"}}.dump());
    EXPECT_EQ(e["error"], "cannot edit file excluded by .dockerignore") << path;
  }
  // The refused edit has not touched the file.
  EXPECT_EQ(d.Read("app.log"), "secret");
  EXPECT_EQ(Call(read, R"({"path":"a.tmp"})")["content"], "kept");
  EXPECT_EQ(Call(read, R"({"path":"src/build/keep.txt"})")["content"], "kept");

  ListContextFilesTool list(d.path());
  auto j = Call(list, R"({"pattern":"**/*"})");
  // Folders are listed even when every file in them is excluded, as with logs/deep. The
  // .dockerignore itself is hidden.
  EXPECT_EQ(j["files"], nlohmann::json({"a.tmp", "logs", "logs/deep", "src", "src/build", "src/build/keep.txt"})) << j;
}

// The walk may not skip node_modules as a whole, because a later rule takes back part of it. Files
// outside that part, such as drop/b.js, stay excluded.
TEST(ListContextFiles, ReinclusionMakesTheWalkEnterAnIgnoredFolder) {
  TempDir d;
  d.Write(".dockerignore", "node_modules\n!node_modules/keep/**\n");
  d.Write("node_modules/keep/a.js", "");
  d.Write("node_modules/drop/b.js", "");
  ListContextFilesTool tool(d.path());
  auto j = Call(tool, R"({"pattern":"**/*.js"})");
  EXPECT_EQ(j["files"], nlohmann::json({"node_modules/keep/a.js"}));
}

TEST(ListContextFiles, KeepsAThousandNamesThenCutsToTheByteCapByBisection) {
  TempDir d;
  for (int i = 0; i < 1500; ++i) d.Write("src/f" + std::to_string(i) + ".js", "");
  ListContextFilesTool tool(d.path());
  auto j = Call(tool, R"({"pattern":"src/**/*.js"})");
  // The total counts every match, including those cut from the list.
  EXPECT_EQ(j["total_matches"], 1500);
  EXPECT_EQ(j["truncated"], true);
  // 1000 names of about 13 bytes exceed 10240 bytes: fewer, with the message.
  ASSERT_TRUE(j.contains("message"));
  EXPECT_EQ(j["message"], "Output exceeded 10240 bytes and was truncated. Try a more specific glob pattern to narrow results.");
  size_t kept = j["files"].size();
  // A name with four digits takes 12 bytes, or 15 with its quotes and comma, so 10240 bytes hold
  // roughly 680 names. The bounds are loose because the other fields also need room.
  EXPECT_GT(kept, 500u);
  EXPECT_LT(kept, 1000u);
  EXPECT_LE(j.dump().size(), 10240u);
  // One name more would not fit.
  auto more = j;
  more["files"].push_back("src/f9999.js");
  // One more entry adds 15 bytes. The allowance of 20 keeps the check from depending on the exact
  // byte at which the search for the cut stops.
  EXPECT_GT(more.dump().size(), 10240u - 20);

  TempDir shortNames;
  for (int i = 0; i < 1500; ++i) shortNames.Write(std::to_string(i), "");
  // These names have at most four digits, or 7 bytes with quotes and comma. A thousand of them
  // need about 7000 bytes, so only the count limit applies and no message about size appears.
  ListContextFilesTool few(shortNames.path());
  auto s = Call(few, R"({"pattern":"*"})");
  EXPECT_EQ(s["files"].size(), 1000u);
  EXPECT_EQ(s["total_matches"], 1500);
  EXPECT_EQ(s["truncated"], true);
  EXPECT_FALSE(s.contains("message"));
}

TEST(ReadContextFile, StaysInsideTheContextAndRefusesLinks) {
  TempDir outside;
  outside.Write("secret.txt", "outside");
  TempDir d;
  // The context has an etc/passwd of its own, so the absolute path below shows whether it is
  // resolved from the context or from the system root.
  d.Write("etc/passwd", "inner");
  d.Write("real/file.txt", "x");
  d.Write(".dockerignore", "private\n");
  d.Write("private/a", "p");
  // This link stays inside the context and the next one leaves it. Reading refuses both, so the
  // target makes no difference.
  fs::create_symlink(d.path() + "/real", d.path() + "/linked");
  fs::create_symlink(outside.path(), d.path() + "/out");
  ReadContextFileTool tool(d.path());

  EXPECT_EQ(Call(tool, R"({"path":"../x"})")["error"], "path traversal not allowed");
  EXPECT_EQ(Call(tool, R"({"path":"/etc/passwd"})")["content"], "inner");
  EXPECT_EQ(Call(tool, R"({"path":"linked/file.txt"})")["error"], "symlinks are not allowed in the build context");
  EXPECT_EQ(Call(tool, R"({"path":"out/secret.txt"})")["error"], "symlinks are not allowed in the build context");
  EXPECT_EQ(Call(tool, R"({"path":"private/a"})")["error"], "file is excluded by .dockerignore");
  EXPECT_EQ(Call(tool, R"({"path":"real"})")["error"], "path is a directory, not a file");
  // A missing file is an ordinary answer with exists set to false, not an error.
  auto missing = Call(tool, R"({"path":"nope.txt"})");
  EXPECT_EQ(missing["exists"], false);
  EXPECT_FALSE(missing.contains("error"));

  // Without an etc/passwd in the context, the same absolute path finds nothing, although a system
  // normally has such a file at its root.
  TempDir other;
  other.Write("x", "");
  ReadContextFileTool elsewhere(other.path());
  auto absent = Call(elsewhere, R"({"path":"/etc/passwd"})");
  EXPECT_EQ(absent["exists"], false);
}

// A .dockerignore that is a link is read as the context holds it: one that
// leads out of the context is refused by name in every tool that reads the
// rules (listing, reading, editing), so the outside file's patterns never
// decide what the agent sees, and none of its lines reach an answer; a link
// that stays inside is followed.
TEST(ContextFiles, ADockerignoreLinkedOutOfTheContextIsRefusedByName) {
  TempDir outside;
  // The first line has an unclosed bracket, which makes it a malformed pattern, so an error
  // quoting it would reveal the marker. The second line would hide keep.txt if the rules were
  // applied.
  outside.Write("shadow", "root:$6$SECRETHASH[abc\nkeep.txt\n");
  // The relative target relies on both temporary folders having the same parent, so one step up
  // and the other folder's name lead to it.
  struct Layout {
    std::string label, target;
  } layouts[] = {
      {"relative link out", "../" + fs::path(outside.path()).filename().string() + "/shadow"},
      {"absolute link out", outside.path() + "/shadow"},
      {"inner link leading out", "rules/ignore"},
  };
  for (const Layout& l : layouts) {
    TempDir d;
    d.Write("keep.txt", "kept");
    // Here .dockerignore points to rules/ignore inside the context, and that is a link leading
    // out. Checking the first hop alone would miss it.
    if (l.target == "rules/ignore") {
      fs::create_directories(d.path() + "/rules");
      fs::create_symlink(outside.path() + "/shadow", d.path() + "/rules/ignore");
    }
    fs::create_symlink(l.target, d.path() + "/.dockerignore");
    const std::string refusal = "failed to load .dockerignore: refusing to read " + d.path() +
                                "/.dockerignore: it is a link that leaves the project";
    ListContextFilesTool list(d.path());
    ReadContextFileTool read(d.path());
    EditContextFileTool edit(d.path());
    auto listed = Call(list, R"({"pattern":"*.txt"})");
    auto got = Call(read, R"({"path":"keep.txt"})");
    auto edited = Call(edit, R"({"path":"keep.txt","content":"x"})");
    // The three tools must give the same refusal. value() returns an empty string when there is no
    // error, so a missing refusal fails the comparison instead of throwing.
    for (const auto& [tool, answer] : {std::pair{"list", listed}, {"read", got}, {"edit", edited}}) {
      EXPECT_EQ(answer.value("error", ""), refusal) << l.label << " (" << tool << ")";
      // The whole answer is searched, not only its error field.
      EXPECT_EQ(answer.dump().find("SECRETHASH"), std::string::npos) << l.label << " (" << tool << ")";
    }
    // The file is read without the tools, since each of them refuses in this folder, and it shows
    // that the edit wrote nothing.
    EXPECT_EQ(*files::ReadFile(d.path() + "/keep.txt", files::Confinement::OwnTemporary()), "kept") << l.label;
  }

  // The link and its target both stay inside, so the rules are read through it and *.log removes
  // app.log from the listing.
  TempDir inner;
  inner.Write("rules/ignore", "*.log\n");
  inner.Write("app.log", "");
  inner.Write("app.txt", "");
  fs::create_symlink("rules/ignore", inner.path() + "/.dockerignore");
  ListContextFilesTool list(inner.path());
  EXPECT_EQ(Call(list, R"({"pattern":"app.*"})")["files"], nlohmann::json({"app.txt"}));
}

TEST(ReadContextFile, PagesThroughALargeFile) {
  TempDir d;
  d.Write("big.bin", std::string(40000, 'a'));
  ReadContextFileTool tool(d.path());
  // A page is 16384 bytes unless max_size says otherwise. From 32768 the file has 40000 - 32768 =
  // 7232 bytes left, so nothing is truncated. An offset past the end reads nothing and is echoed,
  // while a negative one becomes 0.
  struct Case {
    std::string args;
    size_t read;
    bool truncated;
    int64_t offset;
  } cases[] = {
      {R"({"path":"big.bin"})", 16384, true, 0},
      {R"({"path":"big.bin","offset":32768})", 7232, false, 32768},
      {R"({"path":"big.bin","offset":50000})", 0, false, 50000},
      {R"({"path":"big.bin","offset":-4,"max_size":10})", 10, true, 0},
  };
  for (const Case& c : cases) {
    auto j = Call(tool, c.args);
    EXPECT_EQ(j["bytes_read"], c.read) << c.args;
    EXPECT_EQ(j["content"].get<std::string>().size(), c.read) << c.args;
    EXPECT_EQ(j["truncated"], c.truncated) << c.args;
    EXPECT_EQ(j["offset"], c.offset) << c.args;
    EXPECT_EQ(j["exists"], true);
    EXPECT_EQ(j["size"], 40000);
  }
}

// However much the agent asks for, one read answers at most 1 MiB once
// written as JSON: that many plain bytes, fewer when they need escapes.
TEST(ReadContextFile, OneReadIsCappedAtAMebibyteOfAnswer) {
  TempDir d;
  // What counts is the length of the bytes once escaped: a NUL takes six, a quote two, and a byte
  // that is not UTF-8 becomes a three-byte U+FFFD. For NULs that leaves 1048576 / 6 = 174762 bytes
  // of the file.
  struct Case {
    std::string name;
    char byte;
    size_t read;
  } cases[] = {
      {"text.bin", 'a', 1048576},
      {"zeros.bin", '\0', 1048576 / 6},   // "\u0000"
      {"quotes.bin", '"', 1048576 / 2},   // "\""
      {"high.bin", '\xff', 1048576 / 3},  // U+FFFD
  };
  for (const Case& c : cases) {
    // The file is 3 MiB, so even after the offset of 10 more remains than one answer may hold, and
    // truncated must be true for each kind of byte.
    d.Write(c.name, std::string(3 << 20, c.byte));
    ReadContextFileTool tool(d.path());
    // Execute is called directly because the length of the raw text matters, which a parsed answer
    // no longer shows.
    auto raw = tool.Execute(Context::Background(),
                            R"({"path":")" + c.name + R"(","offset":10,"max_size":100000000000})");
    ASSERT_TRUE(raw.ok());
    // The extra 200 bytes leave room for the path, size and other fields around the content.
    EXPECT_LE(raw->size(), 1048576u + 200) << c.name;
    auto j = nlohmann::json::parse(*raw);
    // bytes_read counts bytes of the file, not of the answer, so a caller can add it to the offset
    // to get the next page.
    EXPECT_EQ(j["bytes_read"], c.read) << c.name;
    EXPECT_EQ(j["offset"], 10) << c.name;
    EXPECT_EQ(j["truncated"], true) << c.name;
    EXPECT_EQ(j["size"], 3 << 20) << c.name;
    EXPECT_FALSE(j.contains("error")) << c.name;
  }
}

TEST(EditContextFile, WritesInsideTheContextOnlyAndReplacesWhole) {
  TempDir outside;
  outside.Write("target.txt", "untouched");
  TempDir d;
  d.Write("req.txt", "old");
  ::chmod((d.path() + "/req.txt").c_str(), 0750);
  d.Write(".git/hooks/pre-commit", "#!/bin/sh\n");
  fs::create_symlink(outside.path(), d.path() + "/out");
  EditContextFileTool tool(d.path());

  auto j = Call(tool, R"({"path":"req.txt","content":"new"})");
  EXPECT_EQ(j, nlohmann::json::parse(R"({"success":true,"path":"req.txt","previous_size":3,"new_size":3})"));
  EXPECT_EQ(d.Read("req.txt"), "new");
  // The file was given mode 0750 beforehand, so a replacement created with default permissions
  // would show up here.
  struct stat st {};
  ASSERT_EQ(::stat((d.path() + "/req.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  // Missing parent folders are created along with the file. Empty content is valid when it is
  // given explicitly, and a new file has no previous_size.
  auto created = Call(tool, R"({"path":"new/dir/file.txt","content":"","create_if_missing":true})");
  EXPECT_EQ(created["created"], true);
  EXPECT_FALSE(created.contains("previous_size"));
  EXPECT_TRUE(fs::exists(d.path() + "/new/dir/file.txt"));
  // An absolute path is written below the context, and answered as
  // written there.
  auto rooted = Call(tool, R"({"path":"/etc/motd","content":"hi","create_if_missing":true})");
  EXPECT_EQ(rooted, nlohmann::json::parse(R"({"success":true,"path":"etc/motd","created":true,"new_size":2})"));
  EXPECT_EQ(d.Read("etc/motd"), "hi");
  // The stat tool reports the same relative form, so a path taken from one answer works with the
  // other tool.
  StatContextFileTool stat(d.path());
  EXPECT_EQ(Call(stat, R"({"path":"/etc/motd"})")["path"], "etc/motd");

  // The .git rule applies at any depth and in any letter case, hence sub/.GIT. The last case
  // depends on the folder "new" that was created earlier in this test.
  struct Case {
    std::string args, error;
  } refused[] = {
      {R"({"path":"absent.txt","content":"x"})", "file does not exist (set create_if_missing=true to create it)"},
      {R"({"path":"req.txt"})", "content is required (use empty string explicitly if needed)"},
      {R"({"path":"../x","content":"x"})", "path traversal not allowed - path must be within the build context"},
      {R"({"path":".git/hooks/pre-commit","content":"rm -rf ~"})", "cannot edit files inside a .git folder"},
      {R"({"path":"sub/.GIT/config","content":"x","create_if_missing":true})", "cannot edit files inside a .git folder"},
      {R"({"path":"out/target.txt","content":"x"})", "symlinks are not allowed in the build context"},
      {R"({"path":"new","content":"x"})", "path is a directory, not a file"},
  };
  for (const Case& c : refused) {
    auto r = Call(tool, c.args);
    EXPECT_EQ(r["error"], c.error) << c.args;
    // A refusal still carries success and new_size, so callers can read both without checking for
    // them.
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["new_size"], 0);
  }
  EXPECT_EQ(d.Read(".git/hooks/pre-commit"), "#!/bin/sh\n");
  // The outside file is read directly to show that the path through the link changed nothing.
  EXPECT_EQ(outside.Read("target.txt"), "untouched");

  // The limit is inclusive: 1048576 bytes are written and one more is refused.
  std::string exact(1048576, 'x');
  EXPECT_EQ(Call(tool, nlohmann::json{{"path", "req.txt"}, {"content", exact}}.dump())["success"], true);
  auto big = Call(tool, nlohmann::json{{"path", "req.txt"}, {"content", exact + "x"}}.dump());
  EXPECT_EQ(big["error"], "content size 1048577 bytes exceeds maximum allowed 1048576 bytes (1 MB)");
}

TEST(EditContextFile, AFailedWriteKeepsTheOldContent) {
  TempDir d;
  d.Write("keep.txt", "precious");
  EditContextFileTool tool(d.path());
  // A file-size limit makes the write fail part way.
  auto old = std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
  // process.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise the
  // soft one again afterwards.
  struct rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 5000 bytes run into the limit of 100. The limit holds for the whole process, so it is lifted
  // before the assertions, which may write output of their own.
  auto j = Call(tool, nlohmann::json{{"path", "keep.txt"}, {"content", std::string(5000, 'z')}}.dump());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old);
  EXPECT_EQ(j["success"], false);
  EXPECT_EQ(j["error"].get<std::string>().rfind("failed to write file: ", 0), 0u) << j;
  EXPECT_EQ(d.Read("keep.txt"), "precious");
  // Nothing but the old file may remain, so a temporary file from the failed write has to be
  // removed too.
  for (const auto& e : fs::directory_iterator(d.path())) EXPECT_EQ(e.path().filename(), "keep.txt");
}

TEST(StatContextFile, ReportsModesAndIgnoresTheIgnoreRules) {
  TempDir d;
  d.Write(".dockerignore", "hack\n");
  d.Write("hack/install.sh", "#!/bin/sh\n");
  ::chmod((d.path() + "/hack/install.sh").c_str(), 0755);
  fs::create_symlink(d.path() + "/hack", d.path() + "/l");
  StatContextFileTool tool(d.path());
  // The folder is excluded by .dockerignore, yet its details are reported. The size of 10 is the
  // script's nine characters and its newline.
  auto f = Call(tool, R"({"path":"hack/install.sh"})");
  EXPECT_EQ(f, nlohmann::json::parse(R"({"path":"hack/install.sh","exists":true,"size":10,"mode":"-rwxr-xr-x"})"));
  // The context root itself may be asked about, and its mode string starts with 'd' like that of
  // any folder.
  auto root = Call(tool, R"({"path":"."})");
  EXPECT_EQ(root["is_dir"], true);
  EXPECT_EQ(root["mode"].get<std::string>()[0], 'd');
  EXPECT_EQ(Call(tool, R"({"path":"../../etc"})")["error"], "path is outside build context");
  // Links are refused here as well, even though this one stays inside the context.
  EXPECT_EQ(Call(tool, R"({"path":"l/install.sh"})")["error"], "symlinks are not allowed in the build context");
  EXPECT_EQ(Call(tool, R"({"path":"gone"})"), nlohmann::json::parse(R"({"path":"gone","exists":false})"));
}

// A name that is not UTF-8 is listed with U+FFFD for its stray bytes (all
// a JSON answer can hold), and the other tools find the file under that
// very name, in a folder so named too; two files listed alike are refused
// by name rather than one picked.
TEST(ContextFiles, ANameThatIsNotUTF8IsFoundAsListed) {
  TempDir d;
  d.Write("caf\xE9.txt", "latin-1 name");
  d.Write("dir\xFF/inner.txt", "inside");
  d.Write("x\xE8", "one");
  d.Write("x\xE9", "two");
  ListContextFilesTool list(d.path());
  auto listed = Call(list, R"({"pattern":"."})");
  EXPECT_EQ(listed["files"], nlohmann::json({"caf\uFFFD.txt", "dir\uFFFD", "dir\uFFFD/inner.txt", "x\uFFFD", "x\uFFFD"}))
      << listed;

  ReadContextFileTool read(d.path());
  StatContextFileTool stat(d.path());
  EditContextFileTool edit(d.path());
  struct Case {
    std::string path, content;
  } cases[] = {{"caf\uFFFD.txt", "latin-1 name"}, {"dir\uFFFD/inner.txt", "inside"}};
  for (const Case& c : cases) {
    // The path is passed exactly as the listing gave it, so the tool has to map it back to the
    // real name, for folders on the way as well.
    const std::string arg = nlohmann::json{{"path", c.path}}.dump();
    auto got = Call(read, arg);
    EXPECT_EQ(got["exists"], true) << got;
    EXPECT_EQ(got["content"], c.content);
    auto st = Call(stat, arg);
    EXPECT_EQ(st["exists"], true) << st;
    EXPECT_EQ(st["size"], c.content.size());
  }
  auto edited = Call(edit, nlohmann::json{{"path", "caf\uFFFD.txt"}, {"content", "new"}}.dump());
  EXPECT_EQ(edited["success"], true) << edited;
  EXPECT_EQ(d.Read("caf\xE9.txt"), "new");
  // The edit must change the file behind the listed name. Taking U+FFFD literally would have
  // created a second file beside it.
  EXPECT_FALSE(fs::exists(d.path() + "/caf\uFFFD.txt"));

  auto twice = Call(read, nlohmann::json{{"path", "x\uFFFD"}}.dump());
  EXPECT_EQ(twice["error"], "more than one file is listed as \"x\uFFFD\"") << twice;
  // A name with U+FFFD that matches nothing is reported as missing, not as ambiguous.
  EXPECT_EQ(Call(read, nlohmann::json{{"path", "nope\uFFFD"}}.dump())["exists"], false);
}

}  // namespace
}  // namespace zolva::agent::tools
