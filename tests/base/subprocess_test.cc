#include "base/subprocess.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/gotext.h"

namespace zolva::subprocess {
namespace {

struct Scratch {
  std::string path;
  Scratch() {
    char tmpl[] = "/tmp/zolva-subprocess-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string script(const std::string& name, const std::string& body) const {
    std::string p = path + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
};

// The shell, found as every child is.
const Program& sh() {
  static const Program found = *Find("/bin/sh");
  return found;
}

TEST(SubprocessTest, RunsInItsFolderWithEditedEnvironmentAndOutputToAFile) {
  Scratch dir;
  ::setenv("ZOLVA_SUBPROCESS_KEEP", "kept", 1);
  ::setenv("ZOLVA_SUBPROCESS_DROP", "inherited", 1);
  ::setenv("ZOLVA_SUBPROCESS_OVER", "inherited", 1);
  Streams io;
  io.dir = dir.path;
  io.env = {"ZOLVA_SUBPROCESS_OVER=first", "ZOLVA_SUBPROCESS_DROP", "ZOLVA_SUBPROCESS_OVER=last", "ZOLVA_NEW=n"};
  io.outFile = dir.path + "/out.txt";
  Status st = Exec(sh(), {"-c",
                    "pwd; echo \"$ZOLVA_SUBPROCESS_KEEP ${ZOLVA_SUBPROCESS_DROP-unset} $ZOLVA_SUBPROCESS_OVER "
                    "$ZOLVA_NEW\""},
                   io);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  std::ifstream in(io.outFile);
  std::string cwd, vars;
  std::getline(in, cwd);
  std::getline(in, vars);
  EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(dir.path));
  EXPECT_EQ(vars, "kept unset last n");
  struct stat st_buf{};
  ASSERT_EQ(::stat(io.outFile.c_str(), &st_buf), 0);
  EXPECT_EQ(st_buf.st_mode & 0777, 0600u);
}

TEST(SubprocessTest, ExitStatusReadsAsGoWritesIt) {
  Status st = Exec(sh(), {"-c", "exit 3"}, Streams{});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "exit status 3");
  EXPECT_EQ(ExitStatusOf(st.error()), 3);
  Status killed = Exec(sh(), {"-c", "kill -9 $$"}, Streams{});
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error().Message(), "signal: killed");
}

// A grandchild that keeps the pipes open must not hold the caller past the
// wait delay, whether the context's end killed the child or it exited.
TEST(SubprocessTest, WaitDelayGivesUpOnPipesAGrandchildHolds) {
  std::string out, err;
  Streams io;
  io.captureOut = &out;
  io.captureErr = &err;
  io.waitDelay = std::chrono::milliseconds(200);
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  io.ctx = &ctx;
  Result<int> killed = subprocess::Run(sh(), {"-c", "echo started; sleep 5 & sleep 5"}, io);
  ASSERT_FALSE(killed.ok());
  EXPECT_TRUE(Is(killed.error(), DeadlineExceeded()));
  EXPECT_EQ(out, "started\n");
  cancel();

  std::string out2, err2;
  Streams exited;
  exited.captureOut = &out2;
  exited.captureErr = &err2;
  exited.waitDelay = std::chrono::milliseconds(200);
  Result<int> status = subprocess::Run(sh(), {"-c", "echo left; sleep 5 &"}, exited);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(out2, "left\n");
}

// Whether `pid` still runs: a zombie has stopped, whoever reaps it.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

