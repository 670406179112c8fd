// The workflow, digest and limits schemas: JSON form, wire round trips,
// presence and enumeration values without a name.
#include <string>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "lint_test_support.h"
#include "sandbox/runtime/digest/v1/digest.pb.h"
#include "sandbox/runtime/limits/v1/limits.pb.h"

namespace zolva::workflowlint::testing {
namespace {

namespace lim = ::zolvane::sandbox::runtime::limits::v1;
using google::protobuf::util::MessageDifferencer;

// Guards the contract of the protobuf schemas themselves, with no lint rule involved: JSON names,
// field numbers, presence and the handling of unnamed enumeration values. The tests build messages
// through setters, JSON or hand-written bytes, then compare the text or the decoded fields. This
// helper prints a message as JSON; a failed conversion marks the test as failed but still returns,
// so the caller's comparison also runs.
std::string toJSON(const google::protobuf::Message& m) {
  std::string out;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(m, &out).ok());
  return out;
}

// Output order does not follow the setters: the trigger is set before the steps but printed after
// them. Each map holds a single key, so the exact string does not depend on map iteration order.
// The cache size, 2^33, is printed in quotes because protobuf JSON writes 64-bit integers as
// strings.
TEST(WorkflowSchemaTest, JSONFormUsesCamelCaseNamesAndOmitsDefaults) {
  wf::Workflow w;
  w.set_name("ci");
  auto& job = (*w.mutable_jobs())["build"];
  job.set_working_directory("src");
  job.set_trigger(wf::TRIGGER_POSTSUBMIT);
  job.set_github_token(wf::GITHUB_TOKEN_ACCESS_READ);
  job.mutable_timeout()->set_seconds(90);
  job.add_steps()->add_cmd("make");
  job.set_advisory(false);                    // default: not written
  job.set_egress_policy(wf::EGRESS_VIOLATION_UNSPECIFIED);
  job.mutable_foreach()->set_plan("");        // explicit presence: written
  auto& rc = (*w.mutable_resource_classes())["gpu"];
  rc.set_cpus(8);
  (*job.mutable_caches()->mutable_keyed())["gomod"].set_size_bytes(int64_t{1} << 33);
  EXPECT_EQ(toJSON(w),
            R"({"name":"ci","jobs":{"build":{"workingDirectory":"src","steps":[{"cmd":["make"]}],)"
            R"("foreach":{"plan":""},"timeout":"90s","trigger":"TRIGGER_POSTSUBMIT",)"
            R"("githubToken":"GITHUB_TOKEN_ACCESS_READ","caches":{"keyed":{"gomod":{"sizeBytes":"8589934592"}}}}},)"
            R"("resourceClasses":{"gpu":{"cpus":8}}})");
}

TEST(WorkflowSchemaTest, OddTriggerFieldsSurviveEncoding) {
  // Trigger 7 has no name, so JSON carries it as a number in both directions. The unspecified
  // value survives in the list because default values are dropped for single fields, not for list
  // elements.
  const wf::Workflow w = Doc(R"({"jobs":{"a":{"trigger":7,"triggers":["TRIGGER_UNSPECIFIED","TRIGGER_POSTSUBMIT"]}}})");
  wf::Workflow back;
  ASSERT_TRUE(back.ParseFromString(w.SerializeAsString()));
  EXPECT_TRUE(MessageDifferencer::Equals(w, back));
  EXPECT_EQ(back.jobs().at("a").trigger(), 7);
  EXPECT_EQ(toJSON(back), R"({"jobs":{"a":{"trigger":7,"triggers":["TRIGGER_UNSPECIFIED","TRIGGER_POSTSUBMIT"]}}})");
}

TEST(WorkflowSchemaTest, FieldNumbersOnTheWire) {
  // Step.cmd is field 5 and When.expr field 4: hand-encoded bytes decode in place.
  wf::Step step;
  // A tag byte is the field number times 8 plus the wire type: 0x2a is 5 * 8 + 2, a
  // length-delimited field 5, and 0x0a is field 1. The fields arrive out of numeric order, which a
  // decoder must accept.
  ASSERT_TRUE(step.ParseFromString(std::string("\x2a\x04make\x0a\x01i", 9)));
  EXPECT_EQ(step.cmd(0), "make");
  EXPECT_EQ(step.id(), "i");
  wf::When when;
  // 0x22 is field 4 with a length, and 0x18 is field 3 as a varint, which sets requested.
  ASSERT_TRUE(when.ParseFromString(std::string("\x22\x01x\x18\x01", 5)));
  EXPECT_EQ(when.expr(), "x");
  EXPECT_TRUE(when.requested());
  // Unknown fields survive a decode and a re-encode.
  wf::Job job;
  ASSERT_TRUE(job.ParseFromString(std::string("\xa8\x06\x01", 3)));  // field 101, varint 1
  EXPECT_EQ(job.SerializeAsString(), std::string("\xa8\x06\x01", 3));
  // The tag announces a length, but 0xff has its continuation bit set and the input ends there, so
  // the parse must fail.
  EXPECT_FALSE(wf::Workflow().ParseFromString(std::string("\x12\xff", 2)));
}

TEST(WorkflowSchemaTest, MapOrderDoesNotMatterForEquality) {
  const wf::Workflow a = Doc(R"({"jobs":{"x":{},"y":{"needs":["x"]}}})");
  const wf::Workflow b = Doc(R"({"jobs":{"y":{"needs":["x"]},"x":{}}})");
  // Compared as messages rather than as serialized bytes, since protobuf does not promise an order
  // for map entries on the wire.
  EXPECT_TRUE(MessageDifferencer::Equals(a, b));
}

TEST(WorkflowSchemaTest, AbsentRecordsReadAsZeroValues) {
  // Reading an unset submessage yields its default instance, so chained getters need no null
  // checks. An empty plan therefore looks the same whether unset or set to empty; only has_plan
  // tells them apart.
  const wf::Job job;
  EXPECT_EQ(job.when().changed_size(), 0);
  EXPECT_EQ(job.environment().image(), "");
  EXPECT_EQ(job.foreach().plan(), "");
  EXPECT_FALSE(job.foreach().has_plan());
  EXPECT_EQ(wf::JobInput().git().ref(), "");
  EXPECT_EQ(wf::JobInput().source_case(), wf::JobInput::SOURCE_NOT_SET);
}

TEST(DigestAndLimitsSchemaTest, PresenceAndUnnamedValues) {
  ::zolvane::sandbox::runtime::digest::v1::Digest d;
  d.set_hash("sha256:abc");
  d.set_size_bytes(12);
  EXPECT_EQ(toJSON(d), R"({"hash":"sha256:abc","sizeBytes":"12"})");

  lim::Limit zero;
  // Max has explicit presence, so a limit of zero is written and stays distinct from no limit
  // given.
  zero.set_max(0);
  EXPECT_EQ(toJSON(zero), R"({"max":"0"})");
  lim::Limit decoded;
  ASSERT_TRUE(decoded.ParseFromString(zero.SerializeAsString()));
  EXPECT_TRUE(decoded.has_max());
  // ParseFromString clears the message first, so the max decoded above does not linger.
  ASSERT_TRUE(decoded.ParseFromString(lim::Limit().SerializeAsString()));
  EXPECT_FALSE(decoded.has_max());
  EXPECT_FALSE(decoded.has_used());

  lim::OrganizationLimitStatus status;
  ASSERT_TRUE(status.ParseFromString(std::string("\x08\x09", 2)));  // state 9
  EXPECT_EQ(status.state(), 9);
  EXPECT_EQ(toJSON(status), R"({"state":9})");

  const auto* parent = lim::GetOrganizationLimitStatusRequest::descriptor()->FindFieldByName("parent");
  // Stops the test before the next line would dereference a null descriptor. The option is then
  // searched as text, so no annotation type is needed here.
  ASSERT_NE(parent, nullptr);
  EXPECT_NE(parent->options().DebugString().find("REQUIRED"), std::string::npos);
}

}  // namespace
}  // namespace zolva::workflowlint::testing
