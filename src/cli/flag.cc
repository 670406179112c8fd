/*
 * Registers command-line flags over variables the caller owns, parses argument lists into them and
 * renders the usage table. A flag pairs its names with a Value that writes straight through to the
 * caller's variable. Parse sorts arguments into positionals, long flags and short groups; the long
 * and short parsers decide where a value comes from and hand its text to setFlag, which stores it
 * and marks the flag changed. Sets hold flags by shared pointer, so a flag added to several sets
 * has one value and one changed mark. Registration has to come before parsing, because an unknown
 * name is an error.
 */
#include "cli/flag.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "cli/suggest.h"

namespace zolva::cli {

// A failure is worded like Go's strconv error; setFlag later puts the flag's name in front of it.
Result<bool> ParseBool(std::string_view s) {
  if (auto b = gotext::ParseBool(s)) return *b;
  return Errorf("strconv.ParseBool: parsing {}: invalid syntax", gotext::Quote(s));
}

namespace {

// Reads an optional sign, then an optional base prefix, then digits, and refuses what does not fit
// a signed integer of the given width. So 0x1F is 31, 0b101 is 5 and 010 is 8, while 08 is a
// syntax error because a leading zero selects octal. A lone 0 stays decimal, and 0x with nothing
// after it fails on the x.
Result<int64_t> parseInt(std::string_view s, int bits) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // Base prefixes as Go's ParseInt(s, 0, n) accepts them.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) base = 16, digits.remove_prefix(2);
  else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) base = 2, digits.remove_prefix(2);
  else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) base = 8, digits.remove_prefix(2);
  else if (digits.size() > 1 && digits[0] == '0') base = 8, digits.remove_prefix(1);
  auto syntax = [&] { return Errorf("strconv.ParseInt: parsing {}: invalid syntax", gotext::Quote(s)); };
  if (digits.empty()) return syntax();
  unsigned __int128 v = 0;
  // The magnitude allowed is one larger for negatives: with 32 bits, 2147483647 for positive input
  // and 2147483648 for negative. The -1 wraps in unsigned arithmetic, which amounts to a plain
  // subtraction.
  const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << (bits - 1)) + (neg ? 0 : -1);
  for (char c : digits) {
    // Underscores only group digits, so 1_000 reads as 1000.
    if (c == '_') continue;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return syntax();
    // Letters were accepted as hex digits above, so this is what refuses an f in decimal or a 2 in
    // binary.
    if (d >= base) return syntax();
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // Checked after each digit, so v never exceeds the limit by more than one step and the 128-bit
    // accumulator cannot wrap, however long the input is.
    if (v > limit) return Errorf("strconv.ParseInt: parsing {}: value out of range", gotext::Quote(s));
  }
  // Negating v directly would overflow for the lowest int64, whose magnitude has no positive
  // counterpart. Taking one off before the cast and again after the negation avoids that; for -0
  // the unsigned wrap casts to -1 and the result is still 0.
  return neg ? -static_cast<int64_t>(v - 1) - 1 : static_cast<int64_t>(v);
}

// CSV reading of one slice occurrence: fields split at commas, double quotes
// group a field and "" is a literal quote.
Result<std::vector<std::string>> readCSV(std::string_view s) {
  std::vector<std::string> out;
  // Empty text means no fields, not one empty field, so giving a slice flag an empty value yields
  // an empty list.
  if (s.empty()) return out;
  std::string field;
  // quoted is true between the quotes; started_quoted stays true until the next comma, so a field
  // that was opened as "" cannot be opened a second time.
  bool quoted = false, started_quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < s.size() && s[i + 1] == '"') {
          field += '"';
          // Skips the second quote of the pair, which would otherwise be read as the closing one.
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == ',') {
      out.push_back(std::move(field));
      field.clear();
      started_quoted = false;
    } else if (c == '"' && field.empty() && !started_quoted) {
      quoted = started_quoted = true;
    } else if (c == '"') {
      return Errorf("parse error on line 1, column {}: bare \" in non-quoted-field", i + 1);
    } else {
      field += c;
    }
  }
  if (quoted) return NewError("parse error on line 1: extraneous or missing \" in quoted-field");
  // The last field has no comma after it. A trailing comma therefore leaves an empty last field:
  // a, gives a and an empty string.
  out.push_back(std::move(field));
  return out;
}

