// Conditions of checks (`when.expr`): compiled in one CEL environment over
// the run's event context, refused when empty, too long, too costly or not
// a bool, and analysed for the context fields they read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "cel/checker.h"
#include "cel/cost.h"
#include "cel/env.h"
#include "cel/provider.h"

namespace zolva::condition {

// What an expression reads of the run context, in walk order.
struct contextReads {
  std::vector<std::string> values;    // field paths read as values
  std::vector<std::string> presence;  // field paths tested with has()
  bool bare = false;                  // `context` used other than through a field
};

class Condition {
 public:
  const std::string& src() const { return src_; }
  const cel::CheckedExpr& ast() const { return *ast_; }
  // Every context field path mentioned, sorted, without duplicates.
  const std::vector<std::string>& fields() const { return fields_; }
  bool readsContext() const { return reads_context_; }
  const contextReads& reads() const { return reads_; }

  // The author-controlled paths the condition reads, sorted.
  std::vector<std::string> ReadsAuthorControlled() const;

 private:
  friend Result<Condition> Compile(const std::string& src);
  std::string src_;
  std::shared_ptr<const cel::CheckedExpr> ast_;
  std::vector<std::string> fields_;
  bool reads_context_ = false;
  contextReads reads_;
};

// The condition, or why it is refused.
Result<Condition> Compile(const std::string& src);

inline constexpr int kMaxCodePoints = 2048;
inline constexpr uint64_t kMaxCost = 100000;

// The estimated cost of a checked condition in the shared environment's
// model (for diagnostics and tests).
Result<cel::CostEstimate> EstimateCost(const cel::CheckedExpr& checked);

// The hooks' answers, exposed for tests of the model.
std::optional<cel::CallEstimate> EstimateCallCost(std::string_view function, std::string_view overload,
                                                  const cel::CostNode* receiver,
                                                  const std::vector<cel::CostNode>& args);

// The one environment every condition compiles in.
const cel::Env& Environment();

// The paths a pull-request author sets, in their fixed order.
const std::vector<std::string>& authorControlledPaths();

// The strict provider's field lookup (its getter only matters to an
// evaluator): for a message-typed field, the message's descriptor from the
// process's registry, or none when it is not known there.
std::optional<cel::FieldType> FindStructFieldType(std::string_view message, std::string_view field);

}  // namespace zolva::condition
