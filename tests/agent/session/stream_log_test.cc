/*
 * Checks the JSON that the session stream log writes for protobuf messages. Flat messages go
 * through flatEnvelopeJSON and are compared byte for byte with protobuf's own printer, which
 * serves as the reference, so a difference in escaping, padding or omitted fields fails. Messages
 * outside that fast path must yield no value, which leaves them to the library. The last test
 * sends one message of each kind through StreamLogger into a string stream and parses the lines
 * back.
 */
#include "agent/session/stream_log.h"

#include <gtest/gtest.h>

#include <sstream>

#include <google/protobuf/util/json_util.h>

#include "base/json.h"
#include "zolvane/platform/agent/v1alpha1/tarpen.pb.h"

namespace zolva::agent::session {
namespace {

// Uses the library's default options, which print on one line and leave out fields without
// presence that hold their default. A flat printer has to match both habits.
std::string libraryJSON(const google::protobuf::Message& m) {
  std::string out;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(m, &out).ok());
  return out;
}

// The counter is an int because a char could never reach 256. The string starts with a NUL byte,
// which push_back keeps.
std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; i++) s.push_back(char(i));
  return s;
}

// Stops at 127, since text beyond ASCII is left to the library printer, as the second half of the
// test below checks.
std::string allAscii() {
  std::string s;
  for (int i = 0; i < 128; i++) s.push_back(char(i));
  return s;
}

// The stream log prints tool envelopes itself; what it writes must be what
// the protobuf printer writes, and every other message is left to it.
TEST(StreamLog, FlatEnvelopesPrintAsTheProtobufPrinterDoes) {
  // The list holds base-class pointers so that client and server messages go through the same
  // comparison.
  std::vector<std::unique_ptr<google::protobuf::Message>> printed;
  auto request = [&](std::string id, std::string tool, std::string params) {
    auto m = std::make_unique<pb::TARPENServiceSessionResponse>();
    auto* r = m->mutable_tool_request();
    r->set_request_id(std::move(id));
    r->set_tool_name(std::move(tool));
    r->set_parameters(std::move(params));
    printed.push_back(std::move(m));
  };
  auto result = [&](std::string id, std::string out, std::string err) {
    auto m = std::make_unique<pb::TARPENServiceSessionRequest>();
    auto* r = m->mutable_tool_result();
    r->set_request_id(std::move(id));
    r->set_result(std::move(out));
    r->set_error(std::move(err));
    printed.push_back(std::move(m));
  };
  request("r1", "read_context_file", R"({"path":"Dockerfile"})");
  request("", "", "");                       // an empty message: {"toolRequest":{}}
  // 256 is 3 * 85 + 1, so this base64 ends in two padding characters. The 65537 bytes of the next
  // request are 3 * 21845 + 2 and end in one.
  request("r2", "", allBytes());             // bytes of every value, padded base64
  request("r3", "t", std::string(64 * 1024 + 1, 'x'));
  request(allAscii().substr(1), "<tool>&'\"\\/", "\n");  // every escape the printer makes
  // The NUL left out above is tested alone here. It needs the count constructor, because a literal
  // "\0" converted to a string would be empty.
  request(std::string(1, '\0'), "\x7f", "ab");
  result("r1", R"({"ok":true})", "");
  result("r2", "", "tool \"nope\" not found in client registry");
  // A stray 0xFF is fine in a result, while non-ASCII text in a tool name is not taken by the flat
  // printer.
  result("r3", std::string(1, '\xff'), "");
  auto answer = std::make_unique<pb::TARPENServiceSessionRequest>();
  answer->mutable_user_input()->set_request_id("q1");
  answer->mutable_user_input()->set_response("yes, <go>");
  printed.push_back(std::move(answer));
  auto info = std::make_unique<pb::TARPENServiceSessionResponse>();
  info->mutable_session_info()->set_session_id("s1");
  printed.push_back(std::move(info));
  for (const auto& m : printed) {
    auto flat = flatEnvelopeJSON(*m);
    // ASSERT stops the test before the empty optional would be dereferenced.
    ASSERT_TRUE(flat.has_value()) << m->ShortDebugString();
    EXPECT_EQ(*flat, libraryJSON(*m)) << m->ShortDebugString();
  }

  std::vector<std::unique_ptr<google::protobuf::Message>> left;
  auto nonAscii = std::make_unique<pb::TARPENServiceSessionResponse>();
  // These two bytes are valid UTF-8 for one accented letter, so the message is printable; it is
  // merely not ASCII.
  nonAscii->mutable_tool_request()->set_tool_name("caf\xC3\xA9");
  left.push_back(std::move(nonAscii));
  auto progress = std::make_unique<pb::TARPENServiceSessionResponse>();
  progress->mutable_progress()->set_phase("build");
  progress->mutable_progress()->set_current_step(3);
  left.push_back(std::move(progress));
  auto done = std::make_unique<pb::TARPENServiceSessionResponse>();
  done->mutable_result()->set_success(true);
  done->mutable_result()->add_migrated_instructions("FROM x");
  left.push_back(std::move(done));
  auto start = std::make_unique<pb::TARPENServiceSessionRequest>();
  start->mutable_start_session()->add_client_tools()->set_name("echo");
  left.push_back(std::move(start));
  // A message with no member set differs from the empty tool request above, which is set and
  // prints as an empty object.
  left.push_back(std::make_unique<pb::TARPENServiceSessionRequest>());  // nothing set
  for (const auto& m : left) EXPECT_FALSE(flatEnvelopeJSON(*m).has_value()) << m->ShortDebugString();
}

TEST(StreamLog, LinesKeepTheirMembersInOrder) {
  // The stream is shared with the logger, so the test can read back what was written.
  auto out = std::make_shared<std::ostringstream>();
  StreamLogger log(out);
  pb::TARPENServiceSessionResponse req;
  req.mutable_tool_request()->set_request_id("r1");
  req.mutable_tool_request()->set_parameters("{}");
  // This message is flat. The progress message below is not, so the two lines cover both ways of
  // printing a payload.
  log.Log("received", serverMessageType(req), req);
  pb::TARPENServiceSessionResponse progress;
  progress.mutable_progress()->set_phase("caf\xC3\xA9");
  progress.mutable_progress()->set_total_steps(10);
  log.Log("received", serverMessageType(progress), progress);

  std::istringstream lines(out->str());
  std::string line;
  // ordered_json keeps members as they were written; plain nlohmann::json would sort the keys and
  // hide a wrong order.
  std::vector<nlohmann::ordered_json> got;
  while (std::getline(lines, line)) got.push_back(nlohmann::ordered_json::parse(line));
  ASSERT_EQ(got.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : got[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "direction", "message_type", "payload"}));
  EXPECT_EQ(got[0]["message_type"], "ToolExecutionRequest");
  // The parameters are a bytes field, so "{}" appears as base64 "e30=". The unset tool name is
  // left out.
  EXPECT_EQ(got[0]["payload"], nlohmann::ordered_json::parse(R"({"toolRequest":{"requestId":"r1","parameters":"e30="}})"));
  EXPECT_EQ(got[1]["payload"]["progress"]["phase"], "caf\xC3\xA9");
  EXPECT_EQ(got[1]["payload"]["progress"]["totalSteps"], 10);
}

}  // namespace
}  // namespace zolva::agent::session
