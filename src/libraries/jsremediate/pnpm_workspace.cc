/*
 * Merges override rules into pnpm-workspace.yaml by splicing text at the offsets of parsed nodes,
 * so comments and layout outside the edited spots stay as they were. Content is decoded and
 * checked for constructs the edit cannot handle, each rule is sorted into already present,
 * replaceable, new or conflicting, and the edits are applied together. The result is parsed again
 * and must hold every rule before a changed plan is returned. The same decoder serves the reading
 * of workspace patterns and the checks made ahead of a synchronisation.
 */
#include "libraries/jsremediate/pnpm_workspace.h"

#include <set>
#include <vector>

#include "base/gotext.h"
#include "base/json.h"
#include "base/json_edit.h"
#include "base/yamlpatch.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/projectfs.h"
#include "libraries/jsremediate/rules.h"
#include "libraries/lockfile/pnpm.h"

namespace zolva::jsremediate {

namespace {

using yaml::Node;
using yaml::NodeKind;

// The reader can wrap the root in a document node; the returned pointer refers into doc, which
// must stay alive while it is used.
const Node* workspaceRoot(const Node& doc) {
  return doc.Kind == NodeKind::kDocument && doc.Content.size() == 1 ? &doc.Content.front() : &doc;
}

// Where the last value of a collection ends; a block collection's own end
// mark can lie past the comments that follow it.
size_t lastValueEnd(const Node& node) {
  const Node* n = &node;
  // Mapping children alternate key and value, so the last child is the last value. Flow
  // collections are not entered, because their closing bracket belongs to the value.
  while ((n->IsMapping() || n->IsSequence()) && n->Style != yaml::Style::kFlow && !n->Content.empty())
    n = &n->Content.back();
  return n->End.Offset;
}

size_t lineStart(std::string_view text, size_t offset) {
  // Offset 0 is handled apart because offset - 1 would wrap. In "a:\n  b: 1" the key b is at
  // offset 5, the line break at 2, and the result is 3.
  size_t nl = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

std::string lineIndent(std::string_view text, size_t offset) {
  // Measures the leading spaces of the whole line, not the column of offset.
  size_t start = lineStart(text, offset), end = start;
  while (end < text.size() && text[end] == ' ') ++end;
  return std::string(end - start, ' ');
}

// A one-line YAML scalar of `value` in the style the patcher writes.
std::string plainScalar(const std::string& value) { return gotext::TrimSpace(yaml::BlockText(nlohmann::json(value), 2)); }

// Keeps the quoting style of the value being replaced, so an edit changes the version and not the
// look of the line.
std::string scalarLike(const Node& existing, const std::string& value) {
  // A JSON string literal also reads as a double-quoted YAML scalar, escapes included.
  if (existing.Style == yaml::Style::kDoubleQuoted) return nlohmann::json(value).dump();
  if (existing.Style == yaml::Style::kSingleQuoted) {
    std::string out = "'";
    // Inside single quotes YAML knows one escape, the doubled quote: it's becomes 'it''s'.
    for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  return plainScalar(value);
}

// "key: value" lines of `rules`, each after `pad`, each ending in "\n".
std::string blockLines(const std::vector<std::pair<std::string, std::string>>& rules, const std::string& pad) {
  std::string out;
  // Key and value go through the YAML writer as a pair, which leaves quoting to it; a scoped name,
  // for example, cannot start a plain scalar with @. Trimming drops the writer's own line end
  // before one is added back.
  for (const auto& [k, v] : rules) out += pad + gotext::TrimSpace(yaml::BlockText(nlohmann::json::object({{k, v}}), 2)) + "\n";
  return out;
}

// Gives "a: 1, b: 2" without braces; callers add those, or a leading comma when entries already
// exist.
std::string flowEntries(const std::vector<std::pair<std::string, std::string>>& rules) {
  std::string out;
  for (size_t i = 0; i < rules.size(); ++i) out += (i ? ", " : "") + plainScalar(rules[i].first) + ": " + plainScalar(rules[i].second);
  return out;
}

// Inserts `block` (whole lines) on the line after `end`; a block scalar
// ends at the start of the line after its text already.
Status insertAfterLine(jsonedit::Splicer& splicer, std::string_view text, size_t end, const std::string& block) {
  // The position is already at the start of a line, and searching for the next line break would
  // skip one line too many.
  if (end > 0 && text[end - 1] == '\n') return splicer.Insert(end, block);
  size_t nl = text.find('\n', end);
  // The last line has no line break, so one is put before the block to keep it off that line.
  if (nl == std::string_view::npos) return splicer.Insert(text.size(), "\n" + block);
  // Going past the line break keeps a trailing comment, as in "a: 1 # note", with its own value.
  return splicer.Insert(nl + 1, block);
}

// Appends the rules to an existing overrides mapping.
Status appendRules(jsonedit::Splicer& splicer, std::string_view text, const Node& overrides,
                   const std::vector<std::pair<std::string, std::string>>& added, const Node& key, bool flowParent) {
  if (overrides.Style == yaml::Style::kFlow) {
    // Inside a flow mapping the rules stay flow entries.
    if (overrides.Content.empty() && flowParent)
      return splicer.Replace(overrides.Start.Offset, overrides.End.Offset, "{" + flowEntries(added) + "}");
    if (overrides.Content.empty()) {
      // "overrides: {}" becomes a block under its key; the line break that
      // followed the braces ends the last rule.
      size_t from = overrides.Start.Offset;
      while (from > 0 && text[from - 1] == ' ') --from;
      // The rules sit two spaces deeper than the line that holds the overrides key.
      std::string block = blockLines(added, lineIndent(text, key.Start.Offset) + "  ");
      block.pop_back();
      return splicer.Replace(from, overrides.End.Offset, "\n" + block);
    }
    // The end offset lies just past the closing brace, so one less is inside it: {a: 1} becomes
    // {a: 1, b: 2}.
    return splicer.Insert(overrides.End.Offset - 1, ", " + flowEntries(added));
  }
  // A block mapping has at least one entry, so front() exists. The column of its first key sets
  // the indent, since YAML requires sibling keys to line up.
  const size_t first = overrides.Content.front().Start.Offset;
  const std::string pad(first - lineStart(text, first), ' ');
  return insertAfterLine(splicer, text, lastValueEnd(overrides), blockLines(added, pad));
}

// Adds a new overrides member to the root mapping.
Status appendOverrides(jsonedit::Splicer& splicer, std::string_view text, const Node& root,
                       const std::vector<std::pair<std::string, std::string>>& added) {
  // A root in braces can only take a flow entry, and the comma is left out when it has no members
  // yet.
  if (root.Style == yaml::Style::kFlow) {
    std::string entry = "overrides: {" + flowEntries(added) + "}";
    return splicer.Insert(root.End.Offset - 1, (root.Content.empty() ? "" : ", ") + entry);
  }
  const size_t first = root.Content.front().Start.Offset;
  const std::string pad(first - lineStart(text, first), ' ');
  // The new key lines up with the first root key, and its rules go two spaces deeper.
  return insertAfterLine(splicer, text, lastValueEnd(root), pad + "overrides:\n" + blockLines(added, pad + "  "));
}

Error notMapping() { return ruleConflict("pnpm-workspace.yaml overrides is not a mapping"); }

// The edited text must read back as one valid document whose overrides
// hold every rule; a layout the in-place edit cannot serve is refused
// rather than handed to pnpm.
Status checkReadsBack(const std::string& text, const std::map<std::string, std::string>& rules) {
  auto doc = decodePnpmWorkspaceYAML(text);
  // A parse error, an empty document and a missing key all end as a null pointer here, and so in
  // the same refusal.
  const Node* overrides = doc.ok() && *doc ? yaml::FindMapValue(workspaceRoot(**doc), "overrides") : nullptr;
  bool ok = overrides != nullptr && overrides->IsMapping();
  for (auto it = rules.begin(); ok && it != rules.end(); ++it) {
    const Node* v = yaml::FindMapValue(overrides, it->first);
    // Compares decoded values, so a rule may be quoted differently from how it was planned, but it
    // must be a scalar with exactly the target text.
    ok = v != nullptr && v->IsScalar() && v->Value == it->second;
  }
  if (ok) return OkStatus();
  return notRepresentable("pnpm-workspace.yaml cannot be edited in place");
}

}  // namespace

// Walks the tree and refuses what a text edit by key cannot handle. An alias or a merge key brings
// in entries whose text stands elsewhere, and a duplicate key leaves it open which value counts.
Status validatePnpmWorkspaceNode(const Node* node) {
  if (node == nullptr) return OkStatus();
  if (node->Kind == NodeKind::kAlias) return notRepresentable("pnpm-workspace.yaml aliases are not supported");
  if (node->IsMapping()) {
    std::set<std::string> keys;
    // Keys are at the even indexes and their values at the odd ones.
    for (size_t i = 0; i < node->Content.size(); i += 2) {
      const Node& key = node->Content[i];
      if (!key.IsScalar() || key.Tag == "!!merge" || key.Value == "<<")
        return notRepresentable("pnpm-workspace.yaml contains a non-scalar or merged key");
      // Keys are compared by decoded text, so foo and "foo" are duplicates.
      if (!keys.insert(key.Value).second)
        return notRepresentable("pnpm-workspace.yaml contains duplicate key {}", gotext::Quote(key.Value));
    }
  }
  // Covers keys and values at every depth. Since aliases are refused rather than followed, the
  // recursion stays within the tree.
  for (const Node& child : node->Content) ZOLVA_RETURN_IF_ERROR(validatePnpmWorkspaceNode(&child));
  return OkStatus();
}

Result<std::optional<Node>> decodePnpmWorkspaceYAML(std::string_view data) {
  yaml::StreamRead read = yaml::ReadDocuments(data);
  // No document is not an error by itself: an empty result tells callers that the file holds
  // nothing, unless the reader reported a failure.
  if (read.Documents.empty()) {
    if (read.Err) return read.Err;
    return std::optional<Node>();
  }
  ZOLVA_RETURN_IF_ERROR(validatePnpmWorkspaceNode(&read.Documents.front()));
  if (read.Documents.size() > 1) return notRepresentable("multiple pnpm-workspace.yaml documents are not supported");
  // An error met after the first document still fails the whole read, but is reported after the
  // checks on that document.
  if (read.Err) return read.Err;
  return std::optional<Node>(std::move(read.Documents.front()));
}

// No value means that no packages list is declared, while "packages: []" gives an empty list.
// Patterns come back in file order and are not expanded.
Result<std::optional<std::vector<std::string>>> pnpmWorkspacePackages(std::string_view data) {
  ZOLVA_ASSIGN_OR_RETURN(std::optional<Node> doc, decodePnpmWorkspaceYAML(data));
  using Patterns = std::optional<std::vector<std::string>>;
  if (!doc || (doc->Kind == NodeKind::kDocument && doc->Content.empty())) return Patterns();
  const Node* top = workspaceRoot(*doc);
  if (!top->IsMapping()) return NewError("pnpm-workspace.yaml root must be a mapping");
  const Node* packages = yaml::FindMapValue(top, "packages");
  if (packages == nullptr) return Patterns();
  if (!packages->IsSequence()) return NewError("pnpm-workspace.yaml packages is not a list");
  std::vector<std::string> out;
  for (const Node& item : packages->Content) {
    if (!item.IsScalar()) return NewError("pnpm-workspace.yaml packages holds a value that is not a pattern");
    out.push_back(item.Value);
  }
  return Patterns(std::move(out));
}

// Does the file reading only and leaves the merge to planPnpmWorkspaceContent, which works on text
// alone. An absent file is passed as no value, not as empty text.
Result<pnpmWorkspacePlan> planPnpmWorkspace(const std::string& root, const std::map<std::string, std::string>& rules) {
  const std::string path = root + "/" + std::string(kPnpmWorkspaceFile);
  ZOLVA_ASSIGN_OR_RETURN(fileSnapshot snap, snapshotFile(path));
  return planPnpmWorkspaceContent(path, snap.exists ? std::optional<std::string>(snap.data) : std::nullopt, rules);
}

// Computes the new text without writing it. An error means that a rule conflicts with the file or
// that the file cannot be edited in place.
Result<pnpmWorkspacePlan> planPnpmWorkspaceContent(const std::string& path, const std::optional<std::string>& before,
                                                   const std::map<std::string, std::string>& rules) {
  pnpmWorkspacePlan plan;
  plan.path = path;
  plan.before = before;
  const std::string text = before.value_or("");
  std::optional<Node> doc;
  if (!text.empty()) {
    auto decoded = decodePnpmWorkspaceYAML(text);
    if (!decoded.ok()) return Wrapf(decoded.error(), "parse {}", plan.path);
    doc = std::move(*decoded);
  }
  std::vector<std::pair<std::string, std::string>> ruleList(rules.begin(), rules.end());

  // A file with no document (absent, empty, comments only) gains the mapping.
  if (!doc || (doc->Kind == NodeKind::kDocument && doc->Content.empty())) {
    std::string block = yaml::BlockText(nlohmann::json::object({{"overrides", nlohmann::json(rules)}}), 2);
    // A last line without a line break gets one first; otherwise "overrides:" would become part of
    // a trailing comment.
    plan.after = text.empty() || text.back() == '\n' ? text + block : text + "\n" + block;
    plan.changed = plan.after != text || !before;
    if (Status st = checkReadsBack(plan.after, rules); !st.ok()) return Wrapf(st.error(), "edit {}", plan.path);
    return plan;
  }
  const Node* top = workspaceRoot(*doc);
  if (!top->IsMapping()) return Errorf("parse {}: root must be a mapping", plan.path);
  const Node* overrides = nullptr;
  const Node* overridesKey = nullptr;
  // The key node is needed along with the value, because the indent for an empty "{}" is taken
  // from the key's line.
  for (size_t i = 0; i + 1 < top->Content.size(); i += 2)
    if (top->Content[i].IsScalar() && top->Content[i].Value == "overrides") {
      overridesKey = &top->Content[i];
      overrides = &top->Content[i + 1];
      break;
    }
  if (overrides != nullptr && !overrides->IsMapping()) return notMapping();

  // Node offsets refer to the text as read. Replacements and insertions are therefore collected
  // and applied in one go, as an edit applied early would shift the offsets of the others.
  jsonedit::Splicer splicer(text);
  std::vector<std::string> keys;
  // The pointers refer into doc, which lives until the function returns.
  std::map<std::string, const Node*> values;
  if (overrides != nullptr)
    for (size_t i = 0; i + 1 < overrides->Content.size(); i += 2) {
      keys.push_back(overrides->Content[i].Value);
      values.emplace(overrides->Content[i].Value, &overrides->Content[i + 1]);
    }
  std::vector<std::pair<std::string, std::string>> added;
  bool replaced = false;
  // A selector that already has its target is skipped, one whose value may advance to the target
  // is replaced in place, and one with any other value is a conflict.
  for (const auto& [selector, target] : ruleList) {
    if (auto it = values.find(selector); it != values.end()) {
      const Node& value = *it->second;
      if (!value.IsScalar()) return ruleConflict("pnpm-workspace.yaml overrides.{} is already set", selector);
      if (value.Value == target) continue;
      // Decides whether the present value may move on to the new target; a value set for another
      // purpose must not be overwritten.
      if (!canAdvanceZVRTarget(value.Value, target))
        return ruleConflict("pnpm-workspace.yaml overrides.{} is already set", selector);
      ZOLVA_RETURN_IF_ERROR(splicer.Replace(value.Start.Offset, value.End.Offset, scalarLike(value, target)));
      replaced = true;
      continue;
    }
    // Two different selectors can still match the same package version, and it would then be
    // unclear which rule holds.
    for (const std::string& key : keys)
      if (overrideRulesOverlap(key, selector))
        return ruleConflict("pnpm-workspace.yaml overrides.{} overlaps existing rule {}", selector, key);
    // Recording the new selector makes later planned rules get checked against it too, not just
    // against those in the file.
    keys.push_back(selector);
    added.emplace_back(selector, target);
  }
  // Planning again over a file that already holds every rule returns the text byte for byte.
  if (!replaced && added.empty()) {
    plan.after = text;
    return plan;
  }
  if (!added.empty()) {
    // The root's own style is passed along because a block cannot be placed inside a root written
    // in braces.
    Status st = overrides != nullptr ? appendRules(splicer, text, *overrides, added, *overridesKey, top->Style == yaml::Style::kFlow)
                                     : appendOverrides(splicer, text, *top, added);
    if (!st.ok()) return Wrapf(st.error(), "edit {}", plan.path);
  }
  plan.after = splicer.Apply();
  plan.changed = plan.after != text;
  // Catches layouts where the spliced text parses differently from what was intended, before the
  // plan reaches a caller.
  if (Status st = checkReadsBack(plan.after, rules); !st.ok()) return Wrapf(st.error(), "edit {}", plan.path);
  return plan;
}

// Empty content passes, as there is nothing for pnpm to read from it.
Status validatePnpmWorkspaceForSync(std::string_view data) {
  if (data.empty()) return OkStatus();
  auto doc = decodePnpmWorkspaceYAML(data);
  if (!doc.ok()) return Wrapf(doc.error(), "parse pnpm-workspace.yaml for isolated synchronization");
  if (!*doc) return OkStatus();
  const Node* top = workspaceRoot(**doc);
  if (!top->IsMapping()) return NewError("parse pnpm-workspace.yaml for isolated synchronization: root must be a mapping");
  // The presence of the key is enough for a refusal, whatever its value.
  if (yaml::FindMapValue(top, "configDependencies") != nullptr)
    return notRepresentable("pnpm configDependencies can execute package-supplied configuration during synchronization");
  return OkStatus();
}

// Counterpart of the workspace check for the lockfile, which can record configDependencies of its
// own. The handler has to parse the data before it can be asked.
Status validatePnpmLockfileForSync(std::string_view data) {
  jslockfile::PnpmHandler handler;
  if (Status st = handler.Parse(data); !st.ok())
    return Wrapf(st.error(), "parse pnpm lockfile for isolated synchronization");
  if (handler.HasConfigDependencies())
    return notRepresentable(
        "pnpm lockfile configDependencies can install executable package-supplied configuration during synchronization");
  return OkStatus();
}

}  // namespace zolva::jsremediate
