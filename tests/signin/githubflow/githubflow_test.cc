// The loopback step of the GitHub authorization, with the test as the
// browser: it follows the printed URL's redirect_uri the way GitHub would.
#include "signin/githubflow/githubflow.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/sha256.h"
#include "base/url.h"
#include "support/loopback_port.h"

namespace zolva::githubflow {
namespace {

struct Page {
  // Stays 0 if the request itself failed, which no HTTP answer can produce.
  long status = 0;
  std::string body, contentType;
};

// Write callback for libcurl, which may call it several times for one body, hence the append.
// Returning anything other than the number of bytes received would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

Page get(const std::string& url) {
  Page page;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page.body);
  // Keeps a proxy configured in the environment from taking over the loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &page.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    // The pointer belongs to the curl handle and is null if no type was sent, so it is checked and
    // copied before the cleanup.
    if (type) page.contentType = type;
  }
  curl_easy_cleanup(curl);
  return page;
}

// Replaces the two hooks of the flow, the authorize endpoint and the function that opens a
// browser, and picks a free port for each test.
class Flow : public ::testing::Test {
 protected:
  void SetUp() override {
    authorizeEndpoint = "https://github.test/login/oauth/authorize";
    port_ = zolva::testing::FreeLoopbackPort();
  }
  // The lambda set by browseWith captures the fixture, so it must not remain installed once the
  // test object is gone.
  void TearDown() override { openBrowser = [](const std::string&) { return Status(); }; }

  // The browser: answers the authorization URL by calling back with the
  // query `callback` builds from the URL's own parameters.
  void browseWith(std::function<std::string(const QueryValues&)> callback) {
    openBrowser = [this, callback](const std::string& url) -> Status {
      opened_ = url;
      QueryValues q = ParseQuery(url.substr(url.find('?') + 1));
      // The callback's text is used as the raw query, so it must do its own escaping. This lets
      // tests send malformed or repeated parameters.
      std::string target = q.Get("redirect_uri") + "?" + callback(q);
      // Runs in the background so that openBrowser returns at once, as launching a real browser
      // does. The target is copied because the thread outlives this call, and the page is
      // collected later through browser_.
      browser_ = std::async(std::launch::async, [target] { return get(target); });
      return Status();
    };
  }

  int port_ = 0;
  std::string opened_;
  std::future<Page> browser_;
};

TEST_F(Flow, TheRightStateReturnsTheCodeAndTheVerifierOfTheChallenge) {
  // The parsed state is "st&te" and has to be escaped again, or the "&" would split it into two
  // parameters. The second code checks that the first value counts.
  browseWith([](const QueryValues& q) { return "code=c0de&state=" + QueryEscape(q.Get("state")) + "&code=other"; });
  std::ostringstream out;
  auto got = Obtain(Context::Background(), "Iv1.client", "st&te", port_, out);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Code, "c0de");
  std::string redirect = "http://127.0.0.1:" + std::to_string(port_) + "/callback";
  EXPECT_EQ(got->RedirectURI, redirect);
  // 43 characters is the shortest verifier that PKCE accepts.
  EXPECT_EQ(got->Verifier.size(), 43u);
  // Recomputes the S256 challenge from the returned verifier, which proves that the two belong
  // together: the unpadded base64url form of its SHA-256 hash.
  std::string challenge = base64::EncodeURL(Sha256(got->Verifier), false);
  // The whole URL is compared, so the alphabetical order of the parameters and the escaping count
  // too: "st&te" must appear as "st%26te".
  EXPECT_EQ(opened_, "https://github.test/login/oauth/authorize?allow_signup=false&client_id=Iv1.client&code_challenge=" +
                         challenge + "&code_challenge_method=S256&prompt=select_account&redirect_uri=" +
                         QueryEscape(redirect) + "&response_type=code&state=st%26te");
  EXPECT_EQ(out.str(), "Opening your browser to authorize with GitHub.\nIf it does not open, visit:\n  " + opened_ + "\n");
  // The browser must receive its complete page even though Obtain has already returned.
  Page page = browser_.get();
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "Authorization complete. You can close this window and return to the terminal.\n");
}

TEST_F(Flow, AFailedCallbackEndsTheFlowWithItsPage) {
  struct Case {
    std::function<std::string(const QueryValues&)> query;
    std::string page, error;
  } cases[] = {
      {[](const QueryValues& q) { return "state=" + q.Get("state"); },
       "Missing authorization code. You can close this window.", "no authorization code in callback"},
      {[](const QueryValues& q) {
         // The state is right and a code is present, but the error takes precedence. The values
         // hide control characters: %1B is escape, %0A a line feed and %07 a bell. They must be
         // dropped from the message, so "line%0Anext" becomes "linenext" and no sequence can act
         // on the terminal.
         return "error=access_denied%1B%5B31m&error_description=line%0Anext%1B%5D0%3Bt%07&code=x&state=" +
                q.Get("state");
       },
       "Authorization was denied. You can close this window.",
       "github authorization error: access_denied[31m: linenext]0;t"},
  };
  // Both rounds use the same port, so Obtain must have released its listener by the time it
  // returns, on failure as well.
  for (const Case& c : cases) {
    browseWith(c.query);
    std::ostringstream out;
    auto got = Obtain(Context::Background(), "client", "state", port_, out);
    ASSERT_FALSE(got.ok());
    Page page = browser_.get();
    EXPECT_EQ(page.status, 400);
    EXPECT_EQ(page.body, c.page + "\n");
    EXPECT_EQ(page.contentType, "text/plain; charset=utf-8");
    std::string message = got.error().Message();
    EXPECT_EQ(message.find('\x1b'), std::string::npos);
    EXPECT_EQ(message.find('\n'), std::string::npos);
    // For the denied case only the start of the message is compared; the two searches above cover
    // the escape and line feed characters.
    if (c.error.rfind("github", 0) == 0) EXPECT_EQ(message.rfind("github authorization error: access_denied", 0), 0u) << message;
    else EXPECT_EQ(message, c.error);
  }
}

