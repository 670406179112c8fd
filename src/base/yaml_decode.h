// Typed decoding over the positioned YAML tree: a mapping's members (merge
// keys applied, base/yaml_tree.h) into the fields of a record. Shape problems of single fields are collected,
// one "line N: ..." entry each, and reported together as one
// UnmarshalErrors ("yaml: unmarshal errors:"); a field's own decoder may
// instead stop the decoding with an error of its own. The strict mode
// refuses members no field names and keys repeated in one mapping.
#pragma once

#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/yaml.h"

namespace zolva::yaml {

// The per-field problems of one decoding, in document order.
class UnmarshalErrors : public ErrorNode {
 public:
  explicit UnmarshalErrors(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  std::string Message() const override;
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// Anchored nodes of a document by name, the last definition winning, so
// aliases in values decode as what they name.
class Anchors {
 public:
  explicit Anchors(const Node& root);
  // The node an alias names (followed through aliases), or null; other
  // nodes are returned as they are.
  const Node* Resolve(const Node& node) const;

 private:
  std::map<std::string, const Node*> named_;
};

// Collects the problems of one decoding.
class Problems {
 public:
  // "line N: cannot unmarshal <tag> [`value`] into <target>".
  void CannotUnmarshal(const Node& node, std::string_view target);
  void Add(const Node& node, std::string_view text);
  bool empty() const { return entries_.empty(); }
  Error ToError() const;

 private:
  std::vector<std::string> entries_;
};

struct DecodeContext {
  const Anchors& anchors;
  Problems& problems;
};

// A field: its key (compared byte for byte) and what decodes its value.
// Returning an error stops the whole decoding with that error.
struct Field {
  std::string key;
  std::function<Status(const Node& value, DecodeContext& dc)> decode;
};

struct DecodeOptions {
  bool strict = false;          // refuse unknown and repeated keys
  std::string type_name = "";  // named in the strict mode's unknown-field message
};

// Decodes `node` (a document's root or any mapping; null: nothing) into
// the fields. A node that is not a mapping is one problem. Problems come
// back as one UnmarshalErrors after every field was tried.
Status DecodeMapping(const Node* node, const Node& root, const std::vector<Field>& fields,
                     const DecodeOptions& opts = {});

// Field decoders: a scalar as text (null as ""); any value as JSON
// (scalars by their resolved tag); a mapping as text keys to JSON values.
Field StringField(std::string key, std::string* out);
Field JSONMapField(std::string key, std::map<std::string, nlohmann::json>* out);
// A scalar as text into an optional: null leaves it empty, any other
// scalar (an empty text too) sets it.
Field OptionalStringField(std::string key, std::optional<std::string>* out);
// An integer scalar (null: 0); a boolean scalar (null: false).
Field IntField(std::string key, int64_t* out);
Field BoolField(std::string key, bool* out);
// A sequence of scalars as texts (null: none).
Field StringListField(std::string key, std::vector<std::string>* out);
// A mapping of scalar keys to scalars, each as its text (null: none).
Field StringMapField(std::string key, std::map<std::string, std::string>* out);

// The value as JSON, aliases followed; fails past a bounded number of
// expanded nodes so that nested aliases cannot blow up.
Result<nlohmann::json> ToJSON(const Node& node, const Anchors& anchors);

}  // namespace zolva::yaml
