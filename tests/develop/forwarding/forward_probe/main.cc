// forward-probe: a test-only driver of forwarded HTTP, end to end. It runs
// the Sessions fake in process and plays the session's guest: one plain
// HTTP listener on 127.0.0.1 per endpoint, each request turned into
// ForwardRequest frames on a real attach stream, which the forwarding
// client serves with a consent gate (scripted or typed answers, an
// approvals file) and the laptop forwarder. The commands given with --run
// (through sh, with FORWARD_<ENDPOINT> naming each listener) drive it; the
// summary is one JSON object on standard output.
//
//   forward-probe --repository URL [--endpoint HOST]... [--answers CHARS]
//                 [--approvals FILE] [--log FILE] [--ca FILE]
//                 [--connect-to HOST:PORT:ADDR:PORT]... [--run CMD]...
//
// Without --answers each question is shown on standard error and answered
// by a line typed on standard input.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/gotext.h"
#include "base/header_key.h"
#include "base/json.h"
#include "develop/client/client.h"
#include "develop/forwarding/client.h"
#include "develop/forwarding/gate.h"
#include "develop/laptop/forwarder.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "support/run_program.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::forwardprobe {
namespace {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;
using forwarding::PromptPtr;

constexpr char kSessionName[] = "instances/g1/sessions/S1";
constexpr size_t kChunk = 32768;
constexpr size_t kQueued = 64;  // response pieces held per request

// An absent answers and an empty one differ: absent means ask on standard input, while an empty
// script has already run out and answers "n" each time.
struct Options {
  std::string repository;
  std::vector<std::string> endpoints;
  std::optional<std::string> answers;
  std::string approvals, log, ca;
  std::vector<std::string> connectTo, run;
};

// One guest request as the plane holds it: the laptop's answer arrives in
// pieces that the listener's response takes in turn.
struct Exchange {
  // mu guards the fields below. The one cv carries two kinds of waiter, the attach side waiting
  // for room and the guest side waiting for data, so each change has to notify all.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<sv1::ForwardResponse::Begin> begin;
  std::deque<std::string> pieces;
  bool ended = false;
  bool gone = false;  // the guest hung up
  std::string error;
};

// Joins guest requests to the attach stream by id: push sends request frames out, and take files
// the response frames under the exchange that open registered. mu_ covers only the id counter and
// the map, and is released before an exchange's own lock is taken, so a full exchange does not
// stop others from opening or closing.
class Plane {
 public:
  explicit Plane(fake::sessions::SessionsFake* fake) : fake_(fake) {
    // The listener captures this, so the plane has to outlive attach traffic; probe declares it
    // before the server for that reason, which destroys it after.
    fake_->SetAttachListener([this](const sv1::AttachRequest& req) { return take(req); });
  }

  // Ids start at 1 and are not reused. The exchange must be in the map before its first frame is
  // pushed, or a quick response would find no one to take it.
  std::shared_ptr<Exchange> open(uint64_t* id) {
    std::lock_guard<std::mutex> held(mu_);
    *id = ++next_;
    auto ex = std::make_shared<Exchange>();
    open_[*id] = ex;
    return ex;
  }
  void close(uint64_t id) {
    std::lock_guard<std::mutex> held(mu_);
    open_.erase(id);
  }
  void push(sv1::ForwardRequest frame) {
    sv1::AttachResponse r;
    *r.mutable_forward_request() = std::move(frame);
    fake_->PushAttach(std::move(r));
  }

