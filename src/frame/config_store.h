// Internals of the configuration store shared by its source files: layered
// values, the key table and the small YAML tree we read and write.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "frame/config.h"

namespace zolva::cli {
struct Flag;
}

namespace zolva::config::internal {

// A merged value as the layers hold it, before it is decoded into a record.
struct Value {
  enum Kind { Text, Bool, Int, Float, Dur, Complex };
  Kind kind = Text;
  std::string text;  // Text; the source text of Int, Float and Complex
  bool boolean = false;
  int64_t integer = 0;  // Int, Dur (nanoseconds)
  double real = 0;

  static Value OfText(std::string s) { return Value{Text, std::move(s)}; }
  static Value OfBool(bool b) {
    Value v;
    v.kind = Bool;
    v.boolean = b;
    return v;
  }
  static Value OfInt(int64_t i) {
    Value v;
    v.kind = Int;
    v.integer = i;
    v.text = std::to_string(i);
    return v;
  }
  static Value OfDuration(Duration d) {
    Value v;
    v.kind = Dur;
    v.integer = d.count();
    return v;
  }
  static Value OfSetting(const Setting& s);
};

// The value as text, the way a loose decoder reads it ("" for a mapping).
std::string AsText(const Value& v);

// A value changed while running, and whether it stands for a value of the
// working folder's file (a repair or a normal form of one), which the
// user's own file never receives.
struct Override {
  Value value;
  bool ofOverlay = false;
};

struct Layers {
  std::map<std::string, Value> file;          // the user's own file; lower-case dotted keys
  std::map<std::string, Value> overlay;       // the overlay keys of the working folder's file
  std::map<std::string, Override> overrides;  // changed while running
};

struct Store {
  std::once_flag once;
  bool initialized = false;
  bool warningTaken = false;
  Error warning;
  Error hard;
  std::string fileUsed;     // the user's own file, named or found
  std::string overlayUsed;  // the working folder's file laid over it
  std::vector<std::string> candidates;
  Layers layers;
  std::map<std::string, cli::Flag*> flags;
};

// The process's one store.
Store& TheStore();

enum class FieldType { Text, Bool, Duration };

struct Field {
  const char* key;
  FieldType type;
  std::optional<Value> builtin;  // the ten keys with a built-in default
  std::string* (*text)(Config&) = nullptr;
  bool* (*boolean)(Config&) = nullptr;
  Duration* (*duration)(Config&) = nullptr;
};

const std::vector<Field>& Fields();
const Field* FindField(std::string_view lowerKey);
// The default of a field: its built-in one or its empty value.
Value DefaultOf(const Field& f);

// The merged value of a registered key, highest layer first.
Value Merged(const Field& f);
// Writes a repair into the top layer (values changed while running); it
// stands for the working folder's file when the value it repairs came from
// there, and is then never written to the user's own file.
void SetOverride(const std::string& key, Value v);
// Every key the layers know, in lower case.
std::vector<std::string> KnownKeys();

// Where the merged value of a key comes from, in words for the user: "the
// flag --api", "the environment variable ZOLVANE_PLATFORM_API", "the file
// PATH", "the working folder's file PATH", "a value set while running" or
// "the built-in default".
std::string SourceOf(const Field& f);
// The layer the merged value of a key comes from.
enum class Origin { Running, OverlayRepair, Flag, Environment, Overlay, File, Default };
Origin OriginOf(const Field& f);

// The endpoints: each is used as given or refused, never repaired.
inline constexpr const char* kEndpointKeys[] = {"platform.api", "platform.console", "platform.issuer",
                                                "platform.registry"};
bool IsEndpointKey(std::string_view lowerKey);

// What the validation found: notes the program runs with (a deprecated
// spelling, an identifier only the platform can judge), and every value
// the user gave that cannot be used as given, each as its key and one line
// naming the value, where it came from and why.
struct Refused {
  std::string key;
  std::string problem;
};
struct Findings {
  std::vector<std::string> notes;
  std::vector<Refused> refused;
};
// Checks every key as merged, at the end of Init, inside every Set and
// whenever a command is about to act; puts the normal forms (a colour name
// as its digits, a boolean word as a boolean) into the top layer.
Findings Validate();
// A boolean from a number or one of Go's boolean words; false when it is neither.
bool coerceBool(const Value& v, bool* out);

// A whole number as Go's strconv.ParseInt(text, 0, 64) reads it (YAML's
// integers and the configuration's whole-number texts alike): a sign, then
// decimal digits, or 0x, 0o, 0b or a leading 0 (octal), with single
// underscores between digits or after the prefix. `value` is none for a text of another form, and for one
// past 64 bits, which `outOfRange` tells apart.
struct WholeNumber {
  std::optional<int64_t> value;
  bool outOfRange = false;
};
WholeNumber ReadWholeNumber(std::string_view text);

// A settings file's keys, lower-case and dotted, as the layers hold them;
// errors name `path` ("unable to parse config file: ...").
Result<std::map<std::string, Value>> ParseSettings(std::string_view text, const std::string& path);

// Whether the working folder's file may set the key (config_overlay.cc).
bool IsOverlayKey(std::string_view lowerKey);
// Lays the working folder's file at `path` over the user's own: its
// overlay keys with usable values are kept. Returns the note for the user
// naming every key it ignored, or why the whole file was; empty when none.
// Runs the validation, so the flags must be bound and the user's own file
// read.
std::string LayOverlay(const std::string& path);

struct YEntry;

// A YAML document as a general tree. Mappings keep their order.
struct YNode {
  enum Kind { Null, Bool, Int, Float, String, Map, Seq };
  Kind kind = Null;
  std::string scalar;  // String, Int and Float source text
  bool boolean = false;
  // How the file wrote a String: a text the user quoted is written quoted
  // again (a block scalar counts as double-quoted); a new one is quoted
  // only where a reader would read it otherwise.
  enum Quote { Unquoted, SingleQuoted, DoubleQuoted };
  Quote quote = Unquoted;
  // Entries, not std::pair: a pair of the type being defined is refused by
  // clang's standard library checks.
  std::vector<YEntry> map;
  std::vector<YNode> seq;
  // How the file wrote the node, which a rewrite keeps where the meaning
  // stays: the anchor it carries ("&name"), and for a node written as an
  // alias ("*name") the anchor it names, its value being the named node's.
  // `origin` is the same for an anchored node and each alias of it.
  std::string anchor, alias;
  int origin = 0;
  // A mapping's merge key as written: the value it names (an alias, a list
  // or a mapping); none when it has none. The entries it brings in are in
  // `map` too, marked merged.
  std::vector<YNode> merge;

