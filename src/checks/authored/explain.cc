// An accepted configuration in plain text for people: environments, then
// every check with what decides when it runs and reruns, then what each
// job would mount from each cache pool.
#include <algorithm>
#include <set>

#include "base/duration.h"
#include "base/gotext.h"
#include "checks/authored/authored.h"
#include "checks/authored/condition.h"
#include "checks/authored/eventcontext.h"
#include "checks/cachescope/cachescope.h"
#include "checks/workflowlint/resources.h"

namespace zolva::authored {
namespace {

using gotext::Join;
using gotext::Quote;

// Values that would read ambiguously bare are written in double quotes.
std::string quotedValue(std::string_view v) {
  // Empty text is quoted as well, or it would vanish from the output. The set holds the separators
  // that callers write around values, so in a list `a,b` is quoted while `a=b` stays bare.
  if (v.empty() || v.find_first_of(" \t\n\"'\\,[]{}") != std::string_view::npos) return Quote(v);
  return std::string(v);
}

// Copies a repeated string field into the vector that Join takes, in the order of the field.
template <class List>
std::vector<std::string> strings(const List& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// Each argument is quoted on its own, so the bounds between arguments stay visible: the two
// arguments `echo` and `a b` print as `[echo, "a b"]`, which differs from the three arguments
// `[echo, a, b]`.
std::string formatArgv(const google::protobuf::RepeatedPtrField<std::string>& argv) {
  std::vector<std::string> parts;
  for (const auto& a : argv) parts.push_back(quotedValue(a));
  return "[" + Join(parts, ", ") + "]";
}

// Protobuf maps iterate in no fixed order, so the pairs go through a std::map first; without it
// the same configuration could print differently from one run to the next.
template <class Map>
std::string joinVars(const Map& vars) {
  std::map<std::string, std::string> sorted(vars.begin(), vars.end());
  std::vector<std::string> items;
  for (const auto& [k, v] : sorted) items.push_back(k + "=" + quotedValue(v));
  return Join(items, ", ");
}

// One line for each binding, sorted by name for a stable text. The sorted map holds pointers into
// `bindings` and copies no message, so it is only good within this call.
std::vector<std::string> bindingLines(const google::protobuf::Map<std::string, workflowpb::Binding>& bindings) {
  std::map<std::string, const workflowpb::Binding*> sorted;
  for (const auto& [k, b] : bindings) sorted[k] = &b;
  std::vector<std::string> lines;
  for (const auto& [name, b] : sorted) {
    std::string line = name + " <- " + b->path();
    if (b->matches_size() > 0) line += " matching " + Join(strings(b->matches()), ", ");
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string predicate(const workflowpb::When& when) {
  if (when.changed_size() == 0) return when.expr();
  std::vector<std::string> globs;
  for (const auto& g : when.changed()) globs.push_back(Quote(g));
  return "changed([" + Join(globs, ", ") + "]) && (" + when.expr() + ")";
}

// A protobuf Duration splits its value in two fields, and both count: 90 seconds with 500000000
// nanos is formatted as 90.5 seconds.
std::string duration(const google::protobuf::Duration& d) {
  return FormatDuration(std::chrono::seconds(d.seconds()) + std::chrono::nanoseconds(d.nanos()));
}

// A protobuf getter hands back a default message for an unset field, so `ar` alone can't tell
// absent from empty. `hasAuto` carries that, and an absent message is passed on as null.
std::string resourceLabel(const std::string& resources, bool hasAuto, const workflowpb::AutoResources& ar) {
  return workflowlint::ResourcesLabel(resources, hasAuto ? &ar : nullptr);
}

// Turns an enum name into the short lower-case word, TRIGGER_POSTSUBMIT into `postsubmit`. A
// number with no name in the enum gives an empty string from Trigger_Name, and then the number
// itself is printed.
std::string triggerName(workflowpb::Trigger t) {
  std::string name = workflowpb::Trigger_Name(t);
  if (name.empty()) return std::to_string(static_cast<int>(t));
  if (gotext::HasPrefix(name, "TRIGGER_")) name = name.substr(8);
  return gotext::ToLower(name);
}

// Shared by named environments and inline ones, which differ only in `indent`. Absent caches and
// caches with both lists empty write nothing, so a bare `caches:` heading can't appear.
void writeCaches(std::string& out, std::string_view indent, const std::optional<Caches>& caches) {
  if (!caches || (caches->Builtin.empty() && caches->Directories.empty())) return;
  out += fmt::format("{}caches:\n", indent);
  const auto& table = cachescope::BuiltinCaches();
  for (const auto& name : caches->Builtin) {
    std::vector<std::string> vars;
    // The variables come from the builtin table, not from the configuration. A name that the table
    // lacks still gets its line, with nothing after the colon.
    if (auto it = table.find(name); it != table.end())
      for (const auto& [var, path] : it->second.Vars) vars.push_back(var + "=" + path);
    std::string keyed;
    // Only a cache that also stands in `Keyed` gets the suffix with its key and its size limit.
    if (auto k = caches->Keyed.find(name); k != caches->Keyed.end())
      keyed = fmt::format(" (key {}, up to {})", k->second.Key, cachescope::FormatSize(k->second.Size));
    out += fmt::format("{}  {}: {}{}\n", indent, name, Join(vars, " "), keyed);
  }
  for (const auto& d : caches->Directories) {
    if (d.Key.empty()) out += fmt::format("{}  directory: {}\n", indent, d.Path);
    else out += fmt::format("{}  directory: {} (key: {})\n", indent, d.Path, Join(d.Key, ", "));
  }
}

template <class Map>
void writeVariables(std::string& out, std::string_view indent, const Map& vars) {
  if (!vars.empty()) out += fmt::format("{}vars: {}\n", indent, joinVars(vars));
}

// Fields left unset get no line. Packages are reported as unresolved in both cases; `Locked`
// changes only the reason given.
void explainEnvironment(std::string& out, const Environment& env) {
  out += fmt::format("\nenvironment {} ({})\n", env.Name, env.File);
  if (!env.Packages.empty())
    out += fmt::format("  packages: {} (unresolved: {})\n", Join(env.Packages, ", "),
                       env.Locked ? "lock present; resolution arrives with the lock tooling"
                                  : "no lock; admission-locked");
  if (!env.Image.empty()) out += fmt::format("  image: {}\n", env.Image);
  writeVariables(out, "  ", env.Variables);
  if (!env.Arch.empty()) out += fmt::format("  arch: {}\n", Join(env.Arch, ", "));
  if (env.FIPS) out += "  fips: true\n";
  writeCaches(out, "  ", env.Caches);
}

// The inline counterpart of explainEnvironment, read from the job's own message and indented two
// spaces deeper. It writes no caches: explainCheck adds them from the check's source record.
void explainJobEnvironment(std::string& out, const workflowpb::Environment& env) {
  if (env.packages_size() > 0)
    out += fmt::format("    packages: {} (unresolved: no lock; admission-locked)\n",
                       Join(strings(env.packages()), ", "));
  if (!env.image().empty()) out += fmt::format("    image: {}\n", env.image());
  writeVariables(out, "    ", env.variables());
  if (env.arch_size() > 0) out += fmt::format("    arch: {}\n", Join(strings(env.arch()), ", "));
  if (env.fips()) out += "    fips: true\n";
}

// Prints where the instances of a check come from: a reference to a plan, or the literal entries
// with whatever each one sets for itself.
void explainForeach(std::string& out, const std::string& name, const workflowpb::Job& job) {
  if (!job.has_foreach()) return;
  const workflowpb::Foreach& fe = job.foreach();
  if (fe.has_plan()) {
    std::string ref = fe.plan();
    // Only the part after the first `#` is shown, and a group is added with a dot. `a.yaml#shards`
    // with the group `linux` prints as `plans.shards.linux`; a reference without `#` is kept
    // whole.
    if (size_t hash = ref.find('#'); hash != std::string::npos) ref = ref.substr(hash + 1);
    if (!fe.group().empty()) ref += "." + fe.group();
    out += fmt::format("  foreach: plans.{}\n", ref);
    return;
  }
  out += fmt::format("  foreach: {} entries\n", fe.entries_size());
  for (const auto& e : fe.entries()) {
    out += fmt::format("    - {}[{}]", name, e.name());
    if (e.has_when()) {
      // An expression goes through predicate, which brings along the globs of the same condition.
      // Globs with no expression are listed plainly.
      if (!e.when().expr().empty()) out += "  when " + predicate(e.when());
      else out += fmt::format("  when changed [{}]", Join(strings(e.when().changed()), ", "));
    }
    // Literal variables and bindings share one comma-separated list, literals first, so the entry
    // stays on a single line.
    if (e.vars_size() > 0 || e.bindings_size() > 0) {
      std::vector<std::string> items;
      if (e.vars_size() > 0) items.push_back(joinVars(e.vars()));
      for (auto& line : bindingLines(e.bindings())) items.push_back(std::move(line));
      out += "  vars " + Join(items, ", ");
    }
    if (!e.workdir().empty()) out += "  workdir " + e.workdir();
    if (!e.resources().empty())
      out += "  resources " + resourceLabel(e.resources(), e.has_auto_resources(), e.auto_resources());
    if (e.has_timeout()) out += "  timeout " + duration(e.timeout());
    if (e.has_network()) out += fmt::format("  network egress [{}]", Join(strings(e.network().egress()), ", "));
    out += "\n";
  }
}

// With bindings, the literals stay on the `vars:` line and each binding gets a line of its own
// below it. The heading is then written even when there are no literals, because the binding lines
// hang under it.
void writeJobVariables(std::string& out, std::string_view indent, const workflowpb::Job& job) {
  if (job.bindings_size() > 0) {
    out += fmt::format("{}vars:", indent);
    if (job.variables_size() > 0) out += " " + joinVars(job.variables());
    out += "\n";
    for (const auto& line : bindingLines(job.bindings())) out += fmt::format("{}  {}\n", indent, line);
    return;
  }
  writeVariables(out, indent, job.variables());
}

// The job's condition and each foreach entry's; null for an absent one.
std::vector<const workflowpb::When*> consideredConditions(const workflowpb::Job& job) {
  // The first element stands for the job itself, so the vector is never empty. The pointers reach
  // into `job` and must not outlive it.
  std::vector<const workflowpb::When*> conds{job.has_when() ? &job.when() : nullptr};
  if (job.has_foreach())
    for (const auto& e : job.foreach().entries()) conds.push_back(e.has_when() ? &e.when() : nullptr);
  return conds;
}

// An absent condition, one without an expression and one that doesn't compile all come back as
// nullopt. Callers skip these, so a bad expression leaves its notes out and doesn't stop the
// explanation.
std::optional<condition::Condition> compiled(const workflowpb::When* when) {
  if (when == nullptr || when->expr().empty()) return std::nullopt;
  auto c = condition::Compile(when->expr());
  if (!c) return std::nullopt;
  return std::move(*c);
}

// Collects the names whose value follows the event context: plain values that parse as a resolved
// binding, and every name with a binding record. A value that Parse refuses is left out. Since
// `bound` is a set, a name bound on the job and again in an entry is listed once.
template <class Vars, class Bindings>
void addBound(std::set<std::string>& bound, const Vars& vars, const Bindings& bindings) {
  for (const auto& [name, value] : vars) {
    auto parsed = eventcontext::Parse(value);
    if (parsed && parsed->binding) bound.insert(name);
  }
  for (const auto& [name, b] : bindings) bound.insert(name);
}

// Builds two lists side by side, one for a new decision and one for a new run. A condition that
// reads the context adds different words to each; bound variables add the same words to both, such
// as `the value of BASE or HEAD changes`.
void explainRerunTriggers(std::string& out, const workflowpb::Job& job) {
  std::set<std::string> bound;
  addBound(bound, job.variables(), job.bindings());
  if (job.has_foreach())
    for (const auto& e : job.foreach().entries()) addBound(bound, e.vars(), e.bindings());
  std::vector<std::string> decision, run;
  for (const workflowpb::When* w : consideredConditions(job)) {
    auto c = compiled(w);
    // One condition that reads the context is enough, since the sentence names no condition; the
    // loop stops there and doesn't repeat it for further entries.
    if (!c || !c->readsContext()) continue;
    decision.push_back("the condition's result changes");
    run.push_back("the check's selection changes");
    break;
  }
  if (!bound.empty()) {
    std::string names = "the value of " + Join(std::vector<std::string>(bound.begin(), bound.end()), " or ") +
                        " changes";
    decision.push_back(names);
    run.push_back(names);
  }
  // Both lists are always extended together, so testing one of them covers the other.
  if (decision.empty()) return;
  out += fmt::format("  starts a decision when: {}\n", Join(decision, ", or "));
  out += fmt::format("  starts a new run when:  {}\n", Join(run, ", or "));
}

// The note speaks of a blocking check, so explainCheck calls this only for checks that aren't
// advisory. Fields read by the job's condition and by its entries are merged in one sorted set,
// which names each field once.
void explainAuthorControlled(std::string& out, const workflowpb::Job& job) {
  std::set<std::string> fields;
  for (const workflowpb::When* w : consideredConditions(job))
    if (auto c = compiled(w))
      for (auto& f : c->ReadsAuthorControlled()) fields.insert(std::move(f));
  if (fields.empty()) return;
  out += fmt::format(
      "  note: selection reads author-controlled {}; whoever can set them decides whether this blocking check runs\n",
      Join(std::vector<std::string>(fields.begin(), fields.end()), ", "));
}

// The forms are tried in order: requested, then an expression with or without globs, then globs
// alone. For a requested check named `lint` the label shown is `ci/run:lint`. The doubled braces
// are fmt's escape for single ones.
void explainWhen(std::string& out, const std::string& name, const workflowpb::Job& job) {
  if (!job.has_when()) return;
  const workflowpb::When& w = job.when();
  if (w.requested()) out += fmt::format("  when: {{requested: true}} (label ci/run:{})\n", name);
  else if (!w.expr().empty()) out += fmt::format("  when: {}\n", predicate(w));
  else out += fmt::format("  when: changed [{}]\n", Join(strings(w.changed()), ", "));
}

// The repeated field wins when it holds something. Otherwise the single field decides, and every
// value of it other than postsubmit prints as presubmit.
void explainTrigger(std::string& out, const workflowpb::Job& job) {
  if (job.triggers_size() > 0) {
    std::vector<std::string> names;
    for (int t : job.triggers()) names.push_back(triggerName(static_cast<workflowpb::Trigger>(t)));
    out += fmt::format("  trigger: [{}]\n", Join(names, ", "));
  } else {
    out += job.trigger() == workflowpb::TRIGGER_POSTSUBMIT ? "  trigger: postsubmit\n" : "  trigger: presubmit\n";
  }
}

// Any mode other than external writes no line. A `*` anywhere in the list adds the words about all
// hosts, even beside named hosts.
void explainNetwork(std::string& out, const workflowpb::Job& job) {
  if (job.network() != workflowpb::NETWORK_MODE_EXTERNAL) return;
  std::vector<std::string> hosts = strings(job.egress());
  bool all = std::find(hosts.begin(), hosts.end(), "*") != hosts.end();
  out += fmt::format("  network: egress [{}]{}; off-list connections {}\n", Join(hosts, ", "),
                     all ? " (all hosts, minus the platform deny floor)" : "",
                     job.egress_policy() == workflowpb::EGRESS_VIOLATION_DESTROY ? "destroy the guest"
                                                                                  : "are refused");
}

// Inputs keep their order in the job, while outputs come from a protobuf map and are sorted by
// name. A git input with an empty ref is shown at HEAD.
void explainIO(std::string& out, const workflowpb::Job& job) {
  for (const auto& in : job.inputs()) {
    if (in.has_git()) {
      const std::string& ref = in.git().ref();
      out += fmt::format("  input {} <- git {} @ {}\n", in.path(), in.git().repo(), ref.empty() ? "HEAD" : ref);
    } else {
      out += fmt::format("  input {} <- {}\n", in.path(), in.tree());
    }
  }
  std::map<std::string, const workflowpb::Output*> outputs;
  for (const auto& [k, o] : job.outputs()) outputs[k] = &o;
  for (const auto& [k, o] : outputs) out += fmt::format("  output {}: path {}\n", k, o->path());
}

// Combines two records of one check: the lowered job, and the source record that knows the file,
// the subtree and whether the environment was written inline. The order of the calls is the order
// of the text.
void explainCheck(std::string& out, const std::string& name, const workflowpb::Job& job, const CheckSource& src) {
  out += fmt::format("\ncheck {} ({})\n", name, src.File);
  if (src.Inline) {
    out += "  environment: inline\n";
    explainJobEnvironment(out, job.environment());
    writeCaches(out, "    ", src.Caches);
  } else {
    out += fmt::format("  environment: {}\n", src.Environment);
  }
  if (!src.Subtree.empty()) out += fmt::format("  subtree: {}\n", src.Subtree);
  explainTrigger(out, job);
  if (job.needs_size() > 0) out += fmt::format("  needs: {}\n", Join(strings(job.needs()), ", "));
  explainWhen(out, name, job);
  if (job.advisory()) out += "  advisory: true\n";
  else explainAuthorControlled(out, job);
  explainForeach(out, name, job);
  if (job.parallelism() > 0) out += fmt::format("  parallelism: {}\n", job.parallelism());
  writeJobVariables(out, "  ", job);
  explainRerunTriggers(out, job);
  // A working directory equal to the subtree is left out, because the `subtree:` line above has
  // already shown it.
  if (!job.working_directory().empty() && job.working_directory() != src.Subtree)
    out += fmt::format("  workdir: {}\n", job.working_directory());
  if (!job.resources().empty())
    out += fmt::format("  resources: {}\n", resourceLabel(job.resources(), job.has_auto_resources(),
                                                          job.auto_resources()));
  if (!job.user().empty()) out += fmt::format("  user: {}\n", job.user());
  if (job.github_token() == workflowpb::GITHUB_TOKEN_ACCESS_READ) out += "  github-token: read\n";
  explainNetwork(out, job);
  if (job.has_timeout()) out += fmt::format("  timeout: {}\n", duration(job.timeout()));
  explainIO(out, job);
  out += "  steps:\n";
  for (const auto& s : job.steps()) {
    if (s.id().empty()) out += fmt::format("    - {}\n", formatArgv(s.cmd()));
    else out += fmt::format("    - [{}] {}\n", s.id(), formatArgv(s.cmd()));
  }
}

}  // namespace

// Returns an empty string when there is no result or no workflow in it, so there is nothing to
// print for a refused configuration.
std::string Explain(const Result* result) {
  if (result == nullptr || !result->Workflow) return "";
  const workflowpb::Workflow& wf = *result->Workflow;
  std::string out = fmt::format("workflow.v1: {} environments, {} checks\n", result->Environments.size(),
                                wf.jobs_size());
  if (!wf.resources().empty())
    out += fmt::format("default resources: {}\n",
                       resourceLabel(wf.resources(), wf.has_auto_resources(), wf.auto_resources()));
  // Resource classes and, further down, jobs are sorted through maps of pointers for a stable
  // order; the pointers stay good because `result` isn't changed here.
  std::map<std::string, const workflowpb::ResourceClass*> classes;
  for (const auto& [name, rc] : wf.resource_classes()) classes[name] = &rc;
  for (const auto& [name, rc] : classes) {
    auto orDefault = [](const std::string& s) { return s.empty() ? std::string("(backend default)") : s; };
    out += fmt::format("resource class {}: cpus={} memory={} disk={}", name, rc->cpus(), orDefault(rc->memory()),
                       orDefault(rc->disk()));
    if (rc->has_platform()) out += fmt::format(" platform={}/{}", rc->platform().os(), rc->platform().architecture());
    out += "\n";
  }
  for (const auto& [name, env] : result->Environments) explainEnvironment(out, env);
  std::map<std::string, const workflowpb::Job*> jobs;
  for (const auto& [name, job] : wf.jobs()) jobs[name] = &job;
  // A job without an entry in `Checks` is explained against this default record and isn't dropped.
  // Being static, it is built once and shared by later calls.
  static const CheckSource kNoSource;
  for (const auto& [name, job] : jobs) {
    auto src = result->Checks.find(name);
    explainCheck(out, name, *job, src != result->Checks.end() ? src->second : kNoSource);
  }
  // An absent trust record is passed as null, and the cache section closes the text.
  out += cachescope::Explain(&wf, result->Trust ? &*result->Trust : nullptr);
  return out;
}

}  // namespace zolva::authored
