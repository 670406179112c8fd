// The Credentials, claude route and share pages driven by keys against the
// Sessions fake: what they draw, and what reached the fake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "develop/attach/google.h"
#include "develop/attach/screen.h"
#include "develop/attach/screen_creds.h"
#include "develop/creds/creds.h"
#include "develop/forwarding/consent.h"
#include "develop/forwarding/gate.h"
#include "probe/test_sources.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "services_fixture.h"

namespace zolva::develop::attach::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A laptop credential that names its account and mints nothing.
class AccountOnlyADC final : public GoogleADC {
 public:
  Result<googleadc::ADC> Read(const Context&) override {
    googleadc::ADC a;
    a.Account = "dev@example.com";
    return a;
  }
  // Both ways of minting fail, so a page driven in these tests can show the account but can't
  // obtain an access token through this credential.
  Result<googleadc::Access> Mint(const Context&) override { return NewError("not here"); }
  Result<googleadc::Access> MintRefresh(const Context&, const googleadc::Refresh&) override {
    return NewError("not here");
  }
};

// One page on its own task, fed through a pipe.
class PageTest : public ServicesTest {
 protected:
  // Starts the given page on a task of its own and returns at once, so the test can type while the
  // page runs. Sessions must be put into the fake before this call, because the record is looked
  // up here.
  void open(Options o, const std::function<bool(Screen&, const Context&, StdinPump&)>& page) {
    if (!o.Gate) o.Gate = forwarding::NewGate(forwarding::GateConfig{});
    // The credentials and the options must share one gate. The raw pointers are taken before o is
    // moved from, and creds_ is a member so that it outlives the page.
    creds_.Client = client_.get();
    creds_.Gate = o.Gate.get();
    o.Creds = &creds_;
    clocked(std::move(o));
    attacher_->googleADC = std::make_shared<AccountOnlyADC>();
    attacher_->home = home_;
    ASSERT_EQ(::pipe(keys_), 0);
    pump_ = std::make_unique<StdinPump>(keys_[0], nullptr);
    pump_->start();
    Screen::Config c;
    c.a = attacher_.get();
    c.name = kName;
    c.out = &screen_;
    c.size = &ws_;
    c.session = *fake_.Find(kName);
    s_ = std::make_unique<Screen>(std::move(c));
    // The page function is captured by value because the reference may be to a temporary that is
    // gone once open() returns. The future tells when the page has closed.
    done_ = std::async(std::launch::async, [this, page] { return page(*s_, Context::Background(), *pump_); });
  }
  // The order matters: closing the writing end gives the page its end of input, waiting lets it
  // finish with the screen and the pump, and only then are the reading end and the pump taken
  // away.
  void TearDown() override {
    if (keys_[1] >= 0) ::close(keys_[1]);
    if (done_.valid()) done_.wait();
    if (keys_[0] >= 0) ::close(keys_[0]);
    pump_.reset();
    ServicesTest::TearDown();
  }
  // Waits for the text to show `times` times, then types.
  bool shows(std::string_view text, int times = 1) {
    // Up to 500 looks 10 ms apart give about five seconds. The screen's text is never cleared, so
    // a string drawn by an earlier page still counts; times is there to wait for a repeated one.
    for (int i = 0; i < 500; ++i) {
      if (int(count(screen_.get(), std::string(text))) >= times) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void keys(std::string_view k) {
    // The pause separates these keys from the ones before and gives the page time to start
    // reading. They then go out in a single write.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(::write(keys_[1], k.data(), k.size()), ssize_t(k.size()));
  }
  bool closes() {
    ::close(keys_[1]);
    // The -1 keeps TearDown from closing the same descriptor a second time.
    keys_[1] = -1;
    return done_.wait_for(10s) == std::future_status::ready;
  }
  std::vector<sv1::SetEndpointConsentRequest> writes() {
    return fake_.Requests<sv1::SetEndpointConsentRequest>("SetEndpointConsent");
  }

  Creds creds_;
  Capture screen_;
  Winsize ws_{40, 120, nullptr};
  int keys_[2] = {-1, -1};
  std::unique_ptr<StdinPump> pump_;
  std::unique_ptr<Screen> s_;
  std::future<bool> done_;
  std::string home_ = "/nonexistent-home";
};

// Reduces the page's result to its close flag, so that it fits the function type open() takes.
bool credentials(Screen& s, const Context& ctx, StdinPump& pump) { return credentialsPage(s, ctx, pump).close; }

TEST_F(PageTest, AllowMoreReachesTheRecordThroughTheMenuChannel) {
  sv1::Session s = *fake_.Find(kName);
  s.mutable_source()->set_repository("https://github.com/acme/web");
  s.set_github_routed(true);  // its guest's git goes through the endpoint
  auto* gh = s.add_endpoint_consent();
  gh->set_hostname("github");
  gh->set_source(sv1::EndpointConsent::LAPTOP);
  gh->set_revision(1);
  fake_.Put(s);
  open({}, credentials);
  ASSERT_TRUE(shows("zolvane"));
  keys("\r");  // github, the first row
  ASSERT_TRUE(shows("Allow more"));
  keys("\r");
  ASSERT_TRUE(shows("Credentials: allow more"));
  keys("github:acme/api\r");
  // The write must have reached the fake before the input is closed, since closing ends the page.
  waitFor([&] { return !writes().empty(); });
  ASSERT_TRUE(closes());
  auto w = writes();
  std::string shown = screen_.get();
  // On failure only the last 3000 bytes of the screen are printed, which hold the pages drawn
  // last.
  ASSERT_FALSE(w.empty()) << shown.substr(shown.size() > 3000 ? shown.size() - 3000 : 0);
  EXPECT_EQ(w.back().via(), sv1::ConsentChange::MENU);
  EXPECT_EQ(w.back().hostname(), "github");
}

TEST_F(PageTest, ZolvaneOffersTheSeatAndNoneAndTurningItOffSaysSo) {
  open({}, credentials);
  ASSERT_TRUE(shows("Credentials"));
  EXPECT_THAT(screen_.get(), HasSubstr("zolvane"));
  keys("\r");
  ASSERT_TRUE(shows("source: no credential (default)"));
  keys("j\r");  // past Allow more (no Revoke while off) to Set the source
  ASSERT_TRUE(shows("Where should zolvane's credential come from?"));
  EXPECT_THAT(screen_.get(), HasSubstr("From your Zolvane identity, delegated"));
  keys("\r");  // No credential, the current source, is selected
  ASSERT_TRUE(shows("zolvane is turned off: its requests are refused"));
  ASSERT_TRUE(closes());
  // Choosing the source that is already in force still sends one request, so the record then holds
  // an explicit NONE where it had only the default.
  auto w = writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].source(), sv1::EndpointConsent::NONE);
  EXPECT_EQ(w[0].via(), sv1::ConsentChange::MENU);
}

