// Images stored as tar archives: the "docker save" form (manifest.json,
// config and layer entries) and the OCI image layout (index.json and
// blobs/). Entries are found by scanning the archive, which the opener
// hands over afresh each time; nothing is held in memory but the small
// documents.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "oci/image.h"
#include "oci/io.h"

namespace zolva::oci::tarball {

// Opens the archive from its start.
using Opener = std::function<Result<ReaderPtr>()>;

// `tag` picks one image of a multi-image archive ("repo:tag" as in
// RepoTags, or the OCI ref.name annotation); empty: the only image.
Result<ImagePtr> Image(Opener opener, const std::string& tag = "");
Result<ImagePtr> ImageFromPath(const std::string& path, const std::string& tag = "");

// Reads the archive file as a stream.
Result<ReaderPtr> OpenFile(const std::string& path);

}  // namespace zolva::oci::tarball
