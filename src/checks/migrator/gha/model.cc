// Reading one Actions workflow file into the model, as GitHub reads it:
// aliases followed and merge keys applied. Aliases are followed within a
// budget of nodes, so nested aliases cannot multiply the work.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/yaml_tree.h"
#include "base/yaml_write.h"
#include "checks/migrator/gha/gha.h"

namespace zolva::gha {
namespace {

using yaml::NodeKind;

// Go's yaml.v3 numbering of node kinds, which the "unsupported node kind"
// text names.
int kindNumber(NodeKind k) {
  switch (k) {
    case NodeKind::kDocument: return 1;
    case NodeKind::kSequence: return 2;
    case NodeKind::kMapping: return 4;
    case NodeKind::kScalar: return 8;
    case NodeKind::kAlias: return 16;
  }
  return 0;
}

// A key with nothing after it and an explicit null are both null here, as is a missing node. The
// readers below treat all three as "not set".
bool isNull(const Node* n) { return n == nullptr || (n->IsScalar() && n->Tag == "!!null"); }

// One reader serves one file, so the alias budget is shared by everything read from it. The
// reading methods expect a node that has already been followed; `members` hands out such values,
// and code that walks `Content` itself must call `follow` on each item first.
class reader {
 public:
  // The node an alias names, or the node itself; an error once the budget
  // is spent or for an alias without a target.
  Result<const Node*> follow(const Node* n) {
    if (n == nullptr || n->Kind != NodeKind::kAlias) return n;
    if (n->Target == nullptr) return Errorf("line {}: unknown anchor {}", n->Start.Line, gotext::Quote(n->Value));
    // The full expanded size of the target is charged each time an alias is followed, even for a
    // target seen before, because its content is read again each time.
    budget_ -= weight(n->Target);
    if (budget_ < 0) return Errorf("aliases expand past {} nodes", kAliasBudget);
    return n->Target;
  }

  struct member {
    std::string key;
    const Node* keyNode;
    const Node* val;
  };

  // The mapping's entries as data: aliases followed, merge keys applied
  // (what they bring in is reached through aliases, and spends as they do).
  Result<std::vector<member>> members(const Node* m) {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<yaml::Entry> entries, yaml::Entries(*m));
    std::vector<member> out;
    // Maps each key to the line where it first appeared, so that the duplicate error can name both
    // places.
    std::unordered_map<std::string, int> seen;
    // One merge can bring in many entries, which then share its steps. These two sets make sure
    // that each alias on the way is charged once for this mapping and not once per entry.
    std::unordered_set<const Node*> spent;
    std::unordered_set<const yaml::MergeStep*> walked;
    for (const yaml::Entry& e : entries) {
      // A merge step walked before had the steps outside it walked then.
      for (const yaml::MergeStep* step = e.Via.get(); step != nullptr && walked.insert(step).second;
           step = step->Outer.get())
        for (const Node* way : {step->Key, step->Value, step->Item})
          if (way != nullptr && spent.insert(way).second) ZOLVA_RETURN_IF_ERROR(follow(way));
      if (!e.Key->IsScalar()) return Errorf("line {}: a mapping key must be a scalar", e.Key->Start.Line);
      auto [it, fresh] = seen.emplace(e.Key->Value, e.Key->Start.Line);
      if (!fresh)
        return Errorf("line {}: mapping key {} already defined at line {}", e.Key->Start.Line,
                      gotext::Quote(e.Key->Value), it->second);
      ZOLVA_ASSIGN_OR_RETURN(const Node* v, follow(e.Value));
      out.push_back({e.Key->Value, e.Key, v});
    }
    return out;
  }

  // Null reads as an empty mapping, so `with:` with nothing under it is accepted. `into` is only
  // the type name shown in the error.
  Result<std::vector<member>> mapping(const Node* n, std::string_view into) {
    if (isNull(n)) return std::vector<member>{};
    if (!n->IsMapping()) return cannot(n, into);
    return members(n);
  }

