// Job conversion: one planned Actions job into one document job, every
// construct met carried, flagged or ignored with its fixed reason.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "checks/migrator/gha/converter.h"

namespace zolva::gha {
namespace {

using gotext::Quote;

// Expects text from normalizeCondition and compares all of it, so a longer condition that merely
// contains always() is not one of these.
bool isStatusCondition(const std::string& n) { return n == "always()" || n == "!cancelled()"; }

// Takes normalized text as well; an expression that only contains one of these names is no match.
bool isHeadRef(const std::string& n) {
  return n == "github.event.pull_request.head.sha" || n == "github.event.pull_request.head.ref" ||
         n == "github.head_ref" || n == "github.sha";
}

// Looks for the opening only, so an unclosed expression counts too.
bool hasExpr(const std::string& s) { return s.find("${{") != std::string::npos; }

// Sorts its own copy, so the ledger text does not depend on the order the names come in.
std::string sortedJoin(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return gotext::Join(names, ", ");
}

template <class M>
std::vector<std::string> keysOf(const M& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Minutes as Go's strconv.ParseFloat reads them: no surrounding space,
// the whole text a number.
std::optional<double> parseMinutes(const std::string& text) {
  // strtod skips leading space by itself, so that has to be refused first; trailing space fails
  // the test that the whole text was used.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  // Only an overflow is refused here, such as "1e999". The words "inf" and "nan" are numbers to
  // strtod and pass, so the caller has to test for a finite value.
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

// Makes one shell word of any directory. A quote inside closes the string, adds a double-quoted
// quote and opens it again: a'b becomes 'a'"'"'b'.
std::string singleQuoted(const std::string& dir) {
  std::string out = "'";
  for (char c : dir) out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return out + "'";
}

// The text with every `${{ … }}` left out (an unclosed one runs to the end)
// and its white space folded. The blank put in each gap keeps the pieces
// around it from joining into a new "${{".
std::string withoutExpressions(const std::string& text) {
  std::string out;
  size_t pos = 0;
  for (size_t open; (open = text.find("${{", pos)) != std::string::npos;) {
    out.append(text, pos, open - pos);
    // The search starts behind the opening, and the first "}}" found ends the expression. Without
    // the blank added below, "$${{ x }}{{ y" would turn into "${{ y", a new opening.
    size_t close = text.find("}}", open + 3);
    if (close == std::string::npos) return migrator::Fold(out, 0);
    out += ' ';
    pos = close + 2;
  }
  out.append(text, pos, std::string::npos);
  return migrator::Fold(out, 0);
}

// The slash goes first so that "org/app.git/" loses both endings and becomes "org/app". One slash
// at most is removed.
std::string trimSlashGit(std::string s) {
  if (gotext::HasSuffix(s, "/")) s.pop_back();
  if (gotext::HasSuffix(s, ".git")) s.resize(s.size() - 4);
  return s;
}

}  // namespace

// Answers whether a variable can be carried, and flags it when it cannot, so callers just skip it.
// The secrets test comes first: such a value also holds an expression, but its entry gives the
// name alone, while the entry for other expressions repeats the value.
bool converter::admissible(const entryFunc& entry, const std::string& construct, const std::string& name,
                           const std::string& value) {
  if (value.find("${{ secrets.") != std::string::npos || value.find("${{secrets.") != std::string::npos) {
    ledger().Flag(entry(construct, name, "secrets have no target yet (build item 1); variable dropped"));
    return false;
  }
  if (hasExpr(value)) {
    ledger().Flag(entry(construct, name + "=" + value,
                        "interpolated value; the schema has no expressions; variable dropped"));
    return false;
  }
  return true;
}

// Flags the variables whose value is not a text. It changes no variables itself; convertJob
// removes a name the workflow had set.
void converter::dropNotText(const entryFunc& entry, const std::string& construct, const Env& env) {
  for (const auto& [name, kind] : env.NotText)
    ledger().Flag(entry(construct, name, fmt::format("the value is a {}, not a text; variable dropped", kind)));
}

// Builds one document job and writes a ledger entry for what it carries, flags or ignores. The
// order matters: job variables and the default directory are settled before the steps, because run
// compares each step with them and adds its own variables. Without a single step left the result
// is empty, but the ledger entries stay.
std::optional<workflowpb::Job> converter::convertJob(const pendingJob& pj) {
  const Job& j = pj.src;
  const Workflow& wf = *pj.wf;
  const std::string site = pj.name;
  // Makes entry functions tied to a source line. They hold copies of the source and the site,
  // since a hoist keeps its entry function past the step it came from.
  auto at = [&](int line) {
    return [source = fmt::format("{}:{}", wf.Path, line), site](std::string c, std::string d, std::string r) {
      return Entry{source, std::move(c), std::move(d), std::move(r), site};
    };
  };
  entryFunc entry = at(j.Line);
  workflowpb::Job out;

  // Job-level constructs, in table order.
  if (j.RunsOn)
    ledger().Ignore(entry("runs-on", nodeText(j.RunsOn), "the target has no runner labels; jobs run on the platform's guests"));
  if (!j.Name.empty())
    ledger().Ignore(entry("job name", j.Name, "display names are not modeled; the job key is the name"));
  if (j.Permissions)
    ledger().Ignore(entry("permissions", nodeText(j.Permissions), "jobs hold no GitHub token on the target"));
  if (j.Concurrency)
    ledger().Ignore(entry("concurrency", nodeText(j.Concurrency), "run concurrency is the control plane's policy"));
  if (!j.TimeoutMinutes.empty()) {
    // "1.5" gives 90,000,000,000 nanoseconds, a timeout of 90 seconds.
    auto minutes = parseMinutes(j.TimeoutMinutes);
    // Past int64 nanoseconds (or not finite) there is no duration to carry.
    double nanos = minutes ? *minutes * 60e9 : 0;
    // The upper bound is 2 to the 63rd, the first value past int64, so it has to be tested before
    // the cast below.
    if (!minutes || !std::isfinite(*minutes) || nanos >= 9.2233720368547758e18) {
      ledger().Ignore(entry("timeout-minutes", j.TimeoutMinutes, "not a literal number; the job runs unbounded"));
    } else if (static_cast<int64_t>(nanos) <= 0) {
      // Tested after the cast, so a tiny positive number that rounds down to 0 nanoseconds is also
      // left out.
      ledger().Ignore(entry("timeout-minutes", j.TimeoutMinutes, "not a positive duration; the job runs unbounded"));
    } else {
      auto n = static_cast<int64_t>(nanos);
      // Splits the count into whole seconds and the rest: 1,500,000,000 gives 1 second and
      // 500,000,000 nanos.
      out.mutable_timeout()->set_seconds(n / 1000000000);
      out.mutable_timeout()->set_nanos(static_cast<int32_t>(n % 1000000000));
      ledger().Carry(entry("timeout-minutes", j.TimeoutMinutes,
                           "carried as timeout: " + FormatDuration(Duration(n))));
    }
  }
  if (!j.Strategy.FailFast.empty() || !j.Strategy.MaxParallel.empty())
    ledger().Ignore(entry("strategy.fail-fast/max-parallel", "", "fan-out jobs are independent DAG nodes on the target"));
  if (!j.ContinueOnErr.empty())
    ledger().Flag(entry("continue-on-error", j.ContinueOnErr, "a failing job fails the run on the target"));
  if (j.Container)
    ledger().Flag(entry("container", nodeText(j.Container), "jobs run in a declared environment, not a container image"));
  if (j.Environment)
    ledger().Flag(entry("environment", nodeText(j.Environment), "deployment environments have no equivalent"));
  if (!j.Outputs.empty())
    ledger().Flag(entry("outputs", sortedJoin(keysOf(j.Outputs)), "job outputs are reserved in the schema and not lowered"));
  if (!j.Services.empty())
    ledger().Flag(entry("services", sortedJoin(keysOf(j.Services)),
                        "service containers are not expressible yet (build item 2)"));
  for (const auto& [key, node] : j.Unknown)
    ledger().Flag(entry(key, nodeText(node), "job key the migrator does not model"));
  if (!j.If.empty()) {
    // The job is carried in all three cases; only the entry differs. A status condition matters
    // here only when the job has needs, otherwise it is evaluated like any other. A condition
    // known to be false lands in the last case together with one that cannot be decided.
    std::string n = normalizeCondition(j.If);
    if (isStatusCondition(n) && !j.Needs.empty())
      ledger().Flag(entry("if", j.If,
                          "runs even when a needed job fails on GitHub; the target runs a job only after its needs "
                          "succeed; job carried, gate dropped"));
    else if (auto [value, known] = evalCondition(j.If); known && value)
      ledger().Carry(entry("if", j.If, "always true on a pull-request run; gate dropped"));
    else
      ledger().Flag(entry("if", j.If, "the schema has no job gate; job carried unconditionally"));
  }

  // Variables: the workflow's, then the job's.
  std::map<std::string, std::string> vars;
  std::vector<std::string> noted;
  // The workflow's variables go in first so that the job's value of the same name replaces them.
  for (const Env* env : {&wf.Env, &j.Env}) {
    for (const std::string& name : env->Keys()) {
      const std::string& value = env->at(name);
      if (!admissible(entry, "env", name, value)) continue;
      vars[name] = value;
      noted.push_back(name);
    }
    // The job's variable takes the workflow's place, carried or not.
    dropNotText(entry, "env", *env);
    for (const auto& [name, kind] : env->NotText) {
      vars.erase(name);
      // The list feeds the ledger entry below, which must not name a variable that has just been
      // removed.
      std::erase(noted, name);
    }
  }
  if (!noted.empty())
    ledger().Carry(entry("env", gotext::Join(noted, ", "), "workflow and job env carried as job variables"));

  // Defaults.
  std::string workdir = !j.Defaults.Run.WorkingDirectory.empty() ? j.Defaults.Run.WorkingDirectory
                                                                  : wf.Defaults.Run.WorkingDirectory;
  // Turns true only if a default directory is really set on the job. A flagged default, or one
  // naming the root, leaves it false, and run then still accepts a step's own directory.
  bool jobWorkdir = false;
  if (!workdir.empty()) {
    if (hasExpr(workdir)) {
      ledger().Flag(entry("defaults.run.working-directory", workdir, "interpolated value; the schema has no expressions"));
    } else {
      jobWorkdir = carryWorkdir(entry, workdir, out);
    }
  }
  std::string shell = !j.Defaults.Run.Shell.empty() ? j.Defaults.Run.Shell : wf.Defaults.Run.Shell;

  // Steps.
  std::vector<std::string> packages;
  std::vector<workflowpb::JobInput> inputs;
  std::vector<workflowpb::Step> steps;
  std::vector<hoist> hoists;
  // The condition is settled before the step's content, so an omitted or dropped step adds no
  // package, input or variable.
  for (const Step& s : j.Steps) {
    entryFunc se = at(s.Line);
    std::string label = s.Label();
    if (s.Null) {
      ledger().Flag(se("step", label, "the step is null: it has nothing to run; step skipped"));
      continue;
    }
    if (!s.TimeoutMinutes.empty())
      ledger().Ignore(se("step timeout-minutes", s.TimeoutMinutes, "per-step timeouts are not modeled"));
    for (const auto& [key, node] : s.Unknown)
      ledger().Flag(se("step " + key, nodeText(node), "step key the migrator does not model"));
    if (!s.If.empty()) {
      std::string n = normalizeCondition(s.If);
      auto [value, known] = evalCondition(s.If);
      // Comes before the evaluated result, so always() is flagged for its changed meaning rather
      // than carried as plainly true. The step itself goes on.
      if (isStatusCondition(n)) {
        ledger().Flag(se("step if", s.If,
                         fmt::format("step {} runs even after an earlier step fails on GitHub; the target's steps run "
                                     "in sequence and stop at the first failure, so the step is carried but is "
                                     "reached only when every earlier step succeeds",
                                     Quote(label))));
      } else if (known && value) {
        ledger().Carry(se("step if", s.If, "always true on a pull-request run; gate dropped"));
      } else if (known) {
        // Leaving out a step that would not have run keeps the meaning, so this is a carry and not
        // a flag.
        ledger().Carry(se("step if", s.If, fmt::format("false for this job; step {} omitted", Quote(label))));
        continue;
      } else {
        // Unlike a job, a step whose condition cannot be decided is dropped, not run without its
        // gate.
        ledger().Flag(se("step if", s.If,
                         fmt::format("step {} has a conditional the schema cannot express; step dropped", Quote(label))));
        continue;
      }
    }
    if (!s.ContinueOnErr.empty())
      ledger().Flag(se("step continue-on-error", s.ContinueOnErr,
                       fmt::format("step {} failing will fail the job on the target", Quote(label))));
    // A step with `uses` is handled entirely here, even if it has a `run` as well. It may add no
    // step, one or several.
    if (!s.Uses.empty()) {
      uses(se, s, packages, inputs, steps);
      for (const std::string& name : s.Env.Keys())
        ledger().Flag(se("step env", name,
                         fmt::format("env on the `uses:` step {} has no target; variable dropped", Quote(label))));
      dropNotText(se, "step env", s.Env);
      continue;
    }
    if (s.Run.empty()) {
      ledger().Flag(se("step", label, "step has neither run nor uses"));
      continue;
    }
    // vars is changed in place, so a later step is compared with the variables earlier steps have
    // hoisted, too.
    auto [step, pkg] = run(se, s, shell, jobWorkdir, vars, hoists);
    if (step) steps.push_back(std::move(*step));
    if (!pkg.empty()) packages.push_back(pkg);
  }

  // Hoisted variables.
  size_t n = steps.size();
  // These entries wait until all steps are converted because they depend on how many survived.
  // With one step nobody else sees the variable, so it is a carry; with three, the entry is a flag
  // that names 2 others. Steps from a mapped action count as well.
  for (const hoist& h : hoists) {
    if (n <= 1)
      ledger().Carry(h.entry("step env", h.key,
                             fmt::format("hoisted from step {}, the job's only step, to the job's variables",
                                         Quote(h.label))));
    else
      ledger().Flag(h.entry("step env", h.key,
                            fmt::format("hoisted from step {} to the job's variables; the job's {} other step(s) see "
                                        "it too",
                                        Quote(h.label), n - 1)));
  }

  // Assembly.
  if (steps.empty()) return std::nullopt;
  for (auto& s : steps) *out.add_steps() = std::move(s);
  for (auto& in : inputs) *out.add_inputs() = std::move(in);
  for (const auto& [k, v] : vars) (*out.mutable_variables())[k] = v;
  if (!packages.empty()) {
    // unique removes only neighbours that are equal, so the sort must come first: bash, go, bash
    // becomes bash, go.
    std::sort(packages.begin(), packages.end());
    packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
    for (const auto& p : packages) out.mutable_environment()->add_packages(p);
  }
  out.set_network(workflowpb::NETWORK_MODE_EXTERNAL);
  return out;
}

// The job's default working directory in the form the checks reader takes:
// cleaned, none for the workspace root, and one that leaves the workspace
// flagged rather than carried. Returns whether the job carries one.
bool converter::carryWorkdir(const entryFunc& entry, const std::string& workdir, workflowpb::Job& out) {
  // The result tells convertJob whether a step's own directory would clash with a default, so the
  // two cases that set nothing return false.
  constexpr char kConstruct[] = "defaults.run.working-directory";
  const gopath::Placed placed = gopath::PlaceInTree(workdir);
  switch (placed.kind) {
    case gopath::Placed::kOutside:
      ledger().Flag(entry(kConstruct, workdir,
                          "leaves the workspace; steps run in a workspace-relative directory; not carried, so the "
                          "job's steps run at the workspace root"));
      return false;
    case gopath::Placed::kRoot:
      ledger().Carry(entry(kConstruct, workdir, "names the workspace root, where steps run already; no workingDirectory"));
      return false;
    case gopath::Placed::kInside:
      break;
  }
  // The cleaned form is stored, and the entry names it only where it differs from what the
  // workflow said.
  out.set_working_directory(placed.clean);
  ledger().Carry(entry(kConstruct, workdir,
                       placed.clean == workdir ? std::string("carried as workingDirectory")
                                               : fmt::format("carried as workingDirectory {}", Quote(placed.clean))));
  return true;
}

// A step's id or name is only a label, so an expression in it does not drop
// the step: it is flagged there and left out of the drafted label.
std::string converter::stepLabel(const entryFunc& entry, const std::string& field, const std::string& text,
                                 const std::string& label) {
  // Text without an expression goes back unchanged, empty text included. `label` serves only to
  // name the step in the ledger.
  if (!hasExpr(text)) return text;
  std::string kept = withoutExpressions(text);
  // If nothing but expressions stood there, the step goes on with an empty id or name.
  std::string carried = kept.empty() ? "the step is carried without one" : "carried as " + Quote(kept);
  // The doubled braces are fmt's escape; the entry reads ${{ }}.
  ledger().Flag(entry("step " + field, text,
                      fmt::format("step {} interpolates ${{{{ }}}} in its {}; the schema has no expressions; {}",
                                  Quote(label), field, carried)));
  return kept;
}

// Returns the step and the package its shell needs. Each reason to drop the step is tested before
// vars or hoists change, so a dropped step leaves no variable behind in the job.
std::pair<std::optional<workflowpb::Step>, std::string> converter::run(const entryFunc& entry, const Step& s,
                                                                       const std::string& defaultShell,
                                                                       bool jobWorkdir,
                                                                       std::map<std::string, std::string>& vars,
                                                                       std::vector<hoist>& hoists) {
  std::string label = s.Label();
  std::string shell = !s.Shell.empty() ? s.Shell : defaultShell;
  std::vector<std::string> words;
  // Splitting at single blanks gives empty words where blanks repeat, and those are skipped. Only
  // the first word picks the shell: "bash -e {0}" means bash, and no words at all mean sh.
  for (const std::string& w : gotext::Split(shell, " "))
    if (!gotext::TrimSpace(w).empty()) words.push_back(gotext::TrimSpace(w));
  bool bash = false;
  if (!words.empty() && words[0] != "sh") {
    if (words[0] != "bash") {
      ledger().Flag(entry("shell", shell,
                          fmt::format("step {} runs under {}; steps run under sh or bash on the target; step dropped",
                                      Quote(label), words[0])));
      return {std::nullopt, ""};
    }
    bash = true;
  }
  if (hasExpr(s.Run)) {
    ledger().Flag(entry("run", s.Run,
                        fmt::format("step {} interpolates ${{{{ }}}}; the schema has no expressions; step dropped",
                                    Quote(label))));
    return {std::nullopt, ""};
  }
  if (hasExpr(s.WorkingDirectory)) {
    ledger().Flag(entry("step working-directory", s.WorkingDirectory,
                        fmt::format("step {} interpolates its working directory; step dropped", Quote(label))));
    return {std::nullopt, ""};
  }
  // Applies only if the job really carries a default directory; otherwise the step's own becomes a
  // leading cd below.
  if (!s.WorkingDirectory.empty() && jobWorkdir) {
    ledger().Flag(entry("step working-directory", s.WorkingDirectory,
                        fmt::format("step {} sets a working directory while the job has a default; the two do not "
                                    "compose on the target; step dropped",
                                    Quote(label))));
    return {std::nullopt, ""};
  }
  dropNotText(entry, "step env", s.Env);
  // Names to hoist are gathered first and written to vars only after the loop, because a clash on
  // a later name still drops the whole step.
  std::vector<std::string> keep;
  for (const std::string& name : s.Env.Keys()) {
    const std::string& value = s.Env.at(name);
    // An expression in a variable costs only that variable; the step stays.
    if (!admissible(entry, "step env", name, value)) continue;
    // The job has one value per name. A new name is hoisted, an equal value needs nothing, and a
    // different one drops the step: with A=1 on the job, a step that sets A=2 cannot keep both.
    // The value in vars may come from an earlier step.
    auto have = vars.find(name);
    if (have == vars.end()) {
      keep.push_back(name);
    } else if (have->second == value) {
      ledger().Carry(entry("step env", name, fmt::format("step {} repeats the job's value; nothing to hoist", Quote(label))));
    } else {
      ledger().Flag(entry("step env", name,
                          fmt::format("step {} sets {}={} while the job carries {}; the two do not compose on the "
                                      "target; step dropped",
                                      Quote(label), name, Quote(value), Quote(have->second))));
      return {std::nullopt, ""};
    }
  }
  for (const std::string& name : keep) {
    vars[name] = s.Env.at(name);
    // The entry function is stored along with the name, so the entry written at the end still
    // points to this step's line.
    hoists.push_back({entry, name, label});
  }
  std::string script = s.Run;
  if (!s.WorkingDirectory.empty()) {
    // The directory is quoted, so blanks or shell signs in it stay part of one word. The cd comes
    // first so that the whole script runs there.
    script = "cd " + singleQuoted(s.WorkingDirectory) + "\n" + s.Run;
    ledger().Carry(entry("step working-directory", s.WorkingDirectory,
                         fmt::format("step {}: carried as a leading cd", Quote(label))));
  }
  ledger().Carry(entry("run", label, std::string("carried verbatim under ") + (bash ? "bash -eo pipefail" : "sh -e")));
  workflowpb::Step step;
  step.set_id(stepLabel(entry, "id", s.ID, label));
  step.set_name(stepLabel(entry, "name", s.Name, label));
  for (const std::string& arg : bash ? migrator::BashStep(script) : migrator::ShellStep(script)) step.add_cmd(arg);
  // Naming bash makes convertJob add it to the environment's packages; a step under sh asks for
  // nothing.
  return {std::move(step), bash ? "bash" : ""};
}

// Tries the kinds of action from the most specific to the most general and stops at the first that
// fits. A `uses` step ends in a job input, a package, mapped steps or just a ledger entry.
void converter::uses(const entryFunc& entry, const Step& s, std::vector<std::string>& packages,
                     std::vector<workflowpb::JobInput>& inputs, std::vector<workflowpb::Step>& steps) {
  std::string label = s.Label();
  ActionRef ref;
  // "actions/checkout@v4" gives the action "actions/checkout" and the version "v4". Without an @
  // the whole text is the action and the version is empty.
  size_t atSign = s.Uses.find('@');
  ref.Action = s.Uses.substr(0, atSign);
  ref.Version = atSign == std::string::npos ? "" : s.Uses.substr(atSign + 1);
  ref.With = s.With;
  if (gotext::HasPrefix(ref.Action, "docker://")) {
    ledger().Flag(entry("uses", s.Uses, fmt::format("step {} runs a container action; not expressible; step dropped", Quote(label))));
    return;
  }
  if (gotext::HasPrefix(ref.Action, "./")) {
    ledger().Flag(entry("uses", s.Uses, fmt::format("step {} is a local action; not expressible; step dropped", Quote(label))));
    return;
  }
  if (ref.Action == "actions/checkout") {
    if (auto in = checkout(entry, s)) inputs.push_back(std::move(*in));
    return;
  }
  // The prefix takes in the actions below this one, such as actions/cache/restore. Nothing is lost
  // by leaving them out, so they are ignored rather than flagged.
  if (ref.Action == "actions/cache" || gotext::HasPrefix(ref.Action, "actions/cache/")) {
    ledger().Ignore(entry("actions/cache", s.Uses,
                          "the substrate content-addresses environments and job trees; no cache step is needed for "
                          "correctness"));
    return;
  }
  if (auto t = toolchains().find(ref.Action); t != toolchains().end()) {
    // An empty name means there is no package to add.
    std::string pkg = toolchain(entry, ref.Action, s, ref.Version, t->second);
    if (!pkg.empty()) packages.push_back(pkg);
    return;
  }
  // The mapper is optional and comes after the built-in cases, so it cannot replace the handling
  // of checkout, cache or the toolchains. An action it does not know falls through to the flag
  // below.
  if (src_.Mapper != nullptr) {
    auto [mapped, known] = src_.Mapper->Map(ctx_, ref);
    if (known) {
      ledger().Carry(entry("uses", s.Uses, fmt::format("step {} mapped to {} run step(s)", Quote(label), mapped.size())));
      steps.insert(steps.end(), mapped.begin(), mapped.end());
      return;
    }
  }
  ledger().Flag(entry("uses", s.Uses,
                      fmt::format("step {}: third-party action has no Zolvane mapping yet; step dropped", Quote(label))));
}

bool converter::isSelfRepo(const std::string& value) const {
  // Tells whether a checkout names the repository being converted. The expression
  // github.repository does so by definition, even when no repository address is known.
  if (normalizeCondition(value) == "github.repository") return true;
  // Without a known address a literal name cannot be confirmed, and the answer must then be no.
  if (src_.Repo.empty()) return false;
  // Both sides lose a final slash and .git and are compared in lower case, so "Org/App.git" equals
  // an address that ends in org/app.
  return gotext::ToLower(std::string("https://") + kGitHubHost + "/" + trimSlashGit(value)) ==
         gotext::ToLower(trimSlashGit(src_.Repo));
}

// Gives an input only for a checkout into a directory below the workspace. An empty result has two
// meanings: the checkout was refused, or it is at the root and the workspace already holds it. The
// ledger tells them apart.
std::optional<workflowpb::JobInput> converter::checkout(const entryFunc& entry, const Step& s) {
  // Returns a pointer so that a key that is missing differs from one set to an empty text.
  auto with = [&](const char* k) -> const std::string* {
    auto it = s.With.find(k);
    return it == s.With.end() ? nullptr : &it->second;
  };
  // Comes first, so a refused repository yields this one entry and nothing else about the step.
  if (const std::string* repo = with("repository"); repo && !isSelfRepo(*repo)) {
    ledger().Flag(entry("actions/checkout with.repository", *repo,
                        "is not (or cannot be confirmed as) the repository under migration; the hosted checkout "
                        "fetches with the organization's GitHub App token, which a pull-request author could point at "
                        "any private repository it reaches; refused until an allowlist exists; step dropped"));
    return std::nullopt;
  }
  // The ref changes only the ledger; the input never carries one.
  if (const std::string* ref = with("ref")) {
    if (isHeadRef(normalizeCondition(*ref)))
      ledger().Ignore(entry("actions/checkout with.ref", *ref, "names the pull-request head, which is what the platform checks out"));
    else
      ledger().Flag(entry("actions/checkout with.ref", *ref,
                          "checks out the repository at something other than the pull-request head; the platform pins "
                          "the PR head"));
  }
  workflowpb::JobInput in;
  in.mutable_git()->set_repo(src_.Repo.empty() ? kPlaceholderRepo : src_.Repo);
  const std::string* path = with("path");
  if (path && hasExpr(*path)) {
    ledger().Flag(entry("actions/checkout with.path", *path, "interpolated path; step dropped"));
    return std::nullopt;
  }
  // The input mounts inside the workspace, under the path in the form the
  // checks reader takes; a checkout at the root is the workspace itself.
  std::optional<std::string> mount;
  if (path) {
    const gopath::Placed placed = gopath::PlaceInTree(*path);
    // A path out of the workspace would mount the checkout elsewhere, so the step is dropped. A
    // path that names the root leaves mount empty and is treated below as if no path were given.
    if (placed.kind == gopath::Placed::kOutside) {
      ledger().Flag(entry("actions/checkout with.path", *path, "leaves the workspace; step dropped"));
      return std::nullopt;
    }
    if (placed.kind == gopath::Placed::kInside) mount = placed.clean;
  }
  if (mount) in.set_path(*mount);
  // Runs after the checks that can drop the step, so its entries concern only a checkout that is
  // kept.
  for (const auto& [key, value] : s.With) {
    std::string construct = "actions/checkout with." + key;
    if (key == "ref" || key == "path" || key == "repository") continue;
    // The entry holds a fixed text in place of the value, so a credential written into the
    // workflow does not reach the ledger.
    if (key == "token" || key == "ssh-key" || key == "ssh-known-hosts")
      ledger().Flag(entry(construct, "value elided",
                          "custom checkout credentials have no target; the host-side checkout uses the platform's; the "
                          "value is not reproduced here"));
    else if (key == "submodules" && value == "false")
      continue;
    else if (key == "submodules")
      ledger().Flag(entry(construct, value, "the host-side checkout does not fetch submodules"));
    else if (key == "github-server-url")
      ledger().Flag(entry(construct, value,
                          std::string("a custom GitHub server has no target; the host-side checkout fetches from ") +
                              kGitHubHost));
    else if (key == "sparse-checkout" || key == "sparse-checkout-cone-mode")
      ledger().Flag(entry(construct, value, "scoped fetches (Git.paths) are not lowered yet"));
    else
      ledger().Ignore(entry(construct, value, "checkout tuning with no meaning for a host-side fetch"));
  }
  if (mount) {
    // Set only when an input with the placeholder address is really handed out; a checkout at the
    // root declares no input and needs no address.
    if (src_.Repo.empty()) placeholder = true;
    ledger().Carry(entry("actions/checkout", s.Uses,
                         "the repository is the job's git input under " + *mount +
                             " at the pull-request head; the planner pins the ref"));
    return in;
  }
  ledger().Carry(entry("actions/checkout", s.Uses,
                       "the repository under migration is the job's workspace, materialized by the platform at the "
                       "pull-request head; no input declared"));
  return std::nullopt;
}

}  // namespace zolva::gha
