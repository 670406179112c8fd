#include "frame/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/half_sent_flood.h"

namespace zolva::frame {
namespace {

TEST(RequestHead, ReadsTheRequestLineAndItsQuery) {
  struct Case {
    std::string head;
    bool ok;
    std::string path;
    std::string token;
  } cases[] = {
      {"GET /callback?token=a%2Bb+c&token=second HTTP/1.1\r\nHost: localhost\r\n", true, "/callback", "a+b c"},
      {"HEAD /%7Euser HTTP/1.0\r\n", true, "/~user", ""},
      {"GET /callback?token=%zz&x=1 HTTP/1.1\r\n", true, "/callback", ""},  // a bad escape drops its pair
      {"GET http://evil/ HTTP/1.1\r\n", false, "", ""},
      {"GET / HTTP/2\r\n", false, "", ""},
      {"GET  / HTTP/1.1\r\n", false, "", ""},
      {"GET /a\x01 HTTP/1.1\r\n", false, "", ""},
      {"GET / HTTP/1.1\r\nno colon here\r\n", false, "", ""},
      {"GET / HTTP/1.1\r\nX: a\x1b[2J\r\n", false, "", ""},
      {"GET /%zz HTTP/1.1\r\n", false, "", ""},
  };
  for (const Case& c : cases) {
    Result<LoopbackRequest> got = ParseRequestHead(c.head);
    ASSERT_EQ(got.ok(), c.ok) << c.head;
    if (!c.ok) continue;
    EXPECT_EQ(got->path, c.path) << c.head;
    EXPECT_EQ(got->query.Get("token"), c.token) << c.head;
  }
}

// What a client on this machine reads back from one request.
std::string roundTrip(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "connect failed";
  }
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  close(fd);
  return reply;
}

TEST(LoopbackServer, AnswersEachRequestOnceAndClosesWhileIdleConnectionsWait) {
  Result<std::unique_ptr<LoopbackServer>> server = LoopbackServer::Listen();
  ASSERT_TRUE(server.ok()) << server.error().Message();
  std::mutex mu;
  std::vector<std::string> seen;
  (*server)->Serve([&](const LoopbackRequest& req) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(req.method + " " + req.path + " " + req.query.Get("k"));
    if (req.path == "/go") return LoopbackResponse{308, "", "", "http://localhost/"};
    return LoopbackResponse{200, "text/plain", "hello", ""};
  });
  int port = (*server)->Port();

  // A speculative connection that never sends must not hold the others.
  int idle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  EXPECT_EQ(roundTrip(port, "GET /x?k=v HTTP/1.1\r\nHost: a\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  EXPECT_EQ(roundTrip(port, "GET /go HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 308 Permanent Redirect\r\nLocation: http://localhost/\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(roundTrip(port, "NOT A REQUEST\r\n\r\n").substr(0, 24), "HTTP/1.1 400 Bad Request");
  // An endless head is cut off (the reply may be lost to the reset of the
  // unread rest); the server goes on serving.
  roundTrip(port, "GET /" + std::string(40000, 'a'));
  EXPECT_EQ(roundTrip(port, "GET /x HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
  close(idle);
  (*server)->Close();
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /x v", "GET /go ", "GET /x "}));
  EXPECT_EQ(roundTrip(port, "GET / HTTP/1.1\r\n\r\n"), "connect failed");
}

// Connections that never finish their head, as many as the table holds or
// far more, each opened again as soon as it is closed: the browser's
// redirect is still answered, every time.
TEST(LoopbackServer, HalfSentConnectionsGiveWayToTheBrowsersRedirect) {
  for (size_t flood : {32, 300}) {
    SCOPED_TRACE(flood);
    Result<std::unique_ptr<LoopbackServer>> server = LoopbackServer::Listen();
    ASSERT_TRUE(server.ok()) << server.error().Message();
    (*server)->Serve([](const LoopbackRequest& req) {
      return LoopbackResponse{200, "text/plain", req.query.Get("state"), ""};
    });
    testing::HalfSentFlood holders((*server)->Port(), flood);
    for (int i = 0; holders.sent() < flood && i < 500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(holders.sent(), flood);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(roundTrip((*server)->Port(), "GET /callback?state=mine HTTP/1.1\r\nHost: localhost\r\n\r\n"),
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\nConnection: close\r\n\r\nmine");
  }
}

}  // namespace
}  // namespace zolva::frame
