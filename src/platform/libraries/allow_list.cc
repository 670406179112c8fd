/*
 * Checks one allow-list entry and answers with success or one of two shared error values.
 */
#include "platform/libraries/allow_list.h"

#include "zolvane/platform/libraries/v1/policy_gates.libraries.platform.pb.h"

namespace zolva::platform::librariesv1 {

const Error& ErrAllowEntryHasNoEffect() {
  // Built on first use and never freed, so the returned reference stays valid even during static
  // destruction.
  static const Error* e =
      new Error(NewError("allow entry has no effect; it must relax the cooldown gate, the malware gate, or both"));
  return *e;
}

const Error& ErrJustificationRequired() {
  static const Error* e = new Error(NewError("a justification is required to relax the malware gate"));
  return *e;
}

Status Validate(const ::zolvane::platform::libraries::LibraryAllowListEntry* entry) {
  // The null test must come first, since the reads after it dereference the entry. An entry with
  // only bypass_cooldown set passes without a justification.
  if (!entry || (!entry->bypass_cooldown() && !entry->bypass_malware())) return ErrAllowEntryHasNoEffect();
  // Blanks count as a justification: only an empty one is missing.
  if (entry->bypass_malware() && entry->justification().empty()) return ErrJustificationRequired();
  return OkStatus();
}

}  // namespace zolva::platform::librariesv1
