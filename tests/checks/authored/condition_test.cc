// Conditions of checks: the refusals in their order, the cost limit over
// the field size bounds, and what a condition reads of the run context.
#include "checks/authored/condition.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::condition {
namespace {

using Strings = std::vector<std::string>;

// Success also becomes a string, so tables of refused and accepted sources can both be compared
// with one EXPECT_EQ.
std::string refusal(const std::string& src) {
  auto c = Compile(src);
  return c.ok() ? "<compiled>" : c.error().Message();
}

// Lengthens expr to exactly code_points characters and keeps its type bool, by adding a comparison
// of a long literal with the empty string. The expression must be ASCII, since its bytes are
// counted as characters, and code_points must be at least expr.size() + 12, or the unsigned
// subtraction wraps round. For "true" and 2049 the literal gets 2049 - 4 - 12 = 2033 letters,
// which makes 4082 bytes in all.
std::string pad(std::string expr, size_t code_points) {
  // One code point per "é" (two bytes), so bytes and code points differ.
  std::string literal;
  size_t room = code_points - expr.size() - std::string(" && '' != ''").size();
  for (size_t i = 0; i < room; ++i) literal += "\u00e9";
  return expr + " && '" + literal + "' != ''";
}

TEST(Condition, RefusesInOrderWithTheirMessages) {
  // Sources that break two rules pin the order of the checks: length comes before parsing, and
  // cost before the result type. The cost 18446744073709551615 is the largest uint64_t, where an
  // unbounded estimate saturates. In the CEL errors the caret line has one dot fewer than the
  // column: 1:29 is the first letter of titel, after 28 dots. The last case has errors on two
  // lines and expects both, in source order.
  struct Case {
    std::string src, want;
  } cases[] = {
      {"", "the condition is empty"},
      {" \n\t\r\n ", "the condition is empty"},
      {pad("true", 2049), "the condition is 2049 characters; the limit is 2048"},
      // Over the limit and unparseable: the count comes first.
      {std::string(2049, '('), "the condition is 2049 characters; the limit is 2048"},
      {"context.trigger", "the condition yields int; it must yield bool"},
      {"1 + 2", "the condition yields int; it must yield bool"},
      {"dyn(true)", "the condition yields dyn; it must yield bool"},
      {"context.github.pull_request.title", "the condition yields string; it must yield bool"},
      {"context.rerun_of.contains(\"x\")",
       "the condition's estimated cost (18446744073709551615) exceeds the limit (100000)"},
      // Cost is checked before the type.
      {"context.rerun_of.contains(\"x\") ? 1 : 2",
       "the condition's estimated cost (18446744073709551615) exceeds the limit (100000)"},
      {"context.github.pull_request.titel == \"x\"",
       "ERROR: <input>:1:29: undefined field 'titel'\n"
       " | context.github.pull_request.titel == \"x\"\n"
       " | ............................^"},
      {"context.trigger == ",
       "ERROR: <input>:1:20: Syntax error: unexpected end of input\n | context.trigger == \n | ...................^"},
      {"changed([1])",
       "ERROR: <input>:1:1: found no matching overload for 'changed' applied to '(list(int))'\n"
       " | changed([1])\n | ^"},
      {"contex.trigger == 1 ||\n  context.x",
       "ERROR: <input>:1:1: undeclared reference to 'contex' (in container '')\n"
       " | contex.trigger == 1 ||\n | ^\n"
       "ERROR: <input>:2:11: undefined field 'x'\n"
       " |   context.x\n | ..........^"},
  };
  // The source is cut to 60 bytes in the failure output, as some run to thousands.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.src), c.want) << c.src.substr(0, 60);
}

TEST(Condition, CompilesWhatThePlaneAccepts) {
  // The padded source sits exactly on the limit of 2048 characters, though it takes 4056 bytes, so
  // a count of bytes would refuse it. The rerun_of case passes with ==, while contains on the same
  // field is refused for its cost above.
  const std::string accepted[] = {
      "context.trigger == presubmit",
      "context.trigger == postsubmit || context.trigger == zolvane.sandbox.runtime.workflow.v1.Trigger.TRIGGER_PRESUBMIT",
      "changed([\"a/**\"])",
      "context.github.pull_request.title.contains(\"x\")",
      "context.github.pull_request.body.contains(\"x\")",
      "context.github.pull_request.labels.exists(l, l.startsWith(\"team/\"))",
      "context.rerun_of == \"\"",
      "!context.github.pull_request.draft && context.github.pull_request.number > 10",
      pad("context.trigger == presubmit", 2048),
  };
  for (const auto& src : accepted) EXPECT_EQ(refusal(src), "<compiled>") << src.substr(0, 60);
}

TEST(Condition, ChangedCostsOnePlusItsGlobs) {
  cel::CostNode globs;
  // With one glob the cost runs from 1 to 2: the call itself is the lower bound, and the globs add
  // only to the upper one. A node without a size adds nothing, which gives 1 to 1 below.
  globs.size = cel::SizeEstimate{1, 1};
  auto one = EstimateCallCost("changed", "changed_list_string", nullptr, {globs});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->cost, (cel::CostEstimate{1, 2}));
  EXPECT_FALSE(one->result_size.has_value());
  EXPECT_EQ(EstimateCallCost("changed", "changed_list_string", nullptr, {cel::CostNode{}})->cost,
            (cel::CostEstimate{1, 1}));
  // For a function it does not price, the estimator returns no value rather than a cost of zero.
  EXPECT_FALSE(EstimateCallCost("size", "size_list", nullptr, {globs}).has_value());

  auto c = Compile("changed([\"a/**\", \"b/*\"])");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  // The list literal (10) and the call (1 + two globs).
  EXPECT_EQ(*EstimateCost(c->ast()), (cel::CostEstimate{11, 13}));
}

