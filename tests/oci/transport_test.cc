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

// A body dropped unread is finished for its connection only up to the
// drain's 64 KiB: just under it the connection stays, past it it goes and
// the caller does not wait for the rest. (The large one is past the
// transfer's 1 MiB window too, so it cannot have arrived whole.)
TEST(TransportPoolTest, ADroppedBodyIsFinishedUpToTheLimit) {
  fake::FakeLibrariesRegistry fake;
  const std::string base = fake.Start();
  fake.SetFile("/under", std::string(63 * 1024, 'u'));
  fake.SetFile("/over", std::string(4 << 20, 'o'));
  Transport transport;
  for (const auto& [path, connections] : {std::pair{"/under", 1}, std::pair{"/over", 2}}) {
    fake.ClearRequests();
    for (int i = 0; i < 2; ++i) {
      HttpRequest req;
      req.url = base + path;
      auto resp = transport.RoundTrip(Context::Background(), std::move(req));
      ASSERT_TRUE(resp.ok()) << resp.error().Message();
    }
    EXPECT_EQ(fake.ConnectionCount(), connections) << path;
  }
}

// A body past the transfer's window (which pauses the transfer until the
// reader catches up) arrives whole and in order, for readers at once.
TEST(TransportPoolTest, LargeBodiesArriveWholeThroughTheWindow) {
  fake::FakeLibrariesRegistry fake;
  const std::string base = fake.Start();
  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  fake.SetFile("/big", big);
  Transport transport;
  std::vector<std::thread> readers;
  std::vector<std::string> got(4);
  for (size_t t = 0; t < got.size(); ++t) {
    readers.emplace_back([&, t] {
      HttpRequest req;
      req.url = base + "/big";
      auto resp = transport.RoundTrip(Context::Background(), std::move(req));
      if (!resp.ok()) return;
      std::vector<char> buf(1000 + 37 * t);
      for (;;) {
        auto n = resp->body->Read(buf.data(), buf.size());
        if (!n.ok() || *n == 0) break;
        got[t].append(buf.data(), *n);
      }
    });
  }
  for (auto& r : readers) r.join();
  for (const std::string& g : got) EXPECT_TRUE(g == big) << "got " << g.size() << " of " << big.size() << " bytes";
}

}  // namespace
}  // namespace zolva::oci
