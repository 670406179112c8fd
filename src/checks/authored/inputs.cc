// Inputs (additional trees a check mounts) and outputs (the trees it
// produces).
#include "base/gopath.h"
#include "base/gotext.h"
#include "checks/authored/parser.h"

namespace zolva::authored {

using gotext::Quote;

// Returns nothing only when the block is not a list. A bad entry is reported and left out while
// the rest are kept, so a returned list can be shorter than the written one and does not mean that
// no error was reported.
std::optional<std::vector<inputDecl>> fileParser::parseInputs(const Node* node, const std::string& name) {
  const Node* v = follow(node);
  if (v == nullptr || !v->IsSequence()) {
    errf(node, "check {}: `inputs:` is a list of additional trees to mount", name);
    return std::nullopt;
  }
  std::vector<inputDecl> out;
  // Runs parallel to `out` and holds each kept entry's position in the file. If entry 0 is
  // refused, out[0] is inputs[1], and the message below still names the right number.
  std::vector<int> indexes;
  for (size_t i = 0; i < v->Content.size(); ++i) {
    auto in = parseInput(&v->Content[i], name, static_cast<int>(i));
    if (!in) continue;
    bool shared = false;
    for (size_t j = 0; j < out.size(); ++j) {
      // A plain string comparison is enough because parseInput refuses paths that are not in their
      // cleaned form.
      if (out[j].path != in->path) continue;
      errf(&v->Content[i],
           "check {}: inputs[{}] and inputs[{}] both mount at {}; each additional tree mounts at its own path (the "
           "runner provisions them in order, so a shared path would let one overwrite the other)",
           name, indexes[j], i, Quote(in->path));
      shared = true;
      break;
    }
    if (shared) continue;
    // Only accepted entries are kept, so a third entry on the same path is reported against the
    // first one, not the second.
    out.push_back(std::move(*in));
    indexes.push_back(static_cast<int>(i));
  }
  return out;
}

// An unknown key is reported without dropping the entry; a bad path, a `dataplane:` key or a wrong
// number of sources drops it.
std::optional<inputDecl> fileParser::parseInput(const Node* node, const std::string& name, int index) {
  auto [pairs, ok] = mapping(node, fmt::format("check {}: inputs[{}]", name, index));
  if (!ok) return std::nullopt;
  inputDecl in;
  in.at = node;
  // Remembers that the entry named a source already refused at its key.
  bool dataplane = false;
  for (const pair& p : pairs) {
    if (p.key == "path") {
      in.path = scalar(p.val, fmt::format("check {}: inputs[{}].path", name, index)).first;
    } else if (p.key == "git") {
      // Set whatever parseGit found wrong, so a faulty `git:` block still counts as a source below
      // and is not also reported as missing.
      in.git = parseGit(p.val, name, index);
    } else if (p.key == "from") {
      parseFrom(p.val, name, index, in);
    } else if (p.key == "dataplane") {
      errf(p.keyNode,
           "check {}: inputs[{}].dataplane: is not accepted yet — the non-git input source (a logical source plus an "
           "opaque immutable revision) arrives with #55447; v1 sources today are `git:` and `from:`",
           name, index);
      dataplane = true;
    } else {
      errf(p.keyNode, "check {}: unknown key `{}:` in inputs[{}] (known: path, git, from)", name, p.key, index);
    }
  }
  const std::string& P = in.path;
  const gopath::Placed at = gopath::PlaceInTree(P);
  const std::string& C = at.clean;
  // Unlike the path refusals below, this one does not return: the sources are still checked, and
  // the entry can come back with an empty path. The test also has to come first, because the next
  // one reads P[0].
  if (P.empty()) {
    errf(node,
         "check {}: inputs[{}] has no `path:`; additional trees mount at an explicit path — the change under test is "
         "ambient at the root and needs no input (P2)",
         name, index);
  } else if (P[0] == '/') {
    errf(node, "check {}: inputs[{}].path {} is absolute; additional trees mount at a workspace-relative subpath", name,
         index, Quote(P));
    return std::nullopt;
  } else if (at.kind == gopath::Placed::kRoot) {
    errf(node,
         "check {}: inputs[{}].path {} is the workspace root, where the change under test already lives (P2); an "
         "additional tree mounts at a subpath, never over the change",
         name, index, Quote(P));
    return std::nullopt;
  } else if (at.kind == gopath::Placed::kOutside) {
    errf(node, "check {}: inputs[{}].path {} escapes the workspace", name, index, Quote(P));
    return std::nullopt;
  } else if (C != P) {
    // For instance `libs//x` is refused with `libs/x` as the wanted form. Were both spellings let
    // through, parseInputs would take them for two different mounts.
    errf(node,
         "check {}: inputs[{}].path {} is not a cleaned relative path (want {}); the mount path is compared literally "
         "for uniqueness",
         name, index, Quote(P), Quote(C));
    return std::nullopt;
  }
  // Leaves before the source count, which would otherwise add a second, misleading error to an
  // entry whose only source is `dataplane:`.
  if (dataplane) return std::nullopt;
  // Equal sides mean both sources or neither. With `git:` alone this compares true with false and
  // passes; with both it compares true with true and is refused. A `from:` without its `check`
  // counts as no source.
  if (in.git.has_value() == !in.fromCheck.empty()) {
    errf(node, "check {}: inputs[{}] takes exactly one source — `git:` or `from:`", name, index);
    return std::nullopt;
  }
  return in;
}

// Gives back whatever could be read, even after an error. A block that is not a mapping returns
// the empty message at once, without the complaint about a missing `repo:`.
workflowpb::Git fileParser::parseGit(const Node* node, const std::string& name, int index) {
  workflowpb::Git git;
  auto [pairs, ok] = mapping(node, fmt::format("check {}: inputs[{}].git", name, index));
  if (!ok) return git;
  for (const pair& p : pairs) {
    if (p.key == "repo") {
      git.set_repo(scalar(p.val, "git.repo").first);
    } else if (p.key == "ref") {
      git.set_ref(scalar(p.val, "git.ref").first);
    } else if (p.key == "subdir") {
      git.set_subdir(scalar(p.val, "git.subdir").first);
    } else if (p.key == "paths") {
      for (auto& path : stringList(p.val, "git.paths")) git.add_paths(std::move(path));
    } else {
      errf(p.keyNode, "check {}: unknown key `{}:` in inputs[{}].git (known: repo, ref, subdir, paths)", name, p.key,
           index);
    }
  }
  // Only `repo` is required here; a missing `ref`, `subdir` or `paths` passes without a report.
  if (git.repo().empty()) errf(node, "check {}: inputs[{}].git has no `repo:`", name, index);
  return git;
}

// Writes straight into `in`. When the block is not a mapping both fields stay as they were, and
// parseInput's source count then sees no `from:`.
void fileParser::parseFrom(const Node* node, const std::string& name, int index, inputDecl& in) {
  auto [pairs, ok] = mapping(node, fmt::format("check {}: inputs[{}].from", name, index));
  if (!ok) return;
  for (const pair& p : pairs) {
    if (p.key == "check") {
      in.fromCheck = scalar(p.val, "from.check").first;
    } else if (p.key == "output") {
      in.fromOutput = scalar(p.val, "from.output").first;
    } else {
      errf(p.keyNode, "check {}: unknown key `{}:` in inputs[{}].from (known: check, output)", name, p.key, index);
    }
  }
  // Tested after the loop, so the two keys may come in either order. The doubled braces in the
  // message are format escapes and print as single ones.
  if (in.fromCheck.empty() || in.fromOutput.empty()) {
    errf(node, "check {}: inputs[{}].from names a producing check and its output — {{check: <name>, output: <name>}}",
         name, index);
  }
}

// Returns nothing only when the block itself is not a mapping; a faulty output is reported and
// skipped while the others are kept.
std::optional<std::map<std::string, workflowpb::Output>> fileParser::parseOutputs(const Node* node,
                                                                                  const std::string& name) {
  auto [pairs, ok] = mapping(node, "check " + name + ": outputs");
  if (!ok) return std::nullopt;
  std::map<std::string, workflowpb::Output> out;
  for (const pair& p : pairs) {
    const std::string& O = p.key;
    // The name is tested before the body is read, so mistakes inside a dotted output are not
    // reported in the same run.
    if (O.find('.') != std::string::npos) {
      errf(p.keyNode, "check {}: output name {} contains '.'; output names may not", name, Quote(O));
      continue;
    }
    auto [keys, good] = mapping(p.val, fmt::format("check {}: outputs.{}", name, O));
    if (!good) continue;
    std::string path;
    for (const pair& k : keys) {
      if (k.key == "path") {
        path = scalar(k.val, fmt::format("check {}: outputs.{}.path", name, O)).first;
      } else if (k.key == "expression") {
        // Does not set `path`, so an output holding only an expression is also refused for its
        // missing path, while one that has a path as well is kept.
        errf(k.keyNode,
             "check {}: output expressions are reserved; a v1 output captures a tree — outputs.{}: {{path: <dir>}}",
             name, O);
      } else {
        errf(k.keyNode, "check {}: unknown key `{}:` in outputs.{} (a v1 output is {{path: <dir>}})", name, k.key, O);
      }
    }
    if (path.empty()) {
      errf(p.val, "check {}: outputs.{} has no `path:`; a v1 output captures a workspace-relative tree", name, O);
      continue;
    }
    out[O].set_path(path);
  }
  return out;
}

}  // namespace zolva::authored
