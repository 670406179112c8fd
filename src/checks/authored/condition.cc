#include "checks/authored/condition.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>

#include "base/abort.h"
#include "base/gotext.h"
#include "cel/cost.h"
#include "cel/env.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::condition {

namespace {

namespace pb = google::protobuf;
namespace wr = zolvane::sandbox::runtime::workflowrun::v1;
namespace wf = zolvane::sandbox::runtime::workflow::v1;

const std::map<std::string, uint64_t>& fieldSizeLimits() {
  static const auto* limits = new std::map<std::string, uint64_t>{
      {"context.github.pull_request.title", 256},
      {"context.github.pull_request.html_url", 512},
      {"context.github.pull_request.head_ref", 255},
      {"context.github.pull_request.base_ref", 255},
      {"context.github.pull_request.head_repository", 140},
      {"context.github.pull_request.body", 65536},
      {"context.github.pull_request.body_sha256", 64},
      {"context.github.pull_request.labels", 100},
      {"context.github.pull_request.labels.@items", 50},
      {"context.github.pull_request.author.login", 39},
      {"context.github.pull_request.author.type", 16},
  };
  return *limits;
}

// The registry, with field lookups that know which message a read of an
// unset message field would stand for.
class strictProvider : public cel::DescriptorRegistry {
 public:
  std::optional<cel::FieldType> FindStructFieldType(std::string_view message,
                                                    std::string_view field) const override {
    auto found = DescriptorRegistry::FindStructFieldType(message, field);
    if (!found || !found->has_presence_test || !found->has_getter) return found;
    cel::FieldType strict = *found;
    strict.message = nullptr;
    if (found->message) {
      strict.message = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(found->message->full_name());
    }
    return strict;
  }
};

class estimator : public cel::CostEstimator {
 public:
  std::optional<cel::SizeEstimate> EstimateSize(const cel::CostNode& node) const override {
    auto it = fieldSizeLimits().find(gotext::Join(node.path, "."));
    if (it == fieldSizeLimits().end()) return std::nullopt;
    return cel::SizeEstimate{0, it->second};
  }
  std::optional<cel::CallEstimate> EstimateCallCost(std::string_view function, std::string_view overload,
                                                    const cel::CostNode* receiver,
                                                    const std::vector<cel::CostNode>& args) const override {
    return condition::EstimateCallCost(function, overload, receiver, args);
  }
};

struct environment {
  strictProvider provider;
  std::unique_ptr<cel::Env> env;
};

const environment& mustEnv() {
  static const environment* shared = [] {
    auto* e = new environment;
    const pb::Descriptor* context = wr::Context::descriptor();
    const pb::Descriptor* workflow = wf::Workflow::descriptor();
    if (!context || !workflow) {
      AbortWith(NewError("condition: registering the context type: the descriptors are not linked in"));
    }
    e->provider.Register(context);
    e->provider.Register(workflow);
    e->env = std::make_unique<cel::Env>(&e->provider);
    e->env->DeclareVariable("context", cel::Type::Message(context->full_name()));
    e->env->DeclareIntConstant("presubmit", wf::TRIGGER_PRESUBMIT);
    e->env->DeclareIntConstant("postsubmit", wf::TRIGGER_POSTSUBMIT);
    cel::Overload changed{"changed_list_string", {cel::Type::List(cel::Type::Of(cel::TypeKind::kString))},
                          cel::Type::Of(cel::TypeKind::kBool), false};
    if (Status s = e->env->DeclareFunction("changed", std::move(changed)); !s.ok()) {
      AbortWith(Errorf("condition: building the CEL environment: {}", s.error().Message()));
    }
    cel::ParseOptions options;
    options.max_code_points = kMaxCodePoints;
    e->env->SetParseOptions(options);
    return e;
  }();
  return *shared;
}

bool isContextName(const std::string& name) { return name == "context" || gotext::HasPrefix(name, "context."); }

// "context.a.b" for a chain of selections from the identifier `context`.
std::optional<std::string> selectPath(const cel::Expr& node) {
  std::vector<const std::string*> names;
  const cel::Expr* e = &node;
  while (e->kind == cel::ExprKind::kSelect) {
    names.push_back(&e->name);
    e = e->operand.get();
  }
  if (e->kind != cel::ExprKind::kIdent || e->name != "context") return std::nullopt;
  std::string path = "context";
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "." + **it;
  return path;
}

template <class Visit>
void preOrder(const cel::Expr& root, Visit visit) {
  std::vector<const cel::Expr*> stack{&root};
  while (!stack.empty()) {
    const cel::Expr* e = stack.back();
    stack.pop_back();
    visit(*e);
    auto kids = cel::Children(*e);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

std::vector<std::string> fieldPaths(const cel::Expr& root) {
  std::set<std::string> paths;
  preOrder(root, [&](const cel::Expr& e) {
    if (e.kind != cel::ExprKind::kSelect) return;
    if (auto p = selectPath(e)) paths.insert(*p);
  });
  return {paths.begin(), paths.end()};
}

bool referencesRoot(const cel::Expr& root) {
  bool found = false;
  preOrder(root, [&](const cel::Expr& e) { found = found || (e.kind == cel::ExprKind::kIdent && isContextName(e.name)); });
  return found;
}

void readsOf(const cel::Expr& e, bool selected, contextReads& out) {
  switch (e.kind) {
    case cel::ExprKind::kIdent:
      if (!selected && isContextName(e.name)) out.bare = true;
      return;
    case cel::ExprKind::kSelect: {
      if (auto p = selectPath(e)) {
        if (e.test_only) out.presence.push_back(*p);
        else if (!selected) out.values.push_back(*p);
      }
      readsOf(*e.operand, true, out);
      return;
    }
    default:
      for (const cel::Expr* c : cel::Children(e)) readsOf(*c, false, out);
  }
}

}  // namespace

const cel::Env& Environment() { return *mustEnv().env; }

const std::vector<std::string>& authorControlledPaths() {
  static const auto* paths = new std::vector<std::string>{
      "context.github.pull_request.draft",    "context.github.pull_request.title",
      "context.github.pull_request.head_ref", "context.github.pull_request.base_ref",
      "context.github.pull_request.labels",   "context.github.pull_request.body",
      "context.github.pull_request.body_sha256",
  };
  return *paths;
}

std::optional<cel::CallEstimate> EstimateCallCost(std::string_view, std::string_view overload,
                                                  const cel::CostNode*, const std::vector<cel::CostNode>& args) {
  if (overload != "changed_list_string") return std::nullopt;
  cel::CallEstimate out;
  out.cost = {1, 1};
  if (args.size() == 1 && args[0].size) out.cost.max = cel::SaturatingAdd(1, args[0].size->max);
  return out;
}

std::optional<cel::FieldType> FindStructFieldType(std::string_view message, std::string_view field) {
  return mustEnv().provider.FindStructFieldType(message, field);
}

Result<cel::CostEstimate> EstimateCost(const cel::CheckedExpr& checked) {
  static const estimator hooks;
  return cel::EstimateCost(checked, hooks);
}

std::vector<std::string> Condition::ReadsAuthorControlled() const {
  std::vector<std::string> out;
  for (const std::string& p : authorControlledPaths()) {
    bool read = std::any_of(fields_.begin(), fields_.end(),
                            [&](const std::string& f) { return f == p || gotext::HasPrefix(f, p + "."); });
    if (read) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<Condition> Compile(const std::string& src) {
  if (gotext::TrimSpace(src).empty()) return NewError("the condition is empty");
  cel::Source counted(src);
  if (counted.size() > kMaxCodePoints) {
    return Errorf("the condition is {} characters; the limit is {}", counted.size(), kMaxCodePoints);
  }
  auto checked = mustEnv().env->Compile(src);
  if (!checked.ok()) return checked.error();
  auto cost = EstimateCost(*checked);
  if (!cost.ok()) return WrapText(cost.error(), "estimating the condition's cost: " + cost.error().Message());
  if (cost->max > kMaxCost) {
    return Errorf("the condition's estimated cost ({}) exceeds the limit ({})", cost->max, kMaxCost);
  }
  if (!checked->output().is(cel::TypeKind::kBool)) {
    return Errorf("the condition yields {}; it must yield bool", cel::TypeName(checked->output()));
  }
  Condition c;
  c.src_ = src;
  c.ast_ = std::make_shared<const cel::CheckedExpr>(std::move(checked).value());
  const cel::Expr& root = c.ast_->root();
  c.fields_ = fieldPaths(root);
  c.reads_context_ = referencesRoot(root);
  readsOf(root, false, c.reads_);
  return c;
}

}  // namespace zolva::condition