// The counterpart of readCSV, used to show slices and maps. An item is quoted when it holds a
// comma, a quote or a line break, or starts with a blank; quotes inside are doubled, so the items
// a and b,c come out as a,"b,c".
std::string writeCSV(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    const std::string& f = items[i];
    bool quote = f.find_first_of(",\"\r\n") != std::string::npos || (!f.empty() && (f[0] == ' ' || f[0] == '\t'));
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Holds a bare pointer, as the other values here do, so the variable must outlive every set that
// shares the flag.
class BoolValue : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  Status Set(std::string_view t) override {
    ZOLVA_ASSIGN_OR_RETURN(*p_, ParseBool(t));
    return OkStatus();
  }
  std::string Type() const override { return "bool"; }

 private:
  bool* p_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string String() const override { return *p_; }
  Status Set(std::string_view t) override {
    // Text is taken as it stands, the empty string included.
    p_->assign(t);
    return OkStatus();
  }
  std::string Type() const override { return "string"; }

 private:
  std::string* p_;
};

// Bits bounds the parse, and the type name follows from it: 64 reports int64, anything else int.
// Usage text and DefaultIsZeroValue depend on these names.
template <class T, int Bits>
class IntValue : public Value {
 public:
  explicit IntValue(T* p) : p_(p) {}
  std::string String() const override { return std::to_string(*p_); }
  Status Set(std::string_view t) override {
    // The width check happens inside parseInt, so the cast below it cannot lose digits.
    ZOLVA_ASSIGN_OR_RETURN(int64_t v, parseInt(t, Bits));
    *p_ = static_cast<T>(v);
    return OkStatus();
  }
  std::string Type() const override { return Bits == 64 ? "int64" : "int"; }

 private:
  T* p_;
};

// An integer value held to a range; the wrapped value keeps its type and
// its text.
class RangedValue : public Value {
 public:
  RangedValue(std::unique_ptr<Value> inner, int64_t min, int64_t max) : inner_(std::move(inner)), min_(min), max_(max) {}
  std::string String() const override { return inner_->String(); }
  Status Set(std::string_view t) override {
    // Parsed at full width first, so that a number too big for the inner type but inside 64 bits
    // gets the range message. The inner value then parses the text again and stores it.
    ZOLVA_ASSIGN_OR_RETURN(int64_t v, parseInt(t, 64));
    if (v < min_ || v > max_) {
      // With no upper bound the message names the minimum alone.
      if (max_ == kNoMaximum) return Errorf("it must be {} or more", min_);
      return Errorf("it must be from {} to {}", min_, max_);
    }
    return inner_->Set(t);
  }
  std::string Type() const override { return inner_->Type(); }

 private:
  std::unique_ptr<Value> inner_;
  int64_t min_, max_;
};

class DurationValue : public Value {
 public:
  explicit DurationValue(Duration* p) : p_(p) {}
  std::string String() const override { return FormatDuration(*p_); }
  Status Set(std::string_view t) override {
    ZOLVA_ASSIGN_OR_RETURN(*p_, ParseDuration(t));
    return OkStatus();
  }
  std::string Type() const override { return "duration"; }

 private:
  Duration* p_;
};

