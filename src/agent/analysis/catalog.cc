// Our cataloguer: every layer streamed once into a path index, whiteouts
// applied as the engine applies them, and the package databases that
// survive in the final file system read from the bytes kept on the way.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "agent/analysis/sbom.h"
#include "agent/engine/client.h"
#include "agent/engine/tar_stream.h"
#include "agent/shared/progress.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "oci/keychain.h"
#include "oci/reference.h"
#include "oci/remote.h"

namespace zolva::agent::analysis {
namespace {

using docker::TarEntry;

constexpr int64_t kDatabaseCap = 256 << 20;
// Also the line SBOMOfExport draws between entries it buffers whole and entries it only streams.
constexpr int64_t kManifestCap = 1 << 20;

enum class dbKind { None, OSRelease, Apk, Dpkg, Rpm, Python, Npm };

struct node {
  TarEntry::Kind kind = TarEntry::Other;
  // Null for anything that is not a regular file, matches no database path or exceeds its cap; the
  // path is still indexed.
  std::shared_ptr<const std::string> content;  // kept for package databases only
};

// "./usr//lib/" -> "usr/lib"; none for a path that climbs out.
std::optional<std::string> cleanPath(const std::string& raw) {
  std::vector<std::string> parts;
  for (const std::string& seg : gotext::Split(raw, "/")) {
    if (seg.empty() || seg == ".") continue;
    // Any \"..\" rejects the path, even one like \"a/../b\" that would stay inside.
    if (seg == "..") return std::nullopt;
    parts.push_back(seg);
  }
  // The root entry itself, \"./\" or \"/\", has no parts left and is skipped by the callers.
  if (parts.empty()) return std::nullopt;
  return gotext::Join(parts, "/");
}

std::string baseName(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string dirName(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? "" : p.substr(0, s);
}

// Accepts \"node_modules/name/package.json\" and the scoped
// \"node_modules/@scope/name/package.json\", at any depth. A package.json deeper inside a package,
// or outside node_modules, is not an installed package's manifest and does not count.
bool isNodeModulesManifest(const std::string& p) {
  if (baseName(p) != "package.json") return false;
  std::vector<std::string> parts = gotext::Split(p, "/");
  size_t n = parts.size();
  if (n >= 3 && parts[n - 3] == "node_modules") return true;
  return n >= 4 && parts[n - 4] == "node_modules" && !parts[n - 3].empty() && parts[n - 3][0] == '@';
}

// Called twice for a database file: scanLayer uses it to decide whether to keep the bytes, and
// catalogue to choose the parser. Paths must already be cleaned, without a leading slash.
dbKind kindOf(const std::string& p) {
  if (p == "etc/os-release" || p == "usr/lib/os-release") return dbKind::OSRelease;
  if (p == "lib/apk/db/installed") return dbKind::Apk;
  if (p == "var/lib/dpkg/status") return dbKind::Dpkg;
  // Here each package has its own status file, and the .md5sums files beside them hold no package
  // record.
  if (dirName(p) == "var/lib/dpkg/status.d" && !gotext::HasSuffix(p, ".md5sums")) return dbKind::Dpkg;
  if (p == "var/lib/rpm/rpmdb.sqlite" || p == "usr/lib/sysimage/rpm/rpmdb.sqlite") return dbKind::Rpm;
  if (gotext::HasSuffix(p, ".dist-info/METADATA") || gotext::HasSuffix(p, ".egg-info/PKG-INFO") ||
      gotext::HasSuffix(p, ".egg-info")) {
    return dbKind::Python;
  }
  if (isNodeModulesManifest(p)) return dbKind::Npm;
  return dbKind::None;
}

// One layer's entries, and what its whiteouts hide of the layers below.
struct layerScan {
  // Kept in tar order, so when a path occurs twice in a layer the later entry wins in pathIndex.
  std::vector<std::pair<std::string, node>> added;
  std::vector<std::string> opaque, whiteouts;
};

Result<layerScan> scanLayer(const Context& ctx, oci::ReaderPtr layer) {
  ZOLVA_ASSIGN_OR_RETURN(auto tar, docker::TarStream::Open(oci::MaybeGunzip(std::move(layer))));
  layerScan scan;
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    ZOLVA_ASSIGN_OR_RETURN(auto entry, tar->Next());
    if (!entry) break;
    auto path = cleanPath(entry->path);
    if (!path) continue;
    std::string base = baseName(*path);
    // This test must come before the general prefix test, which the opaque marker also passes; it
    // would then be taken for a whiteout of a file named \".wh..opq\".
    if (base == ".wh..wh..opq") {
      scan.opaque.push_back(dirName(*path));
      continue;
    }
    if (gotext::HasPrefix(base, ".wh.")) {
      std::string dir = dirName(*path);
      // \"etc/.wh.passwd\" hides \"etc/passwd\"; a marker at the root has no directory to put in
      // front.
      scan.whiteouts.push_back(dir.empty() ? base.substr(4) : dir + "/" + base.substr(4));
      continue;
    }
    node n;
    n.kind = entry->kind;
    dbKind k = n.kind == TarEntry::File ? kindOf(*path) : dbKind::None;
    int64_t cap = k == dbKind::Python || k == dbKind::Npm || k == dbKind::OSRelease ? kManifestCap : kDatabaseCap;
    // An entry over its cap is indexed by path only, so its packages are not listed but the scan
    // goes on. The bytes have to be read now, because the stream moves on with the next call to
    // Next.
    if (k != dbKind::None && entry->size <= cap) {
      ZOLVA_ASSIGN_OR_RETURN(std::string data, oci::ReadAll(*tar, cap));
      n.content = std::make_shared<const std::string>(std::move(data));
    }
    scan.added.emplace_back(std::move(*path), std::move(n));
  }
  return scan;
}

class pathIndex {
 public:
  // A layer's whiteouts hide what the layers below hold, not its own entries.
  void apply(layerScan scan) {
    // An opaque marker in the root gives an empty prefix, which matches every path and clears the
    // whole index.
    for (const auto& dir : scan.opaque) erasePrefix(dir.empty() ? "" : dir + "/");
    for (const auto& w : scan.whiteouts) {
      entries_.erase(w);
      // The whiteout may name a directory, so its contents go too. The added slash keeps a
      // whiteout of \"usr/lib\" from removing \"usr/lib64\".
      erasePrefix(w + "/");
    }
    // Replaces the whole node, so a database overwritten by an upper layer loses its old bytes as
    // well.
    for (auto& [p, n] : scan.added) entries_[p] = std::move(n);
  }

