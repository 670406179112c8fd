// Toolchain mapping: a setup action's version (an input, the action's own
// reference or a version file) through the static package table.
#include <cstdint>
#include <optional>

#include <re2/re2.h>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "base/toml_bounded.h"
#include "checks/migrator/gha/converter.h"
#include "checks/migrator/safefs/safefs.h"

namespace zolva::gha {
namespace {

using gotext::Quote;

// Turns the version a setup action asks for into the name of an environment package, or into a
// flagged ledger entry that gives the reason. converter::toolchain drives this: resolveVersion
// takes the version text from the action's input, its reference or a file, versionFromFile picks a
// reader by the file's name, and the rule stored in the action's table row checks the text against
// a fixed list. A version outside the list yields no package; no nearest match is sought. The
// table is built once, on the first call of toolchains().
struct versionParts {
  std::string major, minor;
  bool hasMinor = false;
};

std::optional<versionParts> parseVersion(const std::string& v) {
  static const RE2 re(R"(^[v~]?(\d+)(?:\.(\d+|x))?(?:\.(\d+|x))?$)");
  versionParts p;
  std::string patch;
  if (!RE2::FullMatch(v, re, &p.major, &p.minor, &patch)) return std::nullopt;
  // "1" and "1.x" both count as having no minor, although minor still holds the text "x" in the
  // second case.
  p.hasMinor = !p.minor.empty() && p.minor != "x";
  return p;
}

// Compares text, not numbers: a minor written "09" does not match a listed "9".
bool listed(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

using pkgRule = std::function<std::pair<std::string, bool>(const std::string&)>;

// Builds a rule for a tool whose major is fixed. With the Go row "1.22.5" gives "go-1.22", while
// "1" and "2.22" give no package. The lambda captures by value because the rule lives on in the
// static table after this call returns.
pkgRule minorPackage(std::string major, std::vector<std::string> minors, std::string prefix) {
  return [=](const std::string& v) -> std::pair<std::string, bool> {
    auto p = parseVersion(v);
    if (!p || p->major != major || !p->hasMinor || !listed(minors, p->minor)) return {"", false};
    return {prefix + "-" + major + "." + p->minor, true};
  };
}

pkgRule majorPackage(std::vector<std::string> majors, std::string prefix) {
  return [=](const std::string& v) -> std::pair<std::string, bool> {
    auto p = parseVersion(v);
    if (!p) return {"", false};
    // A version of the form 1.N is read as N, so "1.8" becomes "openjdk-8" under the Java row. A
    // bare "1" stays "1", which neither list holds.
    std::string m = p->major == "1" && p->hasMinor ? p->minor : p->major;
    if (!listed(majors, m)) return {"", false};
    return {prefix + "-" + m, true};
  };
}

// Unlike minorPackage this lists whole major.minor streams, so 3.4 and 4.0 can share one rule.
// "3.3.1" gives "ruby-3.3"; "3" names no stream and fails.
pkgRule streamPackage(std::vector<std::string> streams, std::string prefix) {
  return [=](const std::string& v) -> std::pair<std::string, bool> {
    auto p = parseVersion(v);
    if (!p || !p->hasMinor) return {"", false};
    std::string stream = p->major + "." + p->minor;
    if (!listed(streams, stream)) return {"", false};
    return {prefix + "-" + stream, true};
  };
}

std::vector<std::string> rustMinors() {
  // 83 is not in the list, so 1.83 gets no package; the loop adds 84 to 98, both included.
  std::vector<std::string> out = {"82"};
  for (int m = 84; m <= 98; ++m) out.push_back(std::to_string(m));
  return out;
}

const std::vector<std::string>& pythonMinors() {
  // Keep this ascending: pythonFromConstraint walks it from the back and takes the first fit as
  // the newest. The setup-python rule uses the same list, so a version chosen from a constraint is
  // one the rule accepts.
  static const std::vector<std::string> m = {"9", "10", "11", "12", "13", "14"};
  return m;
}

Result<toml::table> parseTOML(const std::string& content, const char* what) {
  Result<toml::table> doc = boundedtoml::Parse(content);
  if (!doc.ok()) return Wrapf(doc.error(), "parsing {}", what);
  return doc;
}

// A missing table, a missing key and a value that is not a string all give nullopt. An unquoted
// rust-version = 1.85 is a TOML float and so reads as absent.
std::optional<std::string> tomlString(const toml::table& t, const char* table, const char* key) {
  const toml::table* inner = t[table].as_table();
  if (inner == nullptr) return std::nullopt;
  const auto* v = (*inner)[key].as_string();
  if (v == nullptr) return std::nullopt;
  return v->get();
}

// One clause of a requires-python constraint.
struct pythonClause {
  // One of the seven operators in the pattern of parsePythonClauses. matches relies on that and
  // treats whatever is left after six comparisons as "~=".
  std::string op;
  std::vector<int64_t> release;
  // Set by a trailing ".*", which is not stored in release: "==3.12.*" keeps {3, 12}.
  bool wildcard = false;
  bool matches(const std::vector<int64_t>& c) const;
};

Result<std::vector<int64_t>> parseRelease(const std::string& text) {
  std::vector<int64_t> out;
  for (const std::string& part : gotext::Split(text, ".")) {
    // The clause pattern has already limited the parts to digits, but a number can still be too
    // large for int64_t, and that must end as an error.
    std::optional<int64_t> n = decimal::Parse(part, int64_t{0}, INT64_MAX, decimal::Sign::kNone);
    if (!n) return Errorf("release {}: invalid part {}", Quote(text), Quote(part));
    out.push_back(*n);
  }
  return out;
}

// Missing parts count as 0, so {3} equals {3, 0} and sorts below {3, 9}. Hence "==3" matches none
// of the candidates 3.9 to 3.14, while ">3" matches them all.
int compareRelease(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    int64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool pythonClause::matches(const std::vector<int64_t>& c) const {
  if (wildcard) {
    // Only the parts the clause names are compared, so "==3.*" fits {3, 12} and {3, 13} alike.
    bool equal = true;
    for (size_t i = 0; i < release.size(); ++i)
      if ((i < c.size() ? c[i] : 0) != release[i]) equal = false;
    if (op == "==") return equal;
    if (op == "!=") return !equal;
    // The pattern also lets ".*" follow the ordering operators. Such a clause matches nothing, so
    // the whole constraint ends in the error of pythonFromConstraint.
    return false;
  }
  int cmp = compareRelease(c, release);
  if (op == "<") return cmp < 0;
  if (op == ">") return cmp > 0;
  if (op == "==") return cmp == 0;
  if (op == "!=") return cmp != 0;
  if (op == ">=") return cmp >= 0;
  if (op == "<=") return cmp <= 0;
  // "~=": at least the release, below the next one at its precision.
  if (cmp < 0) return false;
  // The upper bound drops the last part and raises the one before it: "~=3.10" gives {4}, so 3.14
  // still fits. A single part is raised itself, "~=3" giving {4} too.
  std::vector<int64_t> upper;
  if (release.size() == 1) upper = {release[0] + 1};
  else {
    upper.assign(release.begin(), release.end() - 1);
    upper.back() += 1;
  }
  return compareRelease(c, upper) < 0;
}

// The clauses are joined by "and". One that cannot be parsed refuses the whole constraint, since
// skipping it would admit versions the project excludes.
Result<std::vector<pythonClause>> parsePythonClauses(const std::string& constraint) {
  static const RE2 re(R"(^(>=|<=|==|!=|~=|>|<)\s*(\d+(?:\.\d+)*)(\.\*)?$)");
  std::vector<pythonClause> out;
  for (const std::string& raw : gotext::Split(constraint, ",")) {
    std::string piece = gotext::TrimSpace(raw);
    // Tolerates a stray comma, as in ">=3.10,"; a constraint made of nothing else is refused after
    // the loop.
    if (piece.empty()) continue;
    std::string op, release, star;
    if (!RE2::FullMatch(piece, re, &op, &release, &star))
      return Errorf("requires-python {}: cannot parse clause {}", Quote(constraint), Quote(piece));
    auto r = parseRelease(release);
    if (!r) return Wrapf(r.error(), "requires-python {}", Quote(constraint));
    out.push_back({op, std::move(r).value(), !star.empty()});
  }
  if (out.empty()) return Errorf("requires-python {} names no version", Quote(constraint));
  return out;
}

}  // namespace

// Picks the newest listed minor that satisfies all clauses. For ">=3.10,<3.13" it rejects 3.14 and
// 3.13 and returns "3.12".
Result<std::string> pythonFromConstraint(const std::string& constraint) {
  ZOLVA_ASSIGN_OR_RETURN(auto clauses, parsePythonClauses(constraint));
  // Candidates have two parts, so a clause with a third one, even ">=3.9.0", is refused before the
  // search starts.
  for (const pythonClause& c : clauses)
    if (c.release.size() > 2)
      return Errorf("requires-python {} pins a patch version, which streams (minor-granularity) cannot honor",
                    Quote(constraint));
  const auto& minors = pythonMinors();
  for (auto it = minors.rbegin(); it != minors.rend(); ++it) {
    std::vector<int64_t> cand = {3, std::stoll(*it)};
    if (std::all_of(clauses.begin(), clauses.end(), [&](const pythonClause& c) { return c.matches(cand); }))
      return "3." + *it;
  }
  std::vector<std::string> all;
  for (const auto& m : minors) all.push_back("3." + m);
  return Errorf("requires-python {} admits no supported python ({})", Quote(constraint), gotext::Join(all, ", "));
}

// Rows are filled by position, so they depend on the field order of toolchainSpec. The ruby and
// rust rows have no file input and name a default file instead, which resolveVersion falls back
// on.
const std::map<std::string, toolchainSpec>& toolchains() {
  static const std::map<std::string, toolchainSpec> table = {
      {"actions/setup-go",
       {"go", "go-version", "go-version-file", "golang", "", false,
        minorPackage("1", {"21", "22", "23", "24", "25", "26"}, "go")}},
      {"actions/setup-node",
       {"node", "node-version", "node-version-file", "nodejs", "", false, majorPackage({"18", "20", "22", "24"}, "nodejs")}},
      {"actions/setup-python",
       {"python", "python-version", "python-version-file", "python", "", false, minorPackage("3", pythonMinors(), "python")}},
      {"actions/setup-java",
       {"java", "java-version", "java-version-file", "java", "", false, majorPackage({"8", "11", "17", "21", "25"}, "openjdk")}},
      {"ruby/setup-ruby",
       {"ruby", "ruby-version", "", "ruby", ".ruby-version", false, streamPackage({"3.1", "3.2", "3.3", "3.4", "4.0"}, "ruby")}},
      {"dtolnay/rust-toolchain",
       {"rust", "toolchain", "", "rust", "rust-toolchain.toml", true, minorPackage("1", rustMinors(), "rust")}},
  };
  return table;
}

Result<std::string> versionFromFile(const std::string& path, const std::string& content, const toolchainSpec& t) {
  std::string base = path.empty() ? "." : path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (base == "go.mod") {
    static const RE2 toolchainLine(R"((?m)^toolchain\s+go(\S+)\s*$)");
    static const RE2 goLine(R"((?m)^go\s+(\S+)\s*$)");
    std::string v;
    // The toolchain line wins over the go line: "go 1.21" with "toolchain go1.22.3" gives
    // "1.22.3".
    if (RE2::PartialMatch(content, toolchainLine, &v) || RE2::PartialMatch(content, goLine, &v)) return v;
    return NewError("no go directive");
  }
  if (base == "Cargo.toml") {
    ZOLVA_ASSIGN_OR_RETURN(auto doc, parseTOML(content, "Cargo.toml"));
    if (auto v = tomlString(doc, "package", "rust-version")) return *v;
    return NewError("no [package] rust-version");
  }
  if (base == "package.json") {
    auto doc = boundedjson::ParseOrDiscarded(content);
    if (doc.is_discarded()) return NewError("invalid JSON");
    // The checks must keep this order, because indexing a value that is not an object by key makes
    // nlohmann throw.
    if (doc.is_object() && doc.contains("engines") && doc["engines"].is_object() && doc["engines"].contains("node") &&
        doc["engines"]["node"].is_string())
      return doc["engines"]["node"].get<std::string>();
    return NewError("no engines.node");
  }
  if (base == ".tool-versions") {
    for (const std::string& line : gotext::Split(content, "\n")) {
      std::vector<std::string> fields;
      for (const std::string& f : gotext::Split(line, " "))
        for (const std::string& g : gotext::Split(f, "\t"))
          if (!gotext::TrimSpace(g).empty()) fields.push_back(gotext::TrimSpace(g));
      // The first line for this tool decides, and further versions on that line are ignored.
      if (fields.size() < 2 || fields[0] != t.toolVersionsKey) continue;
      std::string v = fields[1];
      // Java entries can carry a vendor prefix: "temurin-17.0.9" becomes "17.0.9", which
      // parseVersion accepts.
      if (t.toolVersionsKey == "java" && v.find('-') != std::string::npos) v = v.substr(v.rfind('-') + 1);
      return v;
    }
    return Errorf("no {} entry", t.toolVersionsKey);
  }
  if (base == "pyproject.toml") {
    ZOLVA_ASSIGN_OR_RETURN(auto doc, parseTOML(content, "pyproject.toml"));
    auto v = tomlString(doc, "project", "requires-python");
    if (!v) return NewError("no [project] requires-python");
    return pythonFromConstraint(*v);
  }
  if (base == "rust-toolchain.toml") {
    ZOLVA_ASSIGN_OR_RETURN(auto doc, parseTOML(content, "rust-toolchain.toml"));
    if (auto v = tomlString(doc, "toolchain", "channel")) return *v;
    return NewError("no [toolchain] channel");
  }
  std::string line = gotext::TrimSpace(content);
  if (line.empty()) return NewError("empty file");
  // The content is trimmed first so that leading blank lines do not count, and the line again to
  // drop blanks before its end.
  line = gotext::TrimSpace(line.substr(0, line.find_first_of("\r\n")));
  // "ruby-3.3.1" has to lose its prefix, or parseVersion would reject it.
  if (base == ".ruby-version" && line.size() >= 5 && gotext::HasPrefix(line, "ruby-")) line = line.substr(5);
  return line;
}

// Returns the version with its origin, which the ledger entry quotes. The sources are tried in
// order: version input, action reference, file input, default file. An input of only blanks counts
// as unset.
Result<std::pair<std::string, std::string>> resolveVersion(files::TreeFS& tree,
                                                           const std::map<std::string, std::string>& with,
                                                           const std::string& ref, const toolchainSpec& t) {
  auto input = [&](const std::string& k) {
    auto it = with.find(k);
    return it == with.end() ? std::string() : gotext::TrimSpace(it->second);
  };
  if (std::string v = input(t.versionInput); !v.empty()) return std::pair{v, "with." + t.versionInput};
  // The reference counts only if it parses as a version: "1.85" is taken, while "stable" falls
  // through to the file.
  if (t.refVersion && parseVersion(gotext::TrimSpace(ref))) return std::pair{gotext::TrimSpace(ref), std::string("the action ref")};
  std::string file = t.fileInput.empty() ? "" : input(t.fileInput);
  if (file.empty()) file = t.defaultFile;
  if (file.empty()) return Errorf("neither {} nor {} is set", t.versionInput, t.fileInput);
  // Only the lookup uses the cleaned path; errors and the origin keep the spelling of the
  // workflow.
  auto content = ReadFile(tree, gopath::Clean(file));
  if (!content) return Wrapf(content.error(), "reading {}", file);
  auto v = versionFromFile(file, *content, t);
  if (!v) return Wrap(v.error(), file);
  return std::pair{std::move(v).value(), file};
}

// Returns the package name, or an empty string when the step yields none. Each way out records the
// outcome, as one flagged or one carried entry.
std::string converter::toolchain(const entryFunc& entry, const std::string& action, const Step& s,
                                 const std::string& ref, const toolchainSpec& t) {
  for (const auto& [key, value] : s.With)
    if (key != t.versionInput && key != t.fileInput)
      ledger().Ignore(entry(action + " with." + key, value, "setup-action tuning with no meaning for a declared environment"));
  auto resolved = resolveVersion(tree_, s.With, ref, t);
  if (!resolved) {
    ledger().Flag(entry(action, s.Uses, "no concrete version: " + resolved.error().Message() + "; step dropped"));
    return "";
  }
  const auto& [version, origin] = *resolved;
  // Tested before the table lookup so that the entry names the expression as the reason, not an
  // unknown version.
  if (version.find("${{") != std::string::npos) {
    ledger().Flag(entry(action, version, "interpolated version; the schema has no expressions; step dropped"));
    return "";
  }
  auto [pkg, known] = t.pkg(version);
  if (!known) {
    ledger().Flag(entry(action, version, fmt::format("version from {} is not in the static package table; pin it by hand", origin)));
    return "";
  }
  ledger().Carry(entry(action, version, fmt::format("version from {} carried as environment package {}", origin, pkg)));
  return pkg;
}

}  // namespace zolva::gha