// The first occurrence replaces the default; later ones append.
class SliceValue : public Value {
 public:
  // split chooses how one occurrence is read: as comma-separated fields, or as a single item with
  // its commas kept.
  SliceValue(std::vector<std::string>* p, bool split) : p_(p), split_(split) {}
  std::string String() const override { return "[" + writeCSV(*p_) + "]"; }
  Status Set(std::string_view t) override {
    std::vector<std::string> items;
    if (split_) {
      ZOLVA_ASSIGN_OR_RETURN(items, readCSV(t));
    } else {
      items.emplace_back(t);
    }
    // Reached only once the text has parsed, so a malformed occurrence leaves the default in
    // place. With the default [x], the occurrences a,b and then c leave a, b, c when splitting.
    if (!changed_) p_->clear();
    changed_ = true;
    p_->insert(p_->end(), items.begin(), items.end());
    return OkStatus();
  }
  std::string Type() const override { return split_ ? "stringSlice" : "stringArray"; }

 private:
  std::vector<std::string>* p_;
  bool split_;
  bool changed_ = false;
};

class StringToStringValue : public Value {
 public:
  explicit StringToStringValue(std::map<std::string, std::string>* p) : p_(p) {}
  std::string String() const override {
    std::vector<std::string> pairs;
    for (const auto& [k, v] : *p_) pairs.push_back(k + "=" + v);
    return "[" + writeCSV(pairs) + "]";
  }
  Status Set(std::string_view t) override {
    std::vector<std::string> pairs;
    // With exactly one equals sign the text is a single pair and its commas belong to the value:
    // a=1,2 maps a to 1,2. With two or more it is read as CSV, so a=1,b=2 gives two pairs.
    if (std::count(t.begin(), t.end(), '=') == 1) {
      // One pair: surrounding double quotes are not part of it.
      std::string_view one = t;
      while (!one.empty() && one.front() == '"') one.remove_prefix(1);
      while (!one.empty() && one.back() == '"') one.remove_suffix(1);
      pairs.emplace_back(one);
    } else {
      ZOLVA_ASSIGN_OR_RETURN(pairs, readCSV(t));
    }
    // Pairs are collected aside first, so one bad pair rejects the whole occurrence before the
    // target is touched. For a key repeated within the text the last one wins.
    std::map<std::string, std::string> parsed;
    for (const std::string& pair : pairs) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) return Errorf("{} must be formatted as key=value", pair);
      // Split at the first equals sign, so a=b=c maps a to b=c.
      parsed[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    if (!changed_) p_->clear();
    changed_ = true;
    // Later occurrences merge into the map and overwrite keys already there.
    for (auto& [k, v] : parsed) (*p_)[k] = std::move(v);
    return OkStatus();
  }
  std::string Type() const override { return "stringToString"; }

 private:
  std::map<std::string, std::string>* p_;
  bool changed_ = false;
};

// The placeholder shown after a flag in usage text: a `quoted` word of the
// usage wins, else a name for the type.
std::pair<std::string, std::string> unquoteUsage(const Flag& f) {
  std::string usage = f.usage;
  // The usage text "write to `file`" yields the name file and the usage "write to file". An
  // unpaired backquote is left alone and the type name is used.
  size_t a = usage.find('`');
  if (a != std::string::npos) {
    size_t b = usage.find('`', a + 1);
    if (b != std::string::npos) {
      std::string name = usage.substr(a + 1, b - a - 1);
      usage = usage.substr(0, a) + name + usage.substr(b + 1);
      return {name, usage};
    }
  }
  std::string type = f.value->Type();
  // A bool takes no separate value, so it gets no placeholder.
  if (type == "bool") type = "";
  else if (type == "int64") type = "int";
  else if (type == "stringSlice") type = "strings";
  return {type, usage};
}

}  // namespace

// Compares the default's text as recorded at registration, not the current value. FlagUsages
// leaves out the default note when this is true.
bool Flag::DefaultIsZeroValue() const {
  std::string type = value->Type();
  if (type == "bool") return def_value == "false";
  if (type == "duration") return def_value == "0" || def_value == "0s";
  if (type == "int" || type == "int64") return def_value == "0";
  if (type == "string") return def_value.empty();
  if (type == "stringSlice" || type == "stringArray") return def_value == "[]";
  return def_value.empty() || def_value == "<nil>" || def_value == "false" || def_value == "0" || def_value == "[]";
}

