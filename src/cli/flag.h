// Flags in the style of the platform's usual parser: typed values bound to
// variables, long names with optional one-letter short forms, hidden and
// deprecated flags, annotations and the "changed" state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/printable.h"
#include "base/result.h"

namespace zolva::cli {

// A flag's value. Set parses one occurrence; String renders the current value.
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  virtual Status Set(std::string_view text) = 0;
  virtual std::string Type() const = 0;
};

struct Flag {
  std::string name;
  std::string shorthand;  // one letter or empty
  std::string usage;
  std::unique_ptr<Value> value;
  std::string def_value;       // the default's text form
  std::string no_opt_def_val;  // used when given without a value ("true" for booleans)
  bool changed = false;
  bool hidden = false;
  std::string deprecated;            // non-empty: deprecated with this message
  std::string shorthand_deprecated;  // non-empty: the short form is deprecated
  std::map<std::string, std::vector<std::string>> annotations;

  bool DefaultIsZeroValue() const;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Typed definitions; each binds the flag to `*target` and sets it to `def`.
  Flag& BoolVar(bool* target, std::string name, std::string shorthand, bool def, std::string usage);
  Flag& StringVar(std::string* target, std::string name, std::string shorthand, std::string def, std::string usage);
  Flag& IntVar(int* target, std::string name, std::string shorthand, int def, std::string usage);
  Flag& Int64Var(int64_t* target, std::string name, std::string shorthand, int64_t def, std::string usage);
  Flag& DurationVar(Duration* target, std::string name, std::string shorthand, Duration def, std::string usage);
  // Repeatable; each occurrence is split at commas (CSV rules).
  Flag& StringSliceVar(std::vector<std::string>* target, std::string name, std::string shorthand,
                       std::vector<std::string> def, std::string usage);
  // Repeatable; each occurrence is one element, commas kept.
  Flag& StringArrayVar(std::vector<std::string>* target, std::string name, std::string shorthand,
                       std::vector<std::string> def, std::string usage);
  // Repeatable KEY=VALUE pairs: one pair per occurrence, or a comma-separated
  // record of pairs when the occurrence holds several "="; a later key wins.
  Flag& StringToStringVar(std::map<std::string, std::string>* target, std::string name, std::string shorthand,
                          std::map<std::string, std::string> def, std::string usage);
  // A custom value; its current String() is the default's text.
  Flag& Var(std::unique_ptr<Value> value, std::string name, std::string shorthand, std::string usage);

  // Adds a flag defined elsewhere (shared, not copied). A name already present
  // wins; a short form already taken is dropped from the added flag's view.
  void AddShared(const std::shared_ptr<Flag>& flag);
  // AddShared of every flag of `other`, in its definition order.
  void AddFlagSet(const FlagSet& other);

  Flag* Lookup(std::string_view name) const;
  std::shared_ptr<Flag> Share(std::string_view name) const;
  Flag* ShorthandLookup(char c) const;
  bool Changed(std::string_view name) const;
  Status Set(std::string_view name, std::string_view value);

  Status MarkHidden(std::string_view name);
  Status MarkDeprecated(std::string_view name, std::string message);
  Status MarkShorthandDeprecated(std::string_view name, std::string message);
  Status SetAnnotation(std::string_view name, std::string key, std::vector<std::string> values);

  // Every flag sorted by name (set or not); Visit only the changed ones.
  void VisitAll(const std::function<void(Flag&)>& fn) const;
  void Visit(const std::function<void(Flag&)>& fn) const;
  bool HasFlags() const { return !order_.empty(); }
  bool HasAvailableFlags() const;  // any flag that is not hidden
  size_t size() const { return order_.size(); }

  // Parses `args`: flags anywhere (interspersed), "--" ends flags, a lone "-"
  // is positional. Positional words are returned in order. Deprecation
  // notices are written to `notices` when given.
  Status Parse(const std::vector<std::string>& args, const printable::Writer* notices);
  // The same syntax checks and positional split without setting any value
  // (for looking ahead at a command line that will be parsed for real later).
  Status ParseDry(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }
  // Puts positional words parsed elsewhere before those of the last Parse.
  void PrependArgs(const std::vector<std::string>& words);
  // How many positionals came before "--", or -1 when there was none.
  int ArgsLenAtDash() const { return args_len_at_dash_; }

  // The usage lines of the visible flags, aligned (as the help text shows them).
  std::string FlagUsages() const;

 private:
  Flag& add(std::unique_ptr<Value> value, std::string name, std::string shorthand, std::string usage);
  Status setFlag(Flag& flag, std::string_view value, std::string_view shown, const printable::Writer* notices);
  Status parseLong(std::string_view arg, const std::vector<std::string>& args, size_t& i, const printable::Writer* notices);
  // The suggestion block for a mistyped long name (hidden and deprecated
  // flags are never offered), or "".
  std::string suggestionsFor(std::string_view typed) const;
  // For "-name" that fails as short flags: the long flags it may have meant.
  std::string longNameAfterOneDash(std::string_view arg) const;
  Status parseShort(std::string_view arg, const std::vector<std::string>& args, size_t& i, const printable::Writer* notices);

  std::map<std::string, std::shared_ptr<Flag>, std::less<>> by_name_;
  std::map<char, std::shared_ptr<Flag>> by_short_;
  std::vector<std::shared_ptr<Flag>> order_;  // definition order
  std::vector<std::string> args_;
  int args_len_at_dash_ = -1;
  bool dry_ = false;
};

// Holds an integer flag to min..max: a value outside is refused where the
// flag is parsed, naming the flag, never taken for the default. Returns the
// flag.
Flag& InRange(Flag& flag, int64_t min, int64_t max);
inline constexpr int64_t kNoMaximum = INT64_MAX;

// Go's strconv.ParseBool.
Result<bool> ParseBool(std::string_view text);

}  // namespace zolva::cli
