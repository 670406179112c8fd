/*
 * Checks the progress events that agent code sends to its interface. Events are summarised to one
 * line per tool call, named by type, and delivered through a ProgressSink. UserMessage finds its
 * sink through a process-wide setting, so a test that sets one must clear it again. The channel
 * sink has two behaviours on a full channel: news is dropped, while a closing event waits until
 * there is room or its context is cancelled.
 */
#include <gtest/gtest.h>

#include <thread>

#include "agent/shared/progress.h"
#include "agent_test_util.h"

namespace zolva::agent::shared {
namespace {

// An array command is joined with spaces and an empty one prints as []. A search shows only its
// first query. Numbers print as text, and a missing, null or empty value, parameters that are no
// JSON object, or an unknown tool leave the bare name.
TEST(ToolSummaryTest, DetailPerTool) {
  struct tc {
    std::string tool, params, want;
  };
  const tc cases[] = {
      {"run_command", R"({"command":["ls","-la"]})", "run_command → ls -la"},
      {"run_command", R"({"command":"ls -la"})", "run_command → ls -la"},
      {"exec_in_container", R"({"command":[]})", "exec_in_container → []"},
      {"build_dockerfile", R"({"image_type":"migrated","tag":"app:test"})", "build_dockerfile → migrated app:test"},
      {"build_dockerfile", R"({"tag":"app:test"})", "build_dockerfile → app:test"},
      {"get_image_config", R"({"image":42})", "get_image_config → 42"},
      {"search_apkindex", R"({"queries":["curl","wget"]})", "search_apkindex → curl"},
      {"search_apkindex", R"({"queries":[]})", "search_apkindex"},
      {"compare_layers", R"({"comparison_type":"packages","original_image":"a","migrated_image":"b"})",
       "compare_layers → packages a b"},
      {"ask_user", R"({"question":null})", "ask_user"},
      {"read_context_file", R"({"path":""})", "read_context_file"},
      {"web_search", R"({"other":"x"})", "web_search"},
      {"web_search", R"(["query"])", "web_search"},
      {"web_search", "not json", "web_search"},
      {"unknown_tool", R"({"query":"x"})", "unknown_tool"},
      {"grep_build_logs", "", "grep_build_logs"},
      {"", R"({"query":"x"})", ""},
  };
  for (const auto& c : cases) {
    ProgressEvent ev;
    ev.ToolName = c.tool;
    ev.ToolParams = c.params;
    EXPECT_EQ(ToolSummary(ev), c.want) << c.tool << " " << c.params;
  }
}

TEST(EventTypeTest, Names) {
  EXPECT_EQ(String(EventType::ToolEnd), "tool_end");
  EXPECT_EQ(String(EventType::Complete), "complete");
  // A value without a name prints its number instead of failing.
  EXPECT_EQ(String(static_cast<EventType>(9)), "EventType(9)");
}

class recordingSink : public ProgressSink {
 public:
  // Events are copied because the reference may not outlive the call.
  void SendEvent(const ProgressEvent& ev) override { events.push_back(ev); }
  std::vector<ProgressEvent> events;
};

TEST(UserMessageTest, ReachesOutputAndSink) {
  testing::CapturedUserOutput out;
  UserMessage("[exec] {} pull {}\n", "docker", "alpine");
  EXPECT_EQ(out.Text(), "[exec] docker pull alpine\n");

  // The first message went out with no sink set. From here on a message also becomes an event of
  // type Message, with its arguments already filled in.
  auto sink = std::make_shared<recordingSink>();
  SetProgressSink(sink);
  UserMessage("hello\x1b[2J {}\n", 1);
  // The sink is cleared before the assertions, since a failing ASSERT returns at once and would
  // leave it set for later tests.
  SetProgressSink(nullptr);
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].Type, EventType::Message);
  EXPECT_EQ(sink->events[0].Message, "hello 1\n") << "control characters never reach a terminal";
}

// A full channel drops news but not how the session ended: complete waits
// for room as error and user_input do, and gives up when the command ends.
TEST(ChannelSinkTest, FullChannelDropsNewsButNotTheEnd) {
  auto ch = std::make_shared<EventChannel>(kInterfaceChannelCapacity);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto sink = NewChannelSink(ch, ctx);
  // Exactly as many events as fit, so none of these sends meets a full channel.
  for (size_t i = 0; i < kInterfaceChannelCapacity; ++i) sink->SendEvent({});
  ASSERT_EQ(ch->Size(), kInterfaceChannelCapacity);
  for (EventType t : {EventType::Progress, EventType::ToolStart, EventType::ToolEnd, EventType::Message}) {
    ProgressEvent ev;
    ev.Type = t;
    sink->SendEvent(ev);
  }
  // Getting here at all shows that the four news types do not wait; the unchanged size shows that
  // they were dropped.
  EXPECT_EQ(ch->Size(), kInterfaceChannelCapacity);

  // Set only after SendEvent returns, so false means that the call has not finished. It is atomic
  // because two threads use it.
  std::atomic<bool> sent{false};
  std::thread completer([&] {
    ProgressEvent ev;
    ev.Type = EventType::Complete;
    ev.Success = true;
    sink->SendEvent(ev);
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent) << "complete waits for room";
  // Draining makes room for the waiting event, which comes out behind the ones queued before it.
  // The join then makes sure that it has been delivered.
  for (size_t i = 0; i < kInterfaceChannelCapacity; ++i) ASSERT_TRUE(ch->Receive(ctx).has_value());
  completer.join();
  auto last = ch->Receive(ctx);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->Type, EventType::Complete);
  EXPECT_TRUE(last->Success);

  // With the channel full again, the command's end releases the waiter.
  for (size_t i = 0; i < kInterfaceChannelCapacity; ++i) sink->SendEvent({});
  std::thread errorSender([&] {
    ProgressEvent ev;
    ev.Type = EventType::Error;
    sink->SendEvent(ev);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Nobody drains the channel this time, so only the cancelled context can let the sender return.
  // If it did not, join would hang. The error event is given up and the size stays the same.
  cancel();
  errorSender.join();
  EXPECT_EQ(ch->Size(), kInterfaceChannelCapacity);
}

}  // namespace
}  // namespace zolva::agent::shared
