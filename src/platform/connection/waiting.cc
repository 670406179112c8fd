#include "platform/connection/waiting.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "base/decimal.h"
#include "base/gotext.h"
#include "base/net_proxy.h"
#include "base/printable.h"
#include "base/sanitize.h"
#include "frame/spinnerctx.h"
#include "platform/connection/channel.h"
#include "platform/connection/connection.h"
#include "ui/line_spinner.h"
#include "ui/program.h"

namespace zolva::platform::connection {

namespace {

// No service has it: the probe below is refused before it is sent, and
// should the connection come up just then, a server answers UNIMPLEMENTED.
constexpr char kProbeMethod[] = "/zolva.connection.Probe/LastError";

// Once per process: a second wait of the same command says nothing new.
std::atomic<bool> noticeGiven{false};

bool startsWithStatusCode(std::string_view s) {
  size_t colon = s.find(": ");
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : s.substr(0, colon))
    if (!std::isupper(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The notice as drawn: a spinner line, or one plain line.
class Notice {
 public:
  Notice(std::string endpoint, bool spin) : endpoint_(std::move(endpoint)) {
    if (spin) {
      spinner_ = std::make_unique<ui::LineSpinner>(std::vector<std::string>{"|", "/", "-", "\\"},
                                                   std::chrono::milliseconds(100));
      spinner_->SetWriter(&printable::ToolkitStream(printable::Stderr()));
    }
  }
  ~Notice() {
    if (spinner_) spinner_->Stop();
  }
  void Show(const std::string& cause) {
    cause_ = cause;
    std::string text = WaitingNotice(endpoint_, cause);
    if (!spinner_) {
      printable::Stderr() << style::KeepLines(text) << "\n" << std::flush;
      return;
    }
    spinner_->SetSuffix(" " + text);
    spinner_->Start();
  }
  // A spinner follows the cause as it changes; a printed line stays.
  void Update(const std::string& cause) {
    if (spinner_ && !cause.empty() && cause != cause_) {
      cause_ = cause;
      spinner_->SetSuffix(" " + WaitingNotice(endpoint_, cause));
    }
  }

 private:
  std::string endpoint_;
  std::string cause_;
  std::unique_ptr<ui::LineSpinner> spinner_;
};

struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::thread task;
  // The task holds the watch too: whichever lets go last takes it down.
  ~Watch() {
    if (task.joinable()) task.detach();
  }

  // Waits `d` for the end of the watch; true when it ended.
  bool endsWithin(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, d, [this] { return ended; });
  }
};

bool waitForChange(grpc::Channel& channel, grpc_connectivity_state& state, std::chrono::milliseconds d) {
  if (!channel.WaitForStateChange(state, std::chrono::system_clock::now() + d)) return false;
  state = channel.GetState(false);
  return true;
}

// Follows the channel until it connects or the watch ends, and shows the
// notice once the wait has lasted. While the channel fails, its last error
// is read again every second: gRPC goes on trying and reports the failure
// until one attempt connects, so a new error is the only sign of an
// attempt's end.
void watch(Watch& w, std::shared_ptr<grpc::Channel> channel, std::string endpoint, bool spin) {
  constexpr auto kStep = std::chrono::milliseconds(200);
  constexpr auto kReread = std::chrono::seconds(1);
  // A first attempt still under way has no error to name yet: give it a
  // moment past the delay before saying there is none.
  constexpr auto kCauseGrace = std::chrono::seconds(1);
  const auto started = Clock::now();
  grpc_connectivity_state state = channel->GetState(false);
  std::string cause;  // the last connection error, while failing
  auto read = started - kReread;
  bool noticed = false;  // shown here, or by an earlier wait of the command
  std::unique_ptr<Notice> notice;
  while (state != GRPC_CHANNEL_READY && !w.endsWithin(std::chrono::milliseconds(0))) {
    const bool changed = waitForChange(*channel, state, kStep);
    auto now = Clock::now();
    if (state == GRPC_CHANNEL_READY) return;
    bool newCause = false;
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE && (changed || now - read >= kReread)) {
      std::string latest = LastConnectionCause(channel);
      now = read = Clock::now();
      newCause = latest != cause;
      cause = std::move(latest);
    }
    const auto waited = now - started;
    if (!noticed && waited >= kWaitingNoticeDelay &&
        (state == GRPC_CHANNEL_TRANSIENT_FAILURE || waited >= kWaitingNoticeDelay + kCauseGrace)) {
      noticed = true;
      if (!noticeGiven.exchange(true)) {
        notice = std::make_unique<Notice>(endpoint, spin);
        notice->Show(state == GRPC_CHANNEL_TRANSIENT_FAILURE ? cause : "");
      }
    } else if (notice && newCause) {
      notice->Update(cause);
    }
  }
}

}  // namespace

