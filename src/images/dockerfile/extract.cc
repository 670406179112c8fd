/*
 * Turns Dockerfile text into one reference per external base image. Visit parses the text and
 * expands the ARG defaults that stand before the first stage into an argument table and a parallel
 * table of where their values came from. It then expands the stage bases against the first and
 * traces their lines through the second. Stage flags are worked out over the whole file before the
 * first reference is handed out, because later stages add to the flags of earlier ones. One step
 * counter is shared by the default pass and the line tracing, so its limit holds for the file as a
 * whole.
 */
#include "base/gotext.h"
#include "images/dockerfile/extract.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>

#include <re2/re2.h>

#include "base/gorune.h"
#include "base/json.h"
#include "images/dockerfile/lexer.h"
#include "images/dockerfile/parser.h"
#include "oci/reference.h"

namespace zolva::dockerfile {

// Only these fields reach the output; source lines, column and usage flags stay internal, and an
// unnamed stage has no "stage" key.
void to_json(nlohmann::ordered_json& j, const Ref& r) {
  j = nlohmann::ordered_json{{"image", r.Image}, {"file", r.File}, {"line", r.Line}};
  if (!r.Stage.empty()) j["stage"] = r.Stage;
}

namespace {

// The result is a view into the same bytes as the argument; sourceColumn depends on that when it
// subtracts pointers.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

const RE2& packageManager() {
  // The command must start the text or follow white space or one of ; & | (, and dash options may
  // precede the verb: "cd /x && apt-get -y install curl" matches.
  static const RE2 re(
      R"((?:^|[\s;&|(])(?:apt-get|apt|aptitude|yum|dnf|microdnf|zypper|apk)\s+(?:-\S+\s+)*(?:install|add|in|update|upgrade)\b)");
  return re;
}
bool installs(std::string_view text) { return RE2::PartialMatch(text, packageManager()); }

// The build arguments: names matched regardless of case, the stored
// values bounded in total.
class argEnv : public Env {
 public:
  // A name that was never set gives nullopt, while one whose value was dropped for size gives an
  // empty string and so still counts as found.
  std::optional<std::string> Get(std::string_view name) override {
    auto it = values_.find(gotext::ToUpper(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  // Names as first spelled, in the order first set, not the upper-case lookup keys.
  std::vector<std::string> Keys() override { return keys_; }

  // Returns false when the value does not fit; the name is then stored with an empty value, so
  // later lookups still find it.
  bool Set(const std::string& name, const std::string& value) {
    std::string key = gotext::ToUpper(name);
    auto it = values_.find(key);
    size_t old = 0;
    if (it == values_.end()) {
      keys_.push_back(name);
    } else {
      old = it->second.size();
    }
    // The replaced value's bytes are given back first: with 1048000 bytes stored, changing a
    // 1000-byte value to 1500 bytes makes 1048500, which fits under 1048576.
    bool fits = totalBytes_ - old + value.size() <= kArgTableLimit;
    values_[key] = fits ? value : std::string();
    totalBytes_ = totalBytes_ - old + (fits ? value.size() : 0);
    return fits;
  }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> keys_;
  size_t totalBytes_ = 0;
};

// One expansion's view of the arguments: no substituted value longer than
// maxValueBytes, and no more than remainingBytes substituted in all.
class boundedArgEnv : public Env {
 public:
  boundedArgEnv(argEnv& env, size_t maxValueBytes, size_t remainingBytes)
      : env_(env), maxValueBytes_(maxValueBytes), remainingBytes_(remainingBytes) {}
  std::optional<std::string> Get(std::string_view name) override {
    std::optional<std::string> v = env_.Get(name);
    if (!v) return v;
    // The empty string only lets the lexer finish; `exceeded` tells expandBounded to throw the
    // whole result away.
    if (v->size() > maxValueBytes_ || v->size() > remainingBytes_) {
      exceeded = true;
      return std::string();
    }
    // Every lookup is charged, repeated names included: with 1024 bytes allowed, a first lookup of
    // a 600-byte value leaves 424 and a second one is refused.
    remainingBytes_ -= v->size();
    return v;
  }
  std::vector<std::string> Keys() override { return env_.Keys(); }
  bool exceeded = false;

 private:
  argEnv& env_;
  size_t maxValueBytes_;
  size_t remainingBytes_;
};

// One ARG default: its lines, the defaults it used, and whether its value is unreliable. Shared
// pointers keep an older definition alive after a redefinition replaces it in the table, and since
// deps point only to earlier definitions the graph has no cycles.
struct argSource {
  std::vector<int> lines;
  std::vector<std::shared_ptr<argSource>> deps;
  bool unresolved = false;
};
using sourceTable = std::map<std::string, std::shared_ptr<argSource>>;  // by upper-case name

// `ok` false with no `err` means a size or shape limit was hit; `err` is set only when the lexer
// itself failed.
struct bounded {
  std::string text;
  std::set<std::string> found, missing;
  bool ok = false;
  Error err;
};

struct expansionShape {
  int substitutions = 0;
  bool global = false;
  bool pattern = false;
};

// Counts the pattern operators of a word's ${...} expansions.
expansionShape parameterExpansion(std::string_view w) {
  expansionShape s;
  size_t pos = 0;
  while ((pos = w.find("${", pos)) != std::string_view::npos) {
    size_t j = pos + 2;
    for (; j < w.size(); j++) {
      // An expansion opening before any operator, as in ${A${B}}, reports 2 so that expandBounded
      // refuses the word. In ${A:-${B}} the scan stops at the colon and B is looked at on its own.
      if (w.compare(j, 2, "${") == 0) return {2, s.global, s.pattern};
      char c = w[j];
      if (c == '#' || c == '%') {
        s.pattern = true;
        break;
      }
      if (c == '/') {
        s.substitutions++;
        // ${V//a/b} replaces every match and ${V/a/b} just one; the first can grow the value far
        // more, so it gets tighter limits.
        if (j + 1 < w.size() && w[j + 1] == '/') s.global = true;
        s.pattern = true;
        break;
      }
      if (c == '+' || c == '-' || c == ':' || c == '=' || c == '?' || c == '}') break;
    }
    pos = j + 1;
  }
  return s;
}

// The root rounded down, and 1 for an input of 0: 1024 gives 32, 65536 gives 256.
size_t isqrt(size_t n) {
  size_t i = 1;
  while ((i + 1) * (i + 1) <= n) i++;
  return i;
}

bounded expandBounded(const Lexer& lexer, argEnv& env, std::string_view word, size_t limit) {
  bounded out;
  if (word.size() > limit) return out;
  auto take = [&](Result<Expansion> r) {
    if (!r.ok()) {
      out.err = r.error();
      return;
    }
    out.found = std::move(r->Found);
    out.missing = std::move(r->Missing);
    out.ok = r->Result.size() <= limit;
    out.text = std::move(r->Result);
  };
  // With no variable to substitute, the lexer has only quotes and escapes to handle, so no bounded
  // view is needed.
  if (word.find('$') == std::string_view::npos) {
    take(lexer.Expand(word, env));
    return out;
  }
  expansionShape shape = parameterExpansion(word);
  if (shape.substitutions > 1) return out;
  size_t valueLimit = limit;
  // Keeps value size times word size within kDefaultLimit. The division cannot be by zero, as the
  // word holds at least a '$'.
  if (shape.pattern) valueLimit = std::min(valueLimit, kDefaultLimit / word.size());
  // For ${V//a/b}, 9 bytes, under a limit of 1024, the first bound gives 113 and the second 31. A
  // 31-byte text inserted at all 32 positions of a 31-byte value makes 31 + 32 * 31 = 1023 bytes,
  // still within the limit.
  if (shape.global) {
    valueLimit = std::min(valueLimit, limit / word.size());
    valueLimit = std::min(valueLimit, isqrt(limit) - 1);
  }
  boundedArgEnv view(env, valueLimit, limit);
  Result<Expansion> r = lexer.Expand(word, view);
  // Must come before take: the lexer saw empty strings in place of the refused values, so neither
  // its text nor its error describes the file.
  if (view.exceeded) return out;
  take(std::move(r));
  return out;
}

// Counts the work of following where values came from.
struct steps {
  int used = 0;
  bool consume() {
    if (used >= kProvenanceStepLimit) return false;
    used++;
    return true;
  }
};

Error stepLimitError() { return Errorf("source graph exceeded the {}-step limit", kProvenanceStepLimit); }

// Works in file order, so a default sees only the arguments set before it. A lexer error ends the
// whole file, while a default over a limit is just marked unresolved.
Status buildMetaArgs(const Lexer& lexer, const std::vector<const Instruction*>& metaArgs, argEnv& env,
                     sourceTable& sources, steps& counter) {
  for (const Instruction* ins : metaArgs) {
    for (const KeyValue& kv : ins->ArgPairs) {
      // An ARG with no default stores nothing: it leaves an earlier value in place, or else stays
      // missing for later words.
      if (!kv.Value) continue;
      bounded exp = expandBounded(lexer, env, *kv.Value, kDefaultLimit);
      if (exp.err) return exp.err;
      auto src = std::make_shared<argSource>();
      src->lines = ins->Lines;
      src->unresolved = !exp.ok || !exp.missing.empty();
      for (const std::string& name : exp.found) {
        auto it = sources.find(gotext::ToUpper(name));
        if (it == sources.end()) continue;
        if (!counter.consume()) return stepLimitError();
        src->deps.push_back(it->second);
        // The mark is copied forward at each definition, so unresolvedExpansion can check direct
        // names without walking the graph.
        if (it->second->unresolved) src->unresolved = true;
      }
      // Stored only after the lookups above, so ARG A=$A links to the previous A and not to
      // itself.
      sources[gotext::ToUpper(kv.Key)] = src;
      if (exp.ok) {
        if (!env.Set(kv.Key, exp.text)) src->unresolved = true;
      } else {
        // The empty value keeps the name found, which lets later users reach its source and
        // inherit the unresolved mark.
        env.Set(kv.Key, "");
      }
    }
  }
  return OkStatus();
}

bool unresolvedExpansion(const bounded& exp, const sourceTable& sources) {
  if (!exp.missing.empty()) return true;
  for (const std::string& name : exp.found) {
    auto it = sources.find(gotext::ToUpper(name));
    if (it != sources.end() && it->second->unresolved) return true;
  }
  return false;
}

// `seen` holds only the names of earlier stages, so FROM node AS node still reports node as an
// outside image.
bool skip(const std::string& name, const std::set<std::string>& seen) {
  if (name.empty() || gotext::ToLower(name) == "scratch" || seen.count(gotext::ToLower(name))) return true;
  return !oci::ParseNormalizedNamed(name).ok();
}

Result<std::vector<int>> sourceLines(const bounded& exp, const sourceTable& sources, steps& counter,
                                     const Stage& stage) {
  std::set<int> lines;
  auto add = [&](int line) {
    if (line < 1) return true;
    if (!counter.consume()) return false;
    lines.insert(line);
    return true;
  };
  if (stage.From->Lines.size() >= 2 || !exp.found.empty()) {
    for (int l : stage.From->Lines)
      if (!add(l)) return stepLimitError();
  }
  std::vector<std::shared_ptr<argSource>> stack;
  for (const std::string& name : exp.found) {
    auto it = sources.find(gotext::ToUpper(name));
    if (it != sources.end()) stack.push_back(it->second);
  }
  std::set<const argSource*> seen;
  while (!stack.empty()) {
    std::shared_ptr<argSource> src = std::move(stack.back());
    stack.pop_back();
    // Charged before the duplicate check, so many paths to the same default also use up the limit.
    if (!counter.consume()) return stepLimitError();
    if (!seen.insert(src.get()).second) continue;
    for (int l : src->lines)
      if (!add(l)) return stepLimitError();
    stack.insert(stack.end(), src->deps.begin(), src->deps.end());
  }
  return std::vector<int>(lines.begin(), lines.end());
}

// The 1-based byte column of the base name, or 0 when it cannot be placed with certainty. FROM
// node:20 AS build gives 6: no indent, keyword length 4, offset 1 after it, plus 1.
int sourceColumn(const std::string& expanded, const std::vector<std::string_view>& lines, const Stage& stage) {
  const Instruction& from = *stage.From;
  // A base changed by expansion does not stand in the file as such, and a FROM over several lines
  // has no single line to measure.
  if (expanded != stage.BaseName || from.Lines.size() != 1) return 0;
  int n = from.Lines[0];
  if (n < 1 || static_cast<size_t>(n) > lines.size()) return 0;
  std::string_view line = lines[n - 1];
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view text = line;  // the column still counts a byte-order mark's bytes
  if (n == 1) text.remove_prefix(gorune::ByteOrderMarkLength(text));
  std::string_view t = trim(text);
  std::string_view src = trim(from.Original);
  if (src.empty() || src != t) return 0;
  size_t gap = src.find_first_of(" \t");
  if (gap == std::string_view::npos) return 0;
  std::string_view rest = src.substr(gap);
  size_t at = rest.find(stage.BaseName);
  // A second occurrence makes the place ambiguous, so FROM node AS node gives 0.
  if (at == std::string_view::npos || rest.find(stage.BaseName, at + 1) != std::string_view::npos) return 0;
  // Both views share one buffer, so the difference counts the indent and, on the first line, the
  // byte-order mark.
  size_t lead = static_cast<size_t>(t.data() - line.data());
  return static_cast<int>(lead + gap + at + 1);
}

struct stageFlag {
  bool installs = false, runs = false, cmdWithoutEntrypoint = false;
};

// What one stage does by itself; CMD and ENTRYPOINT stay apart here because stageFlags needs to
// know which of them the stage sets.
struct ownCommands {
  bool installs = false, runs = false, cmd = false, entrypoint = false;
};

ownCommands stageCommands(const Stage& stage) {
  ownCommands c;
  for (const Instruction* ins : stage.Commands) {
    const std::string& k = ins->Keyword;
    if (k == "RUN") {
      c.runs = true;
      std::string words;
      for (const std::string& w : ins->Args) words += (words.empty() ? "" : " ") + w;
      if (installs(words)) c.installs = true;
      for (const Heredoc& h : ins->Heredocs)
        if (installs(h.Content)) c.installs = true;
    } else if (k == "CMD" || k == "ENTRYPOINT") {
      (k == "CMD" ? c.cmd : c.entrypoint) = true;
      // The shell form needs a shell in the image, so it counts as running commands; the exec form
      // does not.
      if (!ins->ExecForm) c.runs = true;
    } else if (k == "ONBUILD") {
      // A trigger is judged from its raw text: ONBUILD RUN apk add git sets both runs and
      // installs, while ONBUILD CMD ["x"] sets neither, the bracket marking the exec form.
      std::string_view trigger = trim(ins->Rest);
      size_t sp = trigger.find(' ');
      std::string keyword = gotext::ToUpper(trigger.substr(0, sp));
      std::string_view rest = sp == std::string_view::npos ? std::string_view() : trim(trigger.substr(sp));
      if (keyword == "RUN") {
        c.runs = true;
        if (installs(rest)) c.installs = true;
      } else if ((keyword == "CMD" || keyword == "ENTRYPOINT") && (rest.empty() || rest.front() != '[')) {
        c.runs = true;
      }
    }
  }
  return c;
}

// What a stage and every stage built on it do with its image.
std::vector<stageFlag> stageFlags(const std::vector<Stage>& stages, const std::vector<std::string>& effective) {
  std::vector<int> parent(stages.size(), -1);
  std::map<std::string, int> named;
  for (size_t i = 0; i < stages.size(); i++) {
    // Looked up before the stage's own name is added, so a parent's index is always lower than its
    // child's; the backward pass below relies on this. Of repeated names the latest earlier one
    // wins.
    auto it = named.find(gotext::ToLower(effective[i]));
    if (it != named.end()) parent[i] = it->second;
    if (!stages[i].Name.empty()) named[gotext::ToLower(stages[i].Name)] = static_cast<int>(i);
  }
  std::vector<stageFlag> flags(stages.size());
  for (size_t i = stages.size(); i-- > 0;) {
    ownCommands own = stageCommands(stages[i]);
    stageFlag& f = flags[i];
    f.installs = f.installs || own.installs;
    f.runs = f.runs || own.runs;
    // An ENTRYPOINT here also serves the CMD of stages built on this one, so it clears what they
    // passed down. With neither instruction, their flag is kept and handed on.
    if (own.entrypoint) {
      f.cmdWithoutEntrypoint = false;
    } else if (own.cmd) {
      f.cmdWithoutEntrypoint = true;
    }
    if (parent[i] >= 0) {
      stageFlag& p = flags[parent[i]];
      p.installs = p.installs || f.installs;
      p.runs = p.runs || f.runs;
      p.cmdWithoutEntrypoint = p.cmdWithoutEntrypoint || f.cmdWithoutEntrypoint;
    }
  }
  return flags;
}

// Line n is element n - 1. The views point into `content`, keep any '\r', and a final newline
// yields one last empty line.
std::vector<std::string_view> splitLines(std::string_view content) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(content.substr(start));
      return out;
    }
    out.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
}

bool skippedDir(std::string_view name) {
  return name == ".git" || name == "vendor" || name == "testdata" || name == ".terraform" || name == "node_modules";
}

}  // namespace

bool IsDockerfile(std::string_view path) {
  std::string base = gotext::ToLower(images::tree::Base(path));
  if (base == "dockerfile" || base == "containerfile") return true;
  // Accepts Dockerfile.dev and api.dockerfile in any case, but not Containerfile.dev.
  return base.rfind("dockerfile.", 0) == 0 ||
         (base.size() >= 11 && base.compare(base.size() - 11, 11, ".dockerfile") == 0);
}

WalkResult Walk(const images::tree::Tree& tree) {
  WalkResult out;
  Status st = images::tree::Walk(tree, [&](const std::string& path, const images::tree::Entry& e) {
    if (e.Type == images::tree::EntryType::kDirectory) {
      // The root is entered whatever its own name is, so a scan can start inside a folder called
      // vendor.
      return path != "." && skippedDir(e.Name) ? images::tree::Visit::kSkipDir : images::tree::Visit::kContinue;
    }
    if (e.Type == images::tree::EntryType::kRegular && IsDockerfile(path)) out.Paths.push_back(path);
    return images::tree::Visit::kContinue;
  });
  if (!st.ok()) out.Err = st.error();
  return out;
}

Status Visit(const std::string& path, std::string_view content, const std::function<bool(const Ref&)>& visit) {
  if (!gorune::ValidString(content)) return Errorf("parsing {}: invalid UTF-8", path);
  Result<Dockerfile> parsed = Parse(content);
  if (!parsed.ok()) return Wrapf(parsed.error(), "parsing {}", path);
  Result<StagesAndMetaArgs> read = ReadStages(*parsed);
  if (!read.ok()) return Wrapf(read.error(), "reading instructions from {}", path);
  const std::vector<Stage>& stages = read->Stages;

  Lexer lexer(parsed->Escape);
  steps counter;
  argEnv env;
  sourceTable sources;
  Status built = buildMetaArgs(lexer, read->MetaArgs, env, sources, counter);
  if (!built.ok()) return Wrapf(built.error(), "expanding ARG defaults in {}", path);
  std::vector<std::string_view> lines = splitLines(content);

  std::vector<bounded> expanded;
  std::vector<std::string> effective;
  for (const Stage& st : stages) {
    expanded.push_back(expandBounded(lexer, env, st.BaseName, kReferenceLimit));
    const bounded& e = expanded.back();
    // A base that failed to expand keeps its raw text, so stages can still be linked by it.
    effective.push_back(e.ok && !e.err ? e.text : st.BaseName);
  }
  std::vector<stageFlag> flags = stageFlags(stages, effective);

  std::set<std::string> seen;
  auto markSeen = [&](const Stage& st) {
    if (!st.Name.empty()) seen.insert(gotext::ToLower(st.Name));
  };
  for (size_t i = 0; i < stages.size(); i++) {
    const Stage& st = stages[i];
    const bounded& e = expanded[i];
    if (e.err || !e.ok || unresolvedExpansion(e, sources) || skip(e.text, seen)) {
      // A skipped stage still registers its name; without that, a later FROM naming it would be
      // reported as an outside image.
      markSeen(st);
      continue;
    }
    Result<std::vector<int>> src = sourceLines(e, sources, counter, st);
    // References of earlier stages have already gone to `visit` by now; Extract drops them when it
    // gets this error.
    if (!src.ok())
      return Errorf("tracking source lines in {} exceeded the {}-step limit", path, kProvenanceStepLimit);
    Ref ref;
    ref.Image = e.text;
    ref.File = path;
    ref.Line = st.From->Lines.empty() ? 0 : st.From->Lines.front();
    ref.SourceLines = std::move(*src);
    ref.SourceColumn = sourceColumn(e.text, lines, st);
    ref.Stage = st.Name;
    ref.InstallsPackages = flags[i].installs;
    ref.RunsCommands = flags[i].runs;
    ref.CmdWithoutEntrypoint = flags[i].cmdWithoutEntrypoint;
    markSeen(st);
    if (!visit(ref)) return OkStatus();
  }
  return OkStatus();
}

Result<std::vector<Ref>> Extract(const std::string& path, std::string_view content) {
  std::vector<Ref> refs;
  Status st = Visit(path, content, [&](const Ref& r) {
    refs.push_back(r);
    return true;
  });
  if (!st.ok()) return st.error();
  return refs;
}

}  // namespace zolva::dockerfile
