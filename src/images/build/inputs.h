// The build commands' inputs besides the document: certificate files,
// runtime repository URLs and runtime signing-key files, merged into the
// document so that a flag adds to what it holds instead of replacing it.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "images/build/document.h"

namespace zolva::build {

// One entry per certificate of the files, in order, under names cleaned and
// made unique across all files.
Result<std::vector<AdditionalCertificateEntry>> loadCertificatesFrom(const std::vector<std::string>& paths);
Status mergeCertificatesFromFiles(imageConfig* doc, const std::vector<std::string>& paths);

// Appends each URL the document does not hold yet (exact text).
void addRuntimeRepositories(imageConfig* doc, const std::vector<std::string>& urls);

// One key per file, named after the file, with its canonical content.
Result<std::vector<RuntimeKeyringEntry>> loadRuntimeKeyringFrom(const std::vector<std::string>& paths);
Status canonicalizeRuntimeKeyring(std::vector<RuntimeKeyringEntry>* entries);
// One entry per name in order of first appearance, each with the content
// given last: a loaded key replaces a document entry of its name in place.
std::vector<RuntimeKeyringEntry> mergeRuntimeKeyring(const std::vector<RuntimeKeyringEntry>& document,
                                                     const std::vector<RuntimeKeyringEntry>& loaded);

}  // namespace zolva::build