// Common end of all the Var methods. The default is recorded by reading the value back, so the
// caller's variable must already hold it; that is why each of them assigns the target first.
Flag& FlagSet::add(std::unique_ptr<Value> value, std::string name, std::string shorthand, std::string usage) {
  auto f = std::make_shared<Flag>();
  f->name = std::move(name);
  f->shorthand = std::move(shorthand);
  f->usage = std::move(usage);
  f->value = std::move(value);
  f->def_value = f->value->String();
  // A non-empty no_opt_def_val lets a flag stand without a value. Both parsers and the shell
  // completion test it to tell whether a value must follow.
  if (f->value->Type() == "bool") f->no_opt_def_val = "true";
  AddShared(f);
  return *f;
}

// The first flag registered under a name keeps it, and a later one of the same name is dropped. If
// only the shorthand is taken, the flag is still added but can be reached just by its long name.
void FlagSet::AddShared(const std::shared_ptr<Flag>& f) {
  if (by_name_.count(f->name)) return;
  by_name_.emplace(f->name, f);
  if (f->shorthand.size() == 1 && !by_short_.count(f->shorthand[0])) by_short_.emplace(f->shorthand[0], f);
  order_.push_back(f);
}

// Shares the flags instead of copying them: parsing through either set changes the same value.
// Names already present here win over those of the other set.
void FlagSet::AddFlagSet(const FlagSet& other) {
  for (const auto& f : other.order_) AddShared(f);
}

// This and the typed methods below overwrite the target with the default at once, so a value
// stored there before registration is lost.
Flag& FlagSet::BoolVar(bool* t, std::string n, std::string s, bool def, std::string u) {
  *t = def;
  return add(std::make_unique<BoolValue>(t), std::move(n), std::move(s), std::move(u));
}
Flag& FlagSet::StringVar(std::string* t, std::string n, std::string s, std::string def, std::string u) {
  *t = std::move(def);
  return add(std::make_unique<StringValue>(t), std::move(n), std::move(s), std::move(u));
}
Flag& FlagSet::IntVar(int* t, std::string n, std::string s, int def, std::string u) {
  *t = def;
  return add(std::make_unique<IntValue<int, 32>>(t), std::move(n), std::move(s), std::move(u));
}
Flag& FlagSet::Int64Var(int64_t* t, std::string n, std::string s, int64_t def, std::string u) {
  *t = def;
  return add(std::make_unique<IntValue<int64_t, 64>>(t), std::move(n), std::move(s), std::move(u));
}
Flag& FlagSet::DurationVar(Duration* t, std::string n, std::string s, Duration def, std::string u) {
  *t = def;
  return add(std::make_unique<DurationValue>(t), std::move(n), std::move(s), std::move(u));
}
Flag& FlagSet::StringSliceVar(std::vector<std::string>* t, std::string n, std::string s,
                              std::vector<std::string> def, std::string u) {
  *t = std::move(def);
  return add(std::make_unique<SliceValue>(t, true), std::move(n), std::move(s), std::move(u));
}
Flag& FlagSet::StringArrayVar(std::vector<std::string>* t, std::string n, std::string s,
                              std::vector<std::string> def, std::string u) {
  *t = std::move(def);
  return add(std::make_unique<SliceValue>(t, false), std::move(n), std::move(s), std::move(u));
}
Flag& FlagSet::StringToStringVar(std::map<std::string, std::string>* t, std::string n, std::string s,
                                 std::map<std::string, std::string> def, std::string u) {
  *t = std::move(def);
  return add(std::make_unique<StringToStringValue>(t), std::move(n), std::move(s), std::move(u));
}
Flag& FlagSet::Var(std::unique_ptr<Value> v, std::string n, std::string s, std::string u) {
  return add(std::move(v), std::move(n), std::move(s), std::move(u));
}

