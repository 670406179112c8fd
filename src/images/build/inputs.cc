/*
 * Loads certificates and signing keys from files and merges them, along with repository URLs, into
 * what a document already holds. The loaders read each file through one size-bounded helper, and
 * on the first file that fails they return an error naming it instead of a partial list. Key
 * content passes through canonicalRuntimeKeyContent both when it is loaded and when existing
 * entries are normalised. The merge functions keep existing entries in their order and put new
 * ones at the end.
 */
#include "images/build/inputs.h"

#include <map>
#include <set>

#include "base/files.h"
#include "base/gotext.h"
#include "images/build/certs.h"
#include "images/build/validate.h"

namespace zolva::build {

namespace {

Result<std::string> readInput(const std::string& path) {
  auto data = files::ReadBounded(path, files::kMaxDocumentFileBytes, files::Confinement::OfNamed(path));
  if (!data.ok()) return Wrapf(data.error(), "read {}", path);
  return data;
}

// Both slash kinds separate elements, so keys/a.pub and keys\a.pub each give a.pub.
std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Names and PEM texts are gathered in parallel lists and paired again by index, so the
// de-duplication must keep both order and length. It runs once, after the last file, because equal
// names may come from different files, and after the cleaning, because cleaning can make two
// different names equal.
Result<std::vector<AdditionalCertificateEntry>> loadCertificatesFrom(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  std::vector<std::string> pems;
  for (const std::string& path : paths) {
    ZOLVA_ASSIGN_OR_RETURN(std::string data, readInput(path));
    auto named = certs::ParseAndName(data);
    if (!named.ok()) return Wrapf(named.error(), "parse certificates from {}", path);
    for (size_t i = 0; i < named->Certificates.size(); ++i) {
      names.push_back(certs::SanitizeCertificateName(named->Names[i]));
      pems.push_back(named->Certificates[i].PEM);
    }
  }
  std::vector<std::string> unique = certs::DeduplicateNames(names);
  std::vector<AdditionalCertificateEntry> out;
  for (size_t i = 0; i < unique.size(); ++i) out.push_back({unique[i], pems[i]});
  return out;
}

// Loading finishes before the document is touched, so a failing file leaves it as it was. With
// nothing loaded, the optional certificates section is not created either.
Status mergeCertificatesFromFiles(imageConfig* doc, const std::vector<std::string>& paths) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<AdditionalCertificateEntry> loaded, loadCertificatesFrom(paths));
  if (loaded.empty()) return OkStatus();
  if (!doc->Image.Certificates) doc->Image.Certificates.emplace();
  auto& additional = doc->Image.Certificates->Additional;
  additional.insert(additional.end(), loaded.begin(), loaded.end());
  return OkStatus();
}

// The set starts with the document's URLs and grows with each one added, so a URL given twice is
// appended once.
void addRuntimeRepositories(imageConfig* doc, const std::vector<std::string>& urls) {
  auto& repos = doc->Image.Contents.RuntimeOnlyRepositories;
  std::set<std::string> seen(repos.begin(), repos.end());
  for (const std::string& url : urls)
    if (seen.insert(url).second) repos.push_back(url);
}

Result<std::vector<RuntimeKeyringEntry>> loadRuntimeKeyringFrom(const std::vector<std::string>& paths) {
  std::set<std::string> taken;
  std::vector<RuntimeKeyringEntry> out;
  for (const std::string& path : paths) {
    ZOLVA_ASSIGN_OR_RETURN(std::string data, readInput(path));
    auto content = canonicalRuntimeKeyContent(data);
    if (!content.ok()) return Wrapf(content.error(), "{}", path);
    std::string name = baseName(path);
    if (Status st = validateRuntimeKeyName(name); !st.ok()) return Wrapf(st.error(), "{}", path);
    // The basename becomes the entry's name, so a/k.pub and b/k.pub collide and are refused rather
    // than one replacing the other.
    if (!taken.insert(name).second)
      return Errorf("duplicate runtime keyring name {}: multiple --with-runtime-keys files share the same basename",
                    gotext::Quote(name));
    out.push_back({name, std::move(*content)});
  }
  return out;
}

// Entries are rewritten in place one at a time: after an error, those before the failing entry
// already hold canonical content.
Status canonicalizeRuntimeKeyring(std::vector<RuntimeKeyringEntry>* entries) {
  for (RuntimeKeyringEntry& e : *entries) {
    auto content = canonicalRuntimeKeyContent(e.Content);
    if (!content.ok()) return Wrapf(content.error(), "runtime keyring entry {}", gotext::Quote(e.Name));
    e.Content = std::move(*content);
  }
  return OkStatus();
}

std::vector<RuntimeKeyringEntry> mergeRuntimeKeyring(const std::vector<RuntimeKeyringEntry>& document,
                                                     const std::vector<RuntimeKeyringEntry>& loaded) {
  std::vector<RuntimeKeyringEntry> out;
  std::map<std::string, size_t> place;
  for (const auto* list : {&document, &loaded}) {
    for (const RuntimeKeyringEntry& e : *list) {
      // The index offered is the slot a new name would take; for a known name, emplace leaves the
      // map alone and returns the earlier slot. Document a=1, b=2 and loaded b=3, c=4 give a=1,
      // b=3, c=4.
      auto [it, fresh] = place.emplace(e.Name, out.size());
      if (fresh) out.push_back(e);
      else out[it->second].Content = e.Content;
    }
  }
  return out;
}

}  // namespace zolva::build
