// The session loop serving 10,000 tool requests of 64 KiB parameters (each
// answered with 64 KiB), with the stream log and tool records kept ("on") or
// not ("off"). The agent is in memory, or with --fake a gRPC agent service
// in a child process on 127.0.0.1 that makes each request as it goes, as the
// real service streams them. One run; prints the wall time, this process's
// CPU time (user+sys) and its peak resident size.
//
//   agent_session_loop on|off [requests] [--fake]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include <grpcpp/grpcpp.h>

#include "agent/client/client.h"
#include "base/allocator.h"
#include "zolvane/platform/agent/v1alpha1/tarpen.grpc.pb.h"

namespace {

namespace ac = zolva::agent::client;
namespace pb = zolvane::platform::agent::v1alpha1;

// Hands its arguments back unchanged, so an answer is as large as the request's parameters and the
// tool adds little work of its own to the figures.
class echoTool : public zolva::agent::tools::Tool {
 public:
  std::string Name() const override { return "echo"; }
  std::string Description() const override { return "echo"; }
  std::string Parameters() const override { return "{}"; }
  zolva::Result<std::string> Execute(const zolva::Context&, std::string_view args) override {
    return std::string(args);
  }
};

// Plays the agent's side in memory: the first Recv gives the session info, the next ones a tool
// request each until the count is used up, then a successful result. Send drops what it is given,
// so no request waits for the answer to the last.
class scriptedStream : public zolva::agent::session::Stream {
 public:
  scriptedStream(int requests, std::string params) : left_(requests), params_(std::move(params)) {}
  zolva::Status Send(zolva::agent::session::RequestPtr) override { return zolva::OkStatus(); }
  zolva::Result<zolva::agent::session::ResponsePtr> Recv() override {
    auto out = std::make_shared<pb::TARPENServiceSessionResponse>();
    pb::TARPENServiceSessionResponse& m = *out;
    if (!started_) {
      started_ = true;
      m.mutable_session_info()->set_session_id("bench");
    } else if (left_-- > 0) {
      auto* r = m.mutable_tool_request();
      // The condition above has already lowered left_, so three requests get the ids 2, 1 and 0,
      // each different within the session.
      r->set_request_id(std::to_string(left_));
      r->set_tool_name("echo");
      r->set_parameters(params_);
    } else {
      m.mutable_result()->set_success(true);
    }
    return zolva::agent::session::ResponsePtr(std::move(out));
  }

 private:
  bool started_ = false;
  int left_;
  std::string params_;
};

// The agent service of --fake: SessionInfo, then one tool request at a
// time, each after the answer to the last, then the result.
class generatingAgent final : public pb::TARPENService::Service {
 public:
  generatingAgent(int requests, std::string params) : requests_(requests), params_(std::move(params)) {}
  grpc::Status Session(grpc::ServerContext* ctx,
                       grpc::ServerReaderWriter<pb::TARPENServiceSessionResponse, pb::TARPENServiceSessionRequest>*
                           stream) override {
    // gRPC metadata keys are lower case. The value must match, byte for byte, the token main hands
    // to the client.
    auto bearer = ctx->client_metadata().find("authorization");
    if (bearer == ctx->client_metadata().end() || bearer->second != "Bearer bench") {
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "no bearer");
    }
    pb::TARPENServiceSessionRequest in;
    if (!stream->Read(&in) || !in.has_start_session()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "start");
    pb::TARPENServiceSessionResponse out;
    out.mutable_session_info()->set_session_id("bench");
    stream->Write(out);
    for (int left = requests_; left > 0; --left) {
      // One message object serves all the writes, so it is emptied before it is filled again.
      out.Clear();
      auto* r = out.mutable_tool_request();
      r->set_request_id(std::to_string(left));
      r->set_tool_name("echo");
      r->set_parameters(params_);
      // The Read holds the next request back until the client has sent something. What it sent is
      // not looked at, and a closed stream ends the call as ABORTED.
      if (!stream->Write(out) || !stream->Read(&in)) return grpc::Status(grpc::StatusCode::ABORTED, "client left");
    }
    out.Clear();
    out.mutable_result()->set_success(true);
    stream->Write(out);
    return grpc::Status::OK;
  }

