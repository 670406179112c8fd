// zolva vms get: one VM artifact of a tag or digest, chosen by platform
// and artifact type, saved as its layer or extracted sparsely.
#include <sstream>

#include "base/gotext.h"
#include "commands/images/images.h"
#include "commands/images/repo_tags.h"
#include "commands/options/vms.h"
#include "commands/vms/vms.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/spinnerctx.h"
#include "images/vm_layer.h"
#include "oci/types.h"

namespace zolva::commands::vms {

namespace {

constexpr char kDefaultPlatform[] = "linux/amd64";

// std::getline reports no empty part after a final separator, so that part is added by hand:
// "linux/" gives {"linux", ""} rather than {"linux"}. Empty text gives no parts.
std::vector<std::string> splitAll(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  if (!text.empty() && text.back() == sep) parts.emplace_back();
  return parts;
}

// The digest of the index entry for `platform` ("os/arch", the rest
// ignored); an index of one entry is taken whatever its platform.
Result<std::string> findPlatformManifest(const oci::IndexManifest& index, const std::string& platform) {
  // This comes before the platform text is parsed, so a malformed platform is an error only when
  // the index does not hold exactly one entry.
  if (index.manifests.size() == 1) return index.manifests.front().digest.String();
  std::vector<std::string> parts = splitAll(platform, '/');
  if (parts.size() < 2) return Errorf("invalid platform format: {} (expected os/arch)", platform);
  for (const oci::Descriptor& d : index.manifests) {
    // Entries without a platform are passed over, and the first match in index order wins. With
    // "linux/arm64/v8", just "linux" and "arm64" are compared.
    if (d.platform && d.platform->os == parts[0] && d.platform->architecture == parts[1]) return d.digest.String();
  }
  return Errorf("no manifest found for platform {}", platform);
}

// Walks from a reference to one layer: the top manifest, the platform's index if there is one, the
// artifact manifest of the requested type, then its single layer. Each step after the first
// addresses content by a digest read in the step before, within the same repository.
class vmsGetImpl {
 public:
  vmsGetImpl(const Impl& impl, std::shared_ptr<Fetcher> fetcher) : impl_(impl), fetcher_(std::move(fetcher)) {}

  Status Get(const Context& ctx, const options::GetVMsOptions& opts) {
    std::string host = config::Values().Platform.Registry;
    if (host.starts_with("https://")) host.erase(0, 8);
    std::string platform = opts.Platform.empty() ? kDefaultPlatform : opts.Platform;
    const Reference& ref = opts.Ref;
    std::string repository = fmt::format("{}/{}/{}", host, ref.Parent, ref.Repo);
    // A digest takes precedence when the reference has both, and the tag is then not used in the
    // request.
    std::string reference =
        ref.Digest.empty() ? fmt::format("{}:{}", repository, ref.Tag) : fmt::format("{}@{}", repository, ref.Digest);

    Result<std::string> raw = fetcher_->FetchManifest(ctx, reference);
    if (!raw.ok()) return Wrapf(raw.error(), "failed to fetch manifest for {}", reference);
    Result<oci::IndexManifest> top = oci::ParseIndexManifest(*raw);
    if (!top.ok()) return Wrap(top.error(), "failed to parse manifest");
    ZOLVA_ASSIGN_OR_RETURN(oci::IndexManifest artifacts, artifactIndex(ctx, repository, std::move(*top), platform));
    ZOLVA_ASSIGN_OR_RETURN(std::string target, findArtifact(artifacts, opts.ArtifactType));

    Result<std::string> rawManifest = fetcher_->FetchManifest(ctx, repository + "@" + target);
    if (!rawManifest.ok()) return Wrap(rawManifest.error(), "failed to fetch target manifest");
    Result<oci::Manifest> manifest = oci::ParseManifest(*rawManifest);
    if (!manifest.ok()) return Wrapf(manifest.error(), "failed to parse target manifest {}", target);
    // The layer is taken by position below, so a manifest with none or several is refused instead
    // of guessing which one holds the artifact.
    if (manifest->layers.size() != 1) {
      return Errorf("expected exactly one layer in manifest {}, found {}", target, manifest->layers.size());
    }
    Result<oci::ReaderPtr> layer = fetcher_->FetchLayer(ctx, repository, manifest->layers[0]);
    if (!layer.ok()) return Wrap(layer.error(), "failed to fetch layer");

    // Captures `this`, so it must not be kept beyond this call; both ways of writing the layer
    // receive it.
    auto note = [this](std::string_view line) { impl_.Infof("{}", style::KeepLines(line)); };
    if (opts.Extract) {
      ::zolva::images::vm::ExtractOptions o;
      o.output = opts.Output;
      // With "-", the entries' own bytes: the data the user asked for.
      o.out = &printable::DataStream(impl_.Out);
      o.note = note;
      o.clean = [](std::string_view s) { return images::clean(std::string(s)); };
      return ::zolva::images::vm::ExtractLayer(**layer, o);
    }
    // Without --output the file is named after the artifact type: a type of "disk" is saved as
    // "disk.tar.gz" in the working directory.
    std::string path = opts.Output.empty() ? fmt::format("{}.tar.gz", opts.ArtifactType) : opts.Output;
    return ::zolva::images::vm::SaveLayer(**layer, path, printable::DataStream(impl_.Out), note);
  }

