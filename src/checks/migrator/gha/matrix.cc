// Matrix expansion: a static `strategy.matrix` into its instances, counted
// before any is built, and a job specialised to one instance.
#include <re2/re2.h>

#include <limits>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/yaml_tree.h"
#include "checks/migrator/gha/converter.h"

namespace zolva::gha {
namespace {

const RE2& interpolation() {
  static const RE2 re(R"(\$\{\{\s*matrix\.([A-Za-z_][A-Za-z0-9_-]*)\s*\}\})");
  return re;
}
// This finds a bare `matrix.os` inside a longer expression, with or without the `${{ }}` around
// it, because an `if` may leave the braces out. The leading word boundary keeps `mymatrix.os` from
// matching.
const RE2& reference() {
  static const RE2 re(R"(\bmatrix\.([A-Za-z_][A-Za-z0-9_-]*)\b)");
  return re;
}

bool hasExpr(const std::string& s) { return s.find("${{") != std::string::npos; }

// Each match of `re` replaced by what `fn` gives for its first group, or
// left as written when it gives nothing.
std::string replaceEach(const std::string& text, const RE2& re,
                        const std::function<std::optional<std::string>(const std::string&)>& fn) {
  std::string out;
  // `input` is a view into `text`, which is why subtracting the data pointers below gives an
  // offset. Matching runs over the original text and not over `out`, so a replacement that itself
  // looks like a reference is not expanded again. For `a-${{ matrix.os }}-b` the match starts at 2
  // and is 16 long: `a-` is copied, the value follows, pos becomes 18, and the tail `-b` is
  // appended after the loop.
  re2::StringPiece input(text);
  re2::StringPiece subs[2];
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, subs, 2)) {
    size_t start = static_cast<size_t>(subs[0].data() - text.data());
    out.append(text, pos, start - pos);
    auto rep = fn(std::string(subs[1]));
    out += rep ? *rep : std::string(subs[0]);
    pos = start + subs[0].size();
    // An empty match would leave pos where it is and loop forever, so one character is copied by
    // hand and stepped over.
    if (subs[0].empty()) {
      if (pos < text.size()) out += text[pos];
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

Env substituteEnv(const instance& in, const Env& env) {
  Env out;
  for (const auto& [k, v] : env) out[k] = substitute(in, v);
  // Keys are copied unsubstituted, and the entries whose values were not text are carried over as
  // they stand, since there is no string in them to substitute.
  out.NotText = env.NotText;
  return out;
}

struct axis {
  std::string name;
  std::vector<std::string> values;
};

// An entry excludes a combination when all the pairs it names agree, so `{os: mac}` removes mac
// under each value of the other axes. `at` holds one value index per axis, in the order of `axes`.
// Values compare as the text in the file, so `1.0` and `1` differ.
bool excluded(const std::vector<std::map<std::string, std::string>>& exclude, const std::vector<axis>& axes,
              const std::vector<size_t>& at) {
  for (const auto& entry : exclude) {
    bool all = true;
    for (const auto& [name, value] : entry) {
      std::string have;
      for (size_t i = 0; i < axes.size(); ++i)
        if (axes[i].name == name) have = axes[i].values[at[i]];
      if (have != value) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

}  // namespace

// A reference to a name the instance does not have stays as written instead of becoming empty, so
// the unresolved text remains visible in the result.
std::string substitute(const instance& in, const std::string& text) {
  if (text.find("${{") == std::string::npos) return text;
  return replaceEach(text, interpolation(), [&](const std::string& name) -> std::optional<std::string> {
    auto it = in.values.find(name);
    if (it == in.values.end()) return std::nullopt;
    return it->second;
  });
}

// Here the value becomes a string literal of the expression language, with inner quotes doubled:
// `it's` turns into `'it''s'`. With os set to linux, `matrix.os == 'linux'` becomes `'linux' ==
// 'linux'`, a comparison of two literals that evalCondition can settle.
std::string substituteExpr(const instance& in, const std::string& text) {
  if (text.find("matrix.") == std::string::npos) return text;
  return replaceEach(text, reference(), [&](const std::string& name) -> std::optional<std::string> {
    auto it = in.values.find(name);
    if (it == in.values.end()) return std::nullopt;
    std::string quoted = "'";
    for (char c : it->second) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
  });
}

// The whole list fails on the first entry that is not a flat mapping of scalars; no partial list
// is returned. An absent node is an error too, while an empty list gives an empty result.
Result<std::vector<std::map<std::string, std::string>>> scalarMaps(const Node* node) {
  node = yaml::Followed(node);
  if (node == nullptr || !node->IsSequence()) return NewError("not a list");
  std::vector<std::map<std::string, std::string>> out;
  for (const Node& item : node->Content) {
    const Node* m = yaml::Followed(&item);
    if (m == nullptr || !m->IsMapping()) return NewError("entry is not a mapping");
    std::map<std::string, std::string> entry;
    ZOLVA_ASSIGN_OR_RETURN(std::vector<yaml::Entry> entries, yaml::Entries(*m));
    for (const yaml::Entry& e : entries) {
      const Node* v = yaml::Followed(e.Value);
      if (v == nullptr || !v->IsScalar()) return NewError("entry has a non-scalar value");
      entry[e.Key->Value] = v->Value;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// On success the result holds at least one and at most kFanOutLimit instances. All other outcomes
// are errors whose message the planner puts in the ledger as the reason the job was not carried.
Result<std::vector<instance>> expandMatrix(const Node* matrix) {
  const Node* m = yaml::Followed(matrix);
  if (m == nullptr || !m->IsMapping()) {
    if (m != nullptr && m->IsScalar() && hasExpr(m->Value)) return NewError("matrix is an expression, not a static table");
    return NewError("matrix is not a mapping");
  }
  std::vector<axis> axes;
  std::vector<std::map<std::string, std::string>> exclude;
  ZOLVA_ASSIGN_OR_RETURN(std::vector<yaml::Entry> entries, yaml::Entries(*m));
  for (const yaml::Entry& e : entries) {
    const Node* v = yaml::Followed(e.Value);
    const std::string& key = e.Key->Value;
    // The exclusions are only collected here and applied after the loop, so it makes no difference
    // whether `exclude` comes before or after the axes it names.
    if (key == "exclude") {
      auto maps = scalarMaps(v);
      if (!maps) return Wrap(maps.error(), "exclude");
      exclude = std::move(maps).value();
      continue;
    }
    if (key == "include") return NewError("matrix include lists are not expanded");
    if (v == nullptr || !v->IsSequence()) return Errorf("axis {} is not a list", gotext::Quote(key));
    axis a{key, {}};
    for (const Node& item : v->Content) {
      const Node* e = yaml::Followed(&item);
      if (e == nullptr || !e->IsScalar()) return Errorf("axis {} has a non-scalar value", gotext::Quote(key));
      // An expression has no value until the workflow runs, so an axis holding one cannot be
      // counted or named here.
      if (hasExpr(e->Value)) return Errorf("axis {} has an expression value", gotext::Quote(key));
      a.values.push_back(e->Value);
    }
    if (a.values.empty()) return Errorf("axis {} is empty", gotext::Quote(key));
    axes.push_back(std::move(a));
  }
  if (axes.empty()) return NewError("matrix has no axes");

  // Count first: the product is checked for overflow and bounded, and the
  // walk keeps no more instances than one past the limit.
  uint64_t product = 1;
  for (const axis& a : axes) {
    if (__builtin_mul_overflow(product, static_cast<uint64_t>(a.values.size()), &product))
      return Errorf("more than {} instances exceed the fan-out limit of {}", std::numeric_limits<uint64_t>::max(),
                    kFanOutLimit);
  }
  // This bounds the walk below, not the result. A product above kFanOutLimit may still pass if the
  // exclusions bring the survivors down to the limit.
  if (product > kMaxMatrixProduct)
    return Errorf("{} instances exceed the fan-out limit of {}", product, kFanOutLimit);
  std::vector<std::vector<size_t>> kept;
  uint64_t survivors = 0;
  std::vector<size_t> at(axes.size(), 0);
  for (uint64_t n = 0; n < product; ++n) {
    if (!excluded(exclude, axes, at)) {
      ++survivors;
      // Past the limit combinations are still counted but no longer stored, so the error can give
      // the true number of survivors.
      if (kept.size() <= static_cast<size_t>(kFanOutLimit)) kept.push_back(at);
    }
    // The indices advance like an odometer. For axes of 2 and 3 values the order is (0,0), (0,1),
    // (0,2), (1,0) and so on. After the last combination all wrap to zero, and the count `n` ends
    // the walk.
    for (size_t i = axes.size(); i-- > 0;) {  // the last axis varies fastest
      if (++at[i] < axes[i].values.size()) break;
      at[i] = 0;
    }
  }
  if (survivors > static_cast<uint64_t>(kFanOutLimit))
    return Errorf("{} instances exceed the fan-out limit of {}", survivors, kFanOutLimit);
  if (survivors == 0) return NewError("every instance is excluded");
  std::vector<instance> out;
  for (const auto& combo : kept) {
    instance in;
    std::vector<std::string> parts;
    for (size_t i = 0; i < axes.size(); ++i) {
      in.axes.push_back(axes[i].name);
      in.values[axes[i].name] = axes[i].values[combo[i]];
      parts.push_back(sanitizeJobName(axes[i].values[combo[i]]));
    }
    // Sanitizing can make different values equal, as with `1.20` and `1-20`, so suffixes need not
    // be unique. The planner passes the full name through uniqueJobName for that reason.
    in.suffix = gotext::Join(parts, "-");
    out.push_back(std::move(in));
  }
  return out;
}

// This gives the form used in ledger reasons, such as `os=linux, go=1.21`. Each name in `axes`
// must have an entry in `values`, as expandMatrix ensures, or `at` throws.
std::string instance::String() const {
  std::vector<std::string> parts;
  for (const std::string& a : axes) parts.push_back(a + "=" + values.at(a));
  return gotext::Join(parts, ", ");
}

// The job's Name is deliberately left with its placeholders: checkRunName looks for them in the
// specialised copy, and would append the values in parentheses if they were already replaced.
// Conditions go through substituteExpr because they may hold bare references; the other fields
// need the raw value without quotes.
Job instance::apply(const Job& job) const {
  Job out = job;
  out.If = substituteExpr(*this, job.If);
  out.Env = substituteEnv(*this, job.Env);
  out.Defaults.Run.WorkingDirectory = substitute(*this, job.Defaults.Run.WorkingDirectory);
  for (Step& s : out.Steps) {
    s.Name = substitute(*this, s.Name);
    s.Run = substitute(*this, s.Run);
    s.WorkingDirectory = substitute(*this, s.WorkingDirectory);
    for (auto& [k, v] : s.With) v = substitute(*this, v);
    s.If = substituteExpr(*this, s.If);
    s.Env = substituteEnv(*this, s.Env);
  }
  return out;
}

}  // namespace zolva::gha
