// The outside logins of the develop family in process against the Sessions
// fake: Claude's pasted code and its state, the offer record on disk and the
// banners; Google's loopback redirect played by libcurl; GitHub's status
// with the App installation walk over a checkout, against a fake of
// GitHub's REST API; and the answers of a plane that holds no logins.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <netinet/in.h>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <google/protobuf/util/time_util.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/rpc_status.h"
#include "develop/forwarding/catalog.h"
#include "google/protobuf/timestamp.pb.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

#include "base/base64.h"
#include "base/sha256.h"
#include "base/url.h"
#include "cli/command.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_logins.h"
#include "develop/logins/logins.h"
#include "fake/githubrest/githubrest.h"
#include "fake/issuer_http/issuer_http.h"
#include "frame/config.h"
#include "frame/output.h"
#include "frame/urlopener.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "signin/githubflow/githubflow.h"
#include "support/test_org.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"
#include "tests/commands/develop/sessions_home.h"

namespace zolva::commands::develop {
namespace {

namespace fs = std::filesystem;
using google::protobuf::util::TimeUtil;

using ::zolva::testing::kGroup;
// The resource name under which the tests file held logins in the fake, and the prefix of the
// session names they build.
const std::string kParent = std::string("instances/") + kGroup;

// A stream buffer another thread may read while the command writes.
class lockedBuf final : public std::stringbuf {
 public:
  // Returns a copy made under the lock, so the caller can search the text while the command's
  // thread goes on writing.
  std::string text() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return str();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return std::stringbuf::overflow(c);
  }

 private:
  std::recursive_mutex mu_;  // the base's xsputn calls overflow
};

// Gives the decoded value of one query parameter, or an empty string when the address has no
// query. Tests use it to read the state and redirect_uri back out of an authorization address.
std::string queryOf(const std::string& url, const std::string& key) {
  size_t q = url.find('?');
  return q == std::string::npos ? "" : ParseQuery(url.substr(q + 1)).Get(key);
}

// Binds to port 0 on the loopback, which makes the system choose an unused port, reads the choice
// back with getsockname, and closes the socket so that the command can bind the number itself.
// Tests need it to know the redirect address before the login starts.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The socket address holds the port in network byte order.
  return ntohs(addr.sin_port);
}

// Runs the develop commands against the Sessions fake. The browser opener, login settings, seams,
// output format and working directory belong to the whole process, so SetUp saves what it or a
// test replaces and TearDown puts it back; otherwise one test's stubs would reach the next.
class DevelopLoginsTest : public SessionsHomeTest {
 protected:
  void SetUp() override {
    startHome("develop-logins");
    browser_ = urlopener::SystemBrowser();
    // By default an opened page is just recorded and reported as a success. Tests that need a
    // person's reaction to the page replace this opener.
    urlopener::SystemBrowser() = [this](const std::string& url) {
      opened_.push_back(url);
      return OkStatus();
    };
    settings_ = logins();
    cwd_ = fs::current_path();
    // Saved before the next line changes a seam, so that TearDown restores the untouched set.
    saved_ = seams();
    seams().newForwarder = nullptr;
  }
  void TearDown() override {
    // Some tests change into directories under home_, so the process moves out of them before the
    // home is stopped.
    fs::current_path(cwd_);
    seams() = saved_;
    logins() = settings_;
    urlopener::SystemBrowser() = browser_;
    output::Global().Output.clear();
    stopHome();
  }

  // Runs a full command line in process, parsing included, and returns its Status. Text collects
  // in out_ and errBuf_ over several runs, so a test that runs twice clears them in between when
  // it must tell the runs apart.
  Status run(std::vector<std::string> args, std::string output = "") {
    // Set on each run, even to empty, because the setting is global: a json run would otherwise
    // decide the format of the one after it.
    output::Global().Output = std::move(output);
    auto cmd = Develop();
    cmd->silence_errors = cmd->silence_usage = true;
    cmd->SetIn(&in_);
    cmd->SetOut(&out_);
    cmd->SetErr(&err_);
    // Appended after the subcommand and its flags: {"claude", "status"} runs as claude status
    // --parent with the test group.
    args.insert(args.end(), {"--parent", kGroup});
    return cmd->Execute(Context::Background(), args);
  }
  std::string said() { return errBuf_.text(); }

  // A family object connected to the fake, as an attach has it.
  std::unique_ptr<developImpl> family() {
    // Skips command parsing, so that a test can set fields such as isTTY, now or githubOpen and
    // call single methods. The object keeps references to the fixture's streams and a pointer to
    // opts_, so it must not outlive the fixture.
    auto dev = std::make_unique<developImpl>(NewImpl(Context::Background(), in_, out_, err_));
    opts_.FillFromEnv();
    opts_.Instance = kGroup;
    dev->opts = &opts_;
    // The record of a declined Claude offer is expected in this same directory, which keeps it
    // inside the test's home.
    dev->approvalsPath = home_ + "/config/zolva/develop/approvals.json";
    Status connected = dev->connect(Context::Background());
    // EXPECT and not ASSERT, since gtest's fatal assertions need a function that returns void.
    EXPECT_TRUE(connected.ok()) << connected.error().Message();
    return dev;
  }

