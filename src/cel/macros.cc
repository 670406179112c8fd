/*
 * Rewrites macro calls as plain expression trees while parsing is under way. ExpandMacro
 * recognises a macro by name, argument count and receiver; has() just marks its selection, and the
 * rest go to comprehension(), which builds a fold over the receiver. The new nodes come from the
 * same NodeFactory as the parser's, so ids stay unique across written and generated nodes.
 */
#include "cel/macros.h"

#include "cel/parser.h"

namespace zolva::cel {

// The other builders all come through here, which is what gives each node its own id. Ids start at
// 1.
ExprPtr NodeFactory::Node(ExprKind kind, int32_t offset) {
  auto e = std::make_unique<Expr>();
  e->id = NextId();
  e->offset = offset;
  e->kind = kind;
  return e;
}

ExprPtr NodeFactory::Ident(std::string name, int32_t offset) {
  auto e = Node(ExprKind::kIdent, offset);
  e->name = std::move(name);
  return e;
}

ExprPtr NodeFactory::Bool(bool value, int32_t offset) {
  auto e = Node(ExprKind::kConstant, offset);
  e->constant.kind = Constant::Kind::kBool;
  e->constant.bool_value = value;
  return e;
}

ExprPtr NodeFactory::Int(int64_t value, int32_t offset) {
  auto e = Node(ExprKind::kConstant, offset);
  e->constant.kind = Constant::Kind::kInt;
  e->constant.int_value = value;
  return e;
}

ExprPtr NodeFactory::Call(std::string function, std::vector<ExprPtr> args, int32_t offset) {
  auto e = Node(ExprKind::kCall, offset);
  e->name = std::move(function);
  e->args = std::move(args);
  return e;
}

ExprPtr NodeFactory::List(std::vector<ExprPtr> elements, int32_t offset) {
  auto e = Node(ExprKind::kList, offset);
  e->args = std::move(elements);
  return e;
}

namespace {

// Arguments are moved in one by one because a braced initializer list would copy them, and ExprPtr
// can't be copied.
template <class... E>
std::vector<ExprPtr> list(E&&... items) {
  std::vector<ExprPtr> out;
  (out.push_back(std::forward<E>(items)), ...);
  return out;
}

enum class Fold { kAll, kExists, kExistsOne, kMap, kMapFilter, kFilter };

// Takes ownership of the range and moves the bodies out of args[1] and, for the filtering map,
// args[2]. Generated nodes carry the macro's offset.
ExprPtr comprehension(NodeFactory& f, Fold fold, ExprPtr range, std::string var, std::vector<ExprPtr>& args,
                      int32_t at) {
  // A new node per use, since a node has one owner and one id.
  auto accu = [&] { return f.Ident(kAccumulatorName, at); };
  ExprPtr init, condition, step, result;
  switch (fold) {
    // Stops early once the result is false: [1, 2, 3].all(x, x < 2) goes true, true, false and
    // never tests 3.
    case Fold::kAll:
      init = f.Bool(true, at);
      condition = f.Call("@not_strictly_false", list(accu()), at);
      step = f.Call("_&&_", list(accu(), std::move(args[1])), at);
      result = accu();
      break;
    // The mirror image of the case above: the negated accumulator ends the loop after the first
    // match.
    case Fold::kExists:
      init = f.Bool(false, at);
      condition = f.Call("@not_strictly_false", list(f.Call("!_", list(accu()), at)), at);
      step = f.Call("_||_", list(accu(), std::move(args[1])), at);
      result = accu();
      break;
    // Counts matches over the whole range, as a second match changes the answer: [1, 2,
    // 1].exists_one(x, x == 1) counts 2, and 2 == 1 is false.
    case Fold::kExistsOne:
      init = f.Int(0, at);
      condition = f.Bool(true, at);
      step = f.Call("_?_:_", list(std::move(args[1]), f.Call("_+_", list(accu(), f.Int(1, at)), at), accu()), at);
      result = f.Call("_==_", list(accu(), f.Int(1, at)), at);
      break;
    // The body is wrapped in a one-element list because "_+_" joins lists: [1, 2].map(x, x * 2)
    // grows from [] to [2] to [2, 4].
    case Fold::kMap:
      init = f.List({}, at);
      condition = f.Bool(true, at);
      step = f.Call("_+_", list(accu(), f.List(list(std::move(args[1])), at)), at);
      result = accu();
      break;
    // args[1] is the test and args[2] the transform: [1, 2, 3].map(x, x > 1, x * 10) gives [20,
    // 30].
    case Fold::kMapFilter:
      init = f.List({}, at);
      condition = f.Bool(true, at);
      step = f.Call("_?_:_",
                    list(std::move(args[1]), f.Call("_+_", list(accu(), f.List(list(std::move(args[2])), at)), at),
                         accu()),
                    at);
      result = accu();
      break;
    // Keeps the element itself, through a new reference to the loop variable. This reads var, so
    // var may be moved into the node only after the switch.
    case Fold::kFilter:
      init = f.List({}, at);
      condition = f.Bool(true, at);
      step = f.Call("_?_:_",
                    list(std::move(args[1]), f.Call("_+_", list(accu(), f.List(list(f.Ident(var, at)), at)), at),
                         accu()),
                    at);
      result = accu();
      break;
  }
  auto c = f.Node(ExprKind::kComprehension, at);
  c->iter_var = std::move(var);
  c->accu_var = kAccumulatorName;
  c->iter_range = std::move(range);
  c->accu_init = std::move(init);
  c->loop_condition = std::move(condition);
  c->loop_step = std::move(step);
  c->result = std::move(result);
  return c;
}

}  // namespace

// Returning nothing leaves receiver and args unmoved; the caller relies on that to build an
// ordinary call from them.
std::optional<MacroResult> ExpandMacro(NodeFactory& f, const std::string& function, ExprPtr& receiver,
                                       std::vector<ExprPtr>& args, int32_t at) {
  MacroResult out;
  if (function == "has" && !receiver && args.size() == 1) {
    // Only a field selection can be tested for presence. One already marked is the result of an
    // inner has(), so has(has(a.b)) is refused.
    if (args[0]->kind != ExprKind::kSelect || args[0]->test_only) {
      out.error = "invalid argument to has() macro";
      out.error_offset = args[0]->offset;
      return out;
    }
    out.expr = std::move(args[0]);
    out.expr->test_only = true;
    return out;
  }
  if (!receiver) return std::nullopt;
  std::optional<Fold> fold;
  // A different argument count is no error here: x.all(y) stays an ordinary call.
  if (args.size() == 2) {
    if (function == "all") fold = Fold::kAll;
    else if (function == "exists") fold = Fold::kExists;
    else if (function == "exists_one") fold = Fold::kExistsOne;
    else if (function == "map") fold = Fold::kMap;
    else if (function == "filter") fold = Fold::kFilter;
  } else if (args.size() == 3 && function == "map") {
    fold = Fold::kMapFilter;
  }
  if (!fold) return std::nullopt;
  const Expr& var = *args[0];
  // A leading dot marks a name written as ".x", which can't serve as a loop variable.
  if (var.kind != ExprKind::kIdent || var.name.empty() || var.name[0] == '.') {
    out.error = "argument must be a simple name";
    out.error_offset = var.offset;
    return out;
  }
  std::string name = var.name;
  out.expr = comprehension(f, *fold, std::move(receiver), std::move(name), args, at);
  return out;
}

}  // namespace zolva::cel
