/*
 * Splits reference text at its last slash, leaving tags and digests to oci::SplitReference.
 */
#include "commands/vms/reference.h"

#include "oci/reference.h"

namespace zolva::commands::vms {

namespace {

void splitName(std::string_view name, Reference& ref) {
  const oci::ReferenceParts parts = oci::SplitReference(name);
  ref.Repo = parts.name;
  ref.Tag = parts.tag;
  ref.Digest = parts.digest;
}

}  // namespace

Reference ParseReference(std::string_view text) {
  Reference ref;
  if (text.empty()) return ref;
  // For "org1/team/vm1:latest" the last slash gives Parent "org1/team" and leaves "vm1:latest" to
  // split; "org1/" gives Parent "org1" and an empty name.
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