// The pointer is borrowed from the set; null means no such flag.
Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second.get();
}

// Gives joint ownership, for passing the flag on to another set's AddShared.
std::shared_ptr<Flag> FlagSet::Share(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

Flag* FlagSet::ShorthandLookup(char c) const {
  auto it = by_short_.find(c);
  return it == by_short_.end() ? nullptr : it->second.get();
}

// An unknown name counts as unchanged.
bool FlagSet::Changed(std::string_view name) const {
  Flag* f = Lookup(name);
  return f && f->changed;
}

// Sets a flag from code as if it had been given on the command line: it is marked changed, but no
// deprecation notice is written.
Status FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* f = Lookup(name);
  if (!f) return Errorf("no such flag -{}", name);
  return setFlag(*f, value, fmt::format("--{}", name), nullptr);
}

Status FlagSet::MarkHidden(std::string_view name) {
  Flag* f = Lookup(name);
  if (!f) return Errorf("flag {} does not exist", gotext::Quote(name));
  f->hidden = true;
  return OkStatus();
}

Status FlagSet::MarkDeprecated(std::string_view name, std::string message) {
  Flag* f = Lookup(name);
  if (!f) return Errorf("flag {} does not exist", gotext::Quote(name));
  // An empty message is refused because emptiness is how the other methods recognise a flag that
  // is not deprecated.
  if (message.empty()) return Errorf("deprecated message for flag {} must be set", gotext::Quote(name));
  f->deprecated = std::move(message);
  f->hidden = true;
  return OkStatus();
}

// The flag itself stays visible. Help and error messages stop showing the short form, and using it
// still works but writes a notice.
Status FlagSet::MarkShorthandDeprecated(std::string_view name, std::string message) {
  Flag* f = Lookup(name);
  if (!f) return Errorf("flag {} does not exist", gotext::Quote(name));
  if (message.empty()) return Errorf("deprecated message for flag {} must be set", gotext::Quote(name));
  f->shorthand_deprecated = std::move(message);
  return OkStatus();
}

Status FlagSet::SetAnnotation(std::string_view name, std::string key, std::vector<std::string> values) {
  Flag* f = Lookup(name);
  if (!f) return Errorf("no such flag -{}", name);
  f->annotations[std::move(key)] = std::move(values);
  return OkStatus();
}

// Hidden flags are visited too; callers that list flags must skip them, as completion does.
void FlagSet::VisitAll(const std::function<void(Flag&)>& fn) const {
  for (const auto& [name, f] : by_name_) fn(*f);
}

void FlagSet::Visit(const std::function<void(Flag&)>& fn) const {
  for (const auto& [name, f] : by_name_)
    if (f->changed) fn(*f);
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(order_.begin(), order_.end(), [](const auto& f) { return !f->hidden; });
}

Status FlagSet::setFlag(Flag& f, std::string_view value, std::string_view shown, const printable::Writer* notices) {
  // In a dry run neither the variable nor the changed mark moves, and the value's text is not
  // checked.
  if (dry_) return OkStatus();
  Status s = f.value->Set(value);
  if (!s.ok()) {
    std::string name = (!f.shorthand.empty() && f.shorthand_deprecated.empty())
                           ? fmt::format("-{}, --{}", f.shorthand, f.name)
                           : fmt::format("--{}", f.name);
    return WrapText(s.error(), fmt::format("invalid argument {} for {} flag: {}", gotext::Quote(value),
                                           gotext::Quote(name), s.error().Message()));
  }
  // Set only after the value was accepted, so a refused value does not count as given.
  f.changed = true;
  if (notices && !f.deprecated.empty()) *notices << "Flag --" << f.name << " has been deprecated, " << f.deprecated << "\n";
  (void)shown;
  return OkStatus();
}

