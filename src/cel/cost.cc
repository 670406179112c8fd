// The cost model.
//
// Costs (abstract steps; [min, max] over every evaluation):
//   constant                      0
//   identifier                    1
//   field selection, has()        1 + the operand
//   list, map, message literal    10 + the elements (allocation)
//   call                          the arguments and receiver + the call:
//     && and ||                   min: the left operand alone (it may decide);
//                                 max: both
//     _?_:_                       the condition + the cheaper / dearer branch
//     contains, startsWith,       1 + ceil(receiver size x argument size / 10)
//     endsWith, matches             (a scan of one against the other)
//     ==, != and ordering         1 + ceil(smaller operand size / 10) for
//       of strings, bytes, lists    strings, bytes and lists (comparison stops
//                                   at the shorter), 1 otherwise
//     in (list)                   1 + list size (a scan); in (map) 1
//     + of strings, bytes, lists  1 + ceil((left + right size) / 10) (a copy)
//     string conversions          1 + ceil(operand size / 10)
//     everything else             1
//   comprehension                 range + initial value + result
//                                 + range size x (condition + step)
// Sizes (strings in code points, bytes in bytes, lists and maps in entries):
//   literal                       exact; list and map literals count entries
//   the hook's answer             for values it bounds by path
//   + of strings, bytes, lists    the sum of the operands
//   a macro's list result         at most the range's size
//   anything else                 unknown, read as [0, unbounded]
// All arithmetic saturates at kUnbounded.
#include "cel/cost.h"

#include <fmt/format.h>

namespace zolva::cel {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > kUnbounded - b ? kUnbounded : a + b; }

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kUnbounded / b ? kUnbounded : a * b;
}

Range Range::Add(const Range& o) const { return {SaturatingAdd(min, o.min), SaturatingAdd(max, o.max)}; }
Range Range::Multiply(const Range& o) const {
  return {SaturatingMultiply(min, o.min), SaturatingMultiply(max, o.max)};
}

namespace {

constexpr SizeEstimate kUnknownSize{0, kUnbounded};
constexpr uint64_t kAllocation = 10;

// ceil(n / 10), saturating through n.
uint64_t tenth(uint64_t n) { return n == kUnbounded ? kUnbounded : n / 10 + (n % 10 != 0); }
Range tenth(const Range& r) { return {tenth(r.min), tenth(r.max)}; }
Range plusOne(const Range& r) { return Range{1, 1}.Add(r); }

bool sized(const Type& t) {
  return t.is(TypeKind::kString) || t.is(TypeKind::kBytes) || t.is(TypeKind::kList) || t.is(TypeKind::kMap);
}

size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

struct Estimate {
  CostEstimate cost;
  CostNode node;
};

class Estimator {
 public:
  Estimator(const CheckedExpr& checked, const CostEstimator& hooks) : checked_(checked), hooks_(hooks) {}

  Estimate Of(const Expr& e) {
    Estimate out;
    out.node.expr = &e;
    out.node.type = checked_.TypeOf(e);
    switch (e.kind) {
      case ExprKind::kConstant:
        if (e.constant.kind == Constant::Kind::kString) {
          uint64_t n = codePoints(e.constant.text);
          out.node.size = SizeEstimate{n, n};
        } else if (e.constant.kind == Constant::Kind::kBytes) {
          out.node.size = SizeEstimate{e.constant.text.size(), e.constant.text.size()};
        }
        break;
      case ExprKind::kIdent:
        out.cost = {1, 1};
        out.node.path = localPath(e.name);
        break;
      case ExprKind::kSelect: {
        Estimate operand = Of(*e.operand);
        out.cost = plusOne(operand.cost);
        if (!operand.node.path.empty() && !e.test_only) {
          out.node.path = operand.node.path;
          out.node.path.push_back(e.name);
        }
        break;
      }
      case ExprKind::kCall:
        return call(e, std::move(out));
      case ExprKind::kList:
        out.cost = {kAllocation, kAllocation};
        for (const auto& a : e.args) out.cost = out.cost.Add(Of(*a).cost);
        out.node.size = SizeEstimate{e.args.size(), e.args.size()};
        break;
      case ExprKind::kMap:
      case ExprKind::kStruct:
        out.cost = {kAllocation, kAllocation};
        for (const auto& entry : e.entries) {
          if (entry.key) out.cost = out.cost.Add(Of(*entry.key).cost);
          out.cost = out.cost.Add(Of(*entry.value).cost);
        }
        if (e.kind == ExprKind::kMap) out.node.size = SizeEstimate{e.entries.size(), e.entries.size()};
        break;
      case ExprKind::kComprehension:
        return comprehension(e, std::move(out));
    }
    finishSize(out.node);
    return out;
  }

 private:
  // A comprehension variable's path: the items of the walked list.
  std::vector<std::string> localPath(const std::string& name) {
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return {name};
  }

  void finishSize(CostNode& node) {
    if (!sized(node.type) && !node.type.is(TypeKind::kDyn)) return;
    if (!node.size) node.size = hooks_.EstimateSize(node);
  }