 private:
  bool take(const sv1::AttachRequest& req) {
    if (!req.has_forward_response()) return false;
    const sv1::ForwardResponse& f = req.forward_response();
    // The id sits in whichever part is set; a frame with neither begin nor body is read as an end.
    const uint64_t id = f.has_begin() ? f.begin().id() : f.has_body() ? f.body().id() : f.end().id();
    std::shared_ptr<Exchange> ex;
    {
      // The shared pointer is copied under the lock, so the exchange survives a close that erases
      // it meanwhile.
      std::lock_guard<std::mutex> held(mu_);
      if (auto it = open_.find(id); it != open_.end()) ex = it->second;
    }
    // Frames that arrive after the guest has left are still consumed, and dropped.
    if (!ex) return true;
    std::unique_lock<std::mutex> held(ex->mu);
    if (f.has_begin()) ex->begin = f.begin();
    if (f.has_body()) {
      // Holding the stream up keeps what is buffered here bounded.
      ex->cv.wait(held, [&] { return ex->pieces.size() < kQueued || ex->gone; });
      // When gone ended the wait, the piece is thrown away. Without gone in that condition, a
      // guest that hung up with 64 pieces queued would hold the stream for good.
      if (!ex->gone) ex->pieces.push_back(f.body().chunk());
    }
    if (f.has_end()) {
      ex->ended = true;
      ex->error = f.end().error();
    }
    ex->cv.notify_all();
    return true;
  }