std::string FlagSet::suggestionsFor(std::string_view typed) const {
  // A one-letter word says too little to be near anything, and a short one
  // is near a name only by one edit.
  if (typed.size() < 2) return "";
  // A word of five letters may differ by one edit, one of six letters by two.
  const int distance = typed.size() < 6 ? 1 : 2;
  std::vector<std::string> names;
  for (const auto& f : order_) {
    if (f->hidden || !f->deprecated.empty()) continue;
    if (IsNear(typed, f->name, distance)) names.push_back("--" + f->name);
  }
  return SuggestionBlock(names);
}

// Takes the value from after the equals sign, else from no_opt_def_val, else from the next
// argument. i is the caller's loop index: moving it on consumes that argument, so Parse does not
// read it again.
Status FlagSet::parseLong(std::string_view arg, const std::vector<std::string>& args, size_t& i,
                          const printable::Writer* notices) {
  std::string_view body = arg.substr(2);
  if (body.empty() || body[0] == '-' || body[0] == '=') return Errorf("bad flag syntax: {}", arg);
  size_t eq = body.find('=');
  // Without an equals sign eq is npos, and substr then takes the whole body.
  std::string_view name = body.substr(0, eq);
  Flag* f = Lookup(name);
  if (!f) return Errorf("unknown flag: --{}{}", name, suggestionsFor(name));
  if (eq != std::string_view::npos) return setFlag(*f, body.substr(eq + 1), arg, notices);
  // Tested before looking at the next argument, so in --verbose false the word false remains a
  // positional.
  if (!f->no_opt_def_val.empty()) return setFlag(*f, f->no_opt_def_val, arg, notices);
  // The next argument is taken whatever it looks like, even when it starts with a dash.
  if (i + 1 < args.size()) return setFlag(*f, args[++i], arg, notices);
  return Errorf("flag needs an argument: {}", arg);
}

// For a long name typed with a single dash: -output=x is looked up as output. A lone letter gives
// no hint.
std::string FlagSet::longNameAfterOneDash(std::string_view arg) const {
  std::string_view word = arg.substr(1);
  word = word.substr(0, word.find('='));
  if (word.size() < 2) return "";
  return suggestionsFor(word);
}

// Works through a group letter by letter. In -vojson, with v a bool and o taking a value, v is set
// to true and o gets json. Letters before a failing one have already been applied.
Status FlagSet::parseShort(std::string_view arg, const std::vector<std::string>& args, size_t& i,
                           const printable::Writer* notices) {
  std::string_view shorthands = arg.substr(1);
  while (!shorthands.empty()) {
    char c = shorthands[0];
    Flag* f = ShorthandLookup(c);
    if (!f) return Errorf("unknown shorthand flag: '{}' in -{}{}", c, shorthands, longNameAfterOneDash(arg));
    std::string_view rest = shorthands.substr(1);
    Status s;
    if (rest.size() > 1 && rest[0] == '=') {  // -o=value
      s = setFlag(*f, rest.substr(1), arg, notices);
      rest = {};
    } else if (!f->no_opt_def_val.empty()) {  // -abc: grouped booleans
      s = setFlag(*f, f->no_opt_def_val, arg, notices);
    } else if (!rest.empty()) {  // -ojson
      s = setFlag(*f, rest, arg, notices);
      // The value used up the rest of the group, so emptying rest ends the loop.
      rest = {};
    } else if (i + 1 < args.size()) {  // -o json
      s = setFlag(*f, args[++i], arg, notices);
    } else {
      return Errorf("flag needs an argument: '{}' in -{}", c, shorthands);
    }
    if (!s.ok()) {
      // A long name typed with one dash may begin with a valid shorthand and fail on the value
      // instead, so the hint is added here as well.
      std::string hint = longNameAfterOneDash(arg);
      return hint.empty() ? s : WrapText(s.error(), s.error().Message() + hint);
    }
    if (notices && !f->shorthand_deprecated.empty())
      *notices << "Flag shorthand -" << f->shorthand << " has been deprecated, " << f->shorthand_deprecated << "\n";
    shorthands = rest;
  }
  return OkStatus();
}