// Any process here can reach the port: a request without this login's
// state, however it looks, gets the mismatch page and the login waits on
// for the browser's own redirect.
TEST_F(Flow, ACallbackWithAnotherStateIsAnsweredAndIgnored) {
  const std::string state = "the-state";
  // Near misses of "the-state": "the-stat" is a prefix one character short, and "the-statf" has
  // the right length but a wrong last character. In the last entry the right state comes second
  // and must not count, since the first value is the one compared.
  struct Forged {
    std::string query;
    long status;
    std::string page;
  } forged[] = {
      {"error=access_denied&state=wrong", 400, "Authorization state mismatch. You can close this window.\n"},
      {"error=access_denied", 400, "Authorization state mismatch. You can close this window.\n"},
      {"code=stolen&state=the-stat", 400, "Authorization state mismatch. You can close this window.\n"},
      {"code=stolen&state=the-statf", 400, "Authorization state mismatch. You can close this window.\n"},
      {"code=stolen&state=", 400, "Authorization state mismatch. You can close this window.\n"},
      {"code=stolen&state=wrong&state=the-state", 400, "Authorization state mismatch. You can close this window.\n"},
  };
  std::vector<Page> pages;
  // This callback runs inside openBrowser and waits for each answer, so the flow must already be
  // serving requests while openBrowser is still running. The genuine redirect is sent only after
  // all the others have been answered.
  browseWith([&](const QueryValues& q) {
    std::string redirect = q.Get("redirect_uri");
    for (const Forged& f : forged) pages.push_back(get(redirect + "?" + f.query));
    // "/callback" is 9 characters long, so cutting them off leaves scheme, host and port. The
    // state is correct here, which shows that the path is checked as well.
    pages.push_back(get(redirect.substr(0, redirect.size() - 9) + "/other?code=x&state=" + state));
    return "code=real&state=" + state;
  });
  std::ostringstream out;
  auto got = Obtain(Context::Background(), "client", state, port_, out);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Code, "real");
  EXPECT_EQ(browser_.get().status, 200);
  // Also guards the indexing below: one page for each forged query, plus the one for the other
  // path.
  ASSERT_EQ(pages.size(), std::size(forged) + 1);
  for (size_t i = 0; i < std::size(forged); ++i) {
    EXPECT_EQ(pages[i].status, forged[i].status) << forged[i].query;
    EXPECT_EQ(pages[i].body, forged[i].page) << forged[i].query;
    EXPECT_EQ(pages[i].contentType, "text/plain; charset=utf-8") << forged[i].query;
  }
  EXPECT_EQ(pages.back().status, 404) << "only /callback is the callback";
}

TEST_F(Flow, ABusyPortAndAnEndedContextAreErrors) {
  // The test takes the port itself, so the flow's own bind has to fail.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  std::ostringstream out;
  auto busy = Obtain(Context::Background(), "client", "state", port_, out);
  ::close(fd);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().Message(), "githubflow: listen on loopback port " + std::to_string(port_) +
                                        " (is it free / registered on the App?): listen tcp 127.0.0.1:" +
                                        std::to_string(port_) + ": bind: address already in use");
  // Nothing may be printed before the port is held, as a URL shown now would lead to a callback
  // that nobody answers.
  EXPECT_EQ(out.str(), "");

  // No callback is sent in this test, so only the deadline, 200 milliseconds away, can end the
  // wait. The port is free again since the socket above was closed.
  auto [ctx, cancel] = WithDeadline(Context::Background(), Clock::now() + std::chrono::milliseconds(200));
  auto late = Obtain(ctx, "client", "state", port_, out);
  cancel();
  ASSERT_FALSE(late.ok());
  // Only the beginning is fixed, because the text of the underlying cause follows the colon.
  EXPECT_EQ(late.error().Message().rfind("githubflow: timed out waiting for GitHub authorization: ", 0), 0u)
      << late.error().Message();
  // An empty client id or state is refused with its own message. These contexts have no deadline,
  // so a flow that started anyway would wait without end.
  EXPECT_EQ(Obtain(Context::Background(), "", "s", port_, out).error().Message(),
            "githubflow: empty GitHub OAuth client id");
  EXPECT_EQ(Obtain(Context::Background(), "c", "", port_, out).error().Message(), "githubflow: empty OAuth state");
}

}  // namespace
}  // namespace zolva::githubflow
