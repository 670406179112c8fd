// Forwarded requests and headless serving, and the Google credential push,
// against the Sessions fake, with an HTTP upstream on 127.0.0.1.
#include <httplib.h>

#include "base/rpc_status.h"
#include "develop/attach/forward.h"
#include "develop/attach/google.h"
#include "develop/attach/model.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/client.h"
#include "develop/forwarding/gate.h"
#include "develop/forwarding/recorder.h"
#include "develop/forwarding/with.h"
#include "develop/laptop/credential.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "services_fixture.h"

namespace zolva::develop::attach::testing {
namespace {

using GResult = sv1::AttachResponse::GoogleCredentialResult;

// The upstream the laptop reaches: it records each request.
class Upstream {
 public:
  explicit Upstream(std::string body) : body_(std::move(body)) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mu_);
      paths_.push_back(req.path);
      res.set_content(body_, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Upstream() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> l(mu_);
    return paths_;
  }

 private:
  httplib::Server server_;
  std::string body_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// A forwarder that sends every admitted request to the loopback upstream.
class LoopbackForwarder final : public forwarding::Forwarder {
 public:
  explicit LoopbackForwarder(int port) : port_(port) {}
  Result<forwarding::HttpResponse> Forward(const Context&, const forwarding::Entry&,
                                           forwarding::HttpRequest& req) override {
    httplib::Client c("127.0.0.1", port_);
    auto got = c.Get(req.path);
    if (!got) return forwarding::ErrUpstreamUnreachable();
    forwarding::HttpResponse resp;
    resp.status = got->status;
    resp.body = std::make_shared<forwarding::StringBody>(got->body);
    return resp;
  }

 private:
  int port_;
};

class OkRecorder final : public forwarding::Recorder {
 public:
  Status SetSource(const Context&, const std::string&, sv1::EndpointConsent::Source) override { return OkStatus(); }
  Status UpsertBinding(const Context&, const std::string&, const forwarding::Binding&,
                       sv1::ConsentChange::Via) override {
    return OkStatus();
  }
};

class ServeTest : public ServicesTest {
 protected:
  const std::string registry_ = forwarding::Catalog::Default().RegistryHostname();

  std::shared_ptr<forwarding::Gate> gate() {
    forwarding::GateConfig cfg;
    cfg.session = {"g1", "abcdefghijk", kName, "", "", {}};
    cfg.record = &recorder_;
    auto g = forwarding::NewGate(cfg);
    forwarding::WithSpec spec;
    spec.hosts = {registry_};
    g->ApproveWithSpec(spec, false);
    return g;
  }
  std::future<Status> serve(ServeDeadline deadline = nullptr) {
    return std::async(std::launch::async, [this, deadline] {
      return ServeNoShell(*attacher_, Context::Background(), kName, notes_, deadline);
    });
  }
  OkRecorder recorder_;
  Capture notes_;
};

TEST_F(ServeTest, ForwardedGetReachesTheUpstreamUntilAShellTakesOver) {
  std::string body(100000, 'b');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = char('a' + i % 26);
  Upstream upstream(body);
  LoopbackForwarder fwd(upstream.port());
  sv1::AttachResponse::Opened op;
  op.add_forwarding_endpoints(registry_);
  fake_.ScriptOpened(op);
  Options o;
  o.Forwarder = &fwd;
  o.Gate = gate();
  onFakeClock(o);
  auto run = serve();
  auto opened = fake_.WaitAttachRequests(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].open().no_shell());
  EXPECT_TRUE(opened[0].open().org_consent());
  EXPECT_EQ(opened[0].open().rows(), 0);
  std::vector<std::string> offered(opened[0].open().endpoints().begin(), opened[0].open().endpoints().end());
  EXPECT_NE(std::find(offered.begin(), offered.end(), registry_), offered.end());
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "claude"), offered.end());

  sv1::AttachResponse begin, end;
  auto* b = begin.mutable_forward_request()->mutable_begin();
  b->set_id(1);
  b->set_hostname(registry_);
  b->set_method("GET");
  b->set_path("/v2/");
  b->set_route(sv1::ForwardRequest::SOURCE);
  end.mutable_forward_request()->mutable_end()->set_id(1);
  fake_.PushTo(fake_.NewestStream(), begin);
  fake_.PushTo(fake_.NewestStream(), end);

  std::string got;
  int status = 0;
  size_t biggest = 0;
  bool ended = false;
  waitFor([&] {
    got.clear();
    for (const auto& r : fake_.WaitAttachRequests(1)) {
      if (!r.has_forward_response()) continue;
      const auto& f = r.forward_response();
      if (f.has_begin()) status = f.begin().status();
      if (f.has_body()) {
        got += f.body().chunk();
        biggest = std::max(biggest, f.body().chunk().size());
      }
      if (f.has_end()) ended = true;
    }
    return ended;
  });
  EXPECT_EQ(upstream.paths(), std::vector<std::string>{"/v2/"});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(got, body);
  EXPECT_EQ(biggest, forwarding::kRelayChunk);

  sv1::AttachResponse ended_;
  ended_.mutable_forwarding_ended()->set_reason(sv1::AttachResponse::ForwardingEnded::SHELL_ATTACH_SERVING);
  fake_.PushTo(fake_.NewestStream(), ended_);
  Status st = run.get();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrShellServes()));
  EXPECT_EQ(st.error().Message(), "a shell attach serves this session's laptop credentials");
}