  YNode* Find(std::string_view key);
};

struct YEntry {
  YEntry(std::string key, YNode value, bool merged = false)
      : first(std::move(key)), second(std::move(value)), merged(merged) {}
  std::string first;
  YNode second;
  bool merged;  // brought in by the mapping's merge key
};

// Whether the two hold the same values: the same kinds and texts, mappings
// with the same keys in any order, lists in the same order; how the file
// wrote them (quotes, anchors, merge keys) is not compared.
bool SameValue(const YNode& a, const YNode& b);

// Parses a YAML text with the program's YAML 1.2 reader (an empty document
// is an empty mapping); aliases are expanded within a bound and merge keys
// applied, each kept beside the values it gave, and errors name `source`,
// the file, and the line and column of the problem.
Result<YNode> ParseYaml(std::string_view text, std::string_view source);
// Emits with four spaces per level; `sortKeys` orders every mapping by key.
// Every text reads back as itself; a value that is not UTF-8, which no
// YAML text can hold, is refused by its key. An anchor, an alias and a
// merge key the tree kept are written again where they still give the
// values the tree holds (an alias after its anchor, holding its values; a
// merge key giving the entries it brought in, no more, no fewer); anywhere
// else the values are written out.
Result<std::string> EmitYaml(const YNode& root, bool sortKeys);

}  // namespace zolva::config::internal
