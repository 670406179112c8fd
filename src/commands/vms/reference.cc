#include "commands/vms/reference.h"

namespace zolva::commands::vms {

namespace {

void splitName(std::string_view name, Reference& ref) {
  if (size_t at = name.rfind('@'); at != std::string_view::npos) {
    ref.Repo = name.substr(0, at);
    ref.Digest = name.substr(at + 1);
  } else if (size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    ref.Repo = name.substr(0, colon);
    ref.Tag = name.substr(colon + 1);
  } else {
    ref.Repo = name;
  }
}

}  // namespace

Reference ParseReference(std::string_view text) {
  Reference ref;
  if (text.empty()) return ref;
  if (size_t slash = text.rfind('/'); slash != std::string_view::npos) {
    ref.Parent = text.substr(0, slash);
    splitName(text.substr(slash + 1), ref);
  } else if (text.find(':') != std::string_view::npos || text.find('@') != std::string_view::npos) {
    splitName(text, ref);
  } else {
    ref.Parent = text;
  }
  return ref;
}

}  // namespace zolva::commands::vms
