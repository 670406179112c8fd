// The cost model: saturation, literals, string functions by their operands,
// comprehensions by their range, and the two hooks.
#include "cel/cost.h"

#include <map>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "cel/env.h"
#include "test_messages.h"

namespace zolva::cel {
namespace {

// Bounds by path, and a fixed cost for the function `probe`; records the
// paths it was asked about.
class TableEstimator : public CostEstimator {
 public:
  std::map<std::string, uint64_t> sizes;
  mutable std::vector<std::string> asked;

  std::optional<SizeEstimate> EstimateSize(const CostNode& node) const override {
    std::string path = gotext::Join(node.path, ".");
    asked.push_back(path);
    auto it = sizes.find(path);
    if (it == sizes.end()) return std::nullopt;
    return SizeEstimate{0, it->second};
  }
  std::optional<CallEstimate> EstimateCallCost(std::string_view function, std::string_view, const CostNode*,
                                               const std::vector<CostNode>&) const override {
    if (function != "probe") return std::nullopt;
    return CallEstimate{{5, 7}, std::nullopt};
  }
};

class CelCost : public ::testing::Test {
 protected:
  CelCost() : env_(&TestRegistry()) {
    env_.DeclareVariable("msg", Type::Message("test.pkg.Msg"));
    env_.DeclareVariable("s", Type::Of(TypeKind::kString));
    env_.DeclareVariable("l", Type::List(Type::Of(TypeKind::kString)));
    (void)env_.DeclareFunction("probe", Overload{"probe_int", {Type::Of(TypeKind::kInt)}, Type::Of(TypeKind::kBool)});
  }
  CostEstimate cost(const std::string& text) {
    auto c = env_.Compile(text);
    EXPECT_TRUE(c.ok()) << text << ": " << c.error().Message();
    if (!c.ok()) return {};
    auto r = EstimateCost(*c, hooks_);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : CostEstimate{};
  }
  Env env_;
  TableEstimator hooks_;
};

TEST(CelCostArithmetic, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(SaturatingAdd(kUnbounded, 1), kUnbounded);
  EXPECT_EQ(SaturatingAdd(kUnbounded - 1, 1), kUnbounded);
  EXPECT_EQ(SaturatingMultiply(kUnbounded / 2, 3), kUnbounded);
  EXPECT_EQ(SaturatingMultiply(0, kUnbounded), 0u);
  EXPECT_EQ((Range{1, kUnbounded}.Add({2, kUnbounded})), (Range{3, kUnbounded}));
}

TEST_F(CelCost, FollowsTheWrittenModel) {
  struct Case {
    const char* text;
    CostEstimate want;
  } cases[] = {
      {"true", {0, 0}},
      {"s", {1, 1}},
      {"msg.child.name", {3, 3}},
      {"[1, 2]", {10, 10}},
      {"1 + 2", {1, 1}},
      {"true && s == 'a'", {0, 3}},        // the right side may not run
      {"true ? s : 'x'", {0, 1}},
      {"probe(1)", {5, 7}},                // the hook's answer
      {"'abcdefghijk'.contains('ab')", {4, 4}},  // 1 + ceil(11 * 2 / 10)
      {"'x' in ['a', 'b', 'c']", {14, 14}},      // 10 + 1 + 3
      // 10 (list) + 1 (result) + 3 x (condition 2 + step [1, 3])
      {"[1, 2, 3].all(x, x > 0)", {20, 26}},
  };
  for (const auto& c : cases) EXPECT_EQ(cost(c.text), c.want) << c.text;
}

TEST_F(CelCost, UnknownSizesAreUnboundedAndStaySo) {
  EXPECT_EQ(cost("s.contains('x')").max, kUnbounded);
  EXPECT_EQ(cost("s.contains('x') || s.contains('y') || l.all(x, x.contains('z'))").max, kUnbounded);
  EXPECT_EQ(cost("l.exists(x, x == 'a')").max, kUnbounded);
  EXPECT_LT(cost("s == 'a'").max, 10u);  // comparing stops at the shorter operand
}

TEST_F(CelCost, SizesComeFromTheHookByPathWithItemsOfLists) {
  hooks_.sizes = {{"l", 10}, {"l.@items", 20}, {"s", 100}};
  // range 1 + result 1 + [0, 10] x (condition 3 + step [1, 1 + (1 + 1 + ceil(20 x 1 / 10))])
  EXPECT_EQ(cost("l.exists(x, x.contains('z'))"), (CostEstimate{2, 82}));
  EXPECT_NE(std::find(hooks_.asked.begin(), hooks_.asked.end(), "l.@items"), hooks_.asked.end());
  EXPECT_EQ(cost("s.contains('xyz')").max, 32u);  // s 1 + call 1 + 100 x 3 / 10
  // s + s: 1 + 1 + a copy of 1 + 200 / 10; its contains: 1 + 200 x 1 / 10
  EXPECT_EQ(cost("(s + s).contains('x')").max, 44u);
}

TEST_F(CelCost, ComprehensionsScaleWithTheirRange) {
  uint64_t three = cost("[1, 2, 3].exists(x, x == 2)").max;
  uint64_t six = cost("[1, 2, 3, 4, 5, 6].exists(x, x == 2)").max;
  // 10 (list) + 1 (result) + n x (condition 3 + step at most 3)
  EXPECT_EQ(three, 29u);
  EXPECT_EQ(six, 47u);
}

}  // namespace
}  // namespace zolva::cel