  // Null leaves `*out` as it was. Numbers and booleans are taken as their text in the file, since
  // the value is not converted.
  Status text(const Node* n, std::string* out) {
    if (isNull(n)) return OkStatus();
    if (!n->IsScalar()) return cannot(n, "string");
    *out = n->Value;
    return OkStatus();
  }

  // A single scalar counts as a list of one, so `needs: build` and `needs: [build]` read the same.
  Status stringList(const Node* n, StringList* out) {
    if (isNull(n)) return OkStatus();
    if (n->IsScalar()) {
      out->push_back(n->Value);
      return OkStatus();
    }
    if (!n->IsSequence()) return Errorf("expected a string or a list of strings at line {}", n->Start.Line);
    for (const Node& item : n->Content) {
      ZOLVA_ASSIGN_OR_RETURN(const Node* v, follow(&item));
      // An item that is null or not a scalar becomes an empty string instead of an error, which
      // keeps the list's length and positions.
      out->push_back(v->IsScalar() && !isNull(v) ? v->Value : "");
    }
    return OkStatus();
  }

  Status env(const Node* n, Env* out) {
    if (isNull(n)) return OkStatus();
    if (!n->IsMapping()) return Errorf("env: expected a mapping at line {}", n->Start.Line);
    ZOLVA_ASSIGN_OR_RETURN(auto ms, members(n));
    for (const member& m : ms) {
      // A mapping or list cannot be an environment value, but it is not an error at this point:
      // the key is recorded under NotText with the name of its kind, and the rest is still read. A
      // null value becomes the empty string.
      if (m.val->IsMapping() || m.val->IsSequence()) out->NotText[m.key] = yaml::KindName(m.val->Kind);
      else (*out)[m.key] = m.val->IsScalar() && !isNull(m.val) ? m.val->Value : "";
    }
    return OkStatus();
  }

  Status textMap(const Node* n, std::map<std::string, std::string>* out) {
    ZOLVA_ASSIGN_OR_RETURN(auto ms, mapping(n, "map[string]string"));
    // Indexing creates the key before the value is read, so a key with a null value is kept with
    // an empty string.
    for (const member& m : ms) ZOLVA_RETURN_IF_ERROR(text(m.val, &(*out)[m.key]));
    return OkStatus();
  }

  Status defaults(const Node* n, Defaults* out) {
    ZOLVA_ASSIGN_OR_RETURN(auto ms, mapping(n, "defaults"));
    for (const member& m : ms) {
      // Keys other than `run` are passed over without an error or a record.
      if (m.key != "run") continue;
      ZOLVA_ASSIGN_OR_RETURN(auto run, mapping(m.val, "run defaults"));
      for (const member& r : run) {
        if (r.key == "shell") ZOLVA_RETURN_IF_ERROR(text(r.val, &out->Run.Shell));
        if (r.key == "working-directory") ZOLVA_RETURN_IF_ERROR(text(r.val, &out->Run.WorkingDirectory));
      }
    }
    return OkStatus();
  }

  // The trigger may be one event, a list, or a mapping of events to filters. All three forms fill
  // Events; only the mapping form can fill PullRequest.
  Status on(const Node* n, On* out) {
    if (isNull(n)) return OkStatus();
    if (n->IsScalar()) {
      out->Events.push_back(n->Value);
      return OkStatus();
    }
    if (n->IsSequence()) return stringList(n, &out->Events);
    if (!n->IsMapping())
      return Errorf("on: unsupported node kind {} at line {}", kindNumber(n->Kind), n->Start.Line);
    ZOLVA_ASSIGN_OR_RETURN(auto ms, members(n));
    for (const member& m : ms) {
      out->Events.push_back(m.key);
      // `pull_request:` with no mapping under it is still listed as an event but leaves
      // PullRequest unset, which tells "no filter" apart from a filter that was given.
      if (m.key != "pull_request" || !m.val->IsMapping()) continue;
      PullRequestFilter f;
      if (Status s = pullRequest(m.val, &f); !s.ok()) return Wrap(s.error(), "on.pull_request");
      out->PullRequest = std::move(f);
    }
    return OkStatus();
  }

