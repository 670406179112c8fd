/*
 * Serves an HTTP control port on loopback that steers a running SessionsFake and reads its log.
 * Start registers the handlers, binds a free port and listens on a thread of its own; each handler
 * turns query parameters and the body into calls on the fake or the guest. Handlers run on the
 * HTTP server's threads, beside the gRPC calls, and share the state block that Stop leaves in
 * place until the listening thread has been joined.
 */
#include "tests/fake/sessions/side_channel.h"

#include <google/protobuf/util/json_util.h>
#include <httplib.h>

#include <thread>

#include "base/json.h"

namespace zolva::fake::sessions {

namespace {

// Matches exact upper-case names from the table; for another name, such as "RESOURCE_EXHAUSTED",
// it returns nullopt, which /drop answers with 400.
std::optional<grpc::StatusCode> codeNamed(const std::string& name) {
  static const std::map<std::string, grpc::StatusCode> kCodes = {
      {"CANCELLED", grpc::StatusCode::CANCELLED},
      {"UNKNOWN", grpc::StatusCode::UNKNOWN},
      {"INVALID_ARGUMENT", grpc::StatusCode::INVALID_ARGUMENT},
      {"DEADLINE_EXCEEDED", grpc::StatusCode::DEADLINE_EXCEEDED},
      {"NOT_FOUND", grpc::StatusCode::NOT_FOUND},
      {"PERMISSION_DENIED", grpc::StatusCode::PERMISSION_DENIED},
      {"FAILED_PRECONDITION", grpc::StatusCode::FAILED_PRECONDITION},
      {"ABORTED", grpc::StatusCode::ABORTED},
      {"INTERNAL", grpc::StatusCode::INTERNAL},
      {"UNAVAILABLE", grpc::StatusCode::UNAVAILABLE},
      {"UNAUTHENTICATED", grpc::StatusCode::UNAUTHENTICATED},
      {"OK", grpc::StatusCode::OK},
  };
  auto it = kCodes.find(name);
  if (it == kCodes.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Held on the heap so that the raw pointer the handlers capture keeps its address. The fake and
// the guest are not owned, and the guest may be null.
struct SideChannel::State {
  SessionsFake* fake;
  ShellGuest* guest;
  httplib::Server server;
  int port = 0;
  std::thread serving;
};

SideChannel::SideChannel(SessionsFake* fake, ShellGuest* guest) : s_(std::make_unique<State>()) {
  s_->fake = fake;
  s_->guest = guest;
}

SideChannel::~SideChannel() { Stop(); }

std::string SideChannel::url() const { return "http://127.0.0.1:" + std::to_string(s_->port); }

Status SideChannel::Start() {
  State* st = s_.get();
  st->server.Post("/inject", [st](const httplib::Request& req, httplib::Response& res) {
    std::string kind = req.get_param_value("kind");
    std::string session = req.get_param_value("session");
    // Without a guest, "stdout" and "stderr" fall through to the final 400, just like an unknown
    // kind.
    if (kind == "stdout" && st->guest) {
      st->guest->InjectStdout(session, req.body);
    } else if (kind == "stderr" && st->guest) {
      st->guest->InjectStderr(session, req.body);
    } else if (kind == "response") {
      sv1::AttachResponse frame;
      if (!google::protobuf::util::JsonStringToMessage(req.body, &frame).ok()) {
        res.status = 400;
        res.set_content("not an AttachResponse", "text/plain");
        return;
      }
      // 409 tells the caller that the newest stream has already ended and the frame was not
      // queued.
      if (!st->fake->PushTo(st->fake->NewestStream(), std::move(frame))) res.status = 409;
    } else {
      res.status = 400;
    }
  });
  st->server.Post("/drop", [st](const httplib::Request& req, httplib::Response& res) {
    // Only "1" drops the queued frames; otherwise they go out before the status does.
    bool cut = req.get_param_value("cut") == "1";
    auto code = codeNamed(req.has_param("code") ? req.get_param_value("code") : "UNAVAILABLE");
    if (!code) {
      res.status = 400;
      return;
    }
    std::string message = req.has_param("message") ? req.get_param_value("message") : "fake: dropped";
    st->fake->EndStream(st->fake->NewestStream(), grpc::Status(*code, message), cut);
  });
  st->server.Post("/phase", [st](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.get_param_value("session");
    // Find returns a copy, so the edits below reach the fake only through Put. An unknown phase
    // name returns before that and leaves the session as it was.
    auto s = st->fake->Find(name);
    if (!s) {
      res.status = 404;
      return;
    }
    if (req.has_param("phase")) {
      sv1::Phase phase;
      if (!sv1::Phase_Parse(req.get_param_value("phase"), &phase)) {
        res.status = 400;
        return;
      }
      s->set_phase(phase);
    }
    if (req.has_param("message")) s->set_message(req.get_param_value("message"));
    st->fake->Put(*s);
    // Counts attach calls, not sessions: with refuse=2 the next two AttachSession calls fail,
    // whichever session they name. Zero or less adds no failure.
    if (req.has_param("refuse")) {
      int n = std::stoi(req.get_param_value("refuse"));
      if (n > 0) {
        st->fake->FailWith("AttachSession",
                           grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "the session is busy"), n);
      }
    }
  });
  st->server.Post("/opened", [st](const httplib::Request& req, httplib::Response& res) {
    sv1::AttachResponse::Opened opened;
    if (!google::protobuf::util::JsonStringToMessage(req.body, &opened).ok()) {
      res.status = 400;
      return;
    }
    // Set on every accepted call: only keep=0 turns keeping off, and a later call without the
    // parameter turns it on again.
    st->fake->KeepWorkspaceBytes(req.get_param_value("keep") != "0");
    st->fake->ScriptOpened(std::move(opened));
  });
  st->server.Post("/drain", [st](const httplib::Request& req, httplib::Response& res) {
    // The answer is set before Drain sends its frame, so a client that reacts at once already
    // meets the chosen hand-off.
    std::string answer = req.has_param("answer") ? req.get_param_value("answer") : "ready";
    if (answer == "ready") {
      st->fake->SetHandoff(SessionsFake::Handoff::Ready);
    } else if (answer == "unavailable") {
      st->fake->SetHandoff(SessionsFake::Handoff::Unavailable);
    } else if (answer == "stdout") {
      st->fake->SetHandoff(SessionsFake::Handoff::Stdout);
    } else {
      res.status = 400;
      return;
    }
    st->fake->Drain();
  });
  st->server.Get("/log", [st](const httplib::Request&, httplib::Response& res) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const LogEntry& e : st->fake->Log()) {
      nlohmann::ordered_json md = nlohmann::ordered_json::object();
      for (const auto& [k, v] : e.metadata) md[k] = v;
      out.push_back({{"method", e.method},
                     {"stream", e.stream},
                     {"request", nlohmann::ordered_json::parse(e.request_json.empty() ? "{}" : e.request_json,
                                                               nullptr, false)},
                     {"metadata", md}});
    }
    res.set_content(out.dump(), "application/json");
  });
  // Binding before the thread starts makes the chosen port known to url() by the time Start
  // returns.
  st->port = st->server.bind_to_any_port("127.0.0.1");
  if (st->port <= 0) return NewError("side channel: cannot bind 127.0.0.1");
  // listen_after_bind blocks until the server is stopped, hence the thread. The wait that follows
  // holds Start back until the server is running.
  st->serving = std::thread([st] { st->server.listen_after_bind(); });
  while (!st->server.is_running()) std::this_thread::yield();
  return OkStatus();
}

void SideChannel::Stop() {
  if (!s_) return;
  // stop makes the listening call return, so it must come before the join. After an earlier Stop,
  // or without a Start, there is no thread to join.
  s_->server.stop();
  if (s_->serving.joinable()) s_->serving.join();
}

}  // namespace zolva::fake::sessions
