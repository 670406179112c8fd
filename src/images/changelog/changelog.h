// Change analysis between two snapshots of an image (SBOM packages and
// container configuration) and the styled text of a changelog. Pure
// functions: no network, no files.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/printable.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "frame/json_value.h"
#include "images/spdx/spdx.h"

namespace zolva::changelog {

// A JSON document held behind a pointer, so that its holders need only
// nlohmann's forward declarations; null for none. Never changed once made.
using JSONDoc = std::shared_ptr<const nlohmann::json>;

struct PackageInfo {
  std::string Name, Version, Ecosystem, PURL;
};

struct PackageUpdate {
  std::string Name, FromVersion, ToVersion, Ecosystem, PURL;
};

struct PackageChanges {
  std::vector<PackageInfo> Added, Removed;
  std::vector<PackageUpdate> Updated;
};

struct ConfigChange {
  std::string Field;  // "Env", "Labels[org.opencontainers.image.version]"
  JSONDoc From, To;
  std::string Type;  // "added", "changed", "removed"
};

// Packages keyed by ecosystem, ":" and name.
using PackageMap = std::map<std::string, PackageInfo>;

struct ImageSnapshot {
  Time Timestamp;
  std::string Digest;
  JSONDoc Config;  // the image configuration document
  std::optional<PackageMap> Packages;
};

struct ChangeSet {
  ImageSnapshot From, To;
  PackageChanges Packages;
  std::vector<ConfigChange> Config;
  std::string Summary;

  bool HasChanges() const;
};

struct Entry {
  std::string Timestamp, Digest, Summary;
  ChangeSet Changes;
};

struct Log {
  std::string Image;
  int Depth = 0;
  std::vector<Entry> Entries;
};

// The changes from the older snapshot to the newer; Summary left empty.
ChangeSet AnalyzeChanges(const ImageSnapshot& from, const ImageSnapshot& to);
// Both parse as (lenient) semantic versions and `from` is the greater.
bool IsDowngrade(const std::string& from, const std::string& to);
// The text form; write errors are ignored.
void WriteDefault(printable::Writer out, const std::string& image, const std::vector<Entry>& entries);

// The packages of an SBOM by ecosystem and name, from their first
// package-manager purl (the platform's own source packages left out; the
// first package of a key wins).
PackageMap PackagesFromDocument(const spdx::Document& doc);
// The summary line of a change set: "+2 pkgs, ~1 pkgs, 3 config", or "No changes".
std::string GenerateSummary(const ChangeSet& c);

// The configuration document of an image from its raw bytes; an error when
// they are not JSON.
Result<JSONDoc> ParseConfig(std::string_view raw);
// The number of labels of the snapshot's configuration ("config"."Labels").
size_t LabelCount(const ImageSnapshot& s);

// One item of the registry's tag history.
struct HistoryItem {
  Time UpdateTimestamp;
  std::string Digest;
};
// The items of a tag history answer: {"history": [{"updateTimestamp",
// "digest"}, ...]}, either member null or absent.
Result<std::vector<HistoryItem>> DecodeTagHistory(const std::string& body);

// A JSON value as Go's %v shows it: text bare, numbers shortest (exponent
// form from 1e+06 and below 1e-04), "<nil>", "[a b]", "map[k:v]".
std::string FormatValue(const nlohmann::json& value);

// The JSON forms of the changelog's records.
nlohmann::ordered_json SnapshotJSON(const ImageSnapshot& s);
nlohmann::ordered_json ChangeSetJSON(const ChangeSet& c);
nlohmann::ordered_json LogJSON(const Log& log);
// LogJSON's value, for output without nlohmann's header.
JSONValue LogJSONValue(const Log& log);

}  // namespace zolva::changelog
