// A release download stops reading as soon as its cap is passed, and a
// server that answers nothing fails it at its deadline.
#include "selfupdate/selfupdate.h"

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/idle_deadline.h"
#include "base/sha256.h"

namespace zolva::selfupdate {
namespace {

// /endless streams zeros until the client goes; /silent answers nothing
// until the server stops.
class Server {
 public:
  Server() {
    server_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        static const std::string chunk(64 << 10, '\0');
        if (!sink.write(chunk.data(), chunk.size())) return false;
        sent_ += chunk.size();
        return true;
      }, [this](bool) { done_ = true; });
    });
    server_.Get("/small", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("small body", "application/octet-stream");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/small");
      res.set_content("a page about the move", "text/html");
    });
    server_.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> held(mu_);
      cv_.wait_for(held, std::chrono::seconds(30), [this] { return stopping_; });
      res.set_content("late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~Server() {
    {
      std::lock_guard<std::mutex> held(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  size_t sent() const { return sent_; }
  bool done() const { return done_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<size_t> sent_{0};
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

TEST(Download, StopsReadingAsSoonAsTheCapIsPassed) {
  Server server;
  constexpr size_t kCap = 1 << 20;
  Result<std::string> got = Download(Context::Background(), server.url("/endless"), kCap, std::chrono::seconds(60));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "downloading " + server.url("/endless") + ": more than 1048576 bytes");
  // The connection is gone: the server's stream ends, having sent little
  // more than the cap (what the sockets' buffers held besides).
  for (int i = 0; i < 500 && !server.done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(server.done());
  EXPECT_LT(server.sent(), kCap + (32u << 20));
}

// Into a file: what arrives is written as it comes, never past the cap, and
// a whole body answers its digest.
TEST(DownloadTo, WritesAsItArrivesUpToTheCap) {
  Server server;
  char name[] = "/tmp/zolva-download-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  constexpr size_t kCap = 1 << 20;
  auto got = DownloadTo(Context::Background(), server.url("/endless"), fd, name, kCap, std::chrono::seconds(60));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "downloading " + server.url("/endless") + ": more than 1048576 bytes");
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_LE(static_cast<size_t>(st.st_size), kCap);

  // Only the body that answers is written, not a redirect's page.
  for (const char* path : {"/small", "/moved"}) {
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    auto whole = DownloadTo(Context::Background(), server.url(path), fd, name, kCap, std::chrono::seconds(60));
    ASSERT_TRUE(whole.ok()) << whole.error().Message();
    EXPECT_EQ(*whole, Sha256("small body")) << path;
  }
  ::close(fd);
  ::unlink(name);
}

// The deadline's end is the silence of the host it waited on, named.
TEST(Download, ASilentServerFailsAtTheDeadline) {
  Server server;
  Result<std::string> got = Download(Context::Background(), server.url("/silent"), 1024, std::chrono::milliseconds(300));
  ASSERT_FALSE(got.ok());
  const std::string url = server.url("/silent");
  const std::string host = url.substr(7, url.find('/', 7) - 7);
  EXPECT_NE(got.error().Message().find("no answer from " + host + " for "), std::string::npos) << got.error().Message();
  EXPECT_TRUE(Is(got.error(), netidle::ErrNoAnswer()));
}

}  // namespace
}  // namespace zolva::selfupdate
