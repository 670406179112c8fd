// The configuration file's YAML: any bytes are read or refused cleanly, and
// a tree the reader takes is written as text that reads back as the same
// tree, valid UTF-8, and writes again to the same bytes (unless the writer
// refuses it by name, as it does a key past YAML's 1024 characters).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/gorune.h"
#include "frame/config_store.h"
#include "fuzz_check.h"

namespace {

using zolva::config::internal::YNode;

bool configYamlSame(const YNode& a, const YNode& b) {
  if (a.kind != b.kind || a.scalar != b.scalar || a.boolean != b.boolean) return false;
  if (a.map.size() != b.map.size() || a.seq.size() != b.seq.size()) return false;
  for (size_t i = 0; i < a.map.size(); ++i)
    if (a.map[i].first != b.map[i].first || !configYamlSame(a.map[i].second, b.map[i].second)) return false;
  for (size_t i = 0; i < a.seq.size(); ++i)
    if (!configYamlSame(a.seq[i], b.seq[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  namespace internal = zolva::config::internal;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = internal::ParseYaml(text, "config.yaml");
  if (!tree.ok()) return 0;
  auto written = internal::EmitYaml(*tree, false);
  if (!written.ok()) return 0;
  Require(zolva::gorune::ValidString(*written), "the text written is UTF-8");
  auto back = internal::ParseYaml(*written, "config.yaml");
  Require(back.ok(), "what the writer wrote reads back");
  Require(configYamlSame(*tree, *back), "and reads back as the tree written");
  auto again = internal::EmitYaml(*back, false);
  Require(again.ok() && *again == *written, "and writes again to the same bytes");
  return 0;
}
