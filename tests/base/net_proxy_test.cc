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
      {"an empty variable ends the search", {{"https_proxy", ""}, {"ALL_PROXY", "d:1"}}, "https://h", false, ""},
      {"grpc_proxy first for gRPC", {{"grpc_proxy", "g:1"}, {"https_proxy", "a:1"}}, "https://h", true, "grpc_proxy"},
      {"gRPC falls back to the scheme's", {{"HTTPS_PROXY", "b:1"}}, "https://h", true, "HTTPS_PROXY"},
      {"grpc_proxy not for curl", {{"grpc_proxy", "g:1"}}, "https://h", false, ""},
      {"no_proxy before NO_PROXY", {{"https_proxy", "a:1"}, {"no_proxy", "x"}, {"NO_PROXY", "h"}}, "https://h", false,
       "https_proxy"},
      {"NO_PROXY alone", {{"https_proxy", "a:1"}, {"NO_PROXY", "h"}}, "https://h:8443", false, ""},
      {"no_grpc_proxy first for gRPC", {{"https_proxy", "a:1"}, {"no_grpc_proxy", "x"}, {"no_proxy", "h"}},
       "https://h", true, "https_proxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Reading> r = Reading::From(envOf(c.env));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::optional<Proxy> p;
    if (c.grpc) {
      p = r->For("https", "h", 443, true);
    } else {
      p = r->ForURL(c.url);
    }
    EXPECT_EQ(p ? p->variable : "", c.want);
  }
}

TEST(NetProxyTest, NoProxyMatchesAsCurlDoes) {
  struct Case {
    std::string list, host;
    int port;
    bool bypass;
  } cases[] = {
      {"*", "anything.test", 443, true},
      {"example.com", "example.com", 443, true},
      {"example.com", "api.example.com", 443, true},
      {"example.com", "notexample.com", 443, false},
      {".example.com", "example.com", 443, true},
      {".example.com", "a.b.example.com", 443, true},
      {"EXAMPLE.com", "api.example.COM.", 443, true},
      {"example.com:8443", "example.com", 443, false},
      {"example.com:8443", "example.com", 8443, true},
      {"localhost, 127.0.0.1", "127.0.0.1", 9, true},
      {"127.0.0.1", "127.0.0.10", 9, false},
      {"10.0.0.0/8", "10.20.30.40", 443, true},
      {"10.0.0.0/8", "11.0.0.1", 443, false},
      {"127.0.0.1", "localhost", 443, false},
      {"::1", "[::1]", 443, true},
      {"[::1]:443", "[::1]", 443, true},
      {"fe80::/10", "[fe80::1]", 443, true},
      {"fe80::/10", "[2001:db8::1]", 443, false},
      {"", "example.com", 443, false},
      {".", "example.com", 443, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoProxyMatches(SplitNoProxy(c.list), c.host, c.port), c.bypass)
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
      {"http://u%40corp:p%3Ass@proxy:3128", "http://u%40corp:p%3Ass@proxy:3128", "proxy:3128", "u@corp:p:ss"},
      {"http://me@proxy:3128", "http://me@proxy:3128", "proxy:3128", "me"},
      {"http://[::1]", "http://[::1]:1080", "[::1]:1080", ""},
      {"http://proxy:", "http://proxy:1080", "proxy:1080", ""},
  };
  for (const Case& c : cases) {
    Result<Proxy> p = ParseProxy("https_proxy", c.value);
    ASSERT_TRUE(p.ok()) << c.value << ": " << p.error().Message();
    EXPECT_EQ(p->url, c.url);
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->credentials, c.credentials);
  }
}

// A value that cannot be used stops the reading with the variable's name,
// and one that may hold credentials is not shown.
TEST(NetProxyTest, RefusesAnUnusableProxyByName) {
  struct Case {
    std::string variable, value, said;
  } cases[] = {
      {"HTTPS_PROXY", "socks5://proxy:1080", "HTTPS_PROXY \"socks5://proxy:1080\" cannot be used as a proxy: the "
                                            "scheme \"socks5\" is not supported"},
      {"https_proxy", "https://proxy:443", "scheme \"https\" is not supported"},
      {"ALL_PROXY", "http://proxy:99999", "ALL_PROXY"},
      {"grpc_proxy", "http://proxy:3128/path", "a proxy URL holds a host and port alone"},
      {"http_proxy", "http://", "http_proxy"},
      {"all_proxy", "http://u:hunter2@proxy:3128 x", "(a URL with credentials)"},
  };
  for (const Case& c : cases) {
    Result<Reading> r = Reading::From(envOf({{c.variable, c.value}}));
    ASSERT_FALSE(r.ok()) << c.variable << "=" << c.value;
    EXPECT_NE(r.error().Message().find(c.said), std::string::npos) << r.error().Message();
    EXPECT_EQ(r.error().Message().find("hunter2"), std::string::npos) << r.error().Message();
  }
  // Shadowed by a variable of higher precedence, a value is never read.
  EXPECT_TRUE(Reading::From(envOf({{"https_proxy", "a:1"}, {"HTTPS_PROXY", "socks5://b"}, {"http_proxy", "e:1"}})).ok());
}

TEST(NetProxyTest, ErrorsNameTheProxyWithoutCredentials) {
  Result<Reading> r = Reading::From(envOf({{"https_proxy", "http://me:hunter2@proxy.corp:3128"}}));
  ASSERT_TRUE(r.ok());
  std::optional<Proxy> p = r->ForURL("https://api.test");
  ASSERT_TRUE(p);
  const Error refused = Refused(p->name, "api.test:443", 407);
  EXPECT_EQ(refused.Message(),
            "proxy proxy.corp:3128 refused the connection to api.test:443: 407 Proxy Authentication Required");
  EXPECT_TRUE(Is(refused, ErrProxyRefused()));
  EXPECT_EQ(Unreachable(p->name, "api.test:443", 503).Message(),
            "proxy proxy.corp:3128 could not reach api.test:443: 503 Service Unavailable");
  const Error gaveUp = CannotReach(p->name, "api.test:443", 502, std::chrono::seconds(2));
  EXPECT_EQ(gaveUp.Message(), "proxy proxy.corp:3128 could not reach api.test:443 for 2 s: 502 Bad Gateway");
  EXPECT_TRUE(Is(gaveUp, netidle::ErrNoAnswer()));
}

}  // namespace
}  // namespace zolva::netproxy
