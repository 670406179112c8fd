// Planning: the workflow-level entries, which jobs exist and under which
// names, where each came from, and the needs between the emitted jobs.
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strong_components.h"
#include "checks/migrator/gha/converter.h"
#include "checks/workflowlint/lint.h"

namespace zolva::gha {
namespace {

// The ledger's reason for a matrix carried into these jobs.
std::string fanOutReason(const std::vector<std::string>& names) {
  return fmt::format("static matrix fanned out to {} job(s): {}", names.size(), gotext::Join(names, ", "));
}

// Conditions that hold for any pull-request run, the only leg that is migrated. Lookup is by exact
// text after normalizeCondition, so an entry must use single quotes and single spaces or it will
// never match.
const std::set<std::string>& constantlyTrue() {
  static const std::set<std::string> s = {"true",
                                          "always()",
                                          "success()",
                                          "!cancelled()",
                                          "github.event_name == 'pull_request'",
                                          "'pull_request' == github.event_name",
                                          "github.event_name != 'push'",
                                          "github.event_name != 'workflow_dispatch'",
                                          "github.event_name != 'schedule'",
                                          "github.event.pull_request"};
  return s;
}

// Unlike the set above, this one is searched with the condition in lower case, so its entries must
// be lower case, as `startswith` is here.
const std::set<std::string>& constantlyFalse() {
  static const std::set<std::string> s = {"false",
                                          "github.event_name == 'push'",
                                          "'push' == github.event_name",
                                          "github.event_name != 'pull_request'",
                                          "github.event_name == 'workflow_dispatch'",
                                          "github.event_name == 'schedule'",
                                          "github.event_name == 'release'",
                                          "github.ref == 'refs/heads/main'",
                                          "github.ref == 'refs/heads/master'",
                                          "github.ref_name == 'main'",
                                          "github.ref_name == 'master'",
                                          "startswith(github.ref, 'refs/tags/')",
                                          "startswith(github.ref, 'refs/tags')"};
  return s;
}

bool asciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Text made up only of edge characters comes back empty, and callers have to handle that.
std::string trimEdges(std::string s) {
  auto edge = [](char c) { return c == '-' || c == '.' || c == '/'; };
  size_t b = 0, e = s.size();
  while (b < e && edge(s[b])) ++b;
  while (e > b && edge(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

// Brings the spellings of one condition to a single form for the tables above: `${{
// github.event_name  ==  "push" }}` becomes `github.event_name == 'push'`.
std::string normalizeCondition(const std::string& text) {
  std::string t = gotext::TrimSpace(text);
  // The suffix is looked for after the first three characters, so the text has at least five when
  // it matches and `t.size() - 5` cannot wrap around.
  if (gotext::HasPrefix(t, "${{") && gotext::HasSuffix(t.substr(3), "}}")) t = t.substr(3, t.size() - 5);
  std::string out;
  bool space = false;
  for (char c : t) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // A space is only remembered here and is written when another character follows. Leading and
      // trailing white space therefore vanish, and a run of it inside becomes one space.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c == '"' ? '\'' : c;
  }
  return out;
}

// Returns {value, known}. The value means something only when the second part is true, so callers
// must test that first. An empty condition is unknown, not false, which is why a job without an
// `if` is still emitted.
std::pair<bool, bool> evalCondition(const std::string& text) {
  // Doubled quotes are compared without being undone; as both sides are escaped the same way, the
  // outcome does not change. After matrix substitution, `'windows' == 'linux'` gives {false,
  // true}.
  static const RE2 literals(R"(^'((?:[^']|'')*)' (==|!=) '((?:[^']|'')*)'$)");
  std::string n = normalizeCondition(text);
  if (n.empty()) return {false, false};
  if (constantlyTrue().count(n)) return {true, true};
  if (constantlyFalse().count(gotext::ToLower(n))) return {false, true};
  std::string a, op, b;
  if (RE2::FullMatch(n, literals, &a, &op, &b)) return {op == "==" ? a == b : a != b, true};
  return {false, false};
}

// Puts the job alone in an otherwise empty document and asks the linter about it, so the rule
// lives in one place. Only a refusal for `feature` counts and others are ignored, but a validation
// that fails outright counts as a refusal.
bool refuses(const std::string& name, const workflowpb::Job& job, const std::string& feature) {
  workflowpb::Workflow doc;
  (*doc.mutable_jobs())[name] = job;
  auto r = workflowlint::Validate(&doc);
  if (!r) return true;
  for (const auto& f : r->Refusals)
    if (f.Feature == feature) return true;
  return false;
}

// Each run of characters other than ASCII letters and digits becomes one hyphen, and the edges are
// trimmed: `Build & Test (x64)` gives `Build-Test-x64`. Case is kept. Bytes of non-ASCII letters
// count as separators, so `café` gives `caf`. The result is never empty.
std::string sanitizeJobName(const std::string& text) {
  std::string out;
  bool run = false;
  for (char c : text) {
    if (asciiAlnum(c)) {
      if (run) out += '-';
      run = false;
      out += c;
    } else {
      run = true;
    }
  }
  if (run) out += '-';
  out = trimEdges(out);
  // The cut may fall right after a hyphen, so the edges are trimmed a second time.
  if (out.size() > kMaxJobNameBytes) out = trimEdges(out.substr(0, kMaxJobNameBytes));
  if (out.empty()) return "job";
  workflowpb::Job probe;
  // The probe gets a step with a harmless command so that it resembles a real job; only the
  // verdict on its name is used.
  probe.add_steps()->add_cmd("true");
  // The linter has the last word on the name. One it refuses is replaced by `job`, and
  // uniqueJobName keeps several such fallbacks apart.
  if (refuses(out, probe, "job_name")) return "job";
  return out;
}

// The first job keeps its name and later ones get `-2`, `-3` and so on. The choice is entered in
// `taken` before returning, so the names depend on the order of the calls.
std::string uniqueJobName(const std::string& name, std::set<std::string>& taken) {
  std::string chosen = name;
  for (int n = 2; taken.count(chosen); ++n) {
    std::string suffix = fmt::format("-{}", n);
    // The base is shortened to make room for the suffix: a name of exactly kMaxJobNameBytes loses
    // its last two bytes to `-2`. Cutting the joined name instead would remove the number and the
    // loop would not end.
    std::string base = name.size() + suffix.size() > kMaxJobNameBytes ? name.substr(0, kMaxJobNameBytes - suffix.size())
                                                                      : name;
    chosen = base + suffix;
  }
  taken.insert(chosen);
  return chosen;
}

// Works out the name GitHub shows for the check. A job name that uses the matrix gets its values
// filled in; otherwise they are appended in axis order, as in `test (linux, 1.21)`. `job.Name`
// must still hold its placeholders when this is called.
std::string checkRunName(const Job& job, const instance* inst) {
  std::string base = job.Name.empty() ? job.ID : job.Name;
  if (inst == nullptr) return base;
  static const RE2 placeholder(R"(\$\{\{\s*matrix\.([A-Za-z_][A-Za-z0-9_-]*)\s*\}\})");
  if (RE2::PartialMatch(job.Name, placeholder)) return substitute(*inst, job.Name);
  std::vector<std::string> values;
  for (const std::string& a : inst->axes) values.push_back(inst->values.at(a));
  return base + " (" + gotext::Join(values, ", ") + ")";
}

// `.github/workflows/ci.yml` gives `ci`. Only the last extension is removed, so `a.b.yml` gives
// `a.b`.
std::string stem(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return ".";
  std::string base = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// Jobs is keyed by id, so file order has to be restored from the line numbers. This order decides
// who gets a contested name first. The pointers lead into `wf.Jobs` and are valid only while the
// workflow is left in place.
std::vector<const Job*> jobsInFileOrder(const Workflow& wf) {
  std::vector<const Job*> out;
  for (const auto& [id, job] : wf.Jobs) out.push_back(&job);
  std::stable_sort(out.begin(), out.end(), [](const Job* a, const Job* b) {
    return a->Line != b->Line ? a->Line < b->Line : a->ID < b->ID;
  });
  return out;
}

Origin converter::origin(const pendingJob& pj) const {
  return {pj.wf->Path, pj.src.ID, pj.wf->Name.empty() ? pj.wf->Path : pj.wf->Name,
          checkRunName(pj.src, pj.inst ? &*pj.inst : nullptr)};
}

// Records what is set at workflow level and has no counterpart in the emitted jobs. Flag is used
// where the result behaves differently or a key is not understood, Ignore where the matter lies
// outside the migration.
void converter::workflowLevel(const Workflow& wf) {
  auto entry = [&](std::string construct, std::string detail, std::string reason) {
    return Entry{wf.Path, std::move(construct), std::move(detail), std::move(reason), ""};
  };
  if (const auto& pr = wf.On.PullRequest) {
    if (!pr->Paths.empty())
      ledger().Flag(entry("on.pull_request.paths", gotext::Join(pr->Paths, ", "),
                          "foreach.paths is the target, but the engine refuses foreach until it evaluates it (work "
                          "item 12); filter dropped, jobs run on every change"));
    if (!pr->PathsIgnore.empty())
      ledger().Flag(entry("on.pull_request.paths-ignore", gotext::Join(pr->PathsIgnore, ", "),
                          "foreach.paths has no negation; jobs run on every change"));
    // One type beyond these three is enough to flag the filter, and the entry then shows the whole
    // list: `[opened, labeled]` is reported in full.
    bool other = std::any_of(pr->Types.begin(), pr->Types.end(), [](const std::string& t) {
      return t != "opened" && t != "synchronize" && t != "reopened";
    });
    if (other)
      ledger().Flag(entry("on.pull_request.types", gotext::Join(pr->Types, ", "),
                          "presubmit has no activity-type filter; jobs run on every pull-request update"));
    if (!pr->Branches.empty() || !pr->BranchesIgnore.empty()) {
      StringList all = pr->Branches;
      all.insert(all.end(), pr->BranchesIgnore.begin(), pr->BranchesIgnore.end());
      ledger().Ignore(entry("on.pull_request.branches", gotext::Join(all, ", "),
                            "base-branch filters are the repository's check policy, not the workflow's"));
    }
  }
  for (const std::string& ev : wf.On.Events)
    if (ev != "pull_request")
      ledger().Ignore(entry("on." + ev, "", "only the pull_request leg is migrated; other triggers are out of scope"));
  if (wf.Permissions)
    ledger().Ignore(entry("permissions", nodeText(wf.Permissions), "jobs hold no GitHub token on the target"));
  if (wf.Concurrency)
    ledger().Ignore(entry("concurrency", nodeText(wf.Concurrency), "run concurrency is the control plane's policy"));
  for (const auto& [key, node] : wf.Unknown)
    ledger().Flag(entry(key, nodeText(node), "workflow key the migrator does not model"));
  for (const NullJob& j : wf.NullJobs)
    ledger().Flag(Entry{fmt::format("{}:{}", wf.Path, j.Line), "job", j.ID,
                        "the job is null: it has nothing to run; job not carried", ""});
}

std::vector<pendingJob> converter::plan(const std::vector<const Workflow*>& kept) {
  // The ids are counted over all workflows before any job is named, so that a shared id is
  // prefixed in each file and not just from the second on. With `build` in both ci.yml and
  // release.yml the names are `ci-build` and `release-build`.
  std::map<std::string, int> keyCount;
  for (const Workflow* wf : kept)
    for (const auto& [id, job] : wf->Jobs) ++keyCount[id];
  std::vector<pendingJob> out;
  for (const Workflow* wf : kept) {
    workflowLevel(*wf);
    for (const Job* job : jobsInFileOrder(*wf)) {
      std::string base = keyCount[job->ID] > 1 ? sanitizeJobName(stem(wf->Path) + "-" + job->ID)
                                               : sanitizeJobName(job->ID);
      std::string source = fmt::format("{}:{}", wf->Path, job->Line);
      // Taking the reference creates the entry even if no job follows. An empty list here is what
      // resolveNeeds reads as "not carried".
      std::vector<std::string>& names = jobKeys[{wf->Path, job->ID}];
      if (job->Strategy.Matrix != nullptr) {
        std::string detail = nodeText(job->Strategy.Matrix);
        auto instances = expandMatrix(job->Strategy.Matrix);
        if (!instances) {
          ledger().Flag({source, "strategy.matrix", detail, instances.error().Message() + "; job not carried", base});
          continue;
        }
        for (const instance& in : *instances) {
          // The instance is applied before the condition is evaluated, because `matrix.os ==
          // 'linux'` is settled only once the value is in place. Some instances of a job may thus
          // be dropped while others are emitted.
          Job specialised = in.apply(*job);
          auto [value, known] = evalCondition(specialised.If);
          if (known && !value) {
            ledger().Carry({source, "if", job->If,
                            "constant false for matrix instance " + in.String() +
                                "; that job never runs and is not emitted",
                            ""});
            continue;
          }
          pendingJob pj{wf, std::move(specialised), in, uniqueJobName(base + "-" + in.suffix, taken_)};
          // The origin and the name must be read from `pj` before it is moved into the result
          // below.
          draft_.SetOrigin(pj.name, origin(pj));
          names.push_back(pj.name);
          out.push_back(std::move(pj));
        }
        ledger().Carry({source, "strategy.matrix", detail, fanOutReason(names), ""});
        // Remembers how many jobs the ledger entry speaks of, for settleFanOuts to compare with
        // what is left later.
        fanOuts_.push_back({source, {wf->Path, job->ID}, names.size()});
        continue;
      }
      auto [value, known] = evalCondition(job->If);
      if (known && !value) {
        ledger().Carry({source, "if", job->If, "constant false; job never runs and is not emitted", ""});
        continue;
      }
      std::string name = uniqueJobName(base, taken_);
      // An id that is already a valid, free name passes without an entry. `unit_test` becomes
      // `unit-test`, and that is recorded.
      if (name != job->ID)
        ledger().Carry({source, "job id", job->ID,
                        "renamed to " + name + " to fit the job-name grammar and stay unique", name});
      pendingJob pj{wf, *job, std::nullopt, name};
      draft_.SetOrigin(name, origin(pj));
      names.push_back(name);
      out.push_back(std::move(pj));
    }
  }
  return out;
}

// Corrects the fan-out entries written by `plan` when the list in jobKeys no longer has the
// planned length. It has to run after the jobs that could not be drafted were taken out of
// jobKeys, or it finds nothing to correct.
void converter::settleFanOuts() {
  std::vector<Entry>& carried = ledger().Carried;
  for (const fanOut& f : fanOuts_) {
    const std::vector<std::string>& emitted = jobKeys[f.key];
    if (emitted.size() == f.planned) continue;
    // Source holds path and line, so together with the construct it picks out the entry of this
    // one matrix.
    auto it = std::find_if(carried.begin(), carried.end(),
                           [&](const Entry& e) { return e.Source == f.source && e.Construct == "strategy.matrix"; });
    if (it == carried.end()) continue;
    if (!emitted.empty()) {
      it->Reason = fanOutReason(emitted);
      continue;
    }
    // The entry is moved out before the erase, which invalidates `it`. It then goes from carried
    // to flagged, with the old reason kept at the end of the new one.
    Entry e = std::move(*it);
    carried.erase(it);
    e.Reason = "not carried: no job of the matrix was emitted; as drafted: " + e.Reason;
    ledger().Flag(std::move(e));
  }
}

// Translates `needs` from the ids in the file to the names in the document. All jobs are linked
// first and the edges are written in a second pass, since a cycle shows only in the whole graph.
void converter::resolveNeeds(const std::vector<pendingJob>& planned) {
  auto& jobs = *draft_.Workflow.mutable_jobs();
  struct linked {
    const pendingJob* pj;
    std::string source;
    std::vector<std::string> missing;  // needed keys with no carried job, as written
    std::vector<std::string> needs;    // document names, sorted, each once
  };
  std::vector<linked> emitted;
  std::map<std::string, size_t> at;
  for (const pendingJob& pj : planned) {
    // A planned job that is not in the draft has nothing to attach needs to, and it must not
    // become a node of the graph.
    if (jobs.find(pj.name) == jobs.end()) continue;
    linked l{&pj, fmt::format("{}:{}", pj.wf->Path, pj.src.Line), {}, {}};
    for (const std::string& need : pj.src.Needs) {
      // Ids in `needs` refer to jobs of the same file, so the path is part of the key. A need on a
      // matrix job becomes a need on each of its emitted instances.
      auto found = jobKeys.find({pj.wf->Path, need});
      if (found == jobKeys.end() || found->second.empty()) {
        l.missing.push_back(need);
        continue;
      }
      l.needs.insert(l.needs.end(), found->second.begin(), found->second.end());
    }
    // The same id may be listed twice, and `unique` removes only neighbours, hence the sort before
    // it.
    std::sort(l.needs.begin(), l.needs.end());
    l.needs.erase(std::unique(l.needs.begin(), l.needs.end()), l.needs.end());
    at[pj.name] = emitted.size();
    emitted.push_back(std::move(l));
  }
  // `edges[i]` lists the indices of the jobs that job `i` needs. `at` turns a document name into
  // its index in `emitted`.
  std::vector<std::vector<size_t>> edges(emitted.size());
  for (size_t i = 0; i < emitted.size(); ++i)
    for (const std::string& n : emitted[i].needs)
      if (auto it = at.find(n); it != at.end()) edges[i].push_back(it->second);
  // The target runs only an acyclic graph: an edge within one component
  // closes a cycle, so it is dropped and every edge between components kept.
  std::vector<size_t> comp = StrongComponents(edges);
  for (size_t i = 0; i < emitted.size(); ++i) {
    const linked& l = emitted[i];
    const std::string& name = l.pj->name;
    for (const std::string& need : l.missing)
      ledger().Flag({l.source, "needs", need, "the needed job was not carried; edge dropped", name});
    std::vector<std::string> kept;
    for (const std::string& n : l.needs) {
      auto it = at.find(n);
      // A name outside the graph cannot close a cycle here and is kept. A job that needs itself
      // always fails this test, as both ends have the same component, and gets its own wording
      // below.
      if (it == at.end() || comp[it->second] != comp[i]) {
        kept.push_back(n);
        continue;
      }
      ledger().Flag({l.source, "needs", n,
                     it->second == i ? "the job needs itself; edge dropped"
                                     : "the edge lies on a needs cycle, which the target refuses; edge dropped",
                     name});
    }
    if (kept.empty()) continue;
    auto& job = jobs.at(name);
    // Needs are cleared before they are filled, so the job ends up with exactly the kept edges.
    // The ledger entry sets the ids as written beside the names they became.
    job.clear_needs();
    for (const std::string& n : kept) job.add_needs(n);
    ledger().Carry({l.source, "needs", gotext::Join(l.pj->src.Needs, ", "), "needs: " + gotext::Join(kept, ", "), name});
  }
}

}  // namespace zolva::gha
