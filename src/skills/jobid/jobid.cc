/*
 * Derives harden job IDs and operation names by hashing their inputs, with no clock or random
 * part, so equal inputs give equal names. HardenRetryOperationName takes the group out of the
 * failed name through GroupFromHardenName and hashes the whole failed name into the new last
 * segment.
 */
#include "skills/jobid/jobid.h"

#include "base/gotext.h"
#include "base/sha256.h"

namespace zolva::skills::jobid {

// The length in front keeps the field borders distinct: "ab", "c" is framed with 2 and 1, "a",
// "bc" with 1 and 2, so the two never give the same text.
void writeField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += '\n';
}

std::string HardenJobID(std::string_view group, std::string_view subject, std::string_view skillName,
                        std::string_view contentDigest) {
  std::string framed;
  for (std::string_view field : {std::string_view("v1"), group, subject, skillName, contentDigest}) {
    writeField(framed, field);
  }
  return Sha256Hex(framed);
}

Result<std::string> GroupFromHardenName(std::string_view name) {
  if (name.substr(0, kHardenPrefix.size()) != kHardenPrefix) {
    return NewError("invalid harden operation name " + gotext::Quote(name) + ": missing " +
                    gotext::Quote(kHardenPrefix) + " prefix");
  }
  std::string_view rest = name.substr(kHardenPrefix.size());
  size_t slash = rest.rfind('/');
  // For "harden/a/b/7f" the rest is "a/b/7f" and the group "a/b"; a rest of "/7f", "a/" or "a" is
  // refused.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) {
    return NewError("invalid harden operation name " + gotext::Quote(name) + ": missing group/id segments");
  }
  return std::string(rest.substr(0, slash));
}

Result<std::string> HardenRetryOperationName(std::string_view retryOf) {
  ZOLVA_ASSIGN_OR_RETURN(std::string group, GroupFromHardenName(retryOf));
  std::string input = "harden-retry-v1\n";
  input += retryOf;
  return std::string(kHardenPrefix) + group + "/" + Sha256Hex(input);
}

}  // namespace zolva::skills::jobid
