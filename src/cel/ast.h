// The expression tree of the CEL front end: one node type for every form,
// each node with its id (unique in one tree, from 1) and its offset in code
// points from the start of the source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zolva::cel {

struct Constant {
  enum class Kind { kNull, kBool, kInt, kUint, kDouble, kString, kBytes };
  Kind kind = Kind::kNull;
  bool bool_value = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double double_value = 0;
  std::string text;  // string (UTF-8) or bytes value
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// A map entry (key and value) or a message-literal field (name and value).
struct Entry {
  int64_t id = 0;
  int32_t offset = 0;
  std::string field;
  ExprPtr key;
  ExprPtr value;
};

enum class ExprKind { kConstant, kIdent, kSelect, kCall, kList, kMap, kStruct, kComprehension };

struct Expr {
  int64_t id = 0;
  int32_t offset = 0;
  ExprKind kind = ExprKind::kConstant;

  Constant constant;          // kConstant
  std::string name;           // identifier, selected field, function, message type
  ExprPtr operand;            // selection operand or call receiver (may be null)
  bool test_only = false;     // a selection made by has()
  std::vector<ExprPtr> args;  // call arguments or list elements
  std::vector<Entry> entries; // map entries or message fields

  // Comprehension: fold `iter_range` into `accu_var` starting at
  // `accu_init`, while `loop_condition` holds, by `loop_step`, then yield
  // `result`.
  std::string iter_var;
  std::string accu_var;
  ExprPtr iter_range, accu_init, loop_condition, loop_step, result;

  ~Expr();  // iterative: deep trees must not exhaust the stack
};

// The direct sub-expressions of a node, in a fixed order: a call's
// arguments then its receiver; a comprehension's range, initial
// accumulator, condition, step and result; a list's elements; a map's keys
// and values in turn; a message literal's field values; a selection's
// operand. Identifiers and constants have none.
std::vector<const Expr*> Children(const Expr& e);

// A constant as a literal would write it: 1, 1u, 1.0, "a", b"\xff", null.
std::string ConstantText(const Constant& c);

// The node with that id, or null.
const Expr* FindById(const Expr& root, int64_t id);

}  // namespace zolva::cel