 private:
  int requests_;
  std::string params_;
};

// Starts the service in a child process; its port, or 0.
int startFakeAgent(int requests, const std::string& params, pid_t* child) {
  // The child's port is known only once it listens, so it comes back to the parent through this
  // pipe.
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  *child = ::fork();
  if (*child == 0) {
    ::close(fds[0]);
    // The service and its server are made after the fork because threads don't carry over into a
    // forked child.
    generatingAgent service(requests, params);
    int port = 0;
    grpc::ServerBuilder builder;
    // 16 MiB, as gRPC's default limit for a received message is 4 MiB.
    builder.SetMaxReceiveMessageSize(16 << 20);
    // Port 0 lets the system pick a free one. BuildAndStart fills in the variable, so it is
    // written to the pipe only after that call.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    auto server = builder.BuildAndStart();
    (void)!::write(fds[1], &port, sizeof port);
    ::close(fds[1]);
    server->Wait();
    ::_exit(0);
  }
  ::close(fds[1]);
  int port = 0;
  // The parent has closed its own write end by now, so a child that dies early gives end of file
  // here, and port 0, not a read that waits forever.
  if (::read(fds[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(fds[0]);
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  zolva::TuneAllocator();  // as the program does at its entry
  bool on = argc > 1 && std::string(argv[1]) == "on";
  // The arguments go by position: --fake is seen only in third place, after a count.
  int requests = argc > 2 ? std::atoi(argv[2]) : 10000;
  bool fake = argc > 3 && std::string(argv[3]) == "--fake";
  // A JSON string of exactly 64 KiB: 65,534 letters and the two quotes make 65,536 bytes.
  std::string params = "\"" + std::string(64 * 1024 - 2, 'x') + "\"";
  // The path is worked out before TMPDIR is changed, since temp_directory_path reads that
  // variable. The process id keeps runs side by side apart.
  auto dir = std::filesystem::temp_directory_path() / ("zolva-loop-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
  std::filesystem::current_path(dir);
  auto registry = std::make_shared<zolva::agent::tools::Registry>();
  registry->Register(std::make_shared<echoTool>());
  pid_t child = 0;
  std::unique_ptr<ac::Client> client;
  if (fake) {
    int port = startFakeAgent(requests, params, &child);
    if (port == 0) return 1;
    auto dialled = ac::Client::New("http://127.0.0.1:" + std::to_string(port), zolva::auth::NewFromToken("Bearer bench"),
                                   registry);
    if (!dialled.ok()) return 1;
    client = std::move(*dialled);
  } else {
    auto stream = std::make_shared<scriptedStream>(requests, params);
    client = std::make_unique<ac::Client>(
        [stream](const zolva::Context&) -> zolva::Result<zolva::agent::session::StreamPtr> { return stream; },
        registry);
  }
  client->recordMessages = on;
  // Making the client and starting the child stay outside the time; opening the session is inside
  // it.
  auto started = std::chrono::steady_clock::now();
  auto session = client->StartSession(zolva::Context::Background(), {});
  if (!session.ok()) {
    std::fprintf(stderr, "%s\n", session.error().Message().c_str());
    return 1;
  }
  // A failed run is not an early exit: the status is kept, so the child is still stopped, the
  // figures printed and the folder removed before main returns 1.
  zolva::Status s = (*session)->Run(zolva::Context::Background());
  (void)(*session)->Close();  // the logs' last writes count too
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (child > 0) {
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
  }
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  // Whole seconds and microseconds are added apart: 1 s + 2 s and 500,000 + 250,000 µs give 3.75.
  // RUSAGE_SELF leaves out the child's share.
  double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("logging %s: %d requests in %.2fs (CPU %.2fs), peak RSS %ld KiB%s\n", on ? "on" : "off", requests,
              secs, cpu, ru.ru_maxrss, s.ok() ? "" : " (session failed)");
  // Steps out of the folder before it is deleted, so the process isn't left with a working
  // directory that is gone.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return s.ok() ? 0 : 1;
}
