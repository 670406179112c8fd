// A NuGet config from a project: any bytes read, and a config the merge
// accepts stays well-formed to our reader, keeps its byte-order mark, keeps
// our source effective and settles when merged again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "libraries/nuget/config.h"
#include "libraries/nuget/merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  std::string doc(reinterpret_cast<const char*>(data), size);
  (void)zolva::nuget::EffectOf(doc);
  auto once = zolva::nuget::Merge(doc, "https://f/v3/index.json", "u\"&", "p<\n");
  if (!once.ok()) return 0;
  Require(once->doc.starts_with("\xEF\xBB\xBF") == doc.starts_with("\xEF\xBB\xBF"),
          "a byte-order mark in front stays in front");
  auto effect = zolva::nuget::EffectOf(once->doc);
  Require(effect.ok(), "a merged config reads back");
  auto twice = zolva::nuget::Merge(once->doc, "https://f/v3/index.json", "u\"&", "p<\n");
  Require(twice.ok(), "a merged config merges again");
  Require(twice->report.Updated, "our entry is found again");
  Require(zolva::nuget::Merge(twice->doc, "https://f/v3/index.json", "u\"&", "p<\n")->doc == twice->doc,
          "merging again settles");
  return 0;
}
