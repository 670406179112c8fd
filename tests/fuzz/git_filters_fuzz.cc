// A tree's own git configuration, as git lists its filter settings: every
// listing gives `-c` pairs that name a driver git's command line can hold
// and one of the four filter keys, and every value is none, whatever the
// repository wrote.
#include <cstddef>
#include <cstdint>
#include <string>

#include "checkout/git_read.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace co = zolva::checkout;
  using zolva::fuzz::Require;
  const std::string listing(reinterpret_cast<const char*>(data), size);
  auto overrides = co::FilterOverrides(listing, "/tree");
  if (!overrides.ok()) return 0;
  Require(overrides->size() % 2 == 0);
  for (size_t i = 0; i < overrides->size(); i += 2) {
    Require((*overrides)[i] == "-c");
    const std::string& setting = (*overrides)[i + 1];
    Require(setting.rfind("filter.", 0) == 0);
    const size_t eq = setting.find('=');
    Require(eq != std::string::npos);
    const std::string name = setting.substr(0, eq), value = setting.substr(eq + 1);
    const size_t dot = name.rfind('.');
    const std::string key = name.substr(dot + 1);
    Require(key == "clean" || key == "smudge" || key == "process" || key == "required");
    Require(value == (key == "required" ? "false" : ""));
  }
  return 0;
}
