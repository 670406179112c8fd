// The attach services' fixture: the run fixture with a scratch folder, a
// fake clock that moves when the attach sleeps, and debug logs in memory.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <google/protobuf/util/json_util.h>

#include "develop/session/git.h"
#include "frame/logger.h"
#include "run_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach::testing {

using namespace std::chrono;
namespace stdfs = std::filesystem;

inline void writeFile(const std::string& path, const std::string& data) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// A clock that moves only when the attach sleeps.
struct FakeClock {
  std::mutex mu;
  Time now = Time(seconds(1'800'000'000));
  std::vector<Duration> slept;
  Time get() {
    std::lock_guard<std::mutex> l(mu);
    return now;
  }
  void sleep(Duration d) {
    {
      std::lock_guard<std::mutex> l(mu);
      slept.push_back(d);
      now += d;
    }
    // A loop that only waits must not spin the test.
    std::this_thread::sleep_for(milliseconds(1));
  }
  std::vector<Duration> sleeps() {
    std::lock_guard<std::mutex> l(mu);
    return slept;
  }
};

// Debug log records of a run, kept in memory.
struct LogSink {
  std::ostringstream out;
  std::atomic<int> level{int(zolva::loglevel::kDebug)};
  std::mutex mu;
  Context ctx() {
    auto h = logging::NewTextHandler(&out, &level);
    return logging::WithLogger(Context::Background(), logging::New(h));
  }
};

class ServicesTest : public RunFixture {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-services-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::ofstream(root_ + "/gitconfig") << "[init]\n\tdefaultBranch = main\n";
    ::setenv("GIT_CONFIG_GLOBAL", (root_ + "/gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(k, "Test", 1);
    for (const char* k : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(k, "test@example.com", 1);
    RunFixture::SetUp();
  }
  void TearDown() override {
    RunFixture::TearDown();
    stdfs::remove_all(root_);
  }

  std::string git(const std::string& d, const std::vector<std::string>& args) {
    auto out = Git{}.Output(ctx_, d, args);
    EXPECT_TRUE(out.ok()) << (out ? "" : out.error().Message());
    return out ? *out : "";
  }
  std::string repo(const std::string& name) {
    std::string d = dir(name);
    git(d, {"init", "-q"});
    return d;
  }

  GRPCAttacher& clocked(Options o = {}) {
    o.Escape = '~';
    return attacher(o);
  }
  std::future<Status> startWith(const Context& ctx, const Workspace* ws) {
    return std::async(std::launch::async, [this, ctx, ws] {
      auto s = fake_.Find(kName);
      return attacher_->AttachFrom(ctx, *s, 24, 80, in_[0], out_, err_, ws);
    });
  }
  // Attaches with `ws` until the session holds a complete upload and
  // `opens` streams were opened, then detaches; what the run ended with.
  Status uploadThenDetach(const Workspace& ws, ScriptedGuest& guest, size_t opens = 1) {
    auto run = startWith(Context::Background(), &ws);
    waitFor([&] { return guest.openCount() == opens && !fake_.Uploads().empty() && fake_.Uploads()[0].complete; });
    detach();
    return run.get();
  }
  // Builds the attacher on a fake clock whose sleeps move it.
  GRPCAttacher& onFakeClock(Options o = {}) {
    o.Escape = '~';
    o.Sessions = &client_->sessions();
    o.Now = [this] { return clock_.get(); };
    o.Sleep = [this](const Context&, Duration d) {
      clock_.sleep(d);
      return OkStatus();
    };
    attacher_ = std::make_unique<GRPCAttacher>(std::move(o));
    return *attacher_;
  }
  void detach() {
    std::this_thread::sleep_for(milliseconds(100));
    type("~.");
  }
  std::string dir(const std::string& name) {
    std::string d = root_ + "/" + name;
    stdfs::create_directories(d);
    return d;
  }
  std::vector<sv1::AttachRequest> streamRequests(int stream) {
    std::vector<sv1::AttachRequest> out;
    for (const auto& e : fake_.Log()) {
      if (e.stream != stream) continue;
      sv1::AttachRequest r;
      if (google::protobuf::util::JsonStringToMessage(e.request_json, &r).ok()) out.push_back(r);
    }
    return out;
  }

  // The first workspace chunk a stream carried.
  sv1::AttachRequest::WorkspaceChunk firstChunk(int stream) {
    for (const auto& r : streamRequests(stream))
      if (r.has_workspace_chunk()) return r.workspace_chunk();
    ADD_FAILURE() << "stream " << stream << " carried no workspace chunk";
    return {};
  }

  FakeClock clock_;
  std::string root_;
  Context ctx_ = Context::Background();
};

}  // namespace zolva::develop::attach::testing