std::string WaitingNotice(std::string_view endpoint, std::string_view cause) {
  std::string text = "Waiting for a connection to " + std::string(endpoint);
  if (!cause.empty()) text += " (" + std::string(cause) + ")";
  return text + "; Ctrl-C stops it.";
}

std::string ConnectionCause(std::string_view message) {
  std::string_view s = message;
  if (size_t at = s.rfind("last error: "); at != std::string_view::npos) s.remove_prefix(at + 12);
  // An HTTP/1.x server where gRPC was expected (a web server, a proxy's
  // page): gRPC names it, or, when it answered 200, gives the bare status
  // that code maps to, "OK", which tells the user nothing.
  if (s == "OK" || s.find("Trying to connect an http1.x server") != std::string_view::npos)
    return std::string(kNotGRPC);
  if (startsWithStatusCode(s)) s.remove_prefix(s.find(": ") + 2);
  for (std::string_view scheme : {"ipv4:", "ipv6:", "unix:", "unix-abstract:"}) {
    if (s.substr(0, scheme.size()) == scheme && s.find(": ") != std::string_view::npos) {
      s.remove_prefix(s.find(": ") + 2);
      break;
    }
  }
  std::string cause = style::SanitizeStripNewlines(s);
  // "Connection refused" as a clause reads "connection refused"; an
  // acronym ("DNS", "C-ares") keeps its case.
  for (size_t part = 0; part < cause.size();) {
    if (part + 1 < cause.size() && std::isupper(static_cast<unsigned char>(cause[part])) &&
        std::islower(static_cast<unsigned char>(cause[part + 1])))
      cause[part] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[part])));
    size_t next = cause.find(": ", part);
    if (next == std::string::npos) break;
    part = next + 2;
  }
  return cause;
}

int ProxyStatusOf(std::string_view cause) {
  constexpr std::string_view kProxyAnswer = "HTTP proxy returned response code ";
  const size_t at = cause.find(kProxyAnswer);
  if (at == std::string_view::npos) return 0;
  std::string_view code = cause.substr(at + kProxyAnswer.size(), 3);
  return decimal::Parse<int>(code, 100, 599, decimal::Sign::kNone).value_or(0);
}

bool IsProxyHandshakeSilence(std::string_view cause) { return cause == "FD Shutdown"; }

std::optional<netproxy::Fault> ProxyFaultOf(std::string_view cause) {
  using netproxy::Fault;
  if (cause.starts_with("DNS resolution failed")) return Fault::kUnresolved;
  if (cause.ends_with("connection refused")) return Fault::kRefused;
  if (cause.starts_with("failed to connect to remote host")) return Fault::kUnreachable;
  // The HTTP/1 parser of gRPC's CONNECT handshake, at the answer's first
  // byte that no status line holds ("expected 'H'").
  if (cause.starts_with("expected ")) return Fault::kNotHTTP;
  // The socket's own words, as the read or the write that met the end gave
  // them ("recvmsg:Connection reset by peer"), or as a pick gave them.
  const std::string lower = gotext::ToLower(cause);
  for (std::string_view closed : {"socket closed", "reset by peer", "broken pipe"})
    if (lower.find(closed) != std::string::npos) return Fault::kClosed;
  return std::nullopt;
}

