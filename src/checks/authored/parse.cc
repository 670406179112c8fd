// The parse entry: files classed by their place, the layout in force, every
// document handed to the file reader, then resolution, the docs pages and
// the split per file.
#include <algorithm>
#include <new>
#include <set>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/parse_budget.h"
#include "base/shell_word.h"
#include "checks/authored/parse_internal.h"
#include "checks/authored/parser.h"
#include "checks/workflowlint/lint.h"

namespace zolva::authored {
namespace {

const std::set<std::string_view>& otherSystemFiles() {
  static const std::set<std::string_view> names = {"actions.yaml", "deps.yaml", "develop.yaml", "images.yaml",
                                                   "source.yaml"};
  return names;
}

// Empty for the remaining names, which v1Step takes to mean that there is nothing to refuse.
std::string describedOtherSystem(std::string_view path) {
  if (path == ".zolvane/develop.yaml") return "the develop-session config";
  if (path == ".zolvane/deps.yaml") return "the deps agent's config";
  return "";
}

std::string lastElement(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Keeps the dot, so "gpu.yaml" gives ".yaml". The search stays within the last element: over the
// whole path, ".zolvane/ci" would seem to have an extension.
std::string extension(std::string_view path) {
  std::string last = lastElement(path);
  size_t dot = last.rfind('.');
  return dot == std::string::npos ? "" : last.substr(dot);
}

// Drops only the last extension: "a.b.yaml" gives "a.b", and the dot that is left is how the
// layout steps notice a dotted check file.
std::string stemOf(std::string_view path) {
  std::string last = lastElement(path);
  size_t dot = last.rfind('.');
  return dot == std::string::npos ? last : last.substr(0, dot);
}

// A path without a folder has "." as its directory. Leaving that out keeps the result in the
// cleaned form that `cleanPaths` is searched by.
std::string joinDir(std::string_view dir, std::string_view name) {
  return dir == "." || dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
}

// The first document's top mapping holds one of the keys.
bool topKeys(std::string_view bytes, std::initializer_list<std::string_view> keys) {
  // Only the documents are looked at: text that yields none answers false, and nothing is reported
  // from here.
  yaml::StreamRead read = yaml::ReadDocuments(bytes, yaml::Conformance::kStrict);
  if (read.Documents.empty()) return false;
  const Node& doc = read.Documents.front();
  if (doc.Content.empty()) return false;
  const Node* top = &doc.Content.front();
  // An alias is followed one step; the null test below covers one without a target.
  if (top->Kind == yaml::NodeKind::kAlias) top = top->Target;
  if (top == nullptr || !top->IsMapping()) return false;
  // Keys and values alternate in Content, so steps of two visit keys alone, and the bound keeps
  // each key paired with a value.
  for (size_t i = 0; i + 1 < top->Content.size(); i += 2)
    for (std::string_view k : keys)
      if (top->Content[i].Value == k) return true;
  return false;
}

// Line and column are 0 because the refusal concerns the file as a whole; String() then prints no
// position.
void refuse(Diagnostics& diags, const std::string& file, std::string msg) {
  diags.push_back(Diagnostic{file, 0, 0, std::move(msg)});
}

constexpr std::string_view kYml = "authored files use the .yaml extension, not .yml";
constexpr std::string_view kDottedCheckFile = "a check file's name must not contain '.' beyond its .yaml extension";

// What the layout steps share during one parseWithin call. The references and pointer lead to that
// call's arguments and locals, so it must not outlive the call. `cleanPaths` has to hold every
// file before the first step runs, since "gpu.lock" sorts ahead of "gpu.yaml" and would otherwise
// find no sibling.
struct layoutState {
  const std::map<std::string, std::string>& files;
  std::set<std::string> cleanPaths;
  Diagnostics& diags;
  const settings& s;
  std::vector<docFile>& docs;
  std::set<std::string>& locked;
  // Handed on only by the directory layout; v1 documents are parsed with a null table.
  const serviceTable* serviceDefs = nullptr;
  bool gateFile = false;
};

// A lock with its sibling present marks that environment as locked for resolve. Otherwise the
// refusal tells a sibling that is ignored from one that does not exist.
void lockStep(layoutState& st, const std::string& raw, const std::string& sibling) {
  if (st.cleanPaths.count(sibling)) {
    st.locked.insert(sibling);
  } else if (std::string ignored = ignoredFile(st.s.ignored, sibling); !ignored.empty()) {
    refuse(st.diags, raw, "lock file's sibling " + ignored);
  } else {
    refuse(st.diags, raw,
           fmt::format("lock file has no {} sibling: a .lock pins exactly one environment file's packages", sibling));
  }
}

// The authored path the walk left out that would have set a layout at the
// root: the folder .zolvane/ci/ (or the .zolvane/ above it), the gate file,
// or a file of the directory layout; empty when none was.
std::string leftOutLayout(const std::map<std::string, std::string>& ignored) {
  // These are looked up by name because classify puts none of them in classes 2 to 6, so the loop
  // below would pass them over.
  for (const char* anchor : {".zolvane", ".zolvane/ci", ".zolvane/ci.yaml"})
    if (ignored.count(anchor)) return anchor;
  for (const auto& [path, rule] : ignored) {
    classified c = classify(path);
    if (c.root.empty() && c.cls >= 2 && c.cls <= 6) return path;
  }
  return "";
}

// The document is kept even when parseFile reports errors in it, so resolution and the docs checks
// still see it.
void parseDoc(layoutState& st, const std::string& clean, const std::string& root, docKind kind,
              const std::string& bytes, const serviceTable* serviceDefs = nullptr) {
  st.docs.push_back(parseFile(clean, root, stemOf(clean), kind, &st.diags, bytes, st.s, serviceDefs));
}

// Handles one file when the directory layout is in force. Extensions are tested inside each class
// because the same one means different things: a lock is refused beside check files but paired
// under env/.
void directoryStep(layoutState& st, const std::string& raw, const std::string& clean, const std::string& bytes) {
  classified c = classify(clean);
  // A `.zolvane` folder below the root, as in "web/.zolvane/gpu.yaml", is passed over without a
  // report in this layout.
  if (!c.root.empty()) return;
  std::string ext = extension(clean), stem = stemOf(clean);
  switch (c.cls) {
    case 0:
      refuse(st.diags, raw,
             "unexpected file: authored config lives under .zolvane/ci/ (check files), .zolvane/ci/env/ "
             "(environments), .zolvane/ci/services/ (services), and .zolvane/ci/resources/ (resource classes)");
      return;
    case 1:
      // Only files that look like v1 workflows are refused; others directly in .zolvane/ are left
      // alone. ci.yaml is exempt because parseWithin has already reported it as a mix of layouts.
      if (ext == ".yaml" && lastElement(clean) != "ci.yaml" && !IsOtherSystemFile(clean) && isWorkflowDoc(bytes))
        refuse(st.diags, raw,
               fmt::format("a v1-layout file beside .zolvane/ci/: move it to .zolvane/ci/{}.yaml (its checks, with "
                           "the environment inline or named) or .zolvane/ci/env/{}.yaml (an environment), then "
                           "delete it",
                           stem, stem));
      return;
    case 2:
      // Pages need no parsing here: they are looked up later, through the checks' `docs:` keys.
      if (ext == ".md") return;
      if (ext == ".yml") return refuse(st.diags, raw, std::string(kYml));
      if (ext == ".lock")
        return refuse(st.diags, raw,
                      fmt::format("a lock file pairs with an environment file: .zolvane/ci/env/{}.lock beside "
                                  ".zolvane/ci/env/{}.yaml; check files have no lock",
                                  stem, stem));
      if (ext == ".yaml") {
        // Reported without returning, so the document is still parsed and its other mistakes show
        // up in the same run.
        if (stem.find('.') != std::string::npos) refuse(st.diags, raw, std::string(kDottedCheckFile));
        return parseDoc(st, clean, c.root, docKind::docCheckFile, bytes, st.serviceDefs);
      }
      return refuse(st.diags, raw,
                    "unexpected file under .zolvane/ci/: check files (<name>.yaml), Markdown docs (<name>.md), and "
                    "the env/, services/ and resources/ directories belong here, nothing else");
    case 3:
      if (ext == ".yml") return refuse(st.diags, raw, std::string(kYml));
      // ".zolvane/ci/env/gpu.lock" looks for ".zolvane/ci/env/gpu.yaml".
      if (ext == ".lock") return lockStep(st, raw, joinDir(gopath::Dir(clean), stem + ".yaml"));
      if (ext == ".yaml") return parseDoc(st, clean, c.root, docKind::docEnvFile, bytes, st.serviceDefs);
      return refuse(st.diags, raw, "unexpected file under .zolvane/ci/env/: only <name>.yaml and <name>.lock belong here");
    case 6:
      refuse(st.diags, raw,
             fmt::format("unexpected {} under .zolvane/: check files live directly in .zolvane/ci/, environments in "
                         ".zolvane/ci/env/, services in .zolvane/ci/services/, and resource classes in "
                         ".zolvane/ci/resources/; no other directory belongs there",
                         c.rest));
      return;
    // Service files were read before this walk and resource files are skipped by the caller, so
    // neither needs work here. Class 7, other folders under .zolvane/, is left without a report.
    default:
      return;
  }
}

// Handles one file when no directory layout was found. Here the `.zolvane` folder may sit at any
// depth, but its files must lie directly in it.
void v1Step(layoutState& st, const std::string& raw, const std::string& clean, const std::string& bytes) {
  classified c = classify(clean);
  if (c.cls != 1)
    return refuse(st.diags, raw,
                  "unexpected file: authored config lives at <dir>/.zolvane/<environment>.yaml (with an optional "
                  ".lock sibling)");
  std::string ext = extension(clean), last = lastElement(clean);
  if (ext == ".yml") return refuse(st.diags, raw, std::string(kYml));
  // The 5 is the length of ".lock": "gpu.lock" has 8 characters, so the first 3 are kept and
  // "gpu.yaml" is sought in the same folder.
  if (ext == ".lock")
    return lockStep(st, raw, joinDir(gopath::Dir(clean), last.substr(0, last.size() - 5) + ".yaml"));
  if (ext != ".yaml")
    return refuse(st.diags, raw, "unexpected file under .zolvane/: only <environment>.yaml and <environment>.lock belong here");
  if (last == "ci.yaml" && clean != ".zolvane/ci.yaml")
    return refuse(st.diags, raw,
                  "ci.yaml is the gate file and lives only at the repo root (.zolvane/ci.yaml); a subtree environment "
                  "is named by any other stem");
  std::string described = describedOtherSystem(clean);
  // Must come before the test for other systems' files, which returns silently and would hide
  // checks that are never run.
  if (!described.empty() && declaresChecks(bytes))
    return refuse(st.diags, raw,
                  fmt::format("{} is {}, which CI never reads: move its checks to another .zolvane/<name>.yaml", raw,
                              described));
  if (IsOtherSystemFile(clean)) return;
  // The gate file is parsed whatever it holds. Other files reach the parser only if they look like
  // a workflow, and are otherwise ignored without a report.
  if (clean == ".zolvane/ci.yaml") return parseDoc(st, clean, c.root, docKind::docGate, bytes);
  if (!isWorkflowDoc(bytes)) return;
  if (stemOf(clean).find('.') != std::string::npos) refuse(st.diags, raw, std::string(kDottedCheckFile));
  parseDoc(st, clean, c.root, docKind::docV1Env, bytes);
}

// The lint's refusals about resources, placed on the file or directory the
// classes came from.
void lintResourceClasses(const workflowpb::Workflow& wf, Diagnostics& diags) {
  // A lint that fails to run adds nothing, and below, refusals about features other than resources
  // are dropped.
  auto lint = workflowlint::Validate(&wf);
  if (!lint.ok()) return;
  std::string file = wf.resource_classes().count("default") ? ".zolvane/ci/resources.yaml" : ".zolvane/ci/resources";
  for (const auto& r : lint->Refusals)
    if (r.Feature == "resources") diags.push_back(Diagnostic{file, 0, 0, r.Path + ": " + r.Message});
}

}  // namespace

std::string Diagnostic::String() const {
  if (File.empty()) return Msg;
  if (Line > 0) return fmt::format("{}:{}:{}: {}", File, Line, Column, Msg);
  return File + ": " + Msg;
}

std::string DiagnosticsError::Message() const {
  std::vector<std::string> lines;
  for (const auto& d : diags_) lines.push_back(d.String());
  return gotext::Join(lines, "\n");
}

Error Result::Err() const {
  if (Diagnostics.empty()) return Error();
  return Error(std::make_shared<DiagnosticsError>(Diagnostics));
}

Option AllowCommandlessChecks() {
  return [](settings& s) { s.commandless = true; };
}
Option SessionResources() {
  return [](settings& s) { s.sessionResources = true; };
}

// The folder must be the root's own: "web/.zolvane/deps.yaml" is not matched and is treated like
// any other file there.
bool IsOtherSystemFile(std::string_view path) {
  return gopath::Dir(path) == ".zolvane" && otherSystemFiles().count(lastElement(path)) > 0;
}

// One of these top-level keys is enough, whatever its value.
bool isWorkflowDoc(std::string_view bytes) {
  return topKeys(bytes, {"uses", "plans", "checks", "version", "resources", "environment"});
}
bool declaresChecks(std::string_view bytes) { return topKeys(bytes, {"checks", "plans"}); }

// Expects a cleaned path. Class 1 lies directly in .zolvane/, 2 directly in ci/, 3 in ci/env/, 4
// at any depth below ci/services/, 5 in ci/resources/, 6 elsewhere under ci/, and 7 elsewhere
// under .zolvane/. Without a `.zolvane` element the result stays as constructed. For example
// "web/.zolvane/ci/env/gpu.yaml" gives root "web", rest "ci/env/gpu.yaml" and class 3.
classified classify(std::string_view cleanPath) {
  std::vector<std::string> parts = gotext::Split(cleanPath, "/");
  // The first `.zolvane` element is the anchor; a later one simply becomes part of `rest`.
  size_t anchor = 0;
  while (anchor < parts.size() && parts[anchor] != ".zolvane") ++anchor;
  classified out;
  if (anchor == parts.size()) return out;
  std::vector<std::string> before(parts.begin(), parts.begin() + static_cast<long>(anchor));
  std::vector<std::string> after(parts.begin() + static_cast<long>(anchor) + 1, parts.end());
  out.root = gotext::Join(before, "/");
  out.rest = gotext::Join(after, "/");
  size_t n = after.size();
  // The order matters: class 6 catches what the narrower tests leave, such as "ci/env/a/b.yaml",
  // which is one level too deep for class 3.
  if (n == 1) out.cls = 1;
  else if (n >= 1 && after[0] == "ci" && n == 2) out.cls = 2;
  else if (n >= 2 && after[0] == "ci" && n == 3 && after[1] == "env") out.cls = 3;
  else if (n > 2 && after[0] == "ci" && after[1] == "services") out.cls = 4;
  else if (n >= 2 && after[0] == "ci" && n == 3 && after[1] == "resources") out.cls = 5;
  else if (n >= 1 && after[0] == "ci") out.cls = 6;
  else out.cls = 7;
  return out;
}

// The identities file is excluded because it is read under both layouts; on its own it must not
// switch the parse to the directory layout.
bool directoryLayoutFile(std::string_view cleanPath) {
  const classified c = classify(cleanPath);
  return cleanPath != kIdentitiesFile && c.root.empty() && c.cls >= 2 && c.cls <= 6;
}

// An empty answer means the path was not left out, and callers branch on that. The lookup is by
// exact path, so a file below an ignored folder is found only if it is listed itself.
std::string ignoredFile(const std::map<std::string, std::string>* ignored, const std::string& path) {
  if (ignored == nullptr) return "";
  auto it = ignored->find(path);
  if (it == ignored->end()) return "";
  return fmt::format("{} is ignored by {}, so it is not read: add it with `git add -f {}` or remove that pattern",
                     path, it->second, shellword::Quote(path));
}

namespace {

// `reading` follows the file being read or resolved.
Result parseWithin(const std::map<std::string, std::string>& files, const std::map<std::string, int64_t>& sizes,
                   const std::vector<Option>& options, std::map<std::string, std::string> ignored,
                   std::string& reading) {
  settings s;
  for (const auto& o : options) o(s);
  Result result;
  result.ignored = std::move(ignored);
  // Points into `result`, so the map has to be moved in first and must stay in place while the
  // settings are used.
  s.ignored = &result.ignored;
  Diagnostics& diags = result.Diagnostics;
  std::vector<docFile> docs;
  std::set<std::string> locked;
  layoutState st{files, {}, diags, s, docs, locked};
  std::map<std::string, std::string> byClean;
  for (const auto& [raw, bytes] : files) {
    std::string clean = gopath::Clean(raw);
    st.cleanPaths.insert(clean);
    // When two raw paths clean to the same one, the first in map order stays: of "./a.md" and
    // "a.md", later lookups use "./a.md".
    byClean.emplace(clean, raw);
  }

  // Service definitions, read from the whole map ahead of everything else.
  serviceTable serviceDefs = parseServiceDefinitions(files, diags);
  // Has to be set before the main loop, where files under env/ come ahead of those under
  // services/.
  st.serviceDefs = &serviceDefs;

  // The layout is settled by a pass of its own, since one file decides how all the others are read
  // and it may come late in the map.
  bool directory = false;
  for (const auto& [raw, bytes] : files) {
    std::string clean = gopath::Clean(raw);
    classified c = classify(clean);
    if (c.root.empty() && c.cls == 1 && c.rest == "ci.yaml") st.gateFile = true;
    if (directoryLayoutFile(clean)) directory = true;
  }
  if (directory && st.gateFile)
    refuse(diags, ".zolvane/ci.yaml",
           "ci.yaml beside .zolvane/ci/: the two layouts do not mix at one root — move its environment to "
           ".zolvane/ci/env/default.yaml and its checks to a file under .zolvane/ci/, then delete it");

  std::optional<ResourceClassMap> classes = parseResourceFiles(files, diags);

  for (const auto& [raw, bytes] : files) {
    std::string clean = gopath::Clean(raw);
    classified c = classify(clean);
    // parseResourceFiles has already read these. Without the skip, resources.yaml would be class 2
    // and be parsed as a check file.
    if (clean == ".zolvane/ci/resources.yaml" || (c.root.empty() && c.cls == 5)) continue;
    // Updated before the work on each file, so that parseFiles can name the file if memory runs
    // out during it.
    reading = clean;
    if (clean == kIdentitiesFile) {
      identitiesRead read = parseIdentities(bytes, diags);
      if (read.identities) result.Identities = std::move(*read.identities);
      result.Trust = std::move(read.trust);
      continue;
    }
    if (directory) directoryStep(st, raw, clean, bytes);
    else v1Step(st, raw, clean, bytes);
  }
  if (!directory && !st.gateFile) {
    if (std::string left = leftOutLayout(result.ignored); !left.empty())
      refuse(diags, "", "no .zolvane/ci/ and no .zolvane/ci.yaml: " + ignoredFile(&result.ignored, left));
    else
      refuse(diags, "",
             "no .zolvane/ci/ and no .zolvane/ci.yaml: the authored directory anchors the layout (check files in it, "
             "environments under .zolvane/ci/env/, the gate role in .zolvane/ci/env/default.yaml); the v1 gate "
             "file's inline environment is `default` and gate words are legal only there");
  }

  // Splits the diagnostics into those from reading files and those added from resolution onward,
  // which are marked near the end.
  const size_t ofTheFiles = diags.size();
  resolve(docs, locked, result, s.qualifiedChecks, reading);
  // Cleared so that a budget that runs out in the steps after this does not blame the last file
  // resolved.
  reading.clear();
  for (Diagnostic& d : checkCacheKeys(result.Checks)) diags.push_back(std::move(d));

  // Docs pages.
  auto sizeOf = [&](const std::string& raw) -> int64_t {
    // A size given by the caller wins over the length of the text held. `raw` must be a key of
    // `files`, or at() throws; callers take it from `byClean`, whose values are such keys.
    auto it = sizes.find(raw);
    return it != sizes.end() ? it->second : static_cast<int64_t>(files.at(raw).size());
  };
  for (const docFile& d : docs) {
    for (const checkDecl& c : d.checks) {
      if (c.docs.empty() || c.dropped) continue;
      Diagnostic diag{d.path, c.docsAt.line, c.docsAt.column, ""};
      auto raw = byClean.find(c.docs);
      if (raw == byClean.end()) {
        std::string ignored = ignoredFile(&result.ignored, c.docs);
        diag.Msg = ignored.empty() ? fmt::format("check {}: `docs:` names {}, which does not exist", c.name, c.docs)
                                   : fmt::format("check {}: `docs:` page {}", c.name, ignored);
      } else if (int64_t size = sizeOf(raw->second); size > kMaxDocsBytes) {
        diag.Msg = fmt::format("check {}: `docs:` names {}, which is {} bytes, over the {} limit", c.name, c.docs,
                               size, kMaxDocsBytes);
      } else {
        // The page exists and fits, so the prepared diagnostic, still without a message, is not
        // added.
        continue;
      }
      diags.push_back(std::move(diag));
    }
  }
  for (auto& [name, src] : result.Checks) {
    // A page that is missing or too large has been reported above and simply leaves DocsText
    // unfilled.
    if (src.Docs.empty()) continue;
    auto raw = byClean.find(src.Docs);
    if (raw != byClean.end() && sizeOf(raw->second) <= kMaxDocsBytes) src.DocsText = files.at(raw->second);
  }

  if (result.Workflow && classes) {
    *result.Workflow->mutable_resource_classes() = *classes;
    // The classes are put in place first because the lint reads them from the workflow. It runs
    // only on a parse without refusals, so it never piles findings on earlier ones.
    if (diags.empty()) lintResourceClasses(*result.Workflow, diags);
  }

  for (size_t i = ofTheFiles; i < diags.size(); ++i) diags[i].AcrossFiles = true;
  // One diagnostic of any kind withdraws the workflow, and the split per file is never made. The
  // checks stay in the result.
  if (!diags.empty()) {
    result.Workflow.reset();
    return result;
  }
  if (result.Workflow)
    result.Workflows = splitWorkflows(*result.Workflow, docs, result.checkFiles, result.Checks, reading);
  return result;
}

}  // namespace

// The reads of the files, the resolution across them and what both report
// are held to one budget for all their text: sixty thousand checks cost
// what their text allows, or the configuration is refused by name, at the
// file it was reading or resolving when the budget ran out.
Result parseFiles(const std::map<std::string, std::string>& files, const std::map<std::string, int64_t>& sizes,
                  const std::vector<Option>& options, std::map<std::string, std::string> ignored) {
  size_t bytes = 0;
  for (const auto& [path, text] : files) bytes += text.size();
  // Opened before the parse so that its allocations count against an allowance based on the summed
  // text sizes.
  ParseBudget budget(bytes);
  std::string reading;
  try {
    Result result = parseWithin(files, sizes, options, std::move(ignored), reading);
    if (!budget.Exhausted()) return result;
    // A file's read ended with the refusal, named where it stands.
    if (budget.RefusedWithinARead() && !result.Diagnostics.empty()) return result;
  } catch (const std::bad_alloc&) {
    // Running out of memory with budget to spare is not the configuration's doing, so the
    // exception goes on to the caller.
    if (!budget.Exhausted()) throw;
  }
  // The partial result was local to the try block and is already freed, which leaves room to build
  // this one.
  Result refused;
  refused.Diagnostics.push_back(Diagnostic{reading, 0, 0, budget.Refusal("the checks configuration").Message()});
  return refused;
}

// Passes no sizes, so docs pages are measured by the length of their text.
Result Parse(const std::map<std::string, std::string>& files, const std::vector<Option>& options) {
  return parseFiles(files, {}, options);
}

}  // namespace zolva::authored