TEST_F(ServeTest, SixFailedAttemptsWithoutADeadlineEndWithTheLastError) {
  LoopbackForwarder fwd(1);
  fake_.FailWith("AttachSession", grpc::Status(grpc::StatusCode::UNAVAILABLE, "replica 6 away"), 6);
  Options o;
  o.Forwarder = &fwd;
  o.Gate = gate();
  onFakeClock(o);
  Status st = serve().get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(statusCode(st.error()), rpccode::kUnavailable);
  EXPECT_NE(st.error().Message().find("replica 6 away"), std::string::npos) << st.error().Message();
  EXPECT_EQ(fake_.Calls("AttachSession").size(), 6u);
  EXPECT_EQ(clock_.sleeps(),
            (std::vector<Duration>{milliseconds(500), seconds(1), seconds(2), seconds(4), seconds(5)}));
}

TEST_F(ServeTest, EndsQuietlyOrAtOnceByWhatItIsGiven) {
  LoopbackForwarder fwd(1);
  struct Case {
    std::string name;
    bool gate;
    bool pastDeadline;
    std::string want;  // empty: no error
  } cases[] = {
      {"deadline passed", true, true, ""},
      {"nothing offered", false, false, "nothing to serve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.Forwarder = &fwd;
    if (c.gate) o.Gate = gate();
    onFakeClock(o);
    ServeDeadline deadline;
    if (c.pastDeadline) deadline = [this](const sv1::Session&) { return clock_.get() - seconds(1); };
    Status st = serve(deadline).get();
    EXPECT_EQ(st.ok() ? "" : st.error().Message(), c.want);
    EXPECT_EQ(fake_.Calls("AttachSession").size(), 0u);
  }
}

TEST_F(ServeTest, DrainedReplicaIsLeftAtOnceAndAHeadlessHolderThenWaitedFor) {
  LoopbackForwarder fwd(1);
  Options o;
  o.Forwarder = &fwd;
  o.Gate = gate();
  onFakeClock(o);
  auto run = serve();
  waitFor([&] { return fake_.AttachStreams() == 1 && !fake_.WaitAttachRequests(1).empty(); });
  fake_.Drain();
  waitFor([&] { return fake_.AttachStreams() == 2 && !fake_.WaitAttachRequests(1).empty(); });
  sv1::AttachResponse e;
  e.mutable_forwarding_ended()->set_reason(sv1::AttachResponse::ForwardingEnded::NO_SHELL_ATTACH_SERVING);
  fake_.PushTo(fake_.NewestStream(), e);
  waitFor([&] { return fake_.AttachStreams() == 3 && !fake_.WaitAttachRequests(1).empty(); });
  fake_.PushTo(fake_.NewestStream(), e);
  Status st = run.get();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrHeadlessServes())) << st.error().Message();
  // Only the wait after the drain's holder: the drain itself waits for nothing.
  EXPECT_EQ(clock_.sleeps(), std::vector<Duration>{milliseconds(500)});
}