  const std::map<std::string, node>& entries() const { return entries_; }

 private:
  void erasePrefix(const std::string& prefix) {
    // The map is sorted, so all paths with the prefix lie in one run starting at the lower bound,
    // and the loop can stop at the first mismatch.
    auto it = entries_.lower_bound(prefix);
    while (it != entries_.end() && gotext::HasPrefix(it->first, prefix)) it = entries_.erase(it);
  }
  std::map<std::string, node> entries_;
};

// The current entry of an outer archive, read as a stream of its own.
class entryReader : public oci::Reader {
 public:
  // Borrows the outer stream, which must outlive this reader. It reads whichever entry is current,
  // so it must be finished with before the outer stream advances.
  explicit entryReader(docker::TarStream& outer) : outer_(outer) {}
  Result<size_t> Read(char* buf, size_t n) override { return outer_.Read(buf, n); }

 private:
  docker::TarStream& outer_;
};

std::shared_ptr<SBOM> catalogue(const pathIndex& index) {
  auto sbom = std::make_shared<SBOM>();
  Distro distro;
  // Read before the main loop because the apk, dpkg and rpm parsers need the distro. The file in
  // etc comes last and wins when both have content; if it is a symlink it has no content and the
  // usr/lib one stands.
  for (const char* p : {"usr/lib/os-release", "etc/os-release"}) {
    auto it = index.entries().find(p);
    if (it != index.entries().end() && it->second.content) distro = ParseOSRelease(*it->second.content);
  }
  auto add = [&](std::vector<Package> pkgs) {
    for (auto& p : pkgs) sbom->Packages.push_back(std::move(p));
  };
  for (const auto& [path, n] : index.entries()) {
    // Directories and symlinks are left out, and the leading slash that cleanPath removed is put
    // back.
    if (n.kind == TarEntry::File || n.kind == TarEntry::Hardlink) sbom->Files.insert("/" + path);
    if (!n.content) continue;
    switch (kindOf(path)) {
      case dbKind::Apk: add(ParseApkInstalled(*n.content, distro)); break;
      case dbKind::Dpkg: add(ParseDpkgStatus(*n.content, distro)); break;
      case dbKind::Rpm: {
        // Read from memory: the layer's bytes never become a file.
        auto pkgs = ReadRpmSQLite(*n.content, "/" + path, distro);
        if (pkgs.ok()) add(std::move(*pkgs));  // an unreadable database lists nothing
        break;
      }
      case dbKind::Python:
        if (auto p = ParsePythonMetadata(*n.content)) sbom->Packages.push_back(std::move(*p));
        break;
      case dbKind::Npm:
        if (auto p = ParsePackageJSON(*n.content)) sbom->Packages.push_back(std::move(*p));
        break;
      default: break;
    }
  }
  return sbom;
}

Result<oci::ImagePtr> registryImage(const Context& ctx, const std::string& ref) {
  ZOLVA_ASSIGN_OR_RETURN(oci::Reference parsed, oci::ParseReference(ref));
  return oci::remote::Image(parsed, {oci::remote::WithContext(ctx),
                                     oci::remote::WithAuthFromKeychain(oci::DefaultKeychain())});
}

// The engine's export of `ref`, or why the engine cannot give it.
Result<oci::ReaderPtr> engineExport(const Context& ctx, const std::string& ref) {
  ZOLVA_ASSIGN_OR_RETURN(docker::ClientPtr client, docker::GetSharedClient());
  // Asking first gives a clean "No such image" before any export starts.
  ZOLVA_RETURN_IF_ERROR(client->ImageInspect(ctx, ref));
  return client->ImageExport(ctx, ref);
}

}  // namespace

// Layers are applied in the order the image gives them, which must run from the bottom up for
// whiteouts to hide the right entries. One unreadable layer fails the whole call.
Result<SBOMPtr> SBOMOfImage(const Context& ctx, oci::Image& image) {
  ZOLVA_ASSIGN_OR_RETURN(auto layers, image.Layers());
  pathIndex index;
  for (auto& layer : layers) {
    ZOLVA_ASSIGN_OR_RETURN(oci::ReaderPtr r, layer->Uncompressed());
    ZOLVA_ASSIGN_OR_RETURN(layerScan scan, scanLayer(ctx, std::move(r)));
    index.apply(std::move(scan));
  }
  return SBOMPtr(catalogue(index));
}

Result<SBOMPtr> SBOMOfExport(const Context& ctx, oci::ReaderPtr export_tar) {
  // One pass over the export: every entry that reads as a tar is scanned as
  // a possible layer, small ones are kept for the manifest, and the
  // manifest's order decides how the layers stack.
  ZOLVA_ASSIGN_OR_RETURN(auto outer, docker::TarStream::Open(std::move(export_tar)));
  std::map<std::string, layerScan> layers;
  std::map<std::string, std::string> small;
  for (;;) {
    // Scan errors are dropped below, so a scan stopped by cancellation is reported by this check
    // on the next pass.
    if (ctx.Done()) return ctx.Err();
    ZOLVA_ASSIGN_OR_RETURN(auto entry, outer->Next());
    if (!entry) break;
    if (entry->kind != TarEntry::File) continue;
    auto name = cleanPath(entry->path);
    if (!name) continue;
    if (entry->size <= kManifestCap) {
      // An entry can be read only once, yet a small one may be a layer or the manifest, so it is
      // buffered and tried as both. A JSON file normally fails the tar scan and is then just
      // absent from layers.
      ZOLVA_ASSIGN_OR_RETURN(std::string data, oci::ReadAll(*outer, kManifestCap));
      if (auto scan = scanLayer(ctx, oci::StringReader(data)); scan.ok()) layers[*name] = std::move(*scan);
      small[*name] = std::move(data);
      continue;
    }
    // Too large to buffer, so the layer is scanned straight from the outer stream.
    if (auto scan = scanLayer(ctx, std::make_unique<entryReader>(*outer)); scan.ok()) layers[*name] = std::move(*scan);
  }
  auto manifest = small.find("manifest.json");
  if (manifest == small.end()) return NewError("the image export holds no manifest.json");
  auto doc = boundedjson::ParseOrDiscarded(manifest->second);
  // Only the first image in the manifest is catalogued. Malformed JSON is not an array and ends
  // here as well.
  if (!doc.is_array() || doc.empty() || !doc[0].is_object() || !doc[0].contains("Layers") ||
      !doc[0]["Layers"].is_array()) {
    return NewError("the image export's manifest.json lists no layers");
  }
  pathIndex index;
  for (const auto& l : doc[0]["Layers"]) {
    // Cleaned in the same way as the entry names, so that \"./a/layer.tar\" matches
    // \"a/layer.tar\".
    auto name = l.is_string() ? cleanPath(l.get<std::string>()) : std::nullopt;
    auto it = name ? layers.find(*name) : layers.end();
    // A layer whose scan failed is also missing from the map, so it ends in this error instead of
    // an SBOM with gaps.
    if (it == layers.end()) return Errorf("the image export lacks its layer {}", l.dump());
    index.apply(std::move(it->second));
  }
  return SBOMPtr(catalogue(index));
}

// Tries the local engine first and turns to the registry only when the engine cannot supply an
// export. Once an export has started, a failure to read it is returned and the registry is not
// tried.
Result<SBOMPtr> GenerateSBOM(const Context& ctx, const std::string& ref) {
  shared::UserMessage("[exec] {} {}\n", kCataloguerName, ref);
  auto failedToCreate = [&](const Error& e) {
    return WrapText(e, fmt::format("failed to create SBOM for {}: {}", gotext::Quote(ref), e.Message()));
  };
  auto local = engineExport(ctx, ref);
  if (local.ok()) {
    auto sbom = SBOMOfExport(ctx, std::move(*local));
    if (!sbom.ok()) return failedToCreate(sbom.error());
    return sbom;
  }
  auto remote = registryImage(ctx, ref);
  if (!remote.ok()) {
    // Carries both messages, since the registry error alone would not show why the local engine
    // was passed over.
    return WrapText(remote.error(), fmt::format("failed to get source for {}: local engine: {}; registry: {}",
                                                gotext::Quote(ref), local.error().Message(),
                                                remote.error().Message()));
  }
  auto sbom = SBOMOfImage(ctx, **remote);
  if (!sbom.ok()) return failedToCreate(sbom.error());
  return sbom;
}

}  // namespace zolva::agent::analysis