  fake::sessions::SessionsFake* fake_;
  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::shared_ptr<Exchange>> open_;
};

// A Content-Length value, when it is a plain decimal number.
std::optional<size_t> contentLength(const std::string& v) {
  // Eighteen digits stay below 10^18 and so fit 64 bits, which means stoull cannot throw. "+5" or
  // an empty value gives nullopt, and the answer is then sent chunked.
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<size_t>(std::stoull(v));
}

// Serves one endpoint's guest requests through the plane.
void serveGuest(Plane& plane, const std::string& hostname, const httplib::Request& req, httplib::Response& res) {
  uint64_t id = 0;
  std::shared_ptr<Exchange> ex = plane.open(&id);
  sv1::ForwardRequest begin;
  auto* b = begin.mutable_begin();
  b->set_id(id);
  b->set_hostname(hostname);
  b->set_method(req.method);
  b->set_path(req.path);
  // The query is cut from the raw target so that its escapes stay as sent: "/a?x=%20" forwards
  // "x=%20".
  const size_t q = req.target.find('?');
  if (q != std::string::npos) b->set_query(req.target.substr(q + 1));
  b->set_route(sv1::ForwardRequest::SOURCE);
  for (const auto& [name, value] : req.headers) {
    // Dropped headers are those that no longer hold once the request is split into frames, and the
    // address and port entries that httplib itself adds to the request's headers.
    if (gotext::EqualFold(name, "Host") ||
        gotext::EqualFold(name, "Content-Length") ||
        // the listener has decoded the body already
        gotext::EqualFold(name, "Content-Encoding") ||
        gotext::EqualFold(name, "LOCAL_ADDR") ||
        gotext::EqualFold(name, "LOCAL_PORT") ||
        gotext::EqualFold(name, "REMOTE_ADDR") ||
        gotext::EqualFold(name, "REMOTE_PORT"))
      continue;
    sv1::HttpHeader* h = b->add_headers();
    h->set_name(name);
    h->set_value(value);
  }
  plane.push(begin);
  // Body frames go between begin and end, in order. A body of 100000 bytes makes four, three of
  // 32768 and one of 1696; an empty body makes none.
  for (size_t at = 0; at < req.body.size(); at += kChunk) {
    sv1::ForwardRequest body;
    body.mutable_body()->set_id(id);
    body.mutable_body()->set_chunk(req.body.substr(at, kChunk));
    plane.push(std::move(body));
  }
  sv1::ForwardRequest end;
  end.mutable_end()->set_id(id);
  plane.push(end);

  {
    std::unique_lock<std::mutex> held(ex->mu);
    // An end without a begin means the request failed before any status came, and the guest gets a
    // 502 with the reason. The exchange is closed by hand there because no release callback has
    // been installed yet.
    ex->cv.wait(held, [&] { return ex->begin || ex->ended; });
    if (!ex->begin) {
      res.status = 502;
      res.set_content("plane: " + ex->error + "\n", "text/plain");
      plane.close(id);
      return;
    }
    res.status = ex->begin->status();
  }
  std::string contentType = "application/octet-stream";
  std::optional<size_t> length;
  // The headers are read without the lock, which relies on begin being set once per exchange.
  // Content type and length are held back for the content provider, which writes them itself, and
  // Transfer-Encoding is dropped since the listener picks its own framing.
  for (const auto& h : ex->begin->headers()) {
    if (gotext::EqualFold(h.name(), "Content-Type")) contentType = h.value();
    else if (gotext::EqualFold(h.name(), "Content-Length")) length = contentLength(h.value());
    else if (!gotext::EqualFold(h.name(), "Transfer-Encoding"))
      res.set_header(h.name(), h.value());
  }
  // The next piece of the answer into the guest's response; false once it
  // broke off. A piece that is written is gone from the queue.
  auto next = [ex](httplib::DataSink& sink, bool* done) {
    std::string piece;
    {
      std::unique_lock<std::mutex> held(ex->mu);
      // Queued pieces are handed out before ended is looked at, so an end that arrives early does
      // not cut off data still waiting.
      ex->cv.wait(held, [&] { return !ex->pieces.empty() || ex->ended; });
      if (ex->pieces.empty()) {
        *done = true;
        // An end that carries an error returns false, which breaks the response instead of
        // finishing it.
        return ex->error.empty();
      }
      piece = std::move(ex->pieces.front());
      ex->pieces.pop_front();
      // Wakes take, which may be waiting for room in the queue.
      ex->cv.notify_all();
    }
    // Writing happens outside the lock, so a slow guest does not stop new pieces from being
    // queued.
    return sink.write(piece.data(), piece.size());
  };
  // Runs when the listener is finished with the response, complete or not. Setting gone first
  // frees a take that is blocked on this exchange; then the id is forgotten.
  auto release = [ex, &plane, id](bool) {
    {
      std::lock_guard<std::mutex> held(ex->mu);
      ex->gone = true;
      ex->cv.notify_all();
    }
    plane.close(id);
  };
  // A HEAD answer may name a length without having a body to fill it, so it does not go this way.
  if (length && req.method != "HEAD") {
    // A known length goes as it is, without chunk framing (copies of every
    // piece in the listener); an answer that ends short breaks the response.
    res.set_content_provider(
        *length, contentType,
        [next](size_t, size_t, httplib::DataSink& sink) {
          bool done = false;
          // The provider is called only while bytes are owed, so done here means the answer was
          // short: an end after 10 of 20 bytes returns false and the guest sees a broken response.
          return next(sink, &done) && !done;
        },
        release);
    return;
  }
  res.set_chunked_content_provider(
      contentType,
      [next](size_t, httplib::DataSink& sink) {
        bool done = false;
        bool ok = next(sink, &done);
        // The closing chunk is written only after a clean end. After an error it is left out, so
        // the guest can tell a truncated answer from a whole one.
        if (done && ok) sink.done();
        return ok;
      },
      release);
}

// Answers every question with the next scripted key ("n" once they run
// out), or with the first character of a line typed on standard input.
class ProbeAsker final : public forwarding::Asker {
 public:
  explicit ProbeAsker(std::optional<std::string> script) : script_(std::move(script)) {}
  void Ask(PromptPtr p) override {
    // Each question is answered on its own thread, so Ask returns at once even if a person is slow
    // to type. The thread holds a bare this, so the asker must outlive the questions.
    std::thread([this, p] { answer(p); }).detach();
  }
  nlohmann::json asked() {
    std::lock_guard<std::mutex> held(mu_);
    return asked_;
  }

