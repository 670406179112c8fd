// Virtual-machine images as the platform stores them in its registry, for
// the fake registry: a top index of per-platform indexes, each listing
// artifact manifests (typed by annotation) of one gzip tar layer; and the
// tar archives themselves, hostile ones included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fake/registry/fake_registry.h"

namespace zolva::fake {

struct TarEntry {
  enum Kind { kFile, kDir, kSymlink, kHardlink, kCharDevice, kFifo };
  std::string name;
  Kind kind = kFile;
  std::string data;    // a file's first bytes ...
  int64_t size = -1;   // ... and its length, zero-filled past `data` (-1: data's length)
  std::string link;    // a link's target
};

TarEntry File(std::string name, std::string data = "", int64_t size = -1);
TarEntry Special(std::string name, TarEntry::Kind kind, std::string link = "");

// A gzip-compressed pax tar archive of the entries, in order.
std::string TarGz(const std::vector<TarEntry>& entries);

struct VMArtifact {
  std::string type;       // the "org.zolvane.vm.artifact.type" annotation
  std::string layer;      // the layer's bytes (usually TarGz)
  bool annotated = true;  // false: the entry carries no type annotation
  int layers = 1;         // the same layer listed this many times
  int64_t declaredSize = -1;  // the size its manifest gives the layer (-1: the layer's own)
};
VMArtifact Artifact(std::string type, std::string layer, bool annotated = true);

struct VMPlatform {
  std::string architecture;
  std::vector<VMArtifact> artifacts;
};

struct VMImage {
  std::string index;                        // the top index's digest
  std::vector<std::string> platformIndexes; // in platform order
  std::vector<std::string> layers;          // every artifact's layer digest, in order
};

// Stores the image in `repo` under `tag`.
VMImage PutVMImage(FakeRegistry& registry, const std::string& repo, const std::string& tag,
                   const std::vector<VMPlatform>& platforms);

// An index that lists the artifact manifests itself (no platform level).
VMImage PutFlatVMImage(FakeRegistry& registry, const std::string& repo, const std::string& tag,
                       const std::vector<VMArtifact>& artifacts);

}  // namespace zolva::fake