TEST_F(PageTest, ChoosingTheDelegatedSourceAsksFirstAndApprovesTheSeat) {
  Options o;
  // The gate is made here and not left to open() because the seat must be built on the same one;
  // open() keeps a gate that is already set.
  o.Gate = forwarding::NewGate(forwarding::GateConfig{});
  auto seat = NewSeat(std::make_shared<testsources::TestSeatSource>(1h), o.Gate);
  o.Seat = seat;
  open(std::move(o), credentials);
  ASSERT_TRUE(shows("Credentials"));
  keys("\r");
  ASSERT_TRUE(shows("Set the source"));
  keys("j\r");
  ASSERT_TRUE(shows("Where should zolvane's credential come from?"));
  keys("k\r");  // the delegated identity
  ASSERT_TRUE(shows("Credentials: zolvane \u2014 approve a delegation grant"));
  std::this_thread::sleep_for(450ms);  // past the quiet window
  keys("y");
  ASSERT_TRUE(shows("zolvane now comes from your Zolvane identity, delegated"));
  ASSERT_TRUE(closes());
  // Consent shows in two places: the seat is approved in this process, and the session's record
  // names SEAT as the source.
  EXPECT_TRUE(seat->Approved().second);
  auto w = writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].source(), sv1::EndpointConsent::SEAT);
}