TEST(Condition, FieldSizeBoundsKeepStringFunctionsUnderTheLimit) {
  auto body = Compile("context.github.pull_request.body.contains(\"x\")");
  ASSERT_TRUE(body.ok());
  uint64_t max = EstimateCost(body->ast())->max;
  // CEL charges a tenth of a unit for each code point scanned, so a body of 65536 costs about
  // 6554. The lower bound here shows that the body's size enters the estimate at all.
  EXPECT_GT(max, 6000u);  // 65536 code points scanned
  EXPECT_LE(max, kMaxCost);
  auto labels = Compile("context.github.pull_request.labels.exists(l, l.contains(\"x\"))");
  ASSERT_TRUE(labels.ok());
  // 100 labels of at most 50 code points: 100 x (condition 3 + step 1 + 7) + 5
  EXPECT_EQ(EstimateCost(labels->ast())->max, 1105u);
}

// readsOf fills this by position, so the order of the members must match its return statement.
struct Reads {
  Strings fields;
  bool reads_context;
  Strings values, presence;
  bool bare;
  Strings author;
};

Reads readsOf(const std::string& src) {
  auto c = Compile(src);
  // A helper that returns a value cannot use ASSERT_TRUE, so it records the failure and then
  // leaves by itself before c is dereferenced.
  EXPECT_TRUE(c.ok()) << src << ": " << c.error().Message();
  if (!c.ok()) return {};
  return {c->fields(), c->readsContext(), c->reads().values, c->reads().presence, c->reads().bare,
          c->ReadsAuthorControlled()};
}

TEST(Condition, TellsWhichContextFieldsItReads) {
  // A path counts in fields together with its prefixes below context, but in presence or values
  // only as it is used: has() tests pull_request without reading it, while `in` reads labels.
  Reads labels = readsOf("has(context.github.pull_request) && \"ci\" in context.github.pull_request.labels");
  EXPECT_EQ(labels.fields, (Strings{"context.github", "context.github.pull_request",
                                    "context.github.pull_request.labels"}));
  EXPECT_EQ(labels.presence, Strings{"context.github.pull_request"});
  EXPECT_EQ(labels.values, Strings{"context.github.pull_request.labels"});
  EXPECT_EQ(labels.author, Strings{"context.github.pull_request.labels"});
  EXPECT_TRUE(labels.reads_context);
  EXPECT_FALSE(labels.bare);

  // Only some pull request fields count as author-controlled: the login does not, the draft flag
  // does.
  EXPECT_EQ(readsOf("context.github.pull_request.author.login == \"bot\"").author, Strings{});
  EXPECT_EQ(readsOf("context.github.pull_request.draft").author, Strings{"context.github.pull_request.draft"});
  // The paths come back as body, head_ref, title, not in the order the source reads them.
  EXPECT_EQ(readsOf("context.github.pull_request.title == \"a\" && context.github.pull_request.body == \"b\" && "
                    "context.github.pull_request.head_ref == \"c\"")
                .author,
            (Strings{"context.github.pull_request.body", "context.github.pull_request.head_ref",
                     "context.github.pull_request.title"}));

  // Using context as a whole sets bare and leaves fields empty, so an empty fields list does not
  // mean that the context goes unread.
  Reads whole = readsOf("context != null");
  EXPECT_TRUE(whole.bare);
  EXPECT_TRUE(whole.reads_context);
  EXPECT_EQ(whole.fields, Strings{});

  Reads none = readsOf("changed([\"docs/**\"])");
  EXPECT_FALSE(none.reads_context);
  EXPECT_EQ(none.fields, Strings{});

  // Duplicates kept in walk order; a comprehension variable is no path.
  Reads twice = readsOf("context.rerun_of == \"a\" || context.rerun_of == \"b\" || "
                        "context.github.pull_request.labels.all(l, l != context.rerun_of)");
  // The range of the comprehension is walked before its body, so labels stands ahead of the last
  // rerun_of.
  EXPECT_EQ(twice.values, (Strings{"context.rerun_of", "context.rerun_of", "context.github.pull_request.labels",
                                   "context.rerun_of"}));
  EXPECT_FALSE(twice.bare);
}

TEST(Condition, StrictLookupKnowsTheMessageBehindAnUnsetField) {
  // The lookup works from type names alone, with no message at hand. A message field gives its
  // descriptor as well as its type, a string field gives a null descriptor, and an unknown field
  // gives no value at all.
  auto github = FindStructFieldType("zolvane.sandbox.runtime.workflowrun.v1.Context", "github");
  ASSERT_TRUE(github.has_value());
  ASSERT_NE(github->message, nullptr);
  EXPECT_EQ(github->message->name(), "GitHubEvent");
  EXPECT_EQ(cel::TypeName(github->type), "zolvane.sandbox.runtime.workflowrun.v1.GitHubEvent");
  auto title = FindStructFieldType("zolvane.sandbox.runtime.workflowrun.v1.GitHubEvent.PullRequest", "title");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(title->message, nullptr);
  EXPECT_FALSE(FindStructFieldType("zolvane.sandbox.runtime.workflowrun.v1.Context", "nope").has_value());
}

TEST(Condition, AuthorControlledPathsKeepTheirOrder) {
  // Pins both ends and the length of the list, so an insertion or a swap at either end fails here.
  EXPECT_EQ(authorControlledPaths().front(), "context.github.pull_request.draft");
  EXPECT_EQ(authorControlledPaths().back(), "context.github.pull_request.body_sha256");
  EXPECT_EQ(authorControlledPaths().size(), 7u);
}

}  // namespace
}  // namespace zolva::condition
