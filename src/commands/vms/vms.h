// The hidden `vms` family: virtual-machine images stored in the registry
// as OCI artifacts (a top index of per-platform indexes listing artifact
// manifests, each typed by annotation and holding one gzip tar layer).
#pragma once

#include <memory>

#include "cli/command.h"
#include "commands/vms/fetcher.h"

namespace zolva::commands::vms {

inline constexpr char kIndexMediaType[] = "application/vnd.oci.image.index.v1+json";
inline constexpr char kManifestMediaType[] = "application/vnd.oci.image.manifest.v1+json";
inline constexpr char kArtifactTypeAnnotation[] = "org.zolvane.vm.artifact.type";

// A null fetcher means the registry's.
std::unique_ptr<cli::Command> VMs(std::shared_ptr<Fetcher> fetcher = nullptr);
std::unique_ptr<cli::Command> VMsList(std::shared_ptr<Fetcher> fetcher);
std::unique_ptr<cli::Command> VMsGet(std::shared_ptr<Fetcher> fetcher);

}  // namespace zolva::commands::vms