// Flags and positionals may be mixed. It stops at the first error, with earlier flags already set.
// Positionals are reset on each call, but values and changed marks are not.
Status FlagSet::Parse(const std::vector<std::string>& args, const printable::Writer* notices) {
  args_.clear();
  args_len_at_dash_ = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') {  // positional, "-" included
      args_.push_back(a);
      continue;
    }
    if (a == "--") {
      // Counts the positionals before the double dash; -1 means there was none. For a -- -x the
      // positionals are a and -x, and the count is 1.
      args_len_at_dash_ = static_cast<int>(args_.size());
      args_.insert(args_.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    Status s = a[1] == '-' ? parseLong(a, args, i, notices) : parseShort(a, args, i, notices);
    if (!s.ok()) return s;
  }
  return OkStatus();
}

// Wraps the integer value already registered, with both bounds inclusive. It affects later Set
// calls; the default is not checked against the range.
Flag& InRange(Flag& flag, int64_t min, int64_t max) {
  flag.value = std::make_unique<RangedValue>(std::move(flag.value), min, max);
  return flag;
}

void FlagSet::PrependArgs(const std::vector<std::string>& words) {
  args_.insert(args_.begin(), words.begin(), words.end());
  // Keeps the mark at the same argument: with 1 positional before the dash and 2 words put in
  // front, it becomes 3. An absent dash stays -1.
  if (args_len_at_dash_ >= 0) args_len_at_dash_ += static_cast<int>(words.size());
}

// Checks flag names, syntax and missing values without storing any value. The positionals are
// still replaced, as in a normal Parse.
Status FlagSet::ParseDry(const std::vector<std::string>& args) {
  dry_ = true;
  Status s = Parse(args, nullptr);
  dry_ = false;
  return s;
}

// Builds all rows first, since the column where descriptions start depends on the longest left
// part.
std::string FlagSet::FlagUsages() const {
  std::vector<std::pair<std::string, std::string>> lines;  // left, right
  size_t maxlen = 0;
  for (const auto& [name, f] : by_name_) {
    if (f->hidden) continue;
    // The form without a shorthand is padded by six spaces so that the long names line up.
    std::string left = (!f->shorthand.empty() && f->shorthand_deprecated.empty())
                           ? fmt::format("  -{}, --{}", f->shorthand, f->name)
                           : fmt::format("      --{}", f->name);
    auto [varname, usage] = unquoteUsage(*f);
    if (!varname.empty()) left += " " + varname;
    if (!f->no_opt_def_val.empty()) {
      std::string type = f->value->Type();
      if (type == "string") left += fmt::format("[=\"{}\"]", f->no_opt_def_val);
      else if (type == "bool") {
        // A bool that defaults to true when given bare is the normal case and needs no mark.
        if (f->no_opt_def_val != "true") left += fmt::format("[={}]", f->no_opt_def_val);
      } else left += fmt::format("[={}]", f->no_opt_def_val);
    }
    maxlen = std::max(maxlen, left.size());
    std::string right = usage;
    if (!f->DefaultIsZeroValue()) {
      right += f->value->Type() == "string" ? fmt::format(" (default {})", gotext::Quote(f->def_value))
                                            : fmt::format(" (default {})", f->def_value);
    }
    if (!f->deprecated.empty()) right += fmt::format(" (DEPRECATED: {})", f->deprecated);
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (auto& [left, right] : lines) {
    out += left;
    // Three spaces follow the longest left part. With maxlen 20, a left part of 14 gets 9, so
    // every description starts at offset 23.
    out.append(maxlen - left.size() + 3, ' ');
    // Continuation lines of a multi-line usage align under its first line.
    std::string indented;
    for (char c : right) {
      indented += c;
      if (c == '\n') indented.append(maxlen + 3, ' ');
    }
    out += indented;
    out += '\n';
  }
  return out;
}

}  // namespace zolva::cli