AttemptEnd ClassifyAttemptEnd(std::string_view cause, bool proxied) {
  if (const int answered = ProxyStatusOf(cause)) {
    return netproxy::IsUnreachableStatus(answered) ? AttemptEnd::kProxyUnreachable : AttemptEnd::kProxyRefused;
  }
  if (proxied && IsProxyHandshakeSilence(cause)) return AttemptEnd::kUnanswered;
  if (proxied && ProxyFaultOf(cause) == netproxy::Fault::kNotHTTP) return AttemptEnd::kProxyFailed;
  // What gRPC says when an attempt's own limit ends it after the peer
  // accepted: before the peer's first frame, or within the TLS handshake.
  // One that was never accepted ends with a connect error ("connection
  // timed out", "tcp handshaker shutdown"), one refused at once.
  for (std::string_view unanswered : {"timed out before receiving SETTINGS frame", "handshake read failed"}) {
    if (cause.find(unanswered) != std::string_view::npos) return AttemptEnd::kUnanswered;
  }
  // The peer answered the handshake with what TLS refuses: a certificate
  // that fails verification, or no TLS at all.
  if (cause.starts_with("ssl handshake failed")) return AttemptEnd::kRejected;
  return AttemptEnd::kOther;
}

const char* ConnectionProbeMethod() { return kProbeMethod; }
bool IsConnectionProbe(std::string_view method) { return method == kProbeMethod; }

// A fail-fast call on a channel in transient failure is refused at once
// with the last connection error; it carries no metadata.
std::string LastConnectionCause(const std::shared_ptr<grpc::Channel>& channel) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext call;
  call.set_wait_for_ready(false);
  call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(1));
  grpc::CompletionQueue queue;
  grpc::ByteBuffer request, response;
  grpc::Status status;
  auto rpc = stub.PrepareUnaryCall(&call, kProbeMethod, request, &queue);
  if (!rpc) return "";
  rpc->StartCall();
  rpc->Finish(&response, &status, &status);
  void* tag = nullptr;
  bool ok = false;
  queue.Next(&tag, &ok);
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
  return status.error_code() == grpc::StatusCode::UNAVAILABLE ? ConnectionCause(status.error_message()) : "";
}

void SilentPeerCount::Observe(Clock::time_point now, ChannelPhase phase, AttemptEnd last) {
  // The time since the last look belongs to what the channel did then.
  const Clock::duration span = now - since_;
  since_ = now;
  // A proxy that cannot reach the target is waited on as a silent peer
  // while a terminal shows the wait; with none, as a target that refuses
  // (a proxy answers 502 at once for one), for the HTTP clients' span.
  const auto silent = [this](AttemptEnd e) {
    return e == AttemptEnd::kUnanswered || (e == AttemptEnd::kProxyUnreachable && wait_ == WaitFor::kTheTarget);
  };
  if (phase_ != ChannelPhase::kReady) {
    if (silent(last_)) {
      counted_ += span;
    } else if (phase_ != ChannelPhase::kFailing) {
      pending_ += span;
    } else {
      unreached_ += span;
    }
  }
  // An attempt ended: the channel failed, or, failing still, gave another error.
  if (phase == ChannelPhase::kFailing && (phase_ != ChannelPhase::kFailing || last != last_)) {
    (silent(last) ? counted_ : unreached_) += pending_;
    pending_ = Clock::duration{0};
  }
  if (phase == ChannelPhase::kReady) unreached_ = Clock::duration{0};
  phase_ = phase;
  last_ = last;
}

WaitFor WaitForOfThisProcess() { return ui::IsInteractive() ? WaitFor::kTheTarget : WaitFor::kTheIdleDeadline; }

CancelFunc WatchConnecting(const Context& ctx, const Connection& conn) {
  const std::shared_ptr<grpc::Channel>& channel = conn.channel();
  if (!channel || channel->GetState(false) == GRPC_CHANNEL_READY) return [] {};
  // A reserved standard error holds the error's object alone.
  if (printable::StderrReserved()) return [] {};
  // A command spinning its own line keeps it; the notice goes above it.
  bool spin = ui::IsInteractive() && ui::IsTTY() && spinnerctx::GetSpinner(ctx) == nullptr;
  auto w = std::make_shared<Watch>();
  // Through a proxy, the wait is for both.
  const std::string& target = conn.target().target;
  const std::string proxy = ProxyNameOf(target, conn.target().tls);
  std::string endpoint = proxy.empty() ? target : netproxy::Through(target, proxy);
  w->task = std::thread([w, channel, endpoint = std::move(endpoint), spin] { watch(*w, channel, endpoint, spin); });
  return [w] {
    {
      std::lock_guard<std::mutex> lock(w->mu);
      if (w->ended) return;
      w->ended = true;
    }
    w->cv.notify_all();
    if (w->task.joinable()) w->task.join();
  };
}

}  // namespace zolva::platform::connection
