#include "libraries/pylockfile/strict_json.h"

#include <set>
#include <string>
#include <vector>

#include "base/gotext.h"

namespace zolva::pylockfile {

namespace {

struct DuplicateMember {
  std::string name;
};

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ...".
std::string plainMessage(const char* what) {
  std::string_view m(what);
  if (!m.empty() && m.front() == '[') {
    size_t close = m.find("] ");
    if (close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  return std::string(m);
}

}  // namespace

Result<nlohmann::ordered_json> ParseStrictJSON(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  auto callback = [&](int, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
    using Event = nlohmann::ordered_json::parse_event_t;
    switch (event) {
      case Event::object_start: open_objects.emplace_back(); break;
      case Event::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateMember{parsed.get<std::string>()};
        }
        break;
      default: break;
    }
    return true;
  };
  try {
    return nlohmann::ordered_json::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateMember& d) {
    return Errorf("duplicate member name {}", gotext::Quote(d.name));
  } catch (const nlohmann::ordered_json::exception& e) {
    return NewError(plainMessage(e.what()));
  }
}

}  // namespace zolva::pylockfile
