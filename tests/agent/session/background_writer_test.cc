#include "agent/session/background_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/session/stream_log.h"
#include "base/json.h"
#include "zolvane/platform/agent/v1alpha1/tarpen.pb.h"

namespace zolva::agent::session {
namespace {

TEST(BackgroundWriter, RunsJobsInOrderAndDrainsOnStop) {
  std::vector<int> ran;  // touched only by the writer's thread until Drain
  {
    BackgroundWriter w(64);
    for (int i = 0; i < 1000; ++i) w.Post(8, [&ran, i] { ran.push_back(i); });
    w.Drain();
    ASSERT_EQ(ran.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(ran[i], i);
    w.Post(8, [&ran] { ran.push_back(-1); });
  }  // the destructor runs what is left
  EXPECT_EQ(ran.back(), -1);
}

TEST(BackgroundWriter, HoldsNoMoreThanItsLimitWaiting) {
  BackgroundWriter w(100);
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  w.Post(60, [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++ran;
  });
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    w.Post(60, [&] { ++ran; });  // 120 bytes would wait: this post waits for room
    posted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(posted);
  release = true;
  poster.join();
  EXPECT_TRUE(posted);
  // A job over the limit still runs, on its own.
  w.Post(1000, [&] { ++ran; });
  w.Drain();
  EXPECT_EQ(ran, 3);
  w.Stop();
  w.Post(1, [&] { ++ran; });  // after Stop: on the caller's thread
  EXPECT_EQ(ran, 4);
}

TEST(BackgroundWriter, StreamLogWritesTheSameLinesInTheBackground) {
  auto direct = std::make_shared<std::ostringstream>();
  auto later = std::make_shared<std::ostringstream>();
  auto background = std::make_shared<BackgroundWriter>(1024);
  StreamLogger now(direct), off(later, background);
  pb::TARPENServiceSessionResponse m;
  for (int i = 0; i < 50; ++i) {
    m.mutable_tool_request()->set_request_id(std::to_string(i));
    m.mutable_tool_request()->set_parameters(std::string(300, char('a' + i % 26)));
    now.Log("received", serverMessageType(m), m);
    off.Log("received", serverMessageType(m), m);  // the message changes right after: the log keeps its copy
  }
  background->Stop();
  auto payloads = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line)["payload"].dump());
    return out;
  };
  ASSERT_EQ(payloads(later->str()).size(), 50u);
  EXPECT_EQ(payloads(later->str()), payloads(direct->str()));
}

}  // namespace
}  // namespace zolva::agent::session
