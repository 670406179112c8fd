// Plain web directories: Maven metadata first, else the ".jar" links of the
// directory page (Java); the wheel and source-archive links (Python). No
// credentials are ever sent to them.
#include <fmt/format.h>

#include <pugixml.hpp>

#include "base/gopath.h"
#include "base/gotext.h"
#include "libraries/inventory/inventory.h"
#include "libraries/inventory/request.h"

namespace zolva::inventory {

namespace {

std::string childText(const pugi::xml_node& node, const char* name) { return node.child(name).text().get(); }

Result<std::string> fetchPage(const Context& ctx, const std::string& url) {
  ZOLVA_ASSIGN_OR_RETURN(httplog::Response resp, send(ctx, Exchange{"GET", url}));
  // Unlike the metadata step, a failure here is reported, since no further source is left to try.
  if (resp.statusCode != 200) return Errorf("directory listing request failed with status {}", resp.statusCode);
  return std::move(resp.body);
}

// The metadata step: any failure is silent, the directory page follows.
bool fetchMavenMetadata(const Context& ctx, const std::string& url, Record& out) {
  auto resp = send(ctx, Exchange{"GET", url});
  // The order of the two tests matters: resp holds a response only when ok() is true.
  if (!resp.ok() || resp->statusCode != 200) return false;
  return extractArtifactFromMetadata(resp->body, out);
}

}  // namespace

// A plain text scan, not an HTML parser: only double-quoted, lower-case href attributes are found,
// and values are returned as written, with no entity decoding or URL resolution.
std::vector<std::string> extractLinks(std::string_view page, std::string_view suffix) {
  constexpr std::string_view kOpen = "href=\"";
  std::vector<std::string> links;
  size_t at = 0;
  while ((at = page.find(kOpen, at)) != std::string_view::npos) {
    const size_t start = at + kOpen.size();
    const size_t close = page.find('"', start);
    // Without a closing quote after this point no later value can be complete either, so the scan
    // ends.
    if (close == std::string_view::npos) break;
    const std::string_view value = page.substr(start, close - start);
    // The strict comparison rejects a value that is nothing but the suffix, such as ".jar".
    if (value.size() > suffix.size() && gotext::HasSuffix(value, suffix)) {
      links.emplace_back(value);
      at = close + 1;
    } else {
      // Step one character, not past the value: in href="x href="b.jar" the first value is "x
      // href=", and jumping over its closing quote would miss b.jar.
      at = at + 1;
    }
  }
  return links;
}

// out is assigned only on success, so a false return leaves the caller's record as it was.
bool extractArtifactFromMetadata(std::string_view xml, Record& out) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) return false;
  const pugi::xml_node meta = doc.document_element();
  // Absent elements read as empty strings in pugixml, so one empty test covers both a missing and
  // a blank element.
  const std::string group = childText(meta, "groupId"), artifact = childText(meta, "artifactId");
  if (group.empty() || artifact.empty()) return false;
  const pugi::xml_node versioning = meta.child("versioning");
  std::string version = childText(meta, "version");
  // The first non-empty source wins: version, release, latest, then the first entry of versions.
  // With release 2.0 and latest 2.1 the record says 2.0.
  if (version.empty()) version = childText(versioning, "release");
  if (version.empty()) version = childText(versioning, "latest");
  if (version.empty()) version = versioning.child("versions").child("version").text().get();
  if (version.empty()) return false;
  out = Record{{"groupId", group}, {"artifactId", artifact}, {"version", version}, {"extension", "jar"}};
  return true;
}

std::vector<Record> extractArtifactsFromDirectoryListing(std::string_view page, std::string_view path) {
  std::string_view trimmed = path;
  // Without this, "/org/acme" would split into an empty first segment and the group would start
  // with a dot.
  if (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  const std::vector<std::string> segments = gotext::Split(trimmed, "/");
  std::vector<Record> records;
  for (const std::string& link : extractLinks(page, ".jar")) {
    if (link.find("maven-metadata") != std::string::npos) continue;
    // Links may be relative or absolute; only the part after the last slash is the file name.
    std::string file = link.substr(link.rfind('/') == std::string::npos ? 0 : link.rfind('/') + 1);
    // Cannot underflow: each link ends in ".jar", which has no slash, so file has at least those
    // four characters.
    file.resize(file.size() - 4);
    std::vector<std::string> pieces = gotext::Split(file, "-");
    // A name without a dash has no version to split off, and the path must supply the artifact and
    // version directories that are cut from the group below.
    if (pieces.size() < 2 || segments.size() < 2) continue;
    const std::string version = pieces.back();
    pieces.pop_back();
    // With path "/org/acme/my-lib/1.2" and file "my-lib-1.2.jar", the last two segments are
    // dropped, giving group "org.acme", artifact "my-lib" and version "1.2".
    std::vector<std::string> group(segments.begin(), segments.end() - 2);
    records.push_back(Record{{"groupId", gotext::Join(group, ".")},
                             {"artifactId", gotext::Join(pieces, "-")},
                             {"version", version},
                             {"extension", "jar"}});
  }
  return records;
}

Result<std::vector<Record>> JavaGenericGenerator::Generate(const Context& parent) {
  const GenerateDeadline deadline(parent);
  // An alias for the deadline's context, so the metadata request and the page request both run
  // under the same one.
  const Context& ctx = deadline.ctx;
  say(fmt::format("Generating Java inventory from generic repository: {}{}\n", RepoURL, Path));
  const std::string dir = RepoURL + Path, metadata = dir + "/maven-metadata.xml";
  say(fmt::format("Accessing directory: {}\n", dir));
  say(fmt::format("Looking for metadata at: {}\n", metadata));
  Record fromMetadata;
  // Complete metadata ends the run with exactly one record, and the directory page is not
  // requested.
  if (fetchMavenMetadata(ctx, metadata, fromMetadata)) return std::vector<Record>{std::move(fromMetadata)};
  auto page = fetchPage(ctx, dir);
  if (!page.ok()) return Wrap(page.error(), "failed to extract artifacts");
  return extractArtifactsFromDirectoryListing(*page, Path);
}

Result<std::vector<Record>> PythonGenericGenerator::Generate(const Context& parent) {
  const GenerateDeadline deadline(parent);
  const Context& ctx = deadline.ctx;
  say(fmt::format("Generating Python inventory from generic repository: {}{}\n", RepoURL, Path));
  const std::string dir = RepoURL + Path;
  say(fmt::format("Accessing directory: {}\n", dir));
  ZOLVA_ASSIGN_OR_RETURN(std::string page, fetchPage(ctx, dir));
  std::vector<std::string> links = extractLinks(page, ".whl");
  // Wheels come first and source archives after them, so the records do not follow page order when
  // a page mixes the two.
  for (std::string& l : extractLinks(page, ".tar.gz")) links.push_back(std::move(l));
  std::vector<Record> records;
  for (const std::string& link : links) {
    auto info = extractPythonPackageInfo(link);
    if (!info.ok()) {
      say(fmt::format("Warning: Could not parse Python package info for {}: {}\n", link, info.error().Message()));
      // One odd file name costs only its own record; the rest of the page is still read.
      continue;
    }
    (*info)["path"] = gopath::Clean(Path.empty() ? link : Path + "/" + link);
    records.push_back(std::move(*info));
  }
  return records;
}

}  // namespace zolva::inventory
