// The plan between two image configurations: what a customisation change
// adds, changes and removes, entry by entry, with JSON names for -o json.
// Runtime repository addresses are held with their passwords redacted, as
// the plan only ever shows them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "frame/json_value.h"
#include "images/build/certs.h"
#include "platform/registry/image_configuration.h"

namespace zolva::build {

struct ValueChange {
  std::string Old;  // from the stored configuration
  std::string New;  // from the edited one
};

struct StringListDiff {
  std::vector<std::string> Added, Removed;  // sorted
  int Unchanged = 0;
  bool HasChanges() const { return !Added.empty() || !Removed.empty(); }
};

struct KeyValueDiff {
  std::map<std::string, std::string> Added, Removed;
  std::map<std::string, ValueChange> Modified;
  int Unchanged = 0;
  bool HasChanges() const { return !Added.empty() || !Removed.empty() || !Modified.empty(); }
};

struct AccountsDiff {
  std::optional<ValueChange> RunAs;
  KeyValueDiff Users, Groups;
  bool HasChanges() const { return RunAs.has_value() || Users.HasChanges() || Groups.HasChanges(); }
};

inline constexpr std::string_view kUnparsableCertificate = "unparsable certificate";

struct CertificateChange {
  // For an added or modified entry the new certificate, for a removed one
  // the old; absent when that side's content does not parse.
  std::optional<certs::Certificate> Cert;
  KeyValueDiff Fields;
  std::string Reason;
  // "sha256:" and the digest of the entry's text, for an entry that does
  // not parse (it is compared and shown by its text).
  std::string ContentDigest;
};

struct CertificatesDiff {
  std::map<std::string, CertificateChange> Added, Removed, Modified;
  bool HasChanges() const { return !Added.empty() || !Removed.empty() || !Modified.empty(); }
};

struct CommandOverrideDiff {
  std::optional<ValueChange> Mode, Command;
  bool HasChanges() const { return Mode.has_value() || Command.has_value(); }
};

struct PreflightEntry {
  std::string TCP{}, Path{}, Timeout{}, Interval{}, OnFailure{};
};

struct PreflightChange {
  PreflightEntry Entry;                       // the new entry
  std::map<std::string, ValueChange> Fields;  // "timeout", "interval", "on_failure"
};

struct PreflightDiff {
  std::map<std::string, PreflightEntry> Added, Removed;
  std::map<std::string, PreflightChange> Modified;
  std::optional<ValueChange> Order;
  int Unchanged = 0;
  bool HasChanges() const { return !Added.empty() || !Removed.empty() || !Modified.empty() || Order.has_value(); }
};

struct ImageConfigDiffResult {
  StringListDiff Packages;
  StringListDiff RuntimeRepositories;
  KeyValueDiff RuntimeKeyring;  // values "sha256:" digests
  KeyValueDiff Environment;
  KeyValueDiff Annotations;
  AccountsDiff Accounts;
  CertificatesDiff Certificates;
  std::optional<ValueChange> GuardedEntrypoint;
  std::optional<CommandOverrideDiff> CommandOverride;
  std::optional<PreflightDiff> Preflight;
  std::optional<ValueChange> FailMode;
  bool HasChanges() const;
};

// Either configuration may be absent (null) and then counts as empty.
ImageConfigDiffResult DiffImageConfig(const ImageConfiguration* before, const ImageConfiguration* after);

// Absent entries take no part; nothing when neither list has a keyed entry.
std::optional<PreflightDiff> DiffPreflight(const std::vector<std::optional<PreflightEntry>>& before,
                                           const std::vector<std::optional<PreflightEntry>>& after);

// The certificate fields in plan order, and a field's text by its name.
const std::vector<std::string>& CertificateFieldNames();
std::string CertificateField(const certs::Certificate& cert, std::string_view name);

// A repository entry ("url" or "@tag url") with its password as "xxxxx";
// an address that does not parse and holds "@" reads "xxxxx".
std::string RedactedRepositoryEntry(std::string_view entry);

void to_json(nlohmann::ordered_json& j, const ImageConfigDiffResult& result);
// The plan as to_json writes it, for command output.
JSONValue DiffJSON(const ImageConfigDiffResult& result);

}  // namespace zolva::build
