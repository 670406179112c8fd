// yaml_events [--lenient]: the YAML reader's trees as the published test
// suite writes them, for comparing the reader with other YAML readers over
// many texts (bench/base/yaml_grid.py). Reads texts from standard input,
// each as its length in bytes on a line and then its bytes, and prints for
// each one JSON string on a line: the event lines of its documents (the
// suite's, without stream and document marks), or "refused: " and the
// error. The read is the strict one the checks configuration uses, unless
// --lenient.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "base/json.h"
#include "base/yaml.h"
#include "support/yaml_events.h"

namespace yaml = zolva::yaml;

int main(int argc, char** argv) {
  bool lenient = argc > 1 && std::strcmp(argv[1], "--lenient") == 0;
  std::ios::sync_with_stdio(false);
  for (std::string count; std::getline(std::cin, count);) {
    std::string text(std::stoul(count), '\0');
    std::cin.read(text.data(), static_cast<std::streamsize>(text.size()));
    yaml::StreamRead read =
        yaml::ReadDocuments(text, lenient ? yaml::Conformance::kLenient : yaml::Conformance::kStrict);
    std::string out;
    if (read.Err) {
      out = "refused: " + read.Err.Message();
    } else {
      for (const yaml::Node& doc : read.Documents) zolva::testing::AppendSuiteEvents(doc, out);
    }
    std::cout << nlohmann::json(out).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  return 0;
}
