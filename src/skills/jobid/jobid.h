// Harden job identifiers. A job's ID is derived from its inputs, so the
// client knows the operation name ("harden/<group>/<id>") before it submits
// and can refuse an answer that names another operation.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::skills::jobid {

inline constexpr std::string_view kHardenPrefix = "harden/";

// 64 lowercase hex digits: SHA-256 over the framed fields "v1", group,
// subject, skill name and content digest.
std::string HardenJobID(std::string_view group, std::string_view subject, std::string_view skillName,
                        std::string_view contentDigest);

// The operation name of the retry of the failed attempt `retryOf` (a full
// operation name); the same failed attempt always gives the same retry.
Result<std::string> HardenRetryOperationName(std::string_view retryOf);

// The group of "harden/<group>/<id>": everything between the prefix and
// the last "/" (a folder's UIDP holds "/" itself).
Result<std::string> GroupFromHardenName(std::string_view name);

// Appends one field as its decimal byte length, ":", the bytes and a line feed.
void writeField(std::string& out, std::string_view field);

}  // namespace zolva::skills::jobid
