// Any bytes read as a checkout's one Actions workflow: the model reads them
// or refuses them, a matrix expands to at most the fan-out limit, and the
// draft of a whole discovery renders or fails as a value, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/tree_fs.h"
#include "checks/migrator/gha/converter.h"
#include "fuzz_check.h"

namespace {

using zolva::fuzz::Require;
using zolva::files::TreeFS;

// A tree holding only .github/workflows/ci.yml.
class oneWorkflow : public TreeFS {
 public:
  explicit oneWorkflow(std::string bytes) : bytes_(std::move(bytes)) {}
  zolva::Result<std::vector<Entry>> ReadDir(const std::string& dir) override {
    if (dir == ".github/workflows") return std::vector<Entry>{{"ci.yml", EntryType::kFile}};
    return zolva::NewError("no such directory");
  }
  bool IsDir(const std::string& path) override { return path == ".github" || path == ".github/workflows"; }
  zolva::Result<EntryType> TypeOf(const std::string& path) override {
    if (IsDir(path)) return EntryType::kDir;
    if (path == ".github/workflows/ci.yml") return EntryType::kFile;
    return zolva::NewError("no such file");
  }
  zolva::Result<File> ReadFile(const std::string& path, int64_t limit) override {
    if (path != ".github/workflows/ci.yml") return zolva::NewError("no such file");
    File f;
    f.Size = static_cast<int64_t>(bytes_.size());
    // Up to one byte past the limit is handed over while Size tells the full length: with 10 bytes
    // and a limit of 4, Size is 10 and Bytes holds 5.
    f.Bytes = bytes_.substr(0, static_cast<size_t>(limit) + 1);
    return f;
  }

 private:
  std::string bytes_;
};

}  // namespace

// The same bytes go in twice: straight through the parser, job by job, and then through discovery
// over a tree, which runs even when the parser refused them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto wf = zolva::gha::Parse(".github/workflows/ci.yml", text);
  if (wf.ok()) {
    for (const auto& [id, job] : wf->Jobs) {
      Require(job.ID == id, "a job carries its key");
      // Index is the zero-based position, so the third step must carry 2.
      for (size_t i = 0; i < job.Steps.size(); ++i) Require(job.Steps[i].Index == static_cast<int>(i), "steps are indexed");
      for (const auto& [key, node] : job.Unknown) (void)zolva::gha::nodeText(node);
      // No matrix means nothing to expand, and a refused expansion below is a valid outcome too.
      if (job.Strategy.Matrix == nullptr) continue;
      auto instances = zolva::gha::expandMatrix(job.Strategy.Matrix);
      if (!instances.ok()) continue;
      Require(!instances->empty() && instances->size() <= static_cast<size_t>(zolva::gha::kFanOutLimit),
              "a matrix expands to one to eight instances");
      // The results are dropped: applying an instance only has to finish without a crash.
      for (const auto& in : *instances) (void)in.apply(job);
    }
  }
  oneWorkflow tree(text);
  zolva::gha::Source source;
  source.Repo = "https://github.com/acme/widget";
  auto draft = source.Discover(zolva::Context(), tree);
  // A workflow that Parse refuses must still end in a draft here; rendering that draft afterwards
  // may fail.
  Require(draft.ok(), "discovery of a readable tree gives a draft");
  (void)draft->YAML();
  return 0;
}
