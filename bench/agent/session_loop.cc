// The session loop serving 10,000 tool requests of 64 KiB parameters (each
// answered with 64 KiB) from an in-memory agent, with the stream log and
// tool records kept ("on") or not ("off"). One run; prints the wall time,
// the CPU time (user+sys) and the peak resident size.
//
//   agent_session_loop on|off [requests]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include "agent/client/client.h"
#include "base/allocator.h"

namespace {

namespace ac = zolva::agent::client;
namespace pb = zolvane::platform::agent::v1alpha1;

class echoTool : public zolva::agent::tools::Tool {
 public:
  std::string Name() const override { return "echo"; }
  std::string Description() const override { return "echo"; }
  std::string Parameters() const override { return "{}"; }
  zolva::Result<std::string> Execute(const zolva::Context&, std::string_view args) override {
    return std::string(args);
  }
};

class scriptedStream : public zolva::agent::session::Stream {
 public:
  scriptedStream(int requests, std::string params) : left_(requests), params_(std::move(params)) {}
  zolva::Status Send(const pb::TARPENServiceSessionRequest&) override { return zolva::OkStatus(); }
  zolva::Result<std::optional<pb::TARPENServiceSessionResponse>> Recv() override {
    pb::TARPENServiceSessionResponse m;
    if (!started_) {
      started_ = true;
      m.mutable_session_info()->set_session_id("bench");
    } else if (left_-- > 0) {
      auto* r = m.mutable_tool_request();
      r->set_request_id(std::to_string(left_));
      r->set_tool_name("echo");
      r->set_parameters(params_);
    } else {
      m.mutable_result()->set_success(true);
    }
    return std::optional<pb::TARPENServiceSessionResponse>(std::move(m));
  }

 private:
  bool started_ = false;
  int left_;
  std::string params_;
};

}  // namespace

int main(int argc, char** argv) {
  zolva::TuneAllocator();  // as the program does at its entry
  bool on = argc > 1 && std::string(argv[1]) == "on";
  int requests = argc > 2 ? std::atoi(argv[2]) : 10000;
  std::string params = "\"" + std::string(64 * 1024 - 2, 'x') + "\"";
  auto dir = std::filesystem::temp_directory_path() / ("zolva-loop-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
  std::filesystem::current_path(dir);
  auto registry = std::make_shared<zolva::agent::tools::Registry>();
  registry->Register(std::make_shared<echoTool>());
  auto stream = std::make_shared<scriptedStream>(requests, params);
  ac::Client client([stream](const zolva::Context&) -> zolva::Result<zolva::agent::session::StreamPtr> { return stream; },
                    registry);
  client.recordMessages = on;
  auto started = std::chrono::steady_clock::now();
  auto session = client.StartSession(zolva::Context::Background(), {});
  if (!session.ok()) return 1;
  zolva::Status s = (*session)->Run(zolva::Context::Background());
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  (void)(*session)->Close();
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("logging %s: %d requests in %.2fs (CPU %.2fs), peak RSS %ld KiB%s\n", on ? "on" : "off", requests,
              secs, cpu, ru.ru_maxrss, s.ok() ? "" : " (session failed)");
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return s.ok() ? 0 : 1;
}