  static SizeEstimate sizeOf(const CostNode& n) { return n.size.value_or(kUnknownSize); }

  Estimate call(const Expr& e, Estimate out) {
    std::vector<Estimate> parts;
    for (const auto& a : e.args) parts.push_back(Of(*a));
    std::optional<Estimate> receiver;
    if (e.operand) receiver = Of(*e.operand);
    auto ref = checked_.references.find(e.id);
    std::string overload = ref != checked_.references.end() && !ref->second.overload_ids.empty()
                               ? ref->second.overload_ids.front()
                               : std::string();
    CostEstimate args{0, 0};
    for (const auto& p : parts) args = args.Add(p.cost);
    if (receiver) args = args.Add(receiver->cost);

    if (e.name == "_&&_" || e.name == "_||_") {
      out.cost = {parts[0].cost.min, SaturatingAdd(parts[0].cost.max, parts[1].cost.max)};
      return out;
    }
    if (e.name == "_?_:_") {
      out.cost = parts[0].cost.Add({std::min(parts[1].cost.min, parts[2].cost.min),
                                    std::max(parts[1].cost.max, parts[2].cost.max)});
      if (parts[1].node.size && parts[2].node.size) {
        out.node.size = SizeEstimate{std::min(parts[1].node.size->min, parts[2].node.size->min),
                                     std::max(parts[1].node.size->max, parts[2].node.size->max)};
      }
      finishSize(out.node);
      return out;
    }
    std::vector<CostNode> argNodes;
    for (const auto& p : parts) argNodes.push_back(p.node);
    if (auto hooked = hooks_.EstimateCallCost(e.name, overload, receiver ? &receiver->node : nullptr, argNodes)) {
      out.cost = args.Add(hooked->cost);
      out.node.size = hooked->result_size;
      finishSize(out.node);
      return out;
    }
    std::vector<const CostNode*> all;
    if (receiver) all.push_back(&receiver->node);
    for (const auto& p : parts) all.push_back(&p.node);
    out.cost = args.Add(callCost(e.name, all, out.node));
    finishSize(out.node);
    return out;
  }

  static bool isComparison(const std::string& fn) {
    return fn == "_==_" || fn == "_!=_" || fn == "_<_" || fn == "_<=_" || fn == "_>_" || fn == "_>=_";
  }

  // The call's own cost by the model above; may set the result's size.
  CostEstimate callCost(const std::string& fn, const std::vector<const CostNode*>& in, CostNode& result) {
    if ((fn == "contains" || fn == "startsWith" || fn == "endsWith" || fn == "matches") && in.size() == 2) {
      return plusOne(tenth(sizeOf(*in[0]).Multiply(sizeOf(*in[1]))));
    }
    if (isComparison(fn) && in.size() == 2 && sized(in[0]->type) && !in[0]->type.is(TypeKind::kMap)) {
      SizeEstimate a = sizeOf(*in[0]), b = sizeOf(*in[1]);
      return plusOne(tenth(Range{std::min(a.min, b.min), std::min(a.max, b.max)}));
    }
    if (fn == "@in" && in.size() == 2 && in[1]->type.is(TypeKind::kList)) return plusOne(sizeOf(*in[1]));
    if (fn == "_+_" && in.size() == 2 && sized(result.type)) {
      SizeEstimate total = sizeOf(*in[0]).Add(sizeOf(*in[1]));
      result.size = total;
      return plusOne(tenth(total));
    }
    if (fn == "string" && in.size() == 1 && sized(in[0]->type)) {
      result.size = in[0]->size;
      return plusOne(tenth(sizeOf(*in[0])));
    }
    return {1, 1};
  }

  Estimate comprehension(const Expr& e, Estimate out) {
    Estimate range = Of(*e.iter_range);
    CostEstimate init = Of(*e.accu_init).cost;
    std::vector<std::string> items = range.node.path;
    if (!items.empty()) items.push_back("@items");
    locals_.emplace_back(e.accu_var, std::vector<std::string>{});
    locals_.emplace_back(e.iter_var, items);
    CostEstimate body = Of(*e.loop_condition).cost.Add(Of(*e.loop_step).cost);
    locals_.pop_back();
    CostEstimate result = Of(*e.result).cost;
    locals_.pop_back();
    SizeEstimate n = sizeOf(range.node);
    out.cost = range.cost.Add(init).Add(result).Add(n.Multiply(body));
    if (out.node.type.is(TypeKind::kList)) out.node.size = SizeEstimate{0, n.max};
    finishSize(out.node);
    return out;
  }

  const CheckedExpr& checked_;
  const CostEstimator& hooks_;
  std::vector<std::pair<std::string, std::vector<std::string>>> locals_;
};

}  // namespace

Result<CostEstimate> EstimateCost(const CheckedExpr& checked, const CostEstimator& estimator) {
  Estimator walk(checked, estimator);
  return walk.Of(checked.root()).cost;
}

}  // namespace zolva::cel
