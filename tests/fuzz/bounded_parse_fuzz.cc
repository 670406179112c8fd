// The bounded parser of outside JSON: any bytes parse or fail cleanly and
// quickly; its check and its parses agree, a parsed document dumps and
// reads back the same, and the ordered tree is the one nlohmann builds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_bounded.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolva::boundedjson::Limits small;
  small.maxDepth = 64;
  auto json = zolva::boundedjson::Parse(text, "input.json", small);
  Require(json.ok() == zolva::boundedjson::Accept(text, small), "the check and the parse agree");
  auto ordered = zolva::boundedjson::ParseOrdered(text, {}, small);
  Require(json.ok() == ordered.ok(), "both trees take the same texts");
  // Members appended and settled as their object closes: a name written
  // twice keeps its first place and its last value, as nlohmann's builder.
  if (ordered.ok()) Require(ordered->dump() == nlohmann::ordered_json::parse(text).dump(), "the ordered tree is nlohmann's");
  if (json.ok()) {
    auto back = zolva::boundedjson::Parse(json->dump(), {}, small);
    Require(back.ok() && *back == *json, "a parsed document dumps and reads back the same");
  }
  return 0;
}