  fs::path cwd_;
  urlopener::Opener browser_;
  loginSettings settings_;
  Seams saved_;
  std::vector<std::string> opened_;
  options::DevelopOptions opts_;
  // Plays the person's typing. After a read has reached the end, str() alone does not make the
  // stream readable again, so tests also call clear().
  std::istringstream in_;
  std::ostringstream out_;
  // Declared before err_, which is built on its address; members are destroyed in reverse order,
  // so the stream goes before its buffer.
  lockedBuf errBuf_;
  std::ostream err_{&errBuf_};
};

// The state is made up anew by the login and is visible only in the address it opens, so both
// pastes are typed from inside the browser stub.
TEST_F(DevelopLoginsTest, ClaudeLoginSendsNothingForAnotherLoginsStateAndTheVerifierOfTheChallenge) {
  urlopener::SystemBrowser() = [this](const std::string& url) {
    opened_.push_back(url);
    // The shape is right, a code and a state around a hash, and the spaces in front are tolerated,
    // so the refusal must come from comparing the states.
    in_.str("  the-code#not-the-state-we-sent-at-all-0123456789abc\n");
    in_.clear();
    return OkStatus();
  };
  Status s = run({"claude", "login"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(),
            "the pasted code is from another login (its state does not match); run zolva develop claude login again");
  // The comparison has to happen on the laptop: a code from another login never reaches the plane.
  EXPECT_TRUE(fake_.Calls("CompleteClaudeUserAuth").empty());

  urlopener::SystemBrowser() = [this](const std::string& url) {
    opened_.push_back(url);
    // Echoes the state of this very login, as the real page would, so that the paste is accepted.
    in_.str("the-code#" + queryOf(url, "state") + "\n");
    in_.clear();
    return OkStatus();
  };
  s = run({"claude", "login"});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_NE(said().find("Paste the code the page shows: "), std::string::npos);
  EXPECT_NE(said().find("Logged in to Claude as developer@example.com: claude in your sessions is served from this "
                        "login, attached or not, until "),
            std::string::npos)
      << said();
  // Both runs opened a page; the checks below use the second address, the one whose login was
  // completed.
  ASSERT_EQ(opened_.size(), 2u);
  const std::string& url = opened_.back();
  EXPECT_EQ(url.substr(0, url.find('?')), logins().claudeAuthorize);
  EXPECT_EQ(queryOf(url, "code_challenge_method"), "S256");
  EXPECT_EQ(queryOf(url, "scope"), "user:inference");
  auto sent = fake_.Requests<sv1::CompleteClaudeUserAuthRequest>("CompleteClaudeUserAuth");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code(), "the-code");
  EXPECT_EQ(sent[0].state(), queryOf(url, "state"));
  // PKCE allows verifiers of 43 to 128 characters, so this is the shortest permitted length.
  EXPECT_EQ(sent[0].code_verifier().size(), 43u);
  // The S256 rule: the challenge in the address is the unpadded base64url form of the verifier's
  // SHA-256. The verifier itself goes just to the plane, and the two must come from the same
  // login.
  EXPECT_EQ(base64::EncodeURL(Sha256(sent[0].code_verifier()), false), queryOf(url, "code_challenge"));
}

TEST_F(DevelopLoginsTest, MalformedPastesAreRefusedWithTheCodeStateMessage) {
  // In turn: no separator, an empty code, an empty state, and an empty line. All must give the
  // message about the shape, not the one about a foreign state.
  for (std::string paste : {"no-hash-here\n", "#state\n", "code#\n", "\n"}) {
    // The paste is captured by value because the stub stays installed in the process-wide opener
    // after this loop variable is gone.
    urlopener::SystemBrowser() = [this, paste](const std::string&) {
      in_.str(paste);
      in_.clear();
      return OkStatus();
    };
    Status s = run({"claude", "login"});
    ASSERT_FALSE(s.ok()) << paste;
    EXPECT_EQ(s.error().Message(),
              "the pasted code is not the code#state Anthropic's page shows; run zolva develop claude login again")
        << paste;
  }
  EXPECT_TRUE(fake_.Calls("CompleteClaudeUserAuth").empty());
}