TEST_F(PageTest, VertexRefusesABadProjectThenWritesTheRoute) {
  sv1::Session s = *fake_.Find(kName);
  auto* c = s.add_endpoint_consent();
  c->set_hostname("claude");
  c->set_source(sv1::EndpointConsent::LAPTOP);
  c->set_revision(1);
  fake_.Put(s);
  Options o;
  auto vertex = std::make_shared<testsources::MemoryVertex>();
  // The project is empty and only the region is known, so the page has to ask for a project. The
  // region reappears in the final message as "(p, us-east5)".
  vertex->defaults = {"", "", "us-east5", "from your Claude Code settings"};
  o.Vertex = vertex;
  std::vector<std::string> narrated;
  o.Narration = std::make_shared<Narrator>(&err_);
  open(std::move(o), credentials);
  ASSERT_TRUE(shows("claude"));
  keys("\r");  // claude is the first row
  ASSERT_TRUE(shows("Use Vertex AI"));
  EXPECT_THAT(screen_.get(), HasSubstr("no Google Cloud project found here; set one"));
  keys("\r");
  ASSERT_TRUE(shows("Credentials: claude \u2192 Vertex AI"));
  EXPECT_THAT(screen_.get(), HasSubstr("(Application Default Credentials, dev@example.com)."));
  keys("\r");  // Project
  ASSERT_TRUE(shows("Credentials: claude \u2192 Vertex AI project"));
  keys("My-Proj\r");
  ASSERT_TRUE(shows("vertex project must contain lowercase letters, digits, '.', ':', or '-' only"));
  // Seven DEL bytes act as Backspace and erase the seven characters of "My-Proj", which the field
  // kept after refusing it. Then "p" is entered as the project.
  keys(std::string(7, '\x7f') + "p\r");
  ASSERT_TRUE(shows("typed here"));
  keys("jj\r");  // Use Vertex AI for this session
  ASSERT_TRUE(shows("claude now uses Vertex AI (p, us-east5)."));
  ASSERT_TRUE(closes());
  EXPECT_TRUE(fake_.Find(kName)->has_claude_vertex());
  EXPECT_THAT(err_.get(), HasSubstr("/exit it and run claude --continue"));
}

TEST_F(PageTest, ShareThreeRowsWithAReplaceAndRemoveOne) {
  // The home folder must be set and filled before the share page opens, because the page lists
  // what it finds there.
  home_ = dir("home");
  writeFile(home_ + "/.claude/CLAUDE.md", "be brief\n");
  writeFile(home_ + "/.claude/skills/alpha/SKILL.md", "# alpha\n");
  writeFile(home_ + "/.claude/skills/beta/SKILL.md", "# beta\n");
  fake_.ScriptShareReplace({"beta"});
  scripted();
  Options o;
  clocked(o);
  auto run = startWith(Context::Background(), nullptr);
  // The page needs a live attach behind it, so the test waits until the newest stream has sent
  // something.
  waitFor([&] { return fake_.NewestStream() >= 0 && !streamRequests(fake_.NewestStream()).empty(); });
  std::this_thread::sleep_for(100ms);
  // open() puts a new attacher in attacher_, which would destroy the one the running attach still
  // uses. It is moved aside first and handed to the page's screen in the function below.
  auto attached = std::move(attacher_);  // the attach keeps running on it
  open({}, [&](Screen& s, const Context& ctx, StdinPump& pump) {
    s.a = attached.get();
    attached->home = home_;
    return shareScreen(s, ctx, pump);
  });
  ASSERT_TRUE(shows("Share from laptop"));
  ASSERT_TRUE(shows("beta"));
  // Each space ticks the current row and each j moves down one, so the three rows are ticked
  // before Enter goes on.
  keys(" j j \r");
  ASSERT_TRUE(shows("y share"));
  std::this_thread::sleep_for(450ms);
  keys("y");
  ASSERT_TRUE(shows("Replace files in the session?"));
  keys("r");
  ASSERT_TRUE(shows("restart Claude Code to load them"));
  EXPECT_EQ(fake_.Shares().size(), 2u);
  keys("x");
  ASSERT_TRUE(shows("from the session?"));
  keys("y");
  ASSERT_TRUE(shows("removed from the session"));
  ASSERT_TRUE(closes());
  // Three items were shared and one was removed, which leaves two.
  EXPECT_EQ(fake_.Find(kName)->shared_items_size(), 2);
  // The page has closed and no longer uses the local pointer, so the attacher can go back to its
  // member before detach() ends the attach.
  attacher_ = std::move(attached);
  detach();
  ASSERT_NE(run.get().error().As<Detach>(), nullptr);
}

}  // namespace
}  // namespace zolva::develop::attach::testing