 private:
  // The per-platform index when the top index has such entries, else the
  // top index itself (it lists the artifacts directly).
  Result<oci::IndexManifest> artifactIndex(const Context& ctx, const std::string& repository, oci::IndexManifest top,
                                           const std::string& platform) {
    // One nested index among the entries is enough to treat the top as per-platform. When there is
    // none, the platform is not consulted at all.
    bool perPlatform = std::any_of(top.manifests.begin(), top.manifests.end(),
                                   [](const oci::Descriptor& d) { return d.media_type == kIndexMediaType; });
    if (!perPlatform) return top;
    ZOLVA_ASSIGN_OR_RETURN(std::string digest, findPlatformManifest(top, platform));
    Result<std::string> raw = fetcher_->FetchManifest(ctx, repository + "@" + digest);
    if (!raw.ok()) return Wrap(raw.error(), "failed to fetch architecture manifest");
    Result<oci::IndexManifest> index = oci::ParseIndexManifest(*raw);
    if (!index.ok()) return Wrap(index.error(), "failed to parse architecture manifest");
    return index;
  }

  // Scans the whole index rather than stopping at the first match, because a second manifest of
  // the same type makes the choice ambiguous and is an error. An empty `found` means no match yet.
  // Manifests without the type annotation cannot be selected.
  static Result<std::string> findArtifact(const oci::IndexManifest& index, const std::string& type) {
    std::string found;
    for (const oci::Descriptor& d : index.manifests) {
      if (d.media_type != kManifestMediaType) continue;
      auto a = d.annotations.find(kArtifactTypeAnnotation);
      if (a == d.annotations.end() || a->second != type) continue;
      if (!found.empty()) return Errorf("multiple manifests found with artifact type {}", gotext::Quote(type));
      found = d.digest.String();
    }
    if (found.empty()) return Errorf("no manifest found with artifact type {}", gotext::Quote(type));
    return found;
  }

  // Held by reference, so the Impl must outlive this object; the run callback keeps it in the
  // command's shared state.
  const Impl& impl_;
  std::shared_ptr<Fetcher> fetcher_;
};

}  // namespace

std::unique_ptr<cli::Command> VMsGet(std::shared_ptr<Fetcher> fetcher) {
  // Shared by the pre_run and run callbacks, each of which holds a shared_ptr to it, so it lives
  // as long as the command does. pre_run fills in the parsed options and creates `impl`, which run
  // dereferences without a check.
  struct State {
    options::GetVMsOptions opts;
    std::unique_ptr<Impl> impl;
    std::shared_ptr<Fetcher> fetcher;
  };
  auto s = std::make_shared<State>();
  s->fetcher = std::move(fetcher);
  auto cmd = std::make_unique<cli::Command>("get REFERENCE ARTIFACT_TYPE", "Download a VM artifact from Zolvane registries.");
  cmd->long_help =
      "Download a VM artifact from Zolvane registries.\n\n"
      "--output/-o names the file to write here, not an output format: the global --output does not apply to this "
      "command, and its errors are printed as text.";
  // pre_run indexes args[0] and args[1] directly and relies on this count.
  cmd->args = argrules::ExactArgs(2);
  cmd->disable_flags_in_use_line = true;
  cmd->pre_run = [s](cli::Command& c, const cli::Args& args) -> Status {
    s->opts.ReferenceInput = args[0];
    s->opts.ArtifactType = args[1];
    if (Status parsed = s->opts.ParseReference(); !parsed.ok()) {
      return argrules::InvalidArgument(parsed.error().Message(), c);
    }
    s->impl = std::make_unique<Impl>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    // A stored platform token is required, although the download itself
    // uses only the registry and its Docker credentials.
    s->impl->LoadZolvaneClientsOrDie(ctx);
    // Started after the clients are loaded. The result is held in `got` instead of being returned
    // at once, so stop() runs on failure as well as on success.
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(ctx, spinnerctx::kDefaultDelay);
    vmsGetImpl get(*s->impl, s->fetcher);
    Status got = get.Get(ctx, s->opts);
    stop();
    return got;
  };
  // The flags are registered on the same options object the callbacks read.
  s->opts.AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::vms