// UNIMPLEMENTED is read as a plane that cannot hold logins, not as a failure. Asking for the
// status or logging out therefore still succeeds, while a login, which could not do its work, is
// an error.
TEST_F(DevelopLoginsTest, APlaneWithoutHeldLoginsAnswersStatusAndLogoutAndRefusesLogin) {
  struct Case {
    std::string group, get, del, json;
  } cases[] = {
      {"claude", "GetClaudeUserAuth", "DeleteClaudeUserAuth", R"({"supported":false,"enrolled":false,"valid":false})"},
      {"gcp", "GetGoogleUserAuth", "DeleteGoogleUserAuth",
       R"({"supported":false,"offered":false,"enrolled":false,"valid":false})"},
      {"github", "GetGitHubUserAuth", "DeleteGitHubUserAuth",
       R"({"supported":false,"user_github":false,"enrolled":false,"valid":false})"},
  };
  for (const auto& c : cases) {
    fake_.FailWith(c.get, grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no"), 3);
    fake_.FailWith(c.del, grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no"));
    // Emptied for each group, since the whole of out_ is parsed as one JSON document below.
    out_.str("");
    Status s = run({c.group, "status"}, "json");
    ASSERT_TRUE(s.ok()) << c.group << ": " << s.error().Message();
    // Compared as parsed values, so key order and spacing are free, but an added or absent field
    // fails.
    EXPECT_EQ(nlohmann::json::parse(out_.str()), nlohmann::json::parse(c.json)) << c.group;
    errBuf_.str("");
    ASSERT_TRUE(run({c.group, "logout"}).ok()) << c.group;
    EXPECT_NE(said().find("this sandbox plane does not "), std::string::npos) << c.group << said();
    s = run({c.group, "login"});
    ASSERT_FALSE(s.ok()) << c.group;
    EXPECT_NE(s.error().Message().find("this sandbox plane does not "), std::string::npos) << s.error().Message();
  }
}

// Logging out is repeatable: having nothing to delete is a success with its own line for each
// provider, so scripts may run it without asking for the status first.
TEST_F(DevelopLoginsTest, LogoutWithNothingHeldSucceedsAndSaysSo) {
  struct Case {
    std::string group, line;
  } cases[] = {
      {"claude", "No Claude login is held for your sessions.\n"},
      {"gcp", "No Google login is held for your sessions.\n"},
      {"github", "No GitHub account is connected.\n"},
  };
  for (const auto& c : cases) {
    // Without this a line printed for an earlier group would still be in the buffer.
    errBuf_.str("");
    Status s = run({c.group, "logout"});
    ASSERT_TRUE(s.ok()) << c.group << ": " << s.error().Message();
    EXPECT_NE(said().find(c.line), std::string::npos) << said();
  }
}

TEST_F(DevelopLoginsTest, ClaudeStatusShowsARevokedLoginAndOneAboutToEnd) {
  sv1::ClaudeUserAuth held;
  // Enrolled is set while valid keeps its default of false: the plane holds a login that no longer
  // works, which the status must show as revoked and not as absent.
  held.set_enrolled(true);
  // An escape sequence stands in the address to prove that text from the server is filtered before
  // it is printed.
  held.set_email_address("dev\x1b[31m@example.com");
  fake_.HoldClaude(kParent, held);
  ASSERT_TRUE(run({"claude", "status"}).ok());
  EXPECT_NE(out_.str().find("it is revoked"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("expired or revoked: zolva develop claude login"), std::string::npos);
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos) << "a server's text reached the terminal raw";
}

TEST_F(DevelopLoginsTest, ARenewalBannerWithinThreeDaysAndTheServedFromOneBeyond) {
  auto dev = family();
  Time now = Now();
  // The clock is frozen at the same instant the expiry times are computed from, so the hours left
  // are exact however slowly the test runs.
  dev->now = [now] { return now; };
  sv1::Session session;
  auto* consent = session.add_endpoint_consent();
  consent->set_hostname("claude");
  // With OWNER as its source, claude is served from the login the plane holds, which is the case
  // these banners describe.
  consent->set_source(sv1::EndpointConsent::OWNER);
  claudeAttach user;
  user.user.emplace();
  user.user->set_enrolled(true);
  user.user->set_valid(true);
  user.user->set_email_address("developer@example.com");
  *user.user->mutable_refresh_expire_time() = TimeUtil::SecondsToTimestamp(now.sec + 71 * 3600);
  // 71 hours are left, one less than three days, so the renewal text replaces the usual one.
  auto lines = dev->claudeBanner(session, user);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("claude: your Claude login held by Zolvane ends ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("; run zolva develop claude login to renew it"), std::string::npos);

  *user.user->mutable_refresh_expire_time() = TimeUtil::SecondsToTimestamp(now.sec + 73 * 3600);
  // 73 hours are left, one more than three days, so the banner names the account and no end.
  lines = dev->claudeBanner(session, user);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "claude: served from your Claude login held by Zolvane (developer@example.com), attached or not");

  // The expiry is still 73 hours ahead, so it is the valid flag alone that turns the banner into
  // the warning.
  user.user->set_valid(false);
  lines = dev->claudeBanner(session, user);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no longer works"), std::string::npos) << lines[0];

  session.mutable_claude_vertex()->set_project("p");
  EXPECT_TRUE(dev->claudeBanner(session, user).empty()) << "a Vertex AI route is not served from the held login";
}

// A session whose claude endpoint is served from the laptop. The consent's revision stays 0, which
// stands for a source nobody has chosen; a test that needs a chosen one sets it.
sv1::Session laptopClaudeSession() {
  sv1::Session s;
  s.set_name(kParent + "/sessions/aaaa1111");
  auto* consent = s.add_endpoint_consent();
  consent->set_hostname("claude");
  consent->set_source(sv1::EndpointConsent::LAPTOP);
  return s;
}

TEST_F(DevelopLoginsTest, DecliningTheOfferIsRememberedOwnerOnlyAndALinkInItsPlaceIsIgnored) {
  auto dev = family();
  dev->isTTY = true;
  // The offer is made when there is a terminal to ask at and a Claude login stored on the laptop;
  // both are supplied here without touching a real store.
  dev->claudeStoredLogin = [](const Context&) { return true; };
  in_.str("n\n");
  claudeAttach got = dev->attachClaudeUser(Context::Background(), laptopClaudeSession());
  EXPECT_FALSE(got.fatal);
  EXPECT_NE(said().find("claude: not asking again on this laptop; run zolva develop claude login any time.\n"),
            std::string::npos)
      << said();
  std::string file = home_ + "/config/zolva/develop/claude-offer.json";
  // Checks the path first, because the steps below rename, link and replace this very file and
  // would prove nothing on another one.
  ASSERT_EQ(dev->claudeOfferFile(), file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask leaves the permission bits: the record is readable and writable by its owner alone,
  // and its directory, checked next, is closed to others too.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(file).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream saved(file);
  std::string record((std::istreambuf_iterator<char>(saved)), {});
  // Just the beginning is compared, since the time that follows differs from run to run.
  EXPECT_EQ(record.rfind(R"({"declined":true,"declined_at":")", 0), 0u) << record;
  EXPECT_TRUE(dev->claudeDeclined());

  // Not asked again: no prompt reads the input.
  errBuf_.str("");
  // A yes is waiting, so if the question were asked again it would be answered; the missing prompt
  // shows that the saved record was used.
  in_.str("y\n");
  in_.clear();
  dev->attachClaudeUser(Context::Background(), laptopClaudeSession());
  EXPECT_EQ(said().find("Do you want to continue?"), std::string::npos) << said();

  // A link at that path, even to a record that declines, is not followed.
  std::string elsewhere = home_ + "/declined.json";
  // The genuine record is moved and linked back, so its content still declines. A false answer can
  // then come from nothing but the refusal to follow the link.
  fs::rename(file, elsewhere);
  fs::create_symlink(elsewhere, file);
  EXPECT_FALSE(dev->claudeDeclined());
  // Removes the link and not its target. The write that follows then creates a regular file here
  // instead of going through to declined.json.
  fs::remove(file);
  // A record cut off at 4096 bytes does not decode.
  std::ofstream(file) << R"({"declined":true,"pad":")" << std::string(5000, 'x') << R"("})";
  // The file is complete JSON of 5026 bytes that says declined, so reading all of it would give
  // true. Cut at 4096 bytes it ends inside the padding string, and an unreadable record counts as
  // none.
  EXPECT_FALSE(dev->claudeDeclined());
  fs::remove(file);
  // A directory at the path must also count as no record.
  fs::create_directory(file);
  EXPECT_FALSE(dev->claudeDeclined());
}

// With nobody to answer, the offer becomes a printed hint. No record may be written, or a run from
// a script would silence the question for a later run at a terminal.
TEST_F(DevelopLoginsTest, WithoutATerminalTheOfferIsOneHintAndNothingIsRemembered) {
  auto dev = family();
  dev->isTTY = false;
  dev->claudeStoredLogin = [](const Context&) { return true; };
  dev->attachClaudeUser(Context::Background(), laptopClaudeSession());
  EXPECT_NE(said().find("claude: keep claude working in this session while you are detached: run zolva develop "
                        "claude login\n"),
            std::string::npos)
      << said();
  EXPECT_FALSE(fs::exists(dev->claudeOfferFile()));
}

// A working held login takes over a laptop-served session by itself, but a person's own choice
// wins. Both sessions here start from the same consent and differ in its revision.
TEST_F(DevelopLoginsTest, AWorkingHeldLoginSwitchesOnlyASessionNobodyChoseTheSourceOf) {
  sv1::ClaudeUserAuth held;
  held.set_enrolled(true);
  held.set_valid(true);
  held.set_email_address("developer@example.com");
  fake_.HoldClaude(kParent, held);
  sv1::Session chosen = laptopClaudeSession();
  // Revision 1 marks the source as set on purpose, although it is the same LAPTOP value a new
  // session has.
  chosen.mutable_endpoint_consent(0)->set_revision(1);
  fake_.Put(chosen);
  auto dev = family();
  claudeAttach got = dev->attachClaudeUser(Context::Background(), chosen);
  EXPECT_TRUE(fake_.Calls("SetEndpointConsent").empty()) << "a source the user chose was switched";

  sv1::Session fresh = laptopClaudeSession();
  // Takes the place of the chosen session under the same name, now with revision 0.
  fake_.Put(fresh);
  got = dev->attachClaudeUser(Context::Background(), fresh);
  auto sent = fake_.Requests<sv1::SetEndpointConsentRequest>("SetEndpointConsent");
  // The count covers both attaches, so the one request belongs to the fresh session.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].hostname(), "claude");
  EXPECT_EQ(sent[0].source(), sv1::EndpointConsent::OWNER);
  // The switch names the host and the new source and leaves bindings out of the request.
  EXPECT_FALSE(sent[0].has_bindings());
}

// First a login by hand with a port chosen by the system, taken through two foreign redirects to a
// denial; then a complete login on a fixed port.
TEST_F(DevelopLoginsTest, GoogleRedirectsAreAnsweredOnTheLoopbackAndOnlyTheRightStateCounts) {
  Status result;
  // The command blocks until a redirect arrives, so it needs a thread of its own while this one
  // plays the browser. Its progress is read through errBuf_, whose lock exists for this.
  std::thread login([&] { result = run({"gcp", "login", "--no-browser", "--port", "0"}); });
  std::string text;
  // Polls for at most 500 times 10 ms, about five seconds, and stops as soon as the line with the
  // address appears.
  for (int i = 0; i < 500 && text.find("Waiting for Google's redirect to ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = said();
  }
  size_t at = text.find("Waiting for Google's redirect to ");
  ASSERT_NE(at, std::string::npos) << text;
  // 33 is the length of the phrase searched for, so this cuts out what stands between it and the
  // end of the line: the redirect address.
  std::string redirect = text.substr(at + 33, text.find('\n', at) - at - 33);
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;
  EXPECT_EQ(redirect.substr(redirect.size() - 9), "/callback");
  EXPECT_EQ(redirect.find(":0/"), std::string::npos) << "the port the system chose is named";
  // The authorization address stands on its own line behind two spaces, which the cut below skips.
  size_t u = text.find("  https://");
  ASSERT_NE(u, std::string::npos);
  std::string url = text.substr(u + 2, text.find('\n', u) - u - 2);
  EXPECT_TRUE(opened_.empty()) << "--no-browser opened a browser";
  EXPECT_EQ(queryOf(url, "redirect_uri"), redirect);
  EXPECT_EQ(queryOf(url, "client_id"), "fake-google-client");
  std::string state = queryOf(url, "state");

  // A wrong state of the same length as the right one, so a check of length alone would let it
  // through.
  auto foreign = fake::FollowLikeBrowser(redirect + "?state=" + std::string(state.size(), 'x') + "&code=c");
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.body, "This is not the login zolva started. You can close this window.\n");
  // The right state without its first character. Neither this answer nor the one before ends the
  // login: the listener still has to serve the next request.
  auto shorter = fake::FollowLikeBrowser(redirect + "?code=c&state=" + state.substr(1));
  EXPECT_EQ(shorter.status, 400);
  // With the right state the redirect counts, and its error outweighs the code sent along with it.
  // This is the request that ends the login.
  auto denied = fake::FollowLikeBrowser(redirect + "?state=" + state + "&error=access_denied&code=c");
  EXPECT_EQ(denied.status, 400);
  EXPECT_EQ(denied.body, "Google did not complete the login. You can close this window and return to the terminal.\n");
  // The other thread writes result, so it may be read only after the join.
  login.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(),
            "the login was refused by Google (access_denied): either it was declined, or your Google Workspace "
            "administrator blocks this app or Google Cloud access for it. An administrator can trust the OAuth client "
            "fake-google-client in the Admin console's API controls; then run zolva develop gcp login again");
  EXPECT_TRUE(fake_.Calls("CompleteGoogleUserAuth").empty());

  // This stub follows the redirect before it returns, so the listener must already be serving when
  // the browser is opened; one started afterwards would refuse the connection.
  urlopener::SystemBrowser() = [this](const std::string& url) {
    opened_.push_back(url);
    auto got = fake::FollowLikeBrowser(queryOf(url, "redirect_uri") + "?code=the-code&state=" + queryOf(url, "state"));
    EXPECT_EQ(got.status, 200);
    return OkStatus();
  };
  // A port known in advance lets the test predict the exact redirect address; with port 0 it could
  // only be read from the output.
  int port = freePort();
  result = run({"gcp", "login", "--port", std::to_string(port)});
  ASSERT_TRUE(result.ok()) << result.error().Message();
  auto sent = fake_.Requests<sv1::CompleteGoogleUserAuthRequest>("CompleteGoogleUserAuth");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code(), "the-code");
  // The plane must be given the same redirect address the authorization page was given, because
  // OAuth compares the two when the code is exchanged.
  EXPECT_EQ(sent[0].redirect_uri(), "http://127.0.0.1:" + std::to_string(port) + "/callback");
  EXPECT_EQ(base64::EncodeURL(Sha256(sent[0].code_verifier()), false), queryOf(opened_.back(), "code_challenge"));
  EXPECT_EQ(queryOf(opened_.back(), "scope"), "openid email https://www.googleapis.com/auth/cloud-platform");
  EXPECT_NE(said().find("Logged in to Google as developer@example.com: "), std::string::npos);
}

// Runs git through the shell. The directory is put in single quotes, so it must not contain one,
// and the arguments are passed on as written.
void git(const std::string& dir, const std::string& args) {
  ASSERT_EQ(std::system(("git -C '" + dir + "' " + args + " >/dev/null 2>&1").c_str()), 0) << args;
}

TEST_F(DevelopLoginsTest, GitHubStatusNamesTheAccountsTheAppIsMissingOnForThisCheckout) {
  fake::GitHubREST rest;
  ASSERT_FALSE(rest.Start().empty());
  // Sends the REST calls to the local fake; TearDown restores the real address with the other
  // settings.
  logins().githubAPI = rest.url();
  std::string repo = home_ + "/app";
  fs::create_directories(repo);
  git(repo, "init -q -b main");
  // Two remotes make this a fork's checkout: upstream is the base that sessions read, and origin
  // is the user's own fork they push to. The App is needed on both accounts, for different
  // reasons.
  git(repo, "remote add upstream https://github.com/acme/app.git");
  git(repo, "remote add origin https://github.com/fake-octocat/app.git");
  // The command is given no path and finds the repository from the working directory.
  fs::current_path(repo);
  sv1::GitHubUserAuth held;
  held.set_enrolled(true);
  held.set_valid(true);
  held.set_login("fake-octocat");
  held.set_install_url("https://elsewhere.example/apps/fake-develop-app/installations/new");
  fake_.HoldGitHub(kParent, held);
  // An installation on an unrelated account must not hide that both needed ones are missing.
  fake_.SetGitHubInstallations(kParent, {"someone-else"});

  Status s = run({"github", "status"});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_NE(out_.str().find("@fake-octocat"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("connected"), std::string::npos) << out_.str();
  // A private base needs the App in order to be read and a public one does not, so its visibility
  // has to be asked; the fake does not know acme/app as public yet. The fork needs the App for
  // pushing either way, so no request is made for it.
  EXPECT_EQ(rest.Requests(), std::vector<std::string>{"/repos/acme/app"}) << "only the base's visibility is asked";
  EXPECT_NE(said().find("github: the fake-develop-app GitHub App is not installed on acme, needed for acme/app, "
                        "which sessions on this checkout read: an owner of acme installs it, and a member can request "
                        "it at https://github.com/apps/fake-develop-app/installations/new\n"),
            std::string::npos)
      << said();
  EXPECT_NE(said().find("github: the fake-develop-app GitHub App is not installed on @fake-octocat, needed for your "
                        "fork fake-octocat/app, for pushing: you install it at "
                        "https://elsewhere.example/apps/fake-develop-app/installations/new\n"),
            std::string::npos)
      << said();
  EXPECT_NE(said().find("github: the fake-develop-app GitHub App is not installed on acme or @fake-octocat yet.\n"),
            std::string::npos)
      << said();
  EXPECT_TRUE(opened_.empty()) << "the status opened a page";

  // Installed accounts are matched ignoring case; a public base needs nothing.
  rest.SetPublic("acme/app");
  // With the base public, the fork's account is the one left to cover, and its installation is
  // listed in capitals.
  fake_.SetGitHubInstallations(kParent, {"FAKE-OCTOCAT"});
  errBuf_.str("");
  ASSERT_TRUE(run({"github", "status"}).ok());
  EXPECT_NE(said().find("github: the fake-develop-app GitHub App is installed on @fake-octocat.\n"), std::string::npos)
      << said();
  // Not even the account's name may appear once its repository needs no installation.
  EXPECT_EQ(said().find("acme"), std::string::npos) << said();
}

TEST_F(DevelopLoginsTest, OnlyHttpsAddressesOnGitHubsOwnWebHostAreOpened) {
  auto dev = family();
  std::vector<std::string> opened;
  dev->githubOpen = [&](const std::string& url) {
    opened.push_back(url);
    return OkStatus();
  };
  // The scheme must be https and the parsed host exactly github.com. A longer host that begins
  // with it, the name in a path, and another port are refused, while user information before the
  // host changes nothing, since the host is still GitHub's.
  struct Case {
    std::string url;
    bool opens;
  } cases[] = {
      {"https://github.com/apps/x/installations/new", true},
      {"http://github.com/apps/x/installations/new", false},
      {"https://github.com.evil.example/apps/x", false},
      {"https://evil.example/github.com", false},
      {"https://github.com:8443/apps/x", false},
      {"https://user@github.com/apps/x", true},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    opened.clear();
    Status s = dev->openGitHubURL(Context::Background(), c.url);
    EXPECT_EQ(s.ok(), c.opens) << c.url;
    // A refused address needs both signs: a failed Status, and an opener that was not called.
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.url;
  }
}

TEST_F(DevelopLoginsTest, AtATerminalTheWalkOffersEachInstallButOpensNoPageOffGitHub) {
  fs::current_path(home_);  // outside any checkout: the user's own account is needed
  sv1::GitHubUserAuth held;
  held.set_enrolled(true);
  held.set_valid(true);
  held.set_login("fake-octocat");
  held.set_app_slug("fake-develop-app");
  // States that the list of installations is known, and it is empty, so the walk has to treat the
  // user's account as missing the App.
  held.set_installations_known(true);
  held.set_install_url("https://elsewhere.example/apps/fake-develop-app/installations/new");
  // The fake already lists the installation that the message above lacks. The walk can learn of it
  // only by asking the plane again after the Enter.
  fake_.SetGitHubInstallations(kParent, {"fake-octocat"});
  auto dev = family();
  dev->isTTY = true;
  std::vector<std::string> opened;
  dev->githubOpen = [&](const std::string& url) {
    opened.push_back(url);
    return OkStatus();
  };
  // The first line agrees to open the browser and the empty one is the Enter that reports the
  // installation as done.
  in_.str("y\n\n");
  dev->githubInstallWalk(Context::Background(), held, 0, "");
  EXPECT_TRUE(opened.empty()) << "an install page off GitHub's web host was opened";
  // A page that could not be opened does not end the walk: the address is printed for the person
  // to open, and the wait for Enter still follows.
  EXPECT_NE(said().find("github: could not open a browser (\"https://elsewhere.example/apps/fake-develop-app/"
                        "installations/new\" is not an address on github.com); open "),
            std::string::npos)
      << said();
  EXPECT_NE(said().find("Press Enter once it is done (Ctrl-C to stop): "), std::string::npos);
  EXPECT_NE(said().find("github: installed on @fake-octocat.\n"), std::string::npos) << "the installations were not read again";
  EXPECT_NE(said().find("github: the fake-develop-app GitHub App is installed on @fake-octocat.\n"), std::string::npos)
      << said();
  EXPECT_EQ(said().find("A member's request waits"), std::string::npos) << "the user's own account needs no owner";
}

// Builds the refusal of a session's creation as the plane sends it: an ErrorInfo packed in the
// serialized status details. The domain comes from the same catalog the program uses, and the
// metadata names the repository and the page where the fix is made.
Error githubRefusal(const std::string& reason, const std::string& url) {
  google::rpc::ErrorInfo info;
  info.set_domain(forwarding::Catalog::Default().hosts().error_domain);
  info.set_reason(reason);
  (*info.mutable_metadata())["owner"] = "acme";
  (*info.mutable_metadata())["repo"] = "app";
  (*info.mutable_metadata())["url"] = url;
  google::rpc::Status st;
  st.set_code(rpccode::kFailedPrecondition);
  st.add_details()->PackFrom(info);
  return NewRpcError(RpcStatus{rpccode::kFailedPrecondition, "refused", st.SerializeAsString()});
}

// The return value tells the caller whether to try the creation again. It is true just when the
// reason has a fix and the person at the terminal confirms it.
TEST_F(DevelopLoginsTest, ARefusedCreationIsRetriedOnlyAfterTheFixIsDoneAtATerminal) {
  auto dev = family();
  dev->isTTY = true;
  dev->githubOpen = [](const std::string&) { return OkStatus(); };
  // The no declines opening the browser, not the fix itself: the person may open the page by hand,
  // and the empty line then confirms it.
  in_.str("n\n\n");
  EXPECT_TRUE(dev->walkGitHubRefusal(Context::Background(),
                                     githubRefusal("GITHUB_APP_NOT_INSTALLED", "https://github.com/apps/x/installations/new")));
  EXPECT_NE(said().find("github: the GitHub App is not installed on acme"), std::string::npos) << said();
  EXPECT_NE(said().find("A member's request waits for an owner of acme to approve it"), std::string::npos) << said();

  // Input that ends before the Enter is no fix.
  errBuf_.str("");
  // One line fewer than above: the input ends where the Enter is expected, so nothing was
  // confirmed and a retry would be refused again.
  in_.str("n\n");
  in_.clear();
  EXPECT_FALSE(dev->walkGitHubRefusal(Context::Background(),
                                      githubRefusal("GITHUB_SSO_REQUIRED", "https://github.com/orgs/acme/sso")));
  // Waiting for an owner's approval belongs to installing the App, not to single sign-on, so that
  // advice must be absent.
  EXPECT_EQ(said().find("A member's request waits"), std::string::npos) << said();

  errBuf_.str("");
  // Both answers are ready, so a prompt shown by mistake would be accepted and the result would
  // turn true.
  in_.str("y\n\n");
  in_.clear();
  EXPECT_FALSE(dev->walkGitHubRefusal(Context::Background(), githubRefusal("GITHUB_NO_ACCESS", "https://github.com/x")));
  EXPECT_EQ(said().find("Open it in your browser?"), std::string::npos) << "no fix is offered for missing access";

  // The reason is one that can be fixed, as in the first case, so the missing terminal alone
  // decides.
  dev->isTTY = false;
  EXPECT_FALSE(dev->walkGitHubRefusal(Context::Background(),
                                      githubRefusal("GITHUB_APP_NOT_INSTALLED", "https://github.com/apps/x")));
}

// Standard input that gives nothing until released, as a person who does
// not paste: the reader stays blocked on it after the login gave up.
class stalledBuf final : public std::streambuf {
 public:
  // The flag is set under the mutex the waiting reader holds when it tests it, so the wake-up
  // cannot fall between its test and its sleep.
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 protected:
  // Blocks the reading thread until the release, then reports the end of input. Because the flag
  // is tested first and stays set, a read that begins after the release returns at once.
  int_type underflow() override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return released_; });
    return traits_type::eof();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(DevelopLoginsTest, AClaudeLoginNobodyPastesIntoEndsWithTheTimeoutAndItsReason) {
  auto dev = family();
  // The buffer, the stream and dev are locals that the blocked reader may still use once
  // claudeLogin has returned, so they have to stay alive until it has been released.
  auto stalled = std::make_shared<stalledBuf>();
  auto in = std::make_shared<std::istream>(stalled.get());
  dev->In = in.get();
  // Long enough for the login's first call to the fake on a loaded machine,
  // so that the deadline ends the wait for the paste, not that call.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(2));
  auto got = dev->claudeLogin(ctx);
  cancel();
  ASSERT_FALSE(got.ok());
  // The error matches both the login's own timeout and the general deadline, so a caller can test
  // for either, and its message carries both texts.
  EXPECT_TRUE(Is(got.error(), ErrClaudeLoginTimeout()));
  EXPECT_TRUE(Is(got.error(), DeadlineExceeded()));
  EXPECT_EQ(got.error().Message(), "the Claude login was not finished in time: context deadline exceeded");
  EXPECT_TRUE(fake_.Calls("CompleteClaudeUserAuth").empty());
  // Released after the checks, so the end of input cannot be what finished the login.
  stalled->release();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader lets go of the stream
}

TEST_F(DevelopLoginsTest, TheHintBeforeACreationNamesAnExpiredConnectionAndNothingElse) {
  auto dev = family();
  // Nothing is held yet, so the hint comes without a reason in brackets.
  dev->githubLoginHint(Context::Background());
  EXPECT_NE(said().find("github: sessions can act as you on GitHub: run zolva develop github login\n"),
            std::string::npos)
      << said();

  sv1::GitHubUserAuth held;
  // Enrolled but not valid: the connection exists and has stopped working, so the hint names the
  // account and why a new login is needed.
  held.set_enrolled(true);
  held.set_login("fake-octocat");
  fake_.HoldGitHub(kParent, held);
  errBuf_.str("");
  dev->githubLoginHint(Context::Background());
  EXPECT_NE(said().find("github: sessions can act as you on GitHub (your GitHub authorization (@fake-octocat) expired "
                        "or was revoked): run zolva develop github login\n"),
            std::string::npos)
      << said();

  held.set_valid(true);
  fake_.HoldGitHub(kParent, held);
  errBuf_.str("");
  dev->githubLoginHint(Context::Background());
  // A status that cannot be read is no proof of a missing login, so the hint stays silent instead
  // of giving advice that may be wrong.
  fake_.FailWith("GetGitHubUserAuth", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  dev->githubLoginHint(Context::Background());
  // The buffer was not cleared between the last two calls, so this one check covers the valid
  // connection and the failed read.
  EXPECT_EQ(said(), "") << "a working or unreadable connection gets a hint";
}

TEST_F(DevelopLoginsTest, GitHubLoginHandsThePlaneWhatTheLoopbackReceived) {
  // This opener is separate from the one the fixture saves, so the test has to restore it itself.
  auto saved = githubflow::openBrowser;
  githubflow::openBrowser = [](const std::string& url) {
    // Answers the redirect from within the opener, with the state taken from the address, so the
    // loopback listener must be running before the page is opened.
    auto got = fake::FollowLikeBrowser(queryOf(url, "redirect_uri") + "?code=gh-code&state=" + queryOf(url, "state"));
    EXPECT_EQ(got.status, 200);
    return OkStatus();
  };
  int port = freePort();
  Status s = run({"github", "login", "--port", std::to_string(port)});
  // Put back before the first ASSERT, which would leave the test early on a failure and keep the
  // stub for later tests.
  githubflow::openBrowser = saved;
  ASSERT_TRUE(s.ok()) << s.error().Message();
  auto sent = fake_.Requests<sv1::CompleteGitHubUserAuthRequest>("CompleteGitHubUserAuth");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code(), "gh-code");
  // The address given to the plane has to name the port the listener really used, the one passed
  // with --port.
  EXPECT_EQ(sent[0].redirect_uri(), "http://127.0.0.1:" + std::to_string(port) + "/callback");
  EXPECT_FALSE(sent[0].code_verifier().empty());
  EXPECT_NE(said().find("Connected GitHub account @fake-octocat: the sessions you create from now on act on GitHub as "
                        "you."),
            std::string::npos)
      << said();
}

}  // namespace
}  // namespace zolva::commands::develop