TEST(Serving, NamesWhoServesAndWhat) {
  Time now = Time(seconds(1'800'000'000));
  auto ts = [](Time t) {
    google::protobuf::Timestamp out;
    out.set_seconds(duration_cast<seconds>(t.time_since_epoch()).count());
    return out;
  };
  sv1::Session past;
  past.mutable_forwarding()->set_holder("laptop-1");
  *past.mutable_forwarding()->mutable_until() = ts(now - seconds(1));
  EXPECT_EQ(Serving(past, now), "no laptop attached");

  sv1::Session live;
  auto* claim = live.mutable_forwarding();
  claim->set_holder("laptop-1");
  claim->set_kind(sv1::ForwardingClaim::SHELL);
  *claim->mutable_since() = ts(now - minutes(5));
  *claim->mutable_until() = ts(now + minutes(5));
  claim->add_endpoints("github");
  EXPECT_EQ(Serving(live, now), "a shell attach since " + localClock(now - minutes(5)) + " (github)");
}

// ---------------------------------------------------------------------------
// The Google credential push.

constexpr char kAccessToken[] = "ya29.SECRET-ACCESS-TOKEN";
constexpr char kRefreshToken[] = "1//SECRET-REFRESH-TOKEN";
constexpr char kClientSecret[] = "SECRET-CLIENT-SECRET";

// The laptop's Google credential: an access token with a fixed expiry, or a
// refresh token; reads beyond `reads` wait for the loop's end.
class FakeADC final : public GoogleADC {
 public:
  FakeADC(Time expiry, int reads, bool hasRefresh = true) : expiry_(expiry), reads_(reads), hasRefresh_(hasRefresh) {}
  Result<googleadc::ADC> Read(const Context& ctx) override {
    if (!take(ctx)) return ctx.Err();
    googleadc::ADC adc;
    adc.Type = "authorized_user";
    adc.Account = "dev@example.com";
    if (hasRefresh_) adc.refresh = {"dev@example.com", kRefreshToken, "client-1", kClientSecret};
    return adc;
  }
  Result<googleadc::Access> Mint(const Context& ctx) override {
    if (!take(ctx)) return ctx.Err();
    zolva::Time t;
    t.sec = duration_cast<seconds>(expiry_.time_since_epoch()).count();
    t.set = true;
    return googleadc::Access{"dev@example.com", kAccessToken, t};
  }
  Result<googleadc::Access> MintRefresh(const Context&, const googleadc::Refresh&) override {
    return googleadc::Access{"dev@example.com", "ya29.minted-for-the-test", {}};
  }
  int calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

 private:
  bool take(const Context& ctx) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (++calls_ <= reads_) return true;
    }
    ctx.Wait();
    return false;
  }
  Time expiry_;
  int reads_;
  bool hasRefresh_;
  std::mutex mu_;
  int calls_ = 0;
};

class GoogleTest : public ServicesTest {
 protected:
  void consent(sv1::EndpointConsent::Source source) {
    auto s = *fake_.Find(kName);
    auto* c = s.add_endpoint_consent();
    c->set_hostname(forwarding::kGCPHostname);
    c->set_source(source);
    c->set_revision(1);
    fake_.Put(s);
  }
  void request(sv1::AttachResponse::GoogleCredentialRequest::Mode mode) {
    sv1::AttachResponse::Opened op;
    op.mutable_google_credential()->set_mode(mode);
    fake_.ScriptOpened(op);
  }
  std::vector<sv1::AttachRequest::GoogleCredential> pushes() {
    std::vector<sv1::AttachRequest::GoogleCredential> out;
    for (const auto& r : fake_.WaitAttachRequests(1, milliseconds(1)))
      if (r.has_google_credential()) out.push_back(r.google_credential());
    return out;
  }
  // Starts an attach whose laptop credential is `adc`, on the fake clock,
  // logging at debug level.
  std::future<Status> run(std::shared_ptr<FakeADC> adc) {
    scripted();
    onFakeClock();
    attacher_->googleADC = adc;
    return startWith(log_.ctx(), nullptr);
  }
  void noSecretsIn(const std::string& where, const std::string& text) {
    for (const char* secret : {kAccessToken, kRefreshToken, kClientSecret})
      EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds " << secret;
  }
  LogSink log_;
};

TEST_F(GoogleTest, AccessTokenIsRenewedTenMinutesBeforeItExpiresButNotWithinHalfAMinute) {
  consent(sv1::EndpointConsent::LAPTOP);
  request(sv1::AttachResponse::GoogleCredentialRequest::MODE_ACCESS_TOKEN);
  auto adc = std::make_shared<FakeADC>(clock_.get() + hours(1), 2);
  auto attach = run(adc);
  waitFor([&] { return adc->calls() == 3; });
  detach();
  ASSERT_NE(attach.get().error().As<Detach>(), nullptr);
  auto sent = pushes();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& p : sent) {
    EXPECT_EQ(p.access().token(), kAccessToken);
    EXPECT_EQ(p.account(), "dev@example.com");
  }
  // Accepted at once: the next push 50 minutes on; accepted then, 10
  // minutes before the expiry, the one after waits its 30 s.
  std::vector<Duration> waits;
  for (Duration d : clock_.sleeps())
    if (d != seconds(2)) waits.push_back(d);
  EXPECT_EQ(waits, (std::vector<Duration>{minutes(50), seconds(30)}));
  noSecretsIn("the debug log", log_.out.str());
  noSecretsIn("the output", out_.get() + err_.get());
  EXPECT_NE(log_.out.str().find("gcp: the session answered the Google credential"), std::string::npos)
      << log_.out.str();
}