 private:
  void answer(const PromptPtr& p) {
    char key = 'n';
    {
      // The lock is held through the typing as well, so prompts do not mix and each question takes
      // exactly one key or line.
      std::lock_guard<std::mutex> held(mu_);
      if (script_) {
        if (at_ < script_->size()) key = (*script_)[at_++];
      } else {
        std::cerr << "forward-probe: allow " << p->Key.What() << " (" << p->URL << ")? ";
        for (const auto& c : p->Choices()) std::cerr << "[" << c.key << "] " << c.label << " ";
        std::cerr << std::endl;
        std::string line;
        if (std::getline(std::cin, line) && !line.empty()) key = line[0];
      }
      asked_.push_back({{"what", p->Key.What()}, {"key", std::string(1, key)}});
    }
    // A key that is not among the prompt's choices counts as a no, though the summary still lists
    // the key as it was given.
    auto [answer, ok] = p->ChoiceFor(static_cast<unsigned char>(key));
    p->Answer(ok ? answer : forwarding::kNo);
  }
  std::optional<std::string> script_;
  std::mutex mu_;
  size_t at_ = 0;
  nlohmann::json asked_ = nlohmann::json::array();
};

// Builds the variable a command reads: letters are raised and each character that is not
// alphanumeric becomes '_', so "my-host.dev" gives FORWARD_MY_HOST_DEV. The registry gets the
// fixed name FORWARD_REGISTRY whatever its hostname is.
std::string envName(const std::string& hostname) {
  std::string out = "FORWARD_";
  for (char c : hostname == forwarding::Catalog::Default().RegistryHostname() ? std::string("registry") : hostname)
    out += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return out;
}

int64_t peakRSSKiB() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  // Linux reports this figure in KiB. It is the peak of the whole process, so it includes the
  // fake, the client and the forwarder, but not the commands run as children.
  return u.ru_maxrss;
}

// Flags are read in pairs, and a missing value is noticed before the name is checked, so an
// unknown flag at the very end is reported as needing a value. A repeated single flag keeps its
// last value, while list flags collect all of theirs.
Result<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return Errorf("{} needs a value", flag);
    std::string value = argv[++i];
    if (flag == "--repository") o.repository = value;
    else if (flag == "--endpoint") o.endpoints.push_back(value);
    else if (flag == "--answers") o.answers = value;
    else if (flag == "--approvals") o.approvals = value;
    else if (flag == "--log") o.log = value;
    else if (flag == "--ca") o.ca = value;
    else if (flag == "--connect-to") o.connectTo.push_back(value);
    else if (flag == "--run") o.run.push_back(value);
    else return Errorf("unknown flag {}", flag);
  }
  if (o.endpoints.empty()) o.endpoints = {forwarding::kGitHubHostname, forwarding::Catalog::Default().RegistryHostname()};
  return o;
}

