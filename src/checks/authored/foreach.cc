// Foreach entries, variables, context bindings, and the walk that refuses
// expression syntax wherever it stands outside a binding slot.
#include "base/gotext.h"
#include "checks/authored/eventcontext.h"
#include "checks/authored/jobname.h"
#include "checks/authored/parser.h"

namespace zolva::authored {
namespace {

// Turns the `foreach:` list of a check into workflowpb messages, reporting each fault through errf
// against the node at fault. parseForeach takes the entries one by one, parseForeachEntry reads an
// entry's keys and settles its name, and parseVars splits variables into plain text and bindings,
// which parseBinding and parseMatch read. Readers mostly carry on after a fault so one run reports
// several, so a returned value does not prove that nothing was reported. walkExpressions is a
// separate recursive pass over raw nodes, which recognises the places a binding may stand by the
// path of keys leading there.
constexpr std::string_view kEntryShape = "{name?, when?, vars?, workdir?, resources?, timeout?, network?}";

// True for the scalar `auto` and for a mapping with an `auto` or `platform` key. Content holds
// keys and values in turn, so the loop steps by two and looks at keys alone: `{cpu: auto}` does
// not match.
bool isAutoResources(const Node* v) {
  if (v == nullptr) return false;
  if (v->IsScalar()) return v->Value == "auto";
  if (!v->IsMapping()) return false;
  for (size_t i = 0; i + 1 < v->Content.size(); i += 2)
    if (v->Content[i].Value == "auto" || v->Content[i].Value == "platform") return true;
  return false;
}

}  // namespace

// The caller passes a node that has already been through follow(); none is done here.
bool autoResourcesForm(const Node* followed) { return isAutoResources(followed); }

// Yields nothing only when the value is not a list. An entry that fails is left out and the rest
// kept, so the result may hold fewer entries than the list, or none.
std::optional<workflowpb::Foreach> fileParser::parseForeach(const Node* node, const std::string& name) {
  const Node* v = follow(node);
  // A null node takes the mapping path too, so that mapping() judges it; either way no Foreach
  // results.
  if (v == nullptr || v->IsMapping()) {
    refuseForeachMapping(node, name);
    return std::nullopt;
  }
  if (!v->IsSequence()) {
    errf(node, "check {}: `foreach:` is a literal list of instance entries, each {}", name, kEntryShape);
    return std::nullopt;
  }
  workflowpb::Foreach fe;
  std::map<std::string, int> seen;
  for (size_t i = 0; i < v->Content.size(); ++i) {
    auto entry = parseForeachEntry(&v->Content[i], name, static_cast<int>(i));
    if (!entry) continue;
    // emplace leaves the first holder's index in place, so a third duplicate is also reported
    // against the first. Derived names can collide although the variables differ: `{a: x-y}` and
    // `{a: x, b: y}` both give `x-y`.
    auto [it, fresh] = seen.emplace(entry->name(), static_cast<int>(i));
    if (!fresh) {
      errf(&v->Content[i],
           "check {}: foreach[{}] and foreach[{}] both name instance {} (an unnamed entry is named by its variable "
           "values joined); every entry must be distinguishable",
           name, it->second, i, gotext::Quote(entry->name()));
      continue;
    }
    *fe.add_entries() = std::move(*entry);
  }
  return fe;
}

// Gives each key it knows its own refusal, and falls back to the general one only when it knew
// none.
void fileParser::refuseForeachMapping(const Node* node, const std::string& name) {
  auto [pairs, ok] = mapping(node, "check " + name + ": foreach");
  if (!ok) return;
  bool met = false;
  for (const pair& p : pairs) {
    if (p.key == "plan" || p.key == "rule") {
      errf(p.keyNode,
           "check {}: `foreach.{}:` is reserved — computed selection is withdrawn from v1; generate and commit the "
           "instance list (each entry its own `when:` gate) with a freshness check, the way every other generated "
           "file stays honest",
           name, p.key);
    } else if (p.key == "paths") {
      errf(p.keyNode,
           "check {}: `foreach.paths:` retired — it was a 0-or-1 change gate, not a fan-out; write the check-level "
           "gate `when: {{changed: [globs]}}` (same semantics: run once, or not_instantiated)",
           name);
    } else if (p.key == "matrix") {
      errf(p.keyNode,
           "check {}: `foreach.matrix:` retired — `foreach:` is now the bare list: one entry per instance, each {} "
           "declaring exactly what the command receives (no axis-to-env-var mangling)",
           name, kEntryShape);
    } else if (p.key == "fail-fast") {
      errf(p.keyNode,
           "check {}: `foreach.fail-fast:` is reserved (#52599 round 8, open question 12): v1 runs every instance — "
           "born-green makes a red instance's passing siblings cache hits, and the flake statistics need the full "
           "picture",
           name);
    } else {
      // Skips `met`, so an unknown key standing alone gets the general refusal below, while one
      // beside `matrix` goes unmentioned.
      continue;
    }
    met = true;
  }
  if (!met) {
    errf(node,
         "check {}: `foreach:` is a literal list of instance entries, each {} — a mapping is not a form it takes",
         name, kEntryShape);
  }
}

// Yields nothing when the node is not a mapping or no valid name results. A fault in another key
// is reported, but the entry is still returned, so that its name takes part in the duplicate
// check.
std::optional<workflowpb::Foreach::Instance> fileParser::parseForeachEntry(const Node* node, const std::string& name,
                                                                           int index) {
  std::string label = fmt::format("check {}: foreach[{}]", name, index);
  auto [pairs, ok] = mapping(node, label);
  if (!ok) return std::nullopt;
  workflowpb::Foreach::Instance entry;
  // An ordered copy of the plain variables, kept for deriving the name: a protobuf map has no
  // dependable iteration order, and the name must come out the same each run.
  std::map<std::string, std::string> vars;
  for (const pair& p : pairs) {
    const std::string& k = p.key;
    if (k == "name") {
      entry.set_name(scalar(p.val, label + ".name").first);
    } else if (k == "when") {
      auto when = parseWhen(p.val, label);
      // A refused `requested` gate is not stored; the entry goes on without a `when`.
      if (when && when->requested()) {
        errf(p.val,
             "{}: `when: {{requested: true}}` is a check-level gate; a request runs the whole check, and entry gates "
             "only choose among its instances",
             label);
      } else if (when) {
        *entry.mutable_when() = std::move(*when);
      }
    } else if (k == "vars") {
      auto [v, b] = parseVars(p.val, label + ".vars");
      vars = v;
      for (auto& [key, value] : v) (*entry.mutable_vars())[key] = value;
      for (auto& [key, value] : b) (*entry.mutable_bindings())[key] = value;
    } else if (k == "workdir") {
      entry.set_workdir(parseWorkdir(p.val, label));
    } else if (k == "resources") {
      // Tested before the scalar reading, since the automatic form may be a mapping. The
      // `continue` below holds even when parseAutoResources fails, so such a value is not read a
      // second time as text.
      if (isAutoResources(follow(p.val))) {
        if (auto res = parseAutoResources(p.val, label + ".resources")) {
          // Set for the mapping form as well, so the text field says `auto` whenever
          // auto_resources is filled.
          entry.set_resources("auto");
          *entry.mutable_auto_resources() = std::move(*res);
        }
        continue;
      }
      std::string text = scalar(p.val, label + ".resources").first;
      if (text.empty()) errf(p.val, "{}: resources must not be empty", label);
      entry.set_resources(text);
    } else if (k == "timeout") {
      if (auto t = parseTimeout(p.val, fmt::format("{}: foreach[{}]", name, index))) *entry.mutable_timeout() = *t;
    } else if (k == "network") {
      if (auto n = parseInstanceNetwork(p.val, label + ".network")) *entry.mutable_network() = std::move(*n);
    } else if (k == "docs") {
      errf(p.keyNode, "{}: `docs:` is a check-level key; it documents the whole check", label);
    } else if (k == "advisory") {
      errf(p.keyNode, "{}: `advisory:` is a check-level key; a check's instances all block or all advise", label);
    } else if (k == "description") {
      errf(p.keyNode, "{}: `description:` is a check-level key; it describes the whole check", label);
    } else if (k == "cmd" || k == "script" || k == "shell" || k == "steps" || k == "needs" || k == "inputs" ||
               k == "outputs" || k == "trigger" || k == "foreach" || k == "parallelism" || k == "variables") {
      // Keys known from elsewhere in a check are told apart from misspelt ones, which fall to the
      // last branch.
      errf(p.keyNode,
           "{}: `{}:` is not an instance-entry key — an entry is a partial check {}; per-instance variation grows by "
           "typed addition, never by accident",
           label, k, kEntryShape);
    } else {
      // The keys are spelled out here as well as in kEntryShape; a new key needs its own branch
      // and both texts changed.
      errf(p.keyNode,
           "{}: unknown key `{}:` in an instance entry (known: name, when, vars, workdir, resources, timeout, network)",
           label, k);
    }
  }
  // An empty `name:` counts as none. Bindings do not help to name an entry, so one whose variables
  // are all bindings must be named explicitly.
  if (entry.name().empty()) {
    if (vars.empty()) {
      errf(node, "{} has no `name:` and no `vars:` to derive one from; name the entry", label);
      return std::nullopt;
    }
    // Values are joined in key order, not in the order written: `{region: eu, arch: arm64}` gives
    // `arm64-eu`.
    std::vector<std::string> values;
    for (const auto& [key, value] : vars) values.push_back(value);
    entry.set_name(gotext::Join(values, "-"));
  }
  // The grammar is applied to the whole job name, such as `build/arm64-eu`, so the check's own
  // name counts towards it too.
  std::string planned = name + "/" + entry.name();
  if (!jobname::Valid(planned)) {
    errf(node,
         "{}: instance name {} does not fit the check-name grammar (the planned job is {}); give the entry an "
         "explicit `name:`",
         label, gotext::Quote(entry.name()), gotext::Quote(planned));
    return std::nullopt;
  }
  return entry;
}

// Sorts each variable by its value: a mapping is a binding, anything else must be a scalar. One
// that fails is dropped and the others kept. `isMapping`, which may be null, lets a caller tell an
// empty mapping from a node that is not one.
std::pair<std::map<std::string, std::string>, std::map<std::string, workflowpb::Binding>> fileParser::parseVars(
    const Node* node, std::string_view label, bool* isMapping) {
  std::map<std::string, std::string> vars;
  std::map<std::string, workflowpb::Binding> bindings;
  auto [pairs, ok] = mapping(node, label);
  if (isMapping) *isMapping = ok;
  for (const pair& p : pairs) {
    const Node* v = follow(p.val);
    if (v != nullptr && v->IsMapping()) {
      if (auto b = parseBinding(p.key, p.keyNode, p.val, std::string(label) + "." + p.key))
        bindings[p.key] = std::move(*b);
      continue;
    }
    auto [text, good] = scalar(p.val, std::string(label) + "." + p.key);
    if (good) vars[p.key] = std::move(text);
  }
  return {std::move(vars), std::move(bindings)};
}

// Any fault drops the whole binding, but only after every key has been looked at. The unnamed
// first parameter is not used; the label already ends in the variable's key.
std::optional<workflowpb::Binding> fileParser::parseBinding(const std::string&, const Node* keyNode, const Node* val,
                                                            std::string_view label) {
  std::string b(label);
  auto [pairs, ok] = mapping(val, b);
  if (!ok) return std::nullopt;
  bool refused = false, hasContext = false;
  std::string path;
  std::vector<std::string> matches;
  for (const pair& p : pairs) {
    if (p.key == "context") {
      auto [text, good] = stringScalar(p.val, b + ".context");
      if (good) {
        hasContext = true;
        path = text;
      } else {
        refused = true;
      }
    } else if (p.key == "match") {
      auto [m, good] = parseMatch(p.val, b);
      matches = std::move(m);
      if (!good) refused = true;
    } else {
      errf(p.keyNode, "{}: unknown key {}; a binding mapping has the keys context and match", b, gotext::Quote(p.key));
      refused = true;
    }
  }
  // Comes before the test for a missing `context:`, so that one given but malformed is not
  // reported as missing too.
  if (refused) return std::nullopt;
  if (!hasContext) {
    errf(keyNode, "{}: a binding mapping needs `context:`, the path of the field to bind", b);
    return std::nullopt;
  }
  workflowpb::Binding binding;
  // The author writes the path without its root: `context: a.b` is stored as `context.a.b`.
  binding.set_path("context." + path);
  for (auto& m : matches) binding.add_matches(std::move(m));
  if (Status st = eventcontext::ValidateBinding(binding); !st.ok()) {
    errf(keyNode, "{}: {}", b, st.error().Message());
    return std::nullopt;
  }
  return binding;
}

// Returns the entries that passed, with false if any failed; parseBinding then discards the
// binding, so a shortened list is never used.
std::pair<std::vector<std::string>, bool> fileParser::parseMatch(const Node* node, std::string_view label) {
  const Node* v = follow(node);
  if (v == nullptr || !v->IsSequence()) {
    errf(node, "{}: match must be a list of entries", label);
    return {{}, false};
  }
  // An empty list would leave the binding with no matches, the same as no `match:` at all, and so
  // widen it to the whole field.
  if (v->Content.empty()) {
    errf(node, "{}: match must list at least one entry; leave it out to pass the whole field", label);
    return {{}, false};
  }
  std::vector<std::string> out;
  bool all = true;
  for (const Node& entry : v->Content) {
    auto [text, ok] = stringScalar(&entry, std::string(label) + ".match entry");
    if (!ok) {
      all = false;
      continue;
    }
    if (Status st = eventcontext::ValidateMatchEntry(text); !st.ok()) {
      errf(&entry, "{}: match entry {}: {}", label, gotext::Quote(text), st.error().Message());
      all = false;
      continue;
    }
    out.push_back(text);
  }
  return {out, all};
}

namespace {

// Recognises the two places a binding may stand and names them for messages: checks, build, vars,
// PR gives `check build: vars.PR`, and checks, build, foreach, [2], vars, PR gives `check build:
// foreach[2].vars.PR`. The exact lengths keep out anything nested deeper, such as the `context`
// key of a binding mapping.
std::pair<std::string, bool> bindingSlot(const std::vector<std::string>& path) {
  if (path.size() == 4 && path[0] == "checks" && path[2] == "vars")
    return {fmt::format("check {}: vars.{}", path[1], path[3]), true};
  if (path.size() == 6 && path[0] == "checks" && path[2] == "foreach" && gotext::HasPrefix(path[3], "[") &&
      path[4] == "vars")
    return {fmt::format("check {}: foreach{}.vars.{}", path[1], path[3], path[5]), true};
  return {"", false};
}

}  // namespace

// `path` is one stack shared by the whole recursion: each push needs its pop, or later siblings
// would be judged at the wrong place.
void walkExpressions(fileParser& p, const Node* node, std::vector<std::string>& path, bool bindingsAllowed) {
  if (node == nullptr) return;
  if (node->IsScalar()) {
    const std::string& text = node->Value;
    // Does not return, so a scalar that also holds `${{` gets both refusals.
    if (text.find("$(iter.") != std::string::npos)
      p.errf(node, "instance expressions are not supported; pass data through vars or workdir");
    if (text.find("${{") == std::string::npos) return;
    auto [slot, isSlot] = bindingSlot(path);
    bool shaped = eventcontext::Shaped(text);
    // The only case that may pass: bindings allowed, a variable's slot, and text of a binding's
    // shape. Parse still judges what it names.
    if (bindingsAllowed && isSlot && shaped) {
      if (auto parsed = eventcontext::Parse(text); !parsed) p.errf(node, "{}: {}", slot, parsed.error().Message());
    } else if (bindingsAllowed && shaped) {
      p.errf(node,
             "context binding {} is allowed only as the whole value of a check's or instance's `vars:` — never in "
             "`cmd:`, `script:`, `workdir:`, `when:`, `inputs:`, or an environment's `vars:`",
             gotext::Quote(text));
    } else {
      // Also reached by a well-shaped binding in a proper slot when bindingsAllowed is false.
      // Braces are doubled because this is a fmt string: `${{{{` prints as `${{`.
      p.errf(node,
             "expression syntax in {}: workflow.v1 has no expression language — nothing interpolates; dynamism lives "
             "in `when:` gates and literal `foreach:` entries, and a check reads its run's event only through a "
             "whole-value `${{{{ context.<field> }}}}` binding in its `vars:` (P4)",
             gotext::Quote(text));
    }
    return;
  }
  if (node->IsMapping()) {
    for (size_t i = 0; i + 1 < node->Content.size(); i += 2) {
      // A key is walked with an empty path, which matches no slot, so a binding used as a key is
      // refused even under `vars:`.
      std::vector<std::string> none;
      walkExpressions(p, &node->Content[i], none, bindingsAllowed);
      path.push_back(node->Content[i].Value);
      walkExpressions(p, &node->Content[i + 1], path, bindingsAllowed);
      path.pop_back();
    }
    return;
  }
  if (node->IsSequence()) {
    for (size_t i = 0; i < node->Content.size(); ++i) {
      // The bracketed form is what bindingSlot looks for after `foreach`; change both together.
      path.push_back(fmt::format("[{}]", i));
      walkExpressions(p, &node->Content[i], path, bindingsAllowed);
      path.pop_back();
    }
    return;
  }
  // Any other kind of node adds no step to the path, so its children are judged as if they stood
  // in its place.
  for (const Node& child : node->Content) walkExpressions(p, &child, path, bindingsAllowed);
}

}  // namespace zolva::authored
