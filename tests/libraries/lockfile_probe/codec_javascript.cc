// The JavaScript lockfiles: every codec that detection hands out, and the
// read-only deno.lock and bun.lockb (converted by running bun).
#include <memory>

#include "base/gotext.h"
#include "libraries/lockfile/deno.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/resolved.h"
#include "probe.h"

namespace zolva::lockfileprobe {

namespace {

namespace js = jslockfile;

// Splits at / alone and returns a view into the caller's path, so the result must not outlive it.
// A path without a slash comes back whole.
std::string_view baseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The fields are filled by position, so reordering PackageLine's members would silently swap these
// strings.
PackageLine line(const js::Package& p) {
  return PackageLine{p.Name, p.Version, p.Integrity, p.Resolved, p.LockfileName(), p.RegistryName};
}

// Owns a handler that has already parsed its data; openJavaScript calls Parse before wrapping it,
// and the methods here rely on that.
class HandlerDocument : public Document {
 public:
  explicit HandlerDocument(std::unique_ptr<js::Handler> h) : h_(std::move(h)) {}
  std::vector<PackageLine> List() const override {
    std::vector<PackageLine> out;
    for (const auto& p : h_->Packages()) out.push_back(line(p));
    return out;
  }
  Result<std::string> Marshal() const override { return h_->Marshal(); }
  // Applies the parts of the request that are set, in this order, and returns true if at least one
  // of them changed something. `|=` on bool does not short-circuit, so a later update runs even
  // when an earlier one succeeded. A package that is not matched gives false rather than an error,
  // as does a request with nothing set.
  Result<bool> Apply(const EditRequest& e) override {
    bool any = false;
    if (e.integrity) any |= h_->UpdateIntegrity(e.name, e.version, *e.integrity);
    if (e.resolved) any |= h_->UpdateResolved(e.name, e.version, *e.resolved);
    if (e.fallbackTarball) any |= h_->SetFallbackTarball(e.name, e.version, *e.fallbackTarball);
    return any;
  }

 private:
  std::unique_ptr<js::Handler> h_;
};

// A lockfile the codecs only read.
class ReadOnlyDocument : public Document {
 public:
  // file is the name used in the error messages, not a path that gets opened.
  ReadOnlyDocument(std::string_view file, std::vector<js::Package> pkgs, std::vector<std::string> notes = {})
      : file_(file), pkgs_(std::move(pkgs)), notes_(std::move(notes)) {}
  std::vector<PackageLine> List() const override {
    std::vector<PackageLine> out;
    for (const auto& p : pkgs_) out.push_back(line(p));
    return out;
  }
  Result<std::string> Marshal() const override { return NewError(file_ + " is read only"); }
  // Fails even for an empty request, so a caller can tell a read-only lockfile from an edit that
  // matched nothing, which gives false in HandlerDocument.
  Result<bool> Apply(const EditRequest&) override { return NewError(file_ + " is read only"); }
  std::vector<std::string> Notes() const override { return notes_; }

 private:
  std::string file_;
  std::vector<js::Package> pkgs_;
  std::vector<std::string> notes_;
};

// The name is tested first, so content is sniffed just for files whose name is not a known
// lockfile's.
bool acceptsJavaScript(std::string_view path, std::string_view data) {
  return js::IsLockfileName(path) || js::detectFormatFromContent(data).ok();
}

Result<std::unique_ptr<Document>> openJavaScript(std::string_view path, std::string_view data) {
  ZOLVA_ASSIGN_OR_RETURN(auto h, js::DetectFormat(path, data));
  // A parse failure is returned here, before a document exists, so a caller never holds one with a
  // half-read handler.
  ZOLVA_RETURN_IF_ERROR(h->Parse(data));
  return std::unique_ptr<Document>(new HandlerDocument(std::move(h)));
}

bool acceptsDeno(std::string_view path, std::string_view) { return baseName(path) == "deno.lock"; }

Result<std::unique_ptr<Document>> openDeno(std::string_view, std::string_view data) {
  // Roots that no specifier resolves do not fail the open. They are collected here and become
  // notes, so the remaining packages can still be listed.
  std::vector<std::string> unresolved;
  ZOLVA_ASSIGN_OR_RETURN(auto pkgs, js::parseDenoPackages(data, &unresolved));
  std::vector<std::string> notes;
  for (const auto& root : unresolved)
    notes.push_back(fmt::format("skipped workspace dependency {}: no specifier resolves it (a workspace member, "
                                "or an import never resolved)",
                                gotext::Quote(root)));
  return std::unique_ptr<Document>(new ReadOnlyDocument("deno.lock", std::move(pkgs), std::move(notes)));
}

// Goes by file name alone, since the content is binary; a renamed bun.lockb is not recognised
// here.
bool acceptsBunBinary(std::string_view path, std::string_view) { return baseName(path) == "bun.lockb"; }

// The conversion reads the file itself (bun is given its path), so the
// bytes the driver read are not used.
Result<std::unique_ptr<Document>> openBunBinary(std::string_view path, std::string_view) {
  ZOLVA_ASSIGN_OR_RETURN(auto pkgs, js::ReadAllResolvedPackages("bun", std::string(path)));
  return std::unique_ptr<Document>(new ReadOnlyDocument("bun.lockb", std::move(pkgs)));
}

// Deno first: its lockfile would otherwise pass the content sniffing.
const CodecRegistrar kDeno(Codec{"deno", 10, acceptsDeno, openDeno});
// Before content sniffing, which would refuse the binary file.
const CodecRegistrar kBunBinary(Codec{"bun-binary", 20, acceptsBunBinary, openBunBinary});
// Last: content sniffing accepts files of any name.
const CodecRegistrar kJavaScript(Codec{"javascript", 100, acceptsJavaScript, openJavaScript});

}  // namespace

}  // namespace zolva::lockfileprobe
