#include "base/net_proxy.h"

#include <map>

#include "base/idle_deadline.h"

#include <gtest/gtest.h>

namespace zolva::netproxy {
namespace {

Lookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The variable whose proxy a request takes; "" direct, "!" refused.
std::string takenBy(const Route& route) {
  if (!route.ok()) return "!";
  return *route ? (*route)->variable : "";
}

// Which variable's proxy a request takes, as curl would choose it (and, for
// gRPC, grpc_proxy first); "" direct.
TEST(NetProxyTest, ChoosesByCurlsPrecedence) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string url;
    bool grpc;
    std::string want;  // the variable, "" direct
  } cases[] = {
      {"lower case first", {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:1"}}, "https://h", false, "https_proxy"},
      {"upper case alone", {{"HTTPS_PROXY", "b:1"}}, "https://h", false, "HTTPS_PROXY"},
      {"all_proxy after https", {{"all_proxy", "c:1"}, {"ALL_PROXY", "d:1"}}, "https://h", false, "all_proxy"},
      {"ALL_PROXY last", {{"ALL_PROXY", "d:1"}}, "http://h", false, "ALL_PROXY"},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "e:1"}}, "http://h", false, ""},
      {"http_proxy for http", {{"http_proxy", "e:1"}, {"https_proxy", "a:1"}}, "http://h", false, "http_proxy"},
      {"https_proxy not for http", {{"https_proxy", "a:1"}}, "http://h", false, ""},
      {"an empty variable is unset", {{"https_proxy", ""}, {"HTTPS_PROXY", "b:1"}}, "https://h", false, "HTTPS_PROXY"},
      {"so is an empty all_proxy", {{"all_proxy", ""}, {"ALL_PROXY", "d:1"}}, "https://h", false, "ALL_PROXY"},
      {"grpc_proxy first for gRPC", {{"grpc_proxy", "g:1"}, {"https_proxy", "a:1"}}, "https://h", true, "grpc_proxy"},
      {"an empty grpc_proxy is unset", {{"grpc_proxy", ""}, {"https_proxy", "a:1"}}, "https://h", true, "https_proxy"},
      {"gRPC falls back to the scheme's", {{"HTTPS_PROXY", "b:1"}}, "https://h", true, "HTTPS_PROXY"},
      {"grpc_proxy not for curl", {{"grpc_proxy", "g:1"}}, "https://h", false, ""},
      {"no_proxy before NO_PROXY", {{"https_proxy", "a:1"}, {"no_proxy", "x"}, {"NO_PROXY", "h"}}, "https://h", false,
       "https_proxy"},
      {"NO_PROXY alone", {{"https_proxy", "a:1"}, {"NO_PROXY", "h"}}, "https://h:8443", false, ""},
      {"an empty no_proxy is unset", {{"https_proxy", "a:1"}, {"no_proxy", ""}, {"NO_PROXY", "h"}}, "https://h", false,
       ""},
      {"no_grpc_proxy first for gRPC", {{"https_proxy", "a:1"}, {"no_grpc_proxy", "x"}, {"no_proxy", "h"}},
       "https://h", true, "https_proxy"},
      {"an empty no_grpc_proxy is unset", {{"https_proxy", "a:1"}, {"no_grpc_proxy", ""}, {"no_proxy", "h"}},
       "https://h", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reading r = Reading::From(envOf(c.env));
    EXPECT_EQ(takenBy(c.grpc ? r.For("https", "h", 443, true) : r.ForURL(c.url)), c.want);
  }
}