// The laptop's Google credential, its refresh token above all, goes only to
// a session whose owner chose this laptop as its gcp source.
TEST_F(GoogleTest, WithoutLaptopConsentNothingIsReadOrSent) {
  struct Case {
    std::string name;
    std::optional<sv1::EndpointConsent::Source> source;
  } cases[] = {{"no record", std::nullopt}, {"NONE", sv1::EndpointConsent::NONE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.source) consent(*c.source);
    request(sv1::AttachResponse::GoogleCredentialRequest::MODE_REFRESH_TOKEN);
    auto adc = std::make_shared<FakeADC>(clock_.get() + hours(1), 5);
    auto attach = run(adc);
    waitFor([&] { return clock_.sleeps().size() >= 3; });
    detach();
    ASSERT_NE(attach.get().error().As<Detach>(), nullptr);
    EXPECT_EQ(adc->calls(), 0);
    EXPECT_TRUE(pushes().empty());
    for (Duration d : clock_.sleeps()) EXPECT_EQ(d, seconds(2));
  }
}

TEST_F(GoogleTest, RefreshTokenIsTestedSentOnceAndNeverLogged) {
  consent(sv1::EndpointConsent::LAPTOP);
  request(sv1::AttachResponse::GoogleCredentialRequest::MODE_REFRESH_TOKEN);
  fake_.ScriptGoogleResults({GResult::STATUS_GUEST_UNAVAILABLE});
  auto adc = std::make_shared<FakeADC>(clock_.get() + hours(1), 2);
  auto attach = run(adc);
  waitFor([&] { return pushes().size() == 2; });
  std::this_thread::sleep_for(milliseconds(200));
  detach();
  ASSERT_NE(attach.get().error().As<Detach>(), nullptr);
  auto sent = pushes();
  ASSERT_EQ(sent.size(), 2u);  // retried once, then taken: the loop ends
  EXPECT_EQ(sent[1].refresh().refresh_token(), kRefreshToken);
  EXPECT_EQ(sent[1].refresh().client_secret(), kClientSecret);
  EXPECT_TRUE(attacher_->googleNotes().holdsRefresh());
  EXPECT_EQ(attacher_->googleNotes().keepsWorking(Time{}, false), "gcp keeps working until the session parks");
  noSecretsIn("the debug log", log_.out.str());
  noSecretsIn("the output", out_.get() + err_.get());
}


// ---------------------------------------------------------------------------
// The model credential push.

using MStatus = sv1::AttachResponse::ModelCredentialResult;
using Anthropic = sv1::AttachRequest::ModelCredential::Anthropic;

