// lockfile-probe: a test-only driver over the lockfile codecs. It lists a
// lockfile's packages as JSON lines, writes it back without edits, or applies
// edits given as JSON. Codecs register themselves from their own source file
// (codec_*.cc), so another family of lockfiles is added by adding one file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::lockfileprobe {

struct PackageLine {
  std::string name;
  std::string version;
  std::string integrity;
  std::string resolved;
  std::string key;           // the name the codec's update operations take
  std::string registryName;  // printed only when set
};

// One edit of `update`: a package and the values to give it.
struct EditRequest {
  std::string name;
  std::string version;
  std::optional<std::string> integrity;
  std::optional<std::string> resolved;
  std::optional<std::string> fallbackTarball;
};

// One parsed lockfile.
class Document {
 public:
  virtual ~Document() = default;
  virtual std::vector<PackageLine> List() const = 0;
  virtual Result<std::string> Marshal() const = 0;
  // False when the edit matched (or changed) nothing.
  virtual Result<bool> Apply(const EditRequest& edit) = 0;
  // What the reader left out of List, and why; one line each.
  virtual std::vector<std::string> Notes() const { return {}; }
};

struct Codec {
  std::string_view name;
  int priority;  // lower is asked first
  bool (*accepts)(std::string_view path, std::string_view data);
  Result<std::unique_ptr<Document>> (*open)(std::string_view path, std::string_view data);
};

void RegisterCodec(const Codec& codec);
// Registered codecs by priority.
std::vector<Codec> Codecs();

struct CodecRegistrar {
  explicit CodecRegistrar(const Codec& codec) { RegisterCodec(codec); }
};

// The first codec that accepts the file, parsed.
Result<std::unique_ptr<Document>> Open(std::string_view path, std::string_view data);

Result<std::vector<EditRequest>> ParseEdits(std::string_view json);

// The entry points of the driver, the fuzz targets and the benchmarks.
// `notes`, when given, receives the document's notes.
Result<std::string> RunList(std::string_view path, std::string_view data, std::vector<std::string>* notes = nullptr);
Result<std::string> RunRoundtrip(std::string_view path, std::string_view data);
struct UpdateResult {
  std::string output;
  std::vector<std::string> notes;  // edits that matched nothing
};
Result<UpdateResult> RunUpdate(std::string_view path, std::string_view data, std::string_view editsJSON);

}  // namespace zolva::lockfileprobe