// As curl 7.88 reads no_proxy (the end-to-end table runs curl itself), and
// where an entry plainly names the host and curl misses it, direct.
TEST(NetProxyTest, NoProxyMatchesAsCurlDoes) {
  struct Case {
    std::string list, host;
    int port;
    bool bypass;
  } cases[] = {
      {"*", "anything.test", 443, true},
      {"localhost,*", "anything.test", 443, false},
      {" *", "anything.test", 443, false},
      {"*,", "anything.test", 443, false},
      {"example.com", "example.com", 443, true},
      {"example.com", "api.example.com", 443, true},
      {"example.com", "notexample.com", 443, false},
      {".example.com", "example.com", 443, true},
      {".example.com", "a.b.example.com", 443, true},
      {"..example.com", "a.example.com", 443, false},
      {"example.com..", "example.com", 443, false},
      {"EXAMPLE.com", "api.example.COM.", 443, true},
      {"example.com:8443", "example.com", 443, false},
      {"example.com:8443", "example.com", 8443, true},
      {"foo localhost", "localhost", 9, true},
      {" , ,localhost,,", "localhost", 9, true},
      {"localhost, 127.0.0.1", "127.0.0.1", 9, true},
      {"127.0.0.1", "127.0.0.10", 9, false},
      {".0.0.1", "127.0.0.1", 9, false},
      {"127.0.0.1.", "127.0.0.1", 9, false},
      {"10.0.0.0/8", "10.20.30.40", 443, true},
      {"10.0.0.0/8", "11.0.0.1", 443, false},
      {"127.0.0.2/31", "127.0.0.1", 9, false},
      {"127.0.0.1/abc", "127.0.0.1", 9, true},
      {"127.0.0.5/33", "127.0.0.5", 9, false},
      {"0.0.0.0/0", "192.0.2.7", 9, true},
      {"127.0.0.1:9", "127.0.0.1", 9, true},
      {"127.0.0.1:8", "127.0.0.1", 9, false},
      {"127.0.0.1", "localhost", 443, false},
      {"::1", "[::1]", 443, true},
      {"0:0:0:0:0:0:0:1", "[::1]", 443, true},
      {"[::1]:443", "[::1]", 443, true},
      {"[::1]:80", "[::1]", 443, false},
      {"fe80::/10", "[fe80::1]", 443, true},
      {"fe80::/10", "[2001:db8::1]", 443, false},
      {"0.0.1", "[::ffff:10.0.0.1]", 443, true},
      {"", "example.com", 443, false},
      {".", "example.com", 443, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.list, c.host, c.port), c.bypass)
        << "no_proxy=" << c.list << " host " << c.host << ":" << c.port;
  }
}

TEST(NetProxyTest, ReadsAProxyAsCurlAndGRPCAreHandedIt) {
  struct Case {
    std::string value, url, name, credentials;
  } cases[] = {
      {"proxy.corp:3128", "http://proxy.corp:3128", "proxy.corp:3128", ""},
      {"http://proxy.corp", "http://proxy.corp:1080", "proxy.corp:1080", ""},
      {"HTTP://Proxy.Corp:8080/", "http://Proxy.Corp:8080", "proxy.corp:8080", ""},
      {"http://proxy:3128/a/path?q#f", "http://proxy:3128", "proxy:3128", ""},
      {"http:/proxy:3128", "http://proxy:3128", "proxy:3128", ""},
      {"http://proxy:003128", "http://proxy:3128", "proxy:3128", ""},
      {"http://u%40corp:p%3Ass@proxy:3128", "http://u%40corp:p%3Ass@proxy:3128", "proxy:3128", "u@corp:p:ss"},
      {"http://u:p:ss@proxy:3128", "http://u:p%3Ass@proxy:3128", "proxy:3128", "u:p:ss"},
      {"http://u:p%zz@proxy:3128", "http://u:p%25zz@proxy:3128", "proxy:3128", "u:p%zz"},
      {"http://me@proxy:3128", "http://me:@proxy:3128", "proxy:3128", "me:"},
      {"http://@proxy:3128", "http://:@proxy:3128", "proxy:3128", ":"},
      {"me:pw@proxy:3128", "http://me:pw@proxy:3128", "proxy:3128", "me:pw"},
      {"http://proxy:3128#@x", "http://proxy:3128", "proxy:3128", ""},
      {"http://[::1]", "http://[::1]:1080", "[::1]:1080", ""},
      {"http://proxy:", "http://proxy:1080", "proxy:1080", ""},
  };
  for (const Case& c : cases) {
    Result<Proxy> p = ParseProxy("https_proxy", c.value);
    ASSERT_TRUE(p.ok()) << c.value << ": " << p.error().Message();
    EXPECT_EQ(p->url, c.url) << c.value;
    EXPECT_EQ(p->name, c.name) << c.value;
    EXPECT_EQ(p->credentials, c.credentials) << c.value;
  }
}

