// Trigger classes of jobs and the trigger-graph check.
#include <string>

#include <gtest/gtest.h>

#include "checks/workflowlint/triggers.h"
#include "lint_test_support.h"

namespace zolva::workflowlint::testing {
namespace {

// The classes requested by default. The order matters to callers, since dependency findings come
// out class by class in request order.
const std::vector<wf::Trigger> kBoth = {wf::TRIGGER_PRESUBMIT, wf::TRIGGER_POSTSUBMIT};

// Runs the graph check on a JSON document and returns the message of each cause, so a test can
// compare findings one by one. An accepted document gives an empty list.
std::vector<std::string> graph(std::string_view json, const std::vector<wf::Trigger>& requested = kBoth) {
  const wf::Workflow w = Doc(json);
  const Error err = ValidateTriggerGraph(&w, requested);
  std::vector<std::string> parts;
  for (const Error& part : err.Causes()) parts.push_back(part.Message());
  // The combined error must read as its causes joined by newlines, with none after the last. This
  // is checked here for each refused document, so the tests need not repeat it.
  if (err) {
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : "\n") + p;
    EXPECT_EQ(err.Message(), joined);
  }
  return parts;
}

TEST(SupportsTriggerTest, ListDecidesOverSingleField) {
  wf::Job job;
  // A job with neither field set counts as presubmit, and a request for the unspecified class is
  // read as presubmit too. A null job answers the same way as an unset one.
  EXPECT_TRUE(SupportsTrigger(&job, wf::TRIGGER_PRESUBMIT));
  EXPECT_TRUE(SupportsTrigger(&job, wf::TRIGGER_UNSPECIFIED));
  EXPECT_FALSE(SupportsTrigger(&job, wf::TRIGGER_POSTSUBMIT));
  EXPECT_TRUE(SupportsTrigger(nullptr, wf::TRIGGER_PRESUBMIT));
  EXPECT_FALSE(SupportsTrigger(nullptr, wf::TRIGGER_POSTSUBMIT));

  // The single field decides only while the list is empty. Once the list holds presubmit, the
  // postsubmit still set in the single field no longer counts.
  job.set_trigger(wf::TRIGGER_POSTSUBMIT);
  EXPECT_TRUE(SupportsTrigger(&job, wf::TRIGGER_POSTSUBMIT));
  EXPECT_FALSE(SupportsTrigger(&job, wf::TRIGGER_PRESUBMIT));
  job.add_triggers(wf::TRIGGER_PRESUBMIT);
  EXPECT_TRUE(SupportsTrigger(&job, wf::TRIGGER_PRESUBMIT));
  EXPECT_FALSE(SupportsTrigger(&job, wf::TRIGGER_POSTSUBMIT));

  // Unspecified inside the list is not read as presubmit, unlike an unset single field. A list
  // holding nothing else supports no class, not even the unspecified one.
  wf::Job unspecified;
  unspecified.add_triggers(wf::TRIGGER_UNSPECIFIED);
  EXPECT_FALSE(SupportsTrigger(&unspecified, wf::TRIGGER_PRESUBMIT));
  EXPECT_FALSE(SupportsTrigger(&unspecified, wf::TRIGGER_UNSPECIFIED));
}

TEST(TriggerGraphTest, EmptyDocuments) {
  // A null workflow is no error, and neither is one without jobs.
  EXPECT_FALSE(ValidateTriggerGraph(nullptr, kBoth));
  EXPECT_TRUE(graph("{}").empty());
  EXPECT_TRUE(graph(R"({"name":"ci","jobs":{}})").empty());
}

TEST(TriggerGraphTest, FieldFindings) {
  EXPECT_EQ(graph(R"({"name":"ci","jobs":{"a":{"trigger":"TRIGGER_POSTSUBMIT","triggers":["TRIGGER_PRESUBMIT"]}}})"),
            (std::vector<std::string>{"workflow \"ci\" check \"a\": trigger and triggers are mutually exclusive"}));
  // Two unspecified entries give one finding, and the missing "ghost" is not reported beside it.
  EXPECT_EQ(graph(R"({"name":"ci","jobs":{"a":{"triggers":["TRIGGER_UNSPECIFIED","TRIGGER_UNSPECIFIED"],"needs":["ghost"]}}})"),
            (std::vector<std::string>{"workflow \"ci\" check \"a\": unspecified trigger in triggers"}));
  // Protobuf JSON accepts a number for an enum, which is how a value outside the known classes
  // gets as far as this check.
  EXPECT_EQ(graph(R"({"name":"ci","jobs":{"a":{"trigger":7}}})"),
            (std::vector<std::string>{"workflow \"ci\" check \"a\": unsupported trigger 7"}));
  // Unsupported values are reported once per entry, unlike unspecified ones. No class is requested
  // here, so the field checks do not depend on the request.
  EXPECT_EQ(graph(R"({"name":"ci","jobs":{"a":{"triggers":[7,7]}}})", {}),
            (std::vector<std::string>{"workflow \"ci\" check \"a\": unsupported trigger 7",
                                      "workflow \"ci\" check \"a\": unsupported trigger 7"}));
}

TEST(TriggerGraphTest, PresubmitJobNeedingAPostsubmitJob) {
  EXPECT_TRUE(graph(R"({"name":"ci","jobs":{"a":{"needs":["b"]},"b":{}}})").empty());
  // Both classes are requested but "a" runs on presubmit alone, so its dependency is examined for
  // that class only and gives one finding.
  EXPECT_EQ(graph(R"({"name":"ci","jobs":{"a":{"needs":["b"]},"b":{"trigger":"TRIGGER_POSTSUBMIT"}}})"),
            (std::vector<std::string>{
                "workflow \"ci\" check \"a\" dependency \"b\" does not support trigger presubmit"}));
}

// The second document requests the unspecified class, which the message words as presubmit. The
// tree "c.d.out" names producer "c.d" by its last dot, and "nodot" names no producer, so it adds
// no dependency here.
TEST(TriggerGraphTest, DependenciesPerRequestedClass) {
  // Runs on both classes, needs a missing job: once per class, in request order.
  EXPECT_EQ(graph(R"({"name":"ci","jobs":{"a":{"triggers":["TRIGGER_POSTSUBMIT","TRIGGER_PRESUBMIT"],
                                                "needs":["gone"]}}})",
                  {wf::TRIGGER_POSTSUBMIT, wf::TRIGGER_PRESUBMIT}),
            (std::vector<std::string>{"workflow \"ci\" check \"a\" dependency \"gone\" is not defined",
                                      "workflow \"ci\" check \"a\" dependency \"gone\" is not defined"}));
  // A need and a tree input on one producer, and a need twice: looked at once.
  EXPECT_EQ(graph(R"({"jobs":{"a":{"needs":["b","b"],"inputs":[{"path":"x","tree":"b.out"},{"path":"y","tree":"c.d.out"},
                                                               {"path":"z","tree":"nodot"}]},
                              "b":{"trigger":"TRIGGER_POSTSUBMIT"}}})",
                  {wf::TRIGGER_UNSPECIFIED}),
            (std::vector<std::string>{"workflow \"\" check \"a\" dependency \"b\" does not support trigger presubmit",
                                      "workflow \"\" check \"a\" dependency \"c.d\" is not defined"}));
  // A job that needs itself supports its own class, so this check has nothing to report.
  EXPECT_TRUE(graph(R"({"jobs":{"a":{"needs":["a"]}}})").empty());
}

TEST(TriggerGraphTest, JobsInByteOrderAndPostsubmitWording) {
  // "B" sorts before "b" by byte value, although "b" is written first in the document.
  EXPECT_EQ(graph(R"({"name":"w","jobs":{"b":{"trigger":"TRIGGER_POSTSUBMIT","needs":["x"]},"B":{"trigger":3}}})"),
            (std::vector<std::string>{"workflow \"w\" check \"B\": unsupported trigger 3",
                                      "workflow \"w\" check \"b\" dependency \"x\" is not defined"}));
  // The rule holds in the other direction too: a postsubmit job cannot need one that runs on
  // presubmit only.
  EXPECT_EQ(graph(R"({"jobs":{"post":{"trigger":"TRIGGER_POSTSUBMIT","needs":["pre"]},"pre":{}}})"),
            (std::vector<std::string>{
                "workflow \"\" check \"post\" dependency \"pre\" does not support trigger postsubmit"}));
}

}  // namespace
}  // namespace zolva::workflowlint::testing
