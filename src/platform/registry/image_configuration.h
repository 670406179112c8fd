// The image-assembly configuration document as plain data. Reading,
// writing, loading, merging and validating it belong to the image-build
// engine (images/build/); the conversion to the registry message reads it
// here, below that engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zolva::build {

// A key placed in the image under its file name (/etc/apk/keys).
struct RuntimeKeyringEntry {
  std::string Name;
  std::string Content;
};

struct BaseImageDescriptor {
  std::string Image;
  std::string APKIndex;
};

// A repository entry is a location, or "@tag location".
struct ImageContents {
  std::vector<std::string> BuildRepositories;
  std::vector<std::string> RuntimeOnlyRepositories;
  std::vector<std::string> Repositories;
  std::vector<std::string> Keyring;
  std::vector<RuntimeKeyringEntry> RuntimeKeyring;
  std::vector<std::string> Packages;
  std::optional<BaseImageDescriptor> BaseImage;  // experimental; not carried on the wire
};

struct ImageEntrypoint {
  std::string Type;
  std::string Command;
  std::string ShellFragment;
  // Absent and empty differ: an empty `services:` map counts as set.
  std::optional<std::map<std::string, std::string>> Services;
};

struct User {
  std::string UserName;
  uint32_t UID = 0;
  std::optional<uint32_t> GID;  // unset is not group 0
  std::string Shell;
  std::string HomeDir;
};

struct Group {
  std::string GroupName;
  uint32_t GID = 0;
  std::vector<std::string> Members;
};

// Users and Groups: absent and an explicitly empty list differ (a base
// image refuses both set).
struct ImageAccounts {
  std::string RunAs;
  std::optional<std::vector<User>> Users;
  std::optional<std::vector<Group>> Groups;
};

struct PathMutation {
  std::string Path;
  std::string Type;
  std::optional<uint32_t> UID;
  std::optional<uint32_t> GID;
  uint32_t Permissions = 0;
  std::string Source;
  bool Recursive = false;
};

struct Layering {
  std::string Strategy;
  int64_t Budget = 0;
};

struct AdditionalCertificateEntry {
  std::string Name;
  std::string Content;
};

struct ImageCertificates {
  std::vector<AdditionalCertificateEntry> Additional;
  std::vector<std::string> Providers;
};

// An architecture name as normalised when the document was read ("amd64", "arm/v7").
using Architecture = std::string;

struct ImageConfiguration {
  ImageContents Contents;
  ImageEntrypoint Entrypoint;
  std::string Cmd;
  std::string StopSignal;
  std::string WorkDir;
  ImageAccounts Accounts;
  std::vector<Architecture> Archs;
  std::map<std::string, std::string> Environment;
  std::vector<PathMutation> Paths;
  std::string VCSUrl;
  std::map<std::string, std::string> Annotations;
  std::string Include;  // not carried on the wire
  std::vector<std::string> Volumes;
  std::optional<::zolva::build::Layering> Layering;  // absent: no layering section
  std::string Format;                          // not carried on the wire
  std::optional<ImageCertificates> Certificates;  // absent: no certificates section
};

}  // namespace zolva::build
