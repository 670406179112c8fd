// The check of one allow-list entry of a library policy: an entry must relax
// at least one gate, and relaxing the malware gate needs a justification.
#pragma once

#include "base/error.h"
#include "base/result.h"

namespace zolvane::platform::libraries {
class LibraryAllowListEntry;
}  // namespace zolvane::platform::libraries

namespace zolva::platform::librariesv1 {

// "allow entry has no effect; it must relax the cooldown gate, the malware gate, or both"
const Error& ErrAllowEntryHasNoEffect();
// "a justification is required to relax the malware gate"
const Error& ErrJustificationRequired();

// One of the two errors above, or success. The purl is the caller's to
// check; `entry` may be null (an entry with no effect).
Status Validate(const ::zolvane::platform::libraries::LibraryAllowListEntry* entry);

}  // namespace zolva::platform::librariesv1
