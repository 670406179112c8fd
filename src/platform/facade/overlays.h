// A repository's or an overlay's image customisation as the facade holds
// it, whatever API generation carried it. Its three enumerated settings are
// texts ("default", "prepend", "override"; "fail", "continue"; "closed",
// "open"; empty when not set); a number this client does not know is kept
// as its decimal text so that it travels back unchanged. Light on purpose:
// no protobuf types (the conversions are in overlays_convert.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zolva::platform::facade {

struct RuntimeKeyringEntry {
  std::string Name;     // the key's file name
  std::string Content;  // PEM public key
};

struct ImageContents {
  std::vector<std::string> Packages;
  std::vector<std::string> RuntimeRepositories;
  std::vector<RuntimeKeyringEntry> RuntimeKeyring;
};

struct AccountUser {
  std::optional<std::int32_t> UID;
  std::string UserName;
  std::optional<std::int32_t> GID;
  std::string GroupName, Shell, HomeDir;
};

struct AccountGroup {
  std::optional<std::int32_t> GID;
  std::string GroupName;
  std::vector<std::string> Members;
};

struct Accounts {
  std::vector<AccountGroup> Groups;
  std::vector<AccountUser> Users;
  std::string RunAs;
};

struct CertificateEntry {
  std::string Name;
  std::string Content;  // PEM certificate
};

struct Certificates {
  std::vector<CertificateEntry> Additional;
  std::vector<std::string> Providers;
};

struct CommandOverride {
  std::vector<std::string> Command;
  std::string Mode;
};

struct Preflight {
  std::string TCP, Path, Timeout, Interval, OnFailure;
};

struct CustomOverlay {
  std::optional<facade::ImageContents> Contents;
  std::map<std::string, std::string> Environment;
  std::map<std::string, std::string> Annotations;
  std::optional<facade::Accounts> Accounts;
  std::optional<facade::Certificates> Certificates;
  bool GuardedEntrypoint = false;
  std::optional<facade::CommandOverride> CommandOverride;
  std::vector<facade::Preflight> Preflight;
  std::string FailMode;
};

// True for an absent customisation and for one that sets nothing.
bool customOverlayIsEmpty(const CustomOverlay* overlay);

// The JSON forms: the record's own (snake-case members) and the camel-case
// view of the image listing. Each member is left out when empty; a present
// UID or GID is written, 0 included; runtime repository addresses show
// their passwords as "xxxxx".
enum class JSONStyle { Snake, Camel };
nlohmann::ordered_json customOverlayToJSON(const CustomOverlay& overlay, JSONStyle style);
void to_json(nlohmann::ordered_json& j, const CustomOverlay& overlay);

}  // namespace zolva::platform::facade