TEST(ModelRead, NextReadTimes) {
  Time now = Time(seconds(1'800'000'000));
  struct Case {
    std::string name;
    Duration expiryIn;  // zero: none; negative: passed
    Duration recheck;
    Duration want;
  } cases[] = {
      {"1 h expiry, 5 min re-check", hours(1), minutes(5), minutes(5)},
      {"1 h expiry, no re-check", hours(1), {}, minutes(50)},
      {"5 min expiry", minutes(5), {}, seconds(60)},
      {"passed expiry", -minutes(1), {}, minutes(5)},
      {"10 s re-check", {}, seconds(10), seconds(30)},
      {"nothing", {}, {}, minutes(5)},
  };
  for (const Case& c : cases) {
    ModelPush p;
    if (c.expiryIn != Duration::zero()) p.expiry = now + c.expiryIn;
    p.recheck = c.recheck;
    EXPECT_EQ(nextModelRead(now, p) - now, c.want) << c.name;
  }
}

// The claude row of the credentials page and the claude line of the detach
// summary, by what the session took.
TEST(ModelRows, ByWhatTheSessionTook) {
  Time now = Time(seconds(1'800'000'000));
  sv1::ClaudeVertex vertex;
  vertex.set_project("proj-1");
  vertex.set_region("us-east5\x1b[2J");
  struct Case {
    std::string name;
    std::optional<ModelTaken> taken;  // none: the last read found nothing
    std::string row, keeps;
  } cases[] = {
      {"nothing to send", std::nullopt, "on (nothing to send: no Claude login or Google credentials here)", ""},
      {"Vertex refresh token", ModelTaken{vertex, "your Google credentials", "dev@example.com", now, {}, true},
       "Vertex AI · proj-1/us-east5 as dev@example.com, kept by the session's proxy until it parks",
       "claude keeps working until the session parks"},
      {"Vertex access token", ModelTaken{vertex, "your Google credentials", "", now, now + hours(1), false},
       "Vertex AI · proj-1/us-east5 as you, renewed while attached",
       "claude keeps working until " + localClock(now + hours(1)) + ", when the last token sent expires; reattach "
                                                                     "to renew"},
      {"Anthropic key", ModelTaken{std::nullopt, "ANTHROPIC_API_KEY", "", now, {}, false},
       "Anthropic · ANTHROPIC_API_KEY, held until the session parks", "claude keeps working until the session parks"},
      {"Anthropic login", ModelTaken{std::nullopt, "your Claude login", "", now, now + hours(8), false},
       "Anthropic · your Claude login, sent " + localClock(now) + ", good until " + localClock(now + hours(8)),
       "claude keeps working until " + localClock(now + hours(8)) + ", when the last token sent expires; reattach "
                                                                     "to renew"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelState state;
    if (c.taken) {
      state.took(*c.taken);
    } else {
      state.found(false);
    }
    EXPECT_EQ(state.claudeRow(), c.row);
    EXPECT_EQ(state.keepsWorking(), c.keeps);
    // A request that names no provider forgets it all.
    state.stopped();
    EXPECT_EQ(state.claudeRow(), "");
    EXPECT_EQ(state.keepsWorking(), "");
  }
}

// The laptop's key: the first two reads give one secret, the third another;
// reads beyond `limit` wait for the loop's end.
struct Key {
  std::mutex mu;
  int reads = 0, limit = 1000;
  ClaudeSource source() {
    return [this](const Context& ctx) -> Result<ClaudeKey> {
      int n;
      {
        std::lock_guard<std::mutex> l(mu);
        n = ++reads;
      }
      if (n > limit) {
        ctx.Wait();
        return ctx.Err();
      }
      ClaudeKey k;
      k.Secret = n < 3 ? "sk-ant-SECRET-one" : "sk-ant-SECRET-two";
      k.Source = Anthropic::SOURCE_API_KEY;
      k.Where = "ANTHROPIC_API_KEY";
      k.Recheck = minutes(5);
      return k;
    };
  }
  int count() {
    std::lock_guard<std::mutex> l(mu);
    return reads;
  }
};

class ModelTest : public ServeTest {
 protected:
  std::shared_ptr<forwarding::Gate> claudeGate() {
    auto g = gate();
    g->AutoApproveClaude();
    return g;
  }
  std::future<Status> attach(Key& key) {
    sv1::AttachResponse::Opened op;
    op.mutable_model_credential()->set_provider(sv1::AttachResponse::ModelCredentialRequest::PROVIDER_ANTHROPIC);
    fake_.ScriptOpened(op);
    scripted();
    Options o;
    o.Gate = claudeGate();
    o.Claude = key.source();
    onFakeClock(o);
    return startWith(log_.ctx(), nullptr);
  }
  std::vector<std::string> secrets() {
    std::vector<std::string> out;
    for (const auto& r : fake_.WaitAttachRequests(1, milliseconds(1)))
      if (r.has_model_credential()) out.push_back(r.model_credential().anthropic().secret());
    return out;
  }
  LogSink log_;
};

TEST_F(ModelTest, UnchangedKeyIsNotSentAgainAChangedOneIs) {
  Key key;
  key.limit = 3;
  auto run = attach(key);
  waitFor([&] { return key.count() == 4; });
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  EXPECT_EQ(secrets(), (std::vector<std::string>{"sk-ant-SECRET-one", "sk-ant-SECRET-two"}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<Duration>{minutes(5), minutes(5), minutes(5)}));
  auto opened = fake_.WaitAttachRequests(1, milliseconds(1)).at(0).open();
  EXPECT_EQ(opened.endpoints(0), "claude");
  for (const std::string& where : {log_.out.str(), out_.get(), err_.get()}) {
    EXPECT_EQ(where.find("SECRET"), std::string::npos) << where;
  }
}

TEST_F(ModelTest, RefusalsAreToldAndEndOrRetryThePush) {
  struct Case {
    MStatus::Status status;
    std::string line;  // told
    size_t pushes;     // by the end
  } cases[] = {
      {MStatus::STATUS_HOST_TOO_OLD,
       "claude: this session's host was started before zolva could send it model credentials, so Claude in it "
       "gets no model; detach and wait for it to park, then attach again (zolva develop abcdefgh) to move it to a "
       "current host",
       1},
      {MStatus::STATUS_NOT_CONSENTED,
       "claude: the session refused this laptop's credential: STATUS_NOT_CONSENTED; this attach sends no more", 1},
      {MStatus::STATUS_GUEST_UNAVAILABLE,
       "claude: the session could not take this laptop's credential now: STATUS_GUEST_UNAVAILABLE; it is retried", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(MStatus::Status_Name(c.status));
    err_.clear();
    fake_.ScriptModelResults({c.status});
    Key key;
    key.limit = 2;
    auto run = attach(key);
    waitFor([&] { return secrets().size() == c.pushes && err_.get().find(c.line) != std::string::npos; });
    std::this_thread::sleep_for(milliseconds(100));
    detach();
    ASSERT_NE(run.get().error().As<Detach>(), nullptr);
    EXPECT_NE(err_.get().find(c.line), std::string::npos) << err_.get();
    EXPECT_EQ(secrets().size(), c.pushes);
    EXPECT_EQ(attacher_->modelState().needsRestart(), c.status == MStatus::STATUS_HOST_TOO_OLD);
  }
}


// ---------------------------------------------------------------------------
// Claude through Vertex AI: the laptop's Google credential, or a helper's
// access tokens, for the session's project and region.

using GMode = sv1::AttachResponse::GoogleCredentialRequest;

// A helper of the user's own that gives Vertex access tokens; reads after
// the first wait for the loop's end.
class VertexTokens final : public laptop::Helper {
 public:
  explicit VertexTokens(Time expiry) : expiry_(expiry) {}
  std::string Describe() override { return "zolva-credential-vertex on PATH"; }
  Result<laptop::Credential> Get(const Context& ctx) override {
    if (++calls_ > 1) {
      ctx.Wait();
      return ctx.Err();
    }
    laptop::Credential c;
    c.Secret = "ya29.SECRET-HELPER-TOKEN";
    if (expiry_ != Time{}) c.ExpiresAt = TimeFromSys(time_point_cast<nanoseconds>(expiry_));
    return c;
  }

 private:
  Time expiry_;
  std::atomic<int> calls_{0};
};

class VertexTest : public ModelTest {
 protected:
  std::future<Status> attach(GMode::Mode mode, std::shared_ptr<FakeADC> adc, Options o = {},
                             laptop::HelperPtr helper = nullptr) {
    sv1::AttachResponse::Opened op;
    auto* m = op.mutable_model_credential();
    m->set_provider(sv1::AttachResponse::ModelCredentialRequest::PROVIDER_VERTEX);
    m->set_vertex_mode(mode);
    m->mutable_vertex()->set_project("proj-1");
    m->mutable_vertex()->set_region("us-east5");
    fake_.ScriptOpened(op);
    scripted();
    o.Gate = claudeGate();
    o.Escape = '~';
    o.Sessions = &client_->sessions();
    o.Now = [this] { return clock_.get(); };
    if (!o.Sleep) {
      o.Sleep = [this](const Context&, Duration d) {
        clock_.sleep(d);
        return OkStatus();
      };
    }
    attacher_ = std::make_unique<GRPCAttacher>(std::move(o));
    attacher_->googleADC = adc;
    // No helper on this laptop unless a test gives one.
    attacher_->vertexHelper = [helper] {
      return helper ? std::optional<laptop::HelperPtr>(helper) : std::optional<laptop::HelperPtr>();
    };
    return startWith(log_.ctx(), nullptr);
  }
  std::vector<sv1::AttachRequest::GoogleCredential> pushes() {
    std::vector<sv1::AttachRequest::GoogleCredential> out;
    for (const auto& r : fake_.WaitAttachRequests(1, milliseconds(1)))
      if (r.has_model_credential()) out.push_back(r.model_credential().vertex());
    return out;
  }
  void noSecrets() {
    for (const std::string& where : {log_.out.str(), out_.get(), err_.get()}) {
      EXPECT_EQ(where.find("SECRET"), std::string::npos) << where;
    }
  }
};

TEST_F(VertexTest, RefreshTokenIsTakenOnceAndEndsTheLoop) {
  auto adc = std::make_shared<FakeADC>(clock_.get() + hours(1), 5);
  auto run = attach(GMode::MODE_REFRESH_TOKEN, adc);
  waitFor([&] { return !attacher_->modelState().snapshot().last.account.empty(); });
  std::this_thread::sleep_for(milliseconds(100));
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  auto sent = pushes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].refresh().refresh_token(), kRefreshToken);
  EXPECT_EQ(sent[0].refresh().client_secret(), kClientSecret);
  EXPECT_EQ(sent[0].account(), "dev@example.com");
  EXPECT_EQ(adc->calls(), 1);  // the loop ended: nothing read again
  EXPECT_EQ(attacher_->modelState().keepsWorking(), "claude keeps working until the session parks");
  EXPECT_EQ(attacher_->modelState().claudeRow(),
            "Vertex AI · proj-1/us-east5 as dev@example.com, kept by the session's proxy until it parks");
  noSecrets();
}

// A session that cannot keep a refresh token gets an access token at once,
// sent again unchanged once the accepted one is 10 minutes from expiry.
TEST_F(VertexTest, WrongModeSwitchesToAccessTokensWhichAreRenewedBeforeTheyExpire) {
  fake_.ScriptModelResults({MStatus::STATUS_WRONG_MODE});
  auto adc = std::make_shared<FakeADC>(clock_.get() + hours(1), 3);
  auto run = attach(GMode::MODE_REFRESH_TOKEN, adc);
  waitFor([&] { return adc->calls() == 4; });
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  auto sent = pushes();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].has_refresh());
  for (size_t i : {1u, 2u}) EXPECT_EQ(sent[i].access().token(), kAccessToken) << i;
  EXPECT_EQ(clock_.sleeps(), (std::vector<Duration>{minutes(50), seconds(60)}));
  EXPECT_NE(log_.out.str().find("vertex=true"), std::string::npos) << log_.out.str();
  noSecrets();
}

TEST_F(VertexTest, WithoutARefreshTokenTheLaptopSaysSoOnceAndSendsAccessTokens) {
  auto adc = std::make_shared<FakeADC>(clock_.get() + hours(1), 2, false);
  auto run = attach(GMode::MODE_REFRESH_TOKEN, adc);
  waitFor([&] { return pushes().size() == 1 && adc->calls() >= 2; });
  std::this_thread::sleep_for(milliseconds(100));
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  auto sent = pushes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].access().token(), kAccessToken);
  std::string err = err_.get();
  EXPECT_EQ(count(err, "claude: your Google ADC has no refresh token, so claude in this session stops about an hour "
                       "after you detach; `gcloud auth application-default login` gives it one"),
            1u)
      << err;
  EXPECT_EQ(attacher_->modelState().claudeRow(), "Vertex AI · proj-1/us-east5 as dev@example.com, renewed while attached");
  noSecrets();
}