  Status pullRequest(const Node* n, PullRequestFilter* f) {
    ZOLVA_ASSIGN_OR_RETURN(auto ms, members(n));
    for (const member& m : ms) {
      if (m.key == "types") ZOLVA_RETURN_IF_ERROR(stringList(m.val, &f->Types));
      else if (m.key == "branches") ZOLVA_RETURN_IF_ERROR(stringList(m.val, &f->Branches));
      else if (m.key == "branches-ignore") ZOLVA_RETURN_IF_ERROR(stringList(m.val, &f->BranchesIgnore));
      else if (m.key == "paths") ZOLVA_RETURN_IF_ERROR(stringList(m.val, &f->Paths));
      else if (m.key == "paths-ignore") ZOLVA_RETURN_IF_ERROR(stringList(m.val, &f->PathsIgnore));
    }
    return OkStatus();
  }

  // A key without a field of its own goes into Unknown with its node, so later stages can report
  // it instead of losing it. The same holds for jobs and for the workflow.
  Status step(const Node* n, Step* s) {
    ZOLVA_ASSIGN_OR_RETURN(auto ms, mapping(n, "Step"));
    for (const member& m : ms) {
      const std::string& k = m.key;
      if (k == "id") ZOLVA_RETURN_IF_ERROR(text(m.val, &s->ID));
      else if (k == "name") ZOLVA_RETURN_IF_ERROR(text(m.val, &s->Name));
      else if (k == "uses") ZOLVA_RETURN_IF_ERROR(text(m.val, &s->Uses));
      else if (k == "with") ZOLVA_RETURN_IF_ERROR(textMap(m.val, &s->With));
      else if (k == "run") ZOLVA_RETURN_IF_ERROR(text(m.val, &s->Run));
      else if (k == "shell") ZOLVA_RETURN_IF_ERROR(text(m.val, &s->Shell));
      else if (k == "env") ZOLVA_RETURN_IF_ERROR(env(m.val, &s->Env));
      else if (k == "working-directory") ZOLVA_RETURN_IF_ERROR(text(m.val, &s->WorkingDirectory));
      else if (k == "if") ZOLVA_RETURN_IF_ERROR(text(m.val, &s->If));
      else if (k == "continue-on-error") ZOLVA_RETURN_IF_ERROR(text(m.val, &s->ContinueOnErr));
      else if (k == "timeout-minutes") ZOLVA_RETURN_IF_ERROR(text(m.val, &s->TimeoutMinutes));
      else s->Unknown[k] = m.val;
    }
    return OkStatus();
  }

  Status strategy(const Node* n, Strategy* s) {
    ZOLVA_ASSIGN_OR_RETURN(auto ms, mapping(n, "Strategy"));
    for (const member& m : ms) {
      // The matrix is kept as a raw node and not checked here, so a malformed one does not fail
      // the whole file. expandMatrix judges it later, for that job alone.
      if (m.key == "matrix") s->Matrix = m.val;
      else if (m.key == "fail-fast") ZOLVA_RETURN_IF_ERROR(text(m.val, &s->FailFast));
      else if (m.key == "max-parallel") ZOLVA_RETURN_IF_ERROR(text(m.val, &s->MaxParallel));
    }
    return OkStatus();
  }

