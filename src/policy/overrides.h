// Policy overrides: the local checks of the artifact an override waives
// (an image digest for image policies, a package URL for library
// policies), the listing of every override of an organization, and the
// local-time text of when one was created.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "policy/messages.h"

namespace zolva::policy {


bool isPurlArtifact(std::string_view artifact);
// An image digest "<sha256|sha512>:<lower-case hex of the right length>";
// the error is the bare reason ("wrong number of hex digits for ...").
Status parseImageDigest(std::string_view text);
// A library policy takes a PURL and an image policy a digest.
Status checkArtifactMatchesPolicy(std::string_view artifact, std::string_view resourceType);

// "2025-03-01 14:05:09 CET" in the local time zone (the signed offset when
// the zone has no abbreviation).
std::string formatOverrideCreatedAt(const google::protobuf::Timestamp& at);

}  // namespace zolva::policy