pid_t readPid(const std::string& path) {
  std::ifstream in(path);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// The context's end stops a child that would run for a minute: SIGTERM
// first, SIGKILL for one that ignores it, the child reaped, and with a
// group of its own what it started stops too. Each run returns long before
// the child would have ended by itself.
TEST(SubprocessTest, TheContextsEndStopsTheChildAndWhatItStarted) {
  struct Case {
    const char* name;
    std::string script;  // writes its own and its grandchild's process IDs
    bool ownGroup;
    bool grandchildStops;
    std::string trapped;  // what the TERM trap leaves in trap.txt
  } cases[] = {
      {"dies on TERM", "sleep 60 & echo $! > grand.pid; echo $$ > child.pid; wait", false, false, ""},
      {"a group of its own", "sleep 60 & echo $! > grand.pid; echo $$ > child.pid; wait", true, true, ""},
      {"ends itself on TERM", "trap 'echo term > trap.txt; exit 0' TERM; sleep 60 & echo $! > grand.pid; "
                              "echo $$ > child.pid; wait", true, true, "term\n"},
      {"ignores TERM", "trap '' TERM; sleep 60 & echo $! > grand.pid; echo $$ > child.pid; "
                       "while :; do wait; done", true, true, ""},
  };
  for (const Case& c : cases) {
    Scratch dir;
    std::string out, err;
    Streams io;
    io.dir = dir.path;
    io.captureOut = &out;
    io.captureErr = &err;
    io.ownProcessGroup = c.ownGroup;
    io.killGrace = std::chrono::milliseconds(300);
    auto [ctx, cancel] = WithCancel(Context::Background());
    io.ctx = &ctx;
    std::thread stopper([&] {
      for (int i = 0; i < 500 && !std::filesystem::exists(dir.path + "/child.pid"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancel();
    });
    auto started = std::chrono::steady_clock::now();
    Result<int> r = subprocess::Run(sh(), {"-c", c.script}, io);
    auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(Is(r.error(), Canceled())) << c.name << ": " << r.error().Message();
    EXPECT_LT(took, std::chrono::seconds(30)) << c.name;
    pid_t child = readPid(dir.path + "/child.pid"), grand = readPid(dir.path + "/grand.pid");
    ASSERT_GT(child, 0) << c.name;
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), -1) << c.name << ": the child is reaped";
    EXPECT_FALSE(running(child)) << c.name;
    if (c.grandchildStops) {
      for (int i = 0; i < 200 && running(grand); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(running(grand)) << c.name;
    } else if (running(grand)) {
      ::kill(grand, SIGKILL);
    }
    std::ifstream trap(dir.path + "/trap.txt");
    std::string trapped((std::istreambuf_iterator<char>(trap)), std::istreambuf_iterator<char>());
    EXPECT_EQ(trapped, c.trapped) << c.name;
  }
}

TEST(SubprocessTest, CapturedStreamsStopAtTheirCaps) {
  struct Case {
    const char* script;
    bool out;
  } cases[] = {{"head -c 5000 /dev/zero", true}, {"head -c 5000 /dev/zero >&2", false}};
  for (const Case& c : cases) {
    std::string out, err;
    Streams io;
    io.captureOut = &out;
    io.captureErr = &err;
    io.maxOut = 1000;
    io.maxErr = 100;
    Result<int> r = subprocess::Run(sh(), {"-c", c.script}, io);
    ASSERT_FALSE(r.ok()) << c.script;
    const auto* over = r.error().As<OutputTooLarge>();
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->stream(), c.out ? "stdout" : "stderr");
    EXPECT_EQ(over->limit(), c.out ? 1000u : 100u);
    EXPECT_LE(out.size(), 1000u);
    EXPECT_LE(err.size(), 100u);
  }
}

// A child that answers as it reads (git check-ignore --stdin, cat) is fed
// and drained at once: a feed larger than the pipes hold comes back whole,
// and the context's end still stops a child that reads nothing.
TEST(SubprocessTest, AFeedLargerThanThePipesComesBackWhole) {
  std::string feed;
  for (int i = 0; feed.size() < (4u << 20); ++i) feed += "path/" + std::to_string(i) + '\0';
  std::string out;
  Streams io;
  io.feed = &feed;
  io.captureOut = &out;
  Result<int> r = subprocess::Run(sh(), {"-c", "cat"}, io);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(*r, 0);
  EXPECT_TRUE(out == feed) << out.size() << " of " << feed.size() << " bytes";

  auto [bounded, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  io.ctx = &bounded;
  out.clear();
  Result<int> stuck = subprocess::Run(sh(), {"-c", "sleep 30"}, io);
  cancel();
  EXPECT_FALSE(stuck.ok());
}

// Only absolute PATH entries count: an empty or relative entry would run
// a program planted in the current folder.
TEST(SubprocessTest, LookPathSearchesAbsoluteEntriesOnly) {
  Scratch dir;
  dir.script("zolva-planted", "exit 0");
  std::filesystem::create_directory(dir.path + "/rel");
  dir.script("rel/zolva-planted", "exit 0");
  std::string before = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  for (const char* path : {"", ":", ".", "rel", ":rel:.", "/nonexistent::rel"}) {
    ::setenv("PATH", path, 1);
    EXPECT_FALSE(LookPath("zolva-planted").ok()) << "PATH=" << path;
  }
  EXPECT_FALSE(LookPath("./zolva-planted").ok());
  ::setenv("PATH", ("/nonexistent:" + dir.path + "/rel").c_str(), 1);
  auto found = LookPath("zolva-planted");
  std::filesystem::current_path(cwd);
  ::setenv("PATH", before.c_str(), 1);
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(*found, dir.path + "/rel/zolva-planted");
}

// What a child starts by name is not looked up in its folder either: the
// PATH it gets holds the absolute entries alone, and none when ours holds
// no other.
TEST(SubprocessTest, AChildGetsPathWithoutRelativeEntries) {
  std::string before = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    const char* ours;
    const char* child;
  } cases[] = {{":node_modules/.bin:/usr/bin:.::/bin:", "PATH=/usr/bin:/bin"}, {"/bin", "PATH=/bin"}, {".:rel:", ""}};
  const Program env = *Find("/usr/bin/env");
  for (const Case& c : cases) {
    ::setenv("PATH", c.ours, 1);
    std::string out;
    Streams io;
    io.captureOut = &out;
    Result<int> r = subprocess::Run(env, {}, io);
    ::setenv("PATH", before.c_str(), 1);
    ASSERT_TRUE(r.ok() && *r == 0) << c.ours;
    std::string path;
    for (const std::string& line : gotext::Split(out, "\n"))
      if (line.rfind("PATH=", 0) == 0) path = line;
    EXPECT_EQ(path, c.child) << c.ours;
  }
  EXPECT_EQ(WithAbsolutePath({"HOME=/h", "PATH=:a:/x", "PATHX=:a"}),
            (std::vector<std::string>{"HOME=/h", "PATH=/x", "PATHX=:a"}));
}

}  // namespace
}  // namespace zolva::subprocess