  Status job(const Node* n, Job* j) {
    ZOLVA_ASSIGN_OR_RETURN(auto ms, mapping(n, "Job"));
    for (const member& m : ms) {
      const std::string& k = m.key;
      if (k == "name") ZOLVA_RETURN_IF_ERROR(text(m.val, &j->Name));
      else if (k == "runs-on") j->RunsOn = m.val;
      else if (k == "needs") ZOLVA_RETURN_IF_ERROR(stringList(m.val, &j->Needs));
      else if (k == "if") ZOLVA_RETURN_IF_ERROR(text(m.val, &j->If));
      else if (k == "env") ZOLVA_RETURN_IF_ERROR(env(m.val, &j->Env));
      else if (k == "permissions") j->Permissions = m.val;
      else if (k == "concurrency") j->Concurrency = m.val;
      else if (k == "timeout-minutes") ZOLVA_RETURN_IF_ERROR(text(m.val, &j->TimeoutMinutes));
      else if (k == "continue-on-error") ZOLVA_RETURN_IF_ERROR(text(m.val, &j->ContinueOnErr));
      else if (k == "strategy") ZOLVA_RETURN_IF_ERROR(strategy(m.val, &j->Strategy));
      else if (k == "services") {
        // The services' names are read, but their definitions stay raw nodes.
        ZOLVA_ASSIGN_OR_RETURN(auto svc, mapping(m.val, "map[string]yaml.Node"));
        for (const member& s : svc) j->Services[s.key] = s.val;
      } else if (k == "container") j->Container = m.val;
      else if (k == "environment") j->Environment = m.val;
      else if (k == "outputs") ZOLVA_RETURN_IF_ERROR(textMap(m.val, &j->Outputs));
      else if (k == "defaults") ZOLVA_RETURN_IF_ERROR(defaults(m.val, &j->Defaults));
      else if (k == "steps") ZOLVA_RETURN_IF_ERROR(steps(m.val, &j->Steps));
      else j->Unknown[k] = m.val;
    }
    return OkStatus();
  }

  Status steps(const Node* n, std::vector<Step>* out) {
    if (isNull(n)) return OkStatus();
    if (!n->IsSequence()) return cannot(n, "[]Step");
    for (const Node& item : n->Content) {
      ZOLVA_ASSIGN_OR_RETURN(const Node* v, follow(&item));
      Step s;
      s.Index = static_cast<int>(out->size());
      // The line is that of the list item itself, so a step written as an alias is reported where
      // it is used and not where its anchor stands.
      s.Line = item.Start.Line;
      // A null step still takes its place in the list, which keeps the Index of later steps equal
      // to their position in the file.
      if (isNull(v)) s.Null = true;
      else ZOLVA_RETURN_IF_ERROR(step(v, &s));
      out->push_back(std::move(s));
    }
    return OkStatus();
  }

  Status workflow(const Node* root, Workflow* w) {
    ZOLVA_ASSIGN_OR_RETURN(auto ms, mapping(root, "Workflow"));
    for (const member& m : ms) {
      const std::string& k = m.key;
      if (k == "name") ZOLVA_RETURN_IF_ERROR(text(m.val, &w->Name));
      else if (k == "on") ZOLVA_RETURN_IF_ERROR(on(m.val, &w->On));
      else if (k == "env") ZOLVA_RETURN_IF_ERROR(env(m.val, &w->Env));
      else if (k == "permissions") w->Permissions = m.val;
      else if (k == "concurrency") w->Concurrency = m.val;
      else if (k == "defaults") ZOLVA_RETURN_IF_ERROR(defaults(m.val, &w->Defaults));
      else if (k == "jobs") ZOLVA_RETURN_IF_ERROR(jobs(m.val, w));
      else w->Unknown[k] = m.val;
    }
    return OkStatus();
  }

  // Null jobs are set aside in NullJobs and never enter Jobs, so the planner reports them without
  // trying to plan them.
  Status jobs(const Node* n, Workflow* w) {
    ZOLVA_ASSIGN_OR_RETURN(auto ms, mapping(n, "map[string]Job"));
    for (const member& m : ms) {
      if (isNull(m.val)) {
        w->NullJobs.push_back({m.key, m.keyNode->Start.Line});
        continue;
      }
      Job j;
      ZOLVA_RETURN_IF_ERROR(job(m.val, &j));
      // ID and Line come from the key in the `jobs` mapping, not from the job's body, so two ids
      // that alias the same body remain separate jobs.
      j.ID = m.key;
      j.Line = m.keyNode->Start.Line;
      w->Jobs[m.key] = std::move(j);
    }
    return OkStatus();
  }

