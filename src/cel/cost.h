// A static estimate of what evaluating a checked expression may cost, as a
// [min, max] range in abstract steps. The whole model is written down in
// cost.cc; an application refines it through two hooks: the size of a
// value it knows bounds for, and the cost of its own functions.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cel/checker.h"

namespace zolva::cel {

// Every sum and product saturates here: an unbounded size stays unbounded
// and never wraps to something small.
inline constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

struct Range {
  uint64_t min = 0;
  uint64_t max = 0;
  Range Add(const Range& o) const;
  Range Multiply(const Range& o) const;
  friend bool operator==(const Range&, const Range&) = default;
};
using SizeEstimate = Range;
using CostEstimate = Range;

uint64_t SaturatingAdd(uint64_t a, uint64_t b);
uint64_t SaturatingMultiply(uint64_t a, uint64_t b);

// A node as the hooks see it: its expression and type, and its path, the
// names from a variable through its selections ("context", "github" ...);
// the items of a list a comprehension walks add "@items". Empty when the
// node is no such chain.
struct CostNode {
  const Expr* expr = nullptr;
  Type type;
  std::vector<std::string> path;
  std::optional<SizeEstimate> size;  // the size the model computed, if any
};

struct CallEstimate {
  CostEstimate cost;
  std::optional<SizeEstimate> result_size;
};

class CostEstimator {
 public:
  virtual ~CostEstimator() = default;
  // A bound on the size of a string, bytes, list or map value; nothing
  // leaves the default (a literal's size, else unbounded).
  virtual std::optional<SizeEstimate> EstimateSize(const CostNode& node) const = 0;
  // The cost of one call (its arguments not included); nothing leaves the
  // default of the overload.
  virtual std::optional<CallEstimate> EstimateCallCost(std::string_view function, std::string_view overload_id,
                                                       const CostNode* receiver,
                                                       const std::vector<CostNode>& args) const = 0;
};

// The estimate of the whole expression.
Result<CostEstimate> EstimateCost(const CheckedExpr& checked, const CostEstimator& estimator);

}  // namespace zolva::cel
