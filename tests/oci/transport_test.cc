#include "oci/transport.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake/libraries/fake_libraries_registry.h"

namespace zolva::oci {
namespace {

// The pool keeps connections across requests: a body dropped unread (a
// 404's page, a HEAD) and many threads at once must not cost a connection
// per request.
TEST(TransportPoolTest, ReusesConnections) {
  fake::FakeLibrariesRegistry fake;
  const std::string base = fake.Start();
  fake.SetFile("/found", std::string(4096, 'x'));
  Transport transport;
  struct Case {
    const char* name;
    std::string method, path;
    bool read_body;
  };
  for (const Case& c : {Case{"dropped 404", "GET", "/missing", false}, Case{"HEAD", "HEAD", "/found", false},
                        Case{"read to the end", "GET", "/found", true}}) {
    fake.ClearRequests();
    for (int i = 0; i < 5; ++i) {
      HttpRequest req;
      req.method = c.method;
      req.url = base + c.path;
      auto resp = transport.RoundTrip(Context::Background(), std::move(req));
      ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Message();
      if (c.read_body) { ASSERT_TRUE(ReadAll(*resp->body, 1 << 20).ok()); }
    }
    EXPECT_EQ(fake.ConnectionCount(), 1) << c.name;
  }

  fake.ClearRequests();
  std::vector<std::thread> workers;
  for (int t = 0; t < 12; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        HttpRequest req;
        req.url = base + "/found";
        auto resp = transport.RoundTrip(Context::Background(), std::move(req));
        if (resp.ok()) (void)ReadAll(*resp->body, 1 << 20);
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_LE(fake.ConnectionCount(), 12 + 2);
}

}  // namespace
}  // namespace zolva::oci