 private:
  Error cannot(const Node* n, std::string_view into) {
    std::string tag = n->Tag.empty() ? std::string(yaml::KindName(n->Kind)) : n->Tag;
    return Errorf("line {}: cannot unmarshal {} into {}", n->Start.Line, tag, into);
  }

  // Counts the nodes under `n` with aliases replaced by what they name. `[a, b]` weighs 3, and a
  // list holding two aliases to it weighs 1 + 3 + 3 = 7. Results are cached, so a target shared by
  // many aliases is walked once. Without that, nested aliases would make the counting itself blow
  // up.
  int64_t weight(const Node* n) {
    auto it = weights_.find(n);
    if (it != weights_.end()) return it->second;
    // The provisional weight must be stored before the children are visited. Meeting `n` again
    // below itself then returns at once with more than the budget, instead of recursing without
    // end.
    weights_[n] = kAliasBudget + 1;  // an alias to its own ancestor spends everything
    int64_t w = 1;
    for (const Node& c : n->Content) {
      w += c.Kind == NodeKind::kAlias && c.Target != nullptr ? weight(c.Target) : weight(&c);
      if (w > kAliasBudget) break;  // enough to spend the whole budget
    }
    weights_[n] = w;
    return w;
  }

  int64_t budget_ = kAliasBudget;
  std::unordered_map<const Node*, int64_t> weights_;
};

}  // namespace

std::vector<std::string> Env::Keys() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : *this) out.push_back(k);
  return out;
}

bool On::Has(std::string_view event) const {
  return std::find(Events.begin(), Events.end(), event) != Events.end();
}

// Takes the first that is set of id, name and uses. Index counts from zero, so a third step with
// none of them is `steps[2]`.
std::string Step::Label() const {
  if (!ID.empty()) return ID;
  if (!Name.empty()) return Name;
  if (!Uses.empty()) return Uses;
  return fmt::format("steps[{}]", Index);
}

Result<Workflow> Parse(const std::string& path, std::string_view contents) {
  auto doc = yaml::ParseDocument(contents);
  if (!doc) return Wrap(doc.error(), path);
  Workflow w;
  w.Path = path;
  // The model keeps raw pointers into this tree, such as RunsOn, Matrix and the Unknown nodes. The
  // tree is therefore moved to its final place before anything is read, and the Workflow shares
  // ownership of it. Whoever holds those pointers must keep Document alive.
  auto owned = std::make_shared<Node>(std::move(doc).value());
  w.Document = owned;
  // An empty file, like a document that is just null below, is not an error: it gives a workflow
  // with a path and no jobs.
  if (owned->Content.empty()) return w;
  reader r;
  auto root = r.follow(&owned->Content[0]);
  if (!root) return Wrap(root.error(), path);
  if (isNull(*root)) return w;
  if (Status s = r.workflow(*root, &w); !s.ok()) return Wrap(s.error(), path);
  return w;
}

// Renders a node for ledger entries. A scalar is returned as its bare value, without going through
// the writer; anything else is written with aliases expanded and a cap of 16384 bytes. A failed
// write gives a fixed marker, so callers need no error path.
std::string nodeText(const Node* node) {
  if (node == nullptr) return "";
  if (node->IsScalar()) return node->Value;
  yaml::WriteOptions opts;
  opts.expand_aliases = true;
  opts.max_bytes = 16 << 10;
  auto text = yaml::Write(*node, opts);
  if (!text) return "<unrenderable>";
  return gotext::TrimSpace(*text);
}

}  // namespace zolva::gha
