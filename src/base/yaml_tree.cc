// Reading a positioned tree once it is read: its lookups, and the check
// for trees readers could take in more than one way.
#include <set>
#include <string>
#include <string_view>

#include "base/gotext.h"
#include "base/yaml.h"

namespace zolva::yaml {

Node HeadOf(const Node& node) {
  Node head;
  head.Kind = node.Kind;
  head.Tag = node.Tag;
  head.ExplicitTag = node.ExplicitTag;
  head.Value = node.Value;
  head.Style = node.Style;
  head.Anchor = node.Anchor;
  head.Start = node.Start;
  head.End = node.End;
  return head;
}

namespace {

Status validateNode(const Node& node) {
  if (node.Kind == NodeKind::kAlias) return NewError("YAML aliases are not supported in lockfiles");
  if (node.Kind == NodeKind::kMapping) {
    std::set<std::string_view> seen;
    for (size_t i = 0; i < node.Content.size(); i += 2) {
      const Node& key = node.Content[i];
      if (key.Kind != NodeKind::kScalar || key.Tag == "!!merge" || key.Value == "<<")
        return NewError("YAML lockfile contains a non-scalar or merged key");
      if (!seen.insert(key.Value).second)
        return Errorf("YAML lockfile contains duplicate key {}", gotext::Quote(key.Value));
    }
  }
  for (const Node& child : node.Content) ZOLVA_RETURN_IF_ERROR(validateNode(child));
  return OkStatus();
}

}  // namespace

Status ValidateUnambiguous(const Node* node) {
  if (node == nullptr) return OkStatus();
  return validateNode(*node);
}

const Node* FindMapValue(const Node* node, std::string_view key) {
  if (node == nullptr) return nullptr;
  if (node->Kind == NodeKind::kDocument) {
    if (node->Content.empty()) return nullptr;
    node = &node->Content.front();
  }
  if (node->Kind != NodeKind::kMapping) return nullptr;
  for (size_t i = 0; i + 1 < node->Content.size(); i += 2)
    if (node->Content[i].Value == key) return &node->Content[i + 1];
  return nullptr;
}

Status ReadScalar(const Node& mapping, std::string_view key, std::string* out, bool* present) {
  if (present) *present = false;
  const Node* value = FindMapValue(&mapping, key);
  if (value == nullptr) return OkStatus();
  if (value->Kind != NodeKind::kScalar)
    return Errorf("{} must be a scalar, not a {}", gotext::Quote(key), KindName(value->Kind));
  *out = value->Value;
  if (present) *present = true;
  return OkStatus();
}

std::string_view KindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::kDocument: return "document";
    case NodeKind::kSequence: return "sequence";
    case NodeKind::kMapping: return "mapping";
    case NodeKind::kScalar: return "scalar";
    case NodeKind::kAlias: return "alias";
  }
  return "node";
}

}  // namespace zolva::yaml