// A value that cannot be used (curl refuses it, or gRPC cannot take it) is
// refused by the variable's name, and one that may hold credentials is not
// shown.
TEST(NetProxyTest, RefusesAnUnusableProxyByName) {
  struct Case {
    std::string variable, value, said;
  } cases[] = {
      {"HTTPS_PROXY", "socks5://proxy:1080", "HTTPS_PROXY \"socks5://proxy:1080\" cannot be used as a proxy: the "
                                            "scheme \"socks5\" is not supported"},
      {"https_proxy", "https://proxy:443", "scheme \"https\" is not supported"},
      {"https_proxy", "ftp.corp:3128", "is read as ftp://"},
      {"ALL_PROXY", "http://proxy:99999", "ALL_PROXY"},
      {"ALL_PROXY", "http://proxy:0", "its port"},
      {"all_proxy", "proxy:", "its port"},
      {"https_proxy", "http:////proxy:3128", "it is not a URL"},
      {"https_proxy", "http://[127.0.0.1]:3128", "not an IPv6 address"},
      {"https_proxy", "http://", "it names no host"},
      {"https_proxy", "http://u:p@:3128", "it names no host"},
      {"all_proxy", "http://u:hunter2@proxy:3128 x", "(a URL with credentials)"},
      {"all_proxy", "http://u:hunter2@ss@proxy:3128", "must be written %40"},
      {"all_proxy", "http://u:hunter2%00@proxy:3128", "escaped control character"},
      {"all_proxy", "http://u:hunter2@pro%78y:3128", "its host"},
  };
  for (const Case& c : cases) {
    Result<Proxy> p = ParseProxy(c.variable, c.value);
    ASSERT_FALSE(p.ok()) << c.variable << "=" << c.value;
    EXPECT_NE(p.error().Message().find(c.said), std::string::npos) << p.error().Message();
    EXPECT_EQ(p.error().Message().find("hunter2"), std::string::npos) << p.error().Message();
  }
}

// A setting is refused by the requests that would take it, and only by
// them: one the chain of a request's scheme does not reach, or shadowed
// by one of higher precedence, or bypassed by no_proxy, is never read.
TEST(NetProxyTest, ASettingIsRefusedOnlyWhereItWouldBeUsed) {
  const Reading r = Reading::From(envOf({{"http_proxy", "socks5://me:hunter2@b:1"},
                                         {"HTTPS_PROXY", "http://a:1"},
                                         {"ALL_PROXY", "socks5h://c:1"},
                                         {"no_proxy", "local.test"}}));
  EXPECT_EQ(takenBy(r.ForURL("https://api.test")), "HTTPS_PROXY");
  EXPECT_EQ(takenBy(r.ForURL("http://api.test")), "!");
  EXPECT_EQ(takenBy(r.ForURL("http://local.test")), "");
  const Route refused = r.ForURL("http://api.test");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Message().find("http_proxy"), std::string::npos) << refused.error().Message();
  EXPECT_EQ(refused.error().Message().find("hunter2"), std::string::npos) << refused.error().Message();
}

TEST(NetProxyTest, ErrorsNameTheProxyWithoutCredentials) {
  const Reading r = Reading::From(envOf({{"https_proxy", "http://me:hunter2@proxy.corp:3128"}}));
  Route p = r.ForURL("https://api.test");
  ASSERT_TRUE(p.ok() && *p);
  const Error refused = Refused((*p)->name, "api.test:443", 407);
  EXPECT_EQ(refused.Message(),
            "proxy proxy.corp:3128 refused the connection to api.test:443: 407 Proxy Authentication Required");
  EXPECT_TRUE(Is(refused, ErrProxyRefused()));
  const Error unreachable = Unreachable((*p)->name, "api.test:443", 503);
  EXPECT_EQ(unreachable.Message(), "proxy proxy.corp:3128 could not reach api.test:443: 503 Service Unavailable");
  // The proxy's connect upstream failed this once: asked again, as after a
  // reset, and no verdict on the target by itself; a refusal is final.
  EXPECT_TRUE(Is(unreachable, netidle::ErrNoResponse()));
  EXPECT_TRUE(Is(unreachable, ErrProxyUnreachable()));
  EXPECT_FALSE(netidle::IsFinal(unreachable));
  EXPECT_FALSE(netidle::JudgesTheRun(unreachable));
  EXPECT_TRUE(netidle::IsFinal(refused));
  const Error gaveUp = CannotReach((*p)->name, "api.test:443", 502, std::chrono::seconds(2));
  EXPECT_EQ(gaveUp.Message(), "proxy proxy.corp:3128 could not reach api.test:443 for 2 s: 502 Bad Gateway");
  EXPECT_TRUE(Is(gaveUp, netidle::ErrNoAnswer()));
  // A proxy that gave no response may be back when asked again; one that
  // answered in another protocol will not be.
  for (Fault f : {Fault::kRefused, Fault::kUnreachable, Fault::kUnresolved, Fault::kClosed}) {
    const Error failed = Failed((*p)->name, "api.test:443", f);
    EXPECT_TRUE(Is(failed, netidle::ErrNoResponse())) << failed.Message();
    EXPECT_FALSE(netidle::IsFinal(failed)) << failed.Message();
  }
  EXPECT_TRUE(netidle::IsFinal(Failed((*p)->name, "api.test:443", Fault::kNotHTTP)));
}

}  // namespace
}  // namespace zolva::netproxy