// Sets up from the inside out: the fake's session, the server, the client with its gate, the
// attach stream, and last the guest's listeners. A setup failure returns 1; a command that fails
// does not, since its status is only recorded in the summary.
int probe(const Options& o) {
  const std::string scratch = zolva::testing::MakeTempDir("forward-probe");
  fake::sessions::SessionsFake fake;
  fake.SetCaller("identities/me");
  sv1::Session s;
  s.set_name(kSessionName);
  s.set_short_id("S1");
  s.set_owner("identities/me");
  s.set_phase(sv1::IDLE);
  s.mutable_source()->set_repository(o.repository);
  fake.Put(s);
  sv1::AttachResponse::Opened opened;
  // The fake announces these endpoints when the attach opens, and the receiver below builds its
  // client from that list.
  for (const auto& e : o.endpoints) opened.add_forwarding_endpoints(e);
  fake.ScriptOpened(opened);
  Plane plane(&fake);
  fake::sessions::SessionsServer server(&fake);
  if (Status st = server.Start(); !st.ok()) {
    std::cerr << "forward-probe: " << st.error().Message() << "\n";
    return 1;
  }

  const Context ctx = Context::Background();
  auto conn = develop::Dial(ctx, "http://" + server.address(), nullptr);
  if (!conn.ok()) {
    std::cerr << "forward-probe: " << conn.error().Message() << "\n";
    return 1;
  }
  auto sessions = develop::NewClient(*conn, "g1");
  std::unique_ptr<forwarding::Recorder> recorder = sessions->Recorder(kSessionName);
  // Without --approvals the file lives in the scratch directory and goes with it; a named file
  // carries decisions from one run to the next.
  forwarding::Approvals store(o.approvals.empty() ? scratch + "/approvals.json" : o.approvals,
                              [](const std::string& w) { std::cerr << "zolva: " << w << "\n"; },
                              [] { return forwarding::GateClock::System()->NowNanos(); });
  forwarding::GateConfig cfg;
  cfg.session = {"g1", "S1", kSessionName, o.repository, "", {}};
  // The gate is given bare pointers, so the store and the recorder are declared before it and
  // outlive it.
  cfg.approvals = &store;
  cfg.record = recorder.get();
  cfg.narrate = [](const std::string& line) { std::cerr << line << "\n"; };
  auto gate = forwarding::NewGate(cfg);
  auto asker = std::make_shared<ProbeAsker>(o.answers);
  gate->SetAsker(asker);
  gate->AutoApproveOwn(&s);

  laptop::UpstreamOptions upstream;
  upstream.connectTo = o.connectTo;
  upstream.caFile = o.ca;
  auto fwd = laptop::Forwarder::New({laptop::WithStderr([](const std::string& n) { std::cerr << n; }),
                                     laptop::WithLogPath(o.log.empty() ? scratch + "/forward.log" : o.log),
                                     laptop::WithUpstream(upstream)});

  // The laptop's side of the attach.
  auto [attachCtx, cancelAttach] = WithCancel(ctx);
  auto stream = sessions->sessions().AttachSession(attachCtx);
  if (!stream.ok()) {
    std::cerr << "forward-probe: " << stream.error().Message() << "\n";
    return 1;
  }
  sv1::AttachRequest openReq;
  openReq.mutable_open()->set_name(kSessionName);
  openReq.mutable_open()->set_no_shell(true);
  for (const auto& e : o.endpoints) openReq.mutable_open()->add_endpoints(e);
  if (Status st = (*stream)->Send(openReq); !st.ok()) {
    std::cerr << "forward-probe: " << st.error().Message() << "\n";
    return 1;
  }
  std::mutex sendMu;  // the stream's one writer
  auto send = [&](const sv1::ForwardResponse& f) -> Status {
    sv1::AttachRequest r;
    *r.mutable_forward_response() = f;
    std::lock_guard<std::mutex> held(sendMu);
    return (*stream)->Send(r);
  };
  std::unique_ptr<forwarding::Client> client;
  std::mutex clientMu;
  std::condition_variable clientReady;
  std::thread receiver([&] {
    for (;;) {
      auto next = (*stream)->Recv();
      // Both a stream error and a plain end of stream finish the loop.
      if (!next.ok() || !next->has_value()) break;
      const sv1::AttachResponse& r = **next;
      if (r.has_opened()) {
        std::vector<forwarding::Entry> entries;
        for (const auto& host : r.opened().forwarding_endpoints()) {
          forwarding::Entry e;
          e.hostname = host;
          if (auto own = forwarding::Catalog::Default().ParseGitHubRepo(o.repository); own.ok()) e.repo = *own;
          entries.push_back(e);
        }
        // Only this thread assigns client, so it may read it elsewhere without the lock; the lock
        // is for the main thread, which waits for the pointer to be set.
        std::lock_guard<std::mutex> held(clientMu);
        client = forwarding::NewClient(send, fwd.get(), gate, entries);
        clientReady.notify_all();
      } else if (r.has_forward_request() && client) {
        // A request frame that came before the opened message would be skipped by the check above,
        // which is why listeners start only after the client exists.
        client->Handle(attachCtx, r.forward_request());
      }
    }
    if (client) client->Close();
  });
  {
    std::unique_lock<std::mutex> held(clientMu);
    // Holds back the guest until requests can be served; one sent earlier would go unanswered and
    // its handler would wait without end.
    clientReady.wait(held, [&] { return client != nullptr; });
  }

  // The guest's listeners.
  std::vector<std::unique_ptr<httplib::Server>> listeners;
  std::vector<std::thread> serving;
  std::map<std::string, std::string> env;
  for (const auto& host : o.endpoints) {
    auto l = std::make_unique<httplib::Server>();
    auto handler = [&plane, host](const httplib::Request& req, httplib::Response& res) {
      serveGuest(plane, host, req, res);
    };
    // In httplib the GET handlers also serve HEAD, so no separate registration is needed.
    l->Get(".*", handler);
    l->Post(".*", handler);
    l->Put(".*", handler);
    l->Patch(".*", handler);
    l->Delete(".*", handler);
    // 64 << 20 is 67108864 bytes, or 64 MiB; httplib refuses a larger request body before the
    // handler runs.
    l->set_payload_max_length(64 << 20);
    // Binding comes before the serving thread starts, so the chosen port is known and can go into
    // the environment.
    int port = l->bind_to_any_port("127.0.0.1");
    env[envName(host)] = "127.0.0.1:" + std::to_string(port);
    // The thread takes the raw pointer because l is moved into the list next; the server itself
    // stays where it is on the heap.
    serving.emplace_back([srv = l.get()] { srv->listen_after_bind(); });
    listeners.push_back(std::move(l));
  }
  for (auto& l : listeners)
    while (!l->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  nlohmann::json out;
  out["listeners"] = env;
  out["runs"] = nlohmann::json::array();
  if (o.run.empty()) {
    // By hand: serve until standard input ends.
    std::cerr << "forward-probe: listening " << nlohmann::json(env).dump() << "; end standard input to stop\n";
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  }
  // Commands run one after another and share the gate, the approvals and the scripted answers, so
  // an earlier command can change what a later one is asked.
  for (const auto& cmd : o.run) {
    zolva::testing::ProgramOptions p;
    p.path = "/bin/sh";
    p.args = {"-c", cmd};
    p.clean_env = false;
    p.env = env;
    const auto start = std::chrono::steady_clock::now();
    zolva::testing::ProgramResult r = zolva::testing::RunProgram(p);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out["runs"].push_back({{"command", cmd}, {"status", r.status}, {"out", r.out}, {"err", r.err}, {"seconds", secs}});
  }

  // The order matters: the listeners stop first so that no new request is pushed, closing the send
  // side then lets the receiver reach its end, and the gate is waited for before the context is
  // cancelled. Only after that are the answers and approvals collected.
  for (auto& l : listeners) l->stop();
  for (auto& t : serving) t.join();
  (void)(*stream)->CloseSend();
  receiver.join();
  gate->Wait();
  cancelAttach();

  out["asked"] = asker->asked();
  out["consent"] = nlohmann::json::array();
  // Consent is read back from the calls the fake recorded, decoded from their raw bytes. There is
  // one entry per upserted binding, so a call that upserts none leaves no trace here.
  for (const auto& call : fake.Calls("SetEndpointConsent")) {
    sv1::SetEndpointConsentRequest req;
    req.ParseFromString(call.request_bytes);
    for (const auto& b : req.upsert_bindings())
      out["consent"].push_back({{"hostname", req.hostname()},
                                {"scope", b.scope()},
                                {"fetch", b.fetch()},
                                {"push", b.push()},
                                {"via", sv1::ConsentChange::Via_Name(req.via())}});
  }
  out["remembered"] = nlohmann::json::array();
  for (const auto& a : store.Entries())
    out["remembered"].push_back({{"hostname", a.hostname}, {"binding", a.binding}, {"decision", a.decision},
                                 {"via", a.via}, {"session", a.session}});
  out["peak_rss_kib"] = peakRSSKiB();
  // Standard output gets nothing but this object; prompts and messages go to standard error, so a
  // caller can parse the output whole.
  std::cout << out.dump() << std::endl;
  server.Shutdown();
  std::filesystem::remove_all(scratch);
  return 0;
}

}  // namespace
}  // namespace zolva::forwardprobe

int main(int argc, char** argv) {
  auto o = zolva::forwardprobe::parse(argc, argv);
  if (!o.ok()) {
    std::cerr << "forward-probe: " << o.error().Message() << "\n";
    // Status 2 marks bad arguments, apart from the 1 that probe returns when setup fails.
    return 2;
  }
  return zolva::forwardprobe::probe(*o);
}
