#include "images/discover/scan.h"

#include "images/dockerfile/extract.h"
#include "images/imageref/imageref.h"

namespace zolva::discover {

namespace {

void append(std::vector<Ref>& to, std::vector<Ref>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

Result<ScanResult> Scan(const images::tree::Tree& tree) {
  ScanResult out;
  dockerfile::WalkResult dockerfiles = dockerfile::Walk(tree);
  if (dockerfiles.Err) return Wrap(dockerfiles.Err, "walking Dockerfiles");
  out.Files = static_cast<int>(dockerfiles.Paths.size());
  for (const std::string& path : dockerfiles.Paths) {
    Result<std::string> content = tree.ReadFile(path);
    if (!content.ok()) {
      out.Problems.push_back(Wrapf(content.error(), "reading {}", path));
      continue;
    }
    Result<std::vector<Ref>> refs = dockerfile::Extract(path, *content);
    if (!refs.ok()) {
      out.Problems.push_back(refs.error());
      continue;
    }
    append(out.Refs, std::move(*refs));
  }

  imageref::WalkResult files = imageref::Walk(tree);
  if (files.Err) return Wrap(files.Err, "walking image reference files");
  out.Files += static_cast<int>(files.Structured.size() + files.Text.size());
  for (const std::string& path : files.Structured) {
    Result<std::string> content = tree.ReadFile(path);
    if (!content.ok()) {
      out.Problems.push_back(Wrapf(content.error(), "reading {}", path));
      continue;
    }
    imageref::Extracted got = imageref::ExtractStructured(path, *content, imageref::AppVersion(tree, path));
    if (got.Err) out.Problems.push_back(got.Err);
    append(out.Refs, std::move(got.Refs));
  }
  for (const std::string& path : files.Text) {
    Result<std::string> content = tree.ReadFile(path);
    if (!content.ok()) continue;  // text files are a best effort
    imageref::Extracted got = imageref::ExtractText(path, *content);
    if (got.Err) out.Problems.push_back(got.Err);
    append(out.Refs, std::move(got.Refs));
  }
  return out;
}

}  // namespace zolva::discover