TEST_F(VertexTest, HelperOnThisLaptopGivesTheAccessTokens) {
  struct Case {
    std::string name;
    Duration expiresIn;  // zero: the helper names no expiry
    size_t pushes;
    std::string line;
  } cases[] = {
      {"with expiry", hours(1), 1, ""},
      {"without expiry", {}, 0,
       "claude: could not read this laptop's credential: zolva-credential-vertex on PATH gave an access token with "
       "no ExpiresAt; run `gcloud auth application-default login` and it is retried"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err_.clear();
    auto adc = std::make_shared<FakeADC>(clock_.get() + hours(1), 5);
    Time expiry = c.expiresIn == Duration::zero() ? Time{} : clock_.get() + c.expiresIn;
    size_t slept = clock_.sleeps().size();
    auto run = attach(GMode::MODE_REFRESH_TOKEN, adc, {}, std::make_shared<VertexTokens>(expiry));
    waitFor([&] { return attacher_->shellModel() && pushes().size() == c.pushes && clock_.sleeps().size() > slept; });
    std::this_thread::sleep_for(milliseconds(100));
    detach();
    ASSERT_NE(run.get().error().As<Detach>(), nullptr);
    auto sent = pushes();
    ASSERT_EQ(sent.size(), c.pushes);
    if (c.pushes) {
      EXPECT_EQ(sent[0].access().token(), "ya29.SECRET-HELPER-TOKEN");
      EXPECT_EQ(sent[0].access().expiry().seconds(), duration_cast<seconds>(expiry.time_since_epoch()).count());
      EXPECT_EQ(attacher_->modelState().claudeRow(), "Vertex AI · proj-1/us-east5 as you, renewed while attached");
    } else {
      EXPECT_EQ(count(err_.get(), c.line), 1u) << err_.get();
    }
    EXPECT_EQ(adc->calls(), 0);  // the refresh token is not sent beside the helper's tokens
    noSecrets();
  }
}

// Before a hold, the loops serving the shell are asked to hand over their
// refresh tokens while the stream is still open, so that the kept session
// has its model and Google access with nobody attached.
TEST_F(VertexTest, HoldBeforeTheDetachHandsOverBothRefreshTokens) {
  auto adc = std::make_shared<FakeADC>(clock_.get() + hours(1), 100);
  auto s = *fake_.Find(kName);
  auto* consent = s.add_endpoint_consent();
  consent->set_hostname(forwarding::kGCPHostname);
  consent->set_source(sv1::EndpointConsent::LAPTOP);
  consent->set_revision(1);
  fake_.Put(s);
  Options o;
  o.Hold = hours(1);
  // The loops' long waits are real ones, which only a keep request or the
  // end of the attach cuts short.
  o.Sleep = [](const Context& c, Duration d) {
    if (d >= minutes(1)) c.WaitFor(d);
    return OkStatus();
  };
  sv1::AttachResponse::Opened opened;
  auto* m = opened.mutable_model_credential();
  m->set_provider(sv1::AttachResponse::ModelCredentialRequest::PROVIDER_VERTEX);
  m->set_vertex_mode(GMode::MODE_ACCESS_TOKEN);
  m->mutable_vertex()->set_project("proj-1");
  m->mutable_vertex()->set_region("us-east5");
  opened.mutable_google_credential()->set_mode(GMode::MODE_ACCESS_TOKEN);
  fake_.ScriptOpened(opened);
  scripted();
  o.Gate = claudeGate();
  o.Escape = '~';
  o.Sessions = &client_->sessions();
  o.Now = [this] { return clock_.get(); };
  attacher_ = std::make_unique<GRPCAttacher>(std::move(o));
  attacher_->googleADC = adc;
  attacher_->vertexHelper = [] { return std::optional<laptop::HelperPtr>(); };
  auto run = startWith(log_.ctx(), nullptr);
  auto requests = [&] { return fake_.WaitAttachRequests(1, milliseconds(1)); };
  waitFor([&] {
    size_t n = 0;
    for (const auto& r : requests()) n += r.has_model_credential() + r.has_google_credential();
    return n == 2 && attacher_->shellModel() && attacher_->shellGoogle();
  });
  std::this_thread::sleep_for(milliseconds(100));
  detach();
  Status st = run.get();
  auto* d = st.error().As<Detach>();
  ASSERT_NE(d, nullptr) << st.error().Message();
  std::vector<std::string> model, google;
  for (const auto& r : requests()) {
    if (r.has_model_credential()) model.push_back(r.model_credential().vertex().has_refresh() ? "refresh" : "access");
    if (r.has_google_credential()) google.push_back(r.google_credential().has_refresh() ? "refresh" : "access");
  }
  EXPECT_EQ(model, (std::vector<std::string>{"access", "refresh"}));
  EXPECT_EQ(google, (std::vector<std::string>{"access", "refresh"}));
  // --keep's hold at the open, then the hold before the detach, which the
  // detach reuses rather than place a third.
  auto beats = heartbeats();
  ASSERT_EQ(beats.size(), 2u);
  for (const auto& b : beats) EXPECT_EQ(b.hold_for().seconds(), 3600);
  EXPECT_TRUE(d->Until.has_value());
  EXPECT_EQ(d->Claude, "claude keeps working until the session parks");
  EXPECT_EQ(d->GCP, "gcp keeps working until the session parks");
  EXPECT_EQ(attacher_->shellModel(), nullptr);
  EXPECT_EQ(attacher_->shellGoogle(), nullptr);
  noSecrets();
}

// Without a hold nothing asks the loops: the session keeps what it took.
TEST_F(VertexTest, DetachWithoutAHoldAsksNoLoopToKeep) {
  auto adc = std::make_shared<FakeADC>(clock_.get() + hours(1), 100);
  Options o;
  o.Sleep = [](const Context& c, Duration d) {
    if (d >= minutes(1)) c.WaitFor(d);
    return OkStatus();
  };
  auto run = attach(GMode::MODE_ACCESS_TOKEN, adc, o);
  waitFor([&] { return pushes().size() == 1 && attacher_->shellModel(); });
  std::this_thread::sleep_for(milliseconds(100));
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
  ASSERT_EQ(pushes().size(), 1u);
  EXPECT_TRUE(heartbeats().empty());
}

}  // namespace
}  // namespace zolva::develop::attach::testing
