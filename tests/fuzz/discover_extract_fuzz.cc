// The extractors of discovery over any bytes, read as a Dockerfile, as a
// structured file and as a script and a Terraform file: they answer or
// fail cleanly, every reference is non-empty and bounded, and its lines
// lie inside the text, ascending and without duplicates. The structured
// file's streaming read finds what a walk over its whole tree finds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "images/dockerfile/extract.h"
#include "images/dockerfile/lexer.h"
#include "images/imageref/imageref.h"

namespace {

using zolva::fuzz::Require;
using zolva::dockerfile::Ref;

// The lines of a Dockerfile, a script or a Terraform file end at LF.
int lfLines(std::string_view text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1; }

// YAML's lines end at LF, CR LF or a lone CR, as its parser counts them.
int yamlLines(std::string_view text) {
  int n = 1;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) n++;
  }
  return n;
}

template <typename Refs>
void checkRefs(std::string_view text, const Refs& refs, size_t maxImage, int lineCount) {
  for (const Ref& r : refs) {
    Require(!r.Image.empty() && r.Image.size() <= maxImage, "a reference is non-empty and bounded");
    Require(r.Line >= 0 && r.Line <= lineCount, "a reference's line lies inside the text");
    Require(std::is_sorted(r.SourceLines.begin(), r.SourceLines.end()) &&
                std::adjacent_find(r.SourceLines.begin(), r.SourceLines.end()) == r.SourceLines.end(),
            "source lines ascend without duplicates");
    for (int l : r.SourceLines) Require(l >= 1 && l <= lineCount, "source lines lie inside the text");
    if (r.SourceColumn > 0 && r.Line > 0) {
      size_t start = 0;
      for (int i = 1; i < r.Line; i++) start = text.find('\n', start) + 1;
      Require(text.compare(start + static_cast<size_t>(r.SourceColumn) - 1, r.Image.size(), r.Image) == 0,
              "a column points at the reference's text");
    }
  }
}

// Everything a reference carries, and the error.
std::string described(const zolva::imageref::Extracted& got) {
  std::string out;
  for (const Ref& r : got.Refs) {
    out += r.Image + "|" + r.File + "|" + std::to_string(r.Line) + "|" + std::to_string(r.SourceColumn) + "|";
    for (int l : r.SourceLines) out += std::to_string(l) + ",";
    out += std::to_string(r.SourceLinesIncomplete) + std::to_string(r.UsesAppVersion) + "\n";
  }
  return out + got.Err.Message();
}

class emptyEnv : public zolva::dockerfile::Env {
 public:
  std::optional<std::string> Get(std::string_view n) override {
    if (n.size() == 1) return std::string(n) + std::string(n);
    return std::nullopt;
  }
  std::vector<std::string> Keys() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto refs = zolva::dockerfile::Extract("Dockerfile", text);
  if (refs.ok()) checkRefs(text, *refs, zolva::dockerfile::kReferenceLimit, lfLines(text));

  if (size <= 4096) {
    emptyEnv env;
    (void)zolva::dockerfile::Lexer('\\').Expand(text, env);
  }

  auto structured = zolva::imageref::ExtractStructured("values.yaml", text, "1.0");
  checkRefs(text, structured.Refs, zolva::imageref::kMaxReferenceBytes, yamlLines(text));
  auto whole = zolva::imageref::ExtractStructured("values.yaml", text, "1.0", zolva::imageref::StructuredRead::kTree);
  Require(described(structured) == described(whole), "the streaming read finds what the tree read finds");
  for (const char* path : {"run.sh", "main.tf"}) {
    auto plain = zolva::imageref::ExtractText(path, text);
    checkRefs(text, plain.Refs, zolva::imageref::kMaxReferenceBytes, lfLines(text));
  }
  return 0;
}
