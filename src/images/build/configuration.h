// The image-assembly configuration's operations: reading it from YAML
// (strictly for configuration files, leniently for the customisation
// document), writing it back, loading a file with its includes, merging,
// validation and the summary. Architecture names are normalised on
// reading; repository and key addresses are written with their passwords
// redacted, from a copy: the caller's configuration keeps its values.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/yaml.h"
#include "images/build/yaml_read.h"
#include "platform/registry/image_configuration.h"

namespace zolva::build {

// Receives every byte of every document read by Load, in reading order.
using Hasher = std::function<void(std::string_view)>;

// Nested includes beyond this are refused (a cycle is refused at once).
inline constexpr int kMaxIncludeDepth = 16;

// The pattern shared by the names of additional certificates and runtime
// keyring entries.
inline constexpr std::string_view kNamePattern = "^[a-zA-Z0-9_-]+[a-zA-Z0-9_.-]*$";
bool MatchesNamePattern(std::string_view name);

// The members of a mapping node (null: nothing) into `out`. Keys outside
// the configuration go to `extra` when given; strict reading refuses what
// `extra` does not take, at any depth.
Status DecodeImageConfiguration(const yaml::Node* root, ImageConfiguration* out, bool strict,
                                const yamlread::FieldReader& extra = {});
Result<ImageConfiguration> ParseImageConfiguration(std::string_view text, bool strict);

// The contents as they are written: repository entries ("url" or "@tag
// url") and keyring locations with their passwords shown as "xxxxx". An
// entry that is neither form aborts the writing.
Result<ImageContents> RedactedContents(const ImageContents& contents);
// The YAML text of a configuration (keys in document order, the "always"
// keys of a present record written even when empty).
Result<std::string> MarshalImageConfiguration(const ImageConfiguration& config);

Status Load(const Context& ctx, ImageConfiguration* config, const std::string& path,
            const std::vector<std::string>& includePaths, const Hasher& hasher);

// Merges an included configuration into the including one (`target`).
void MergeInto(const ImageConfiguration& included, ImageConfiguration* target);
void MergeInto(const ImageAccounts& included, ImageAccounts* target);
void MergeInto(const ImageContents& included, ImageContents* target);

// Checks and completes the configuration in place; the first problem is
// returned and changes made before it stay.
Status Validate(ImageConfiguration* config);
Status ValidateUser(User* user, bool fillHome);
Status ValidateGroup(const Group& group);
void ValidateServiceBundle(ImageConfiguration* config);

// The summary, at info level on the context's logger.
void Summarize(const Context& ctx, const ImageConfiguration& config);

// Sets `vcs-url` from the Git repository holding `path`; failures are only
// logged (debug).
void ProbeVCSUrl(const Context& ctx, ImageConfiguration* config, const std::string& path);

// The layer format with the empty value read as "tar", and whether it is
// one of "tar" and "erofs".
std::string ResolvedLayerFormat(std::string_view format);
bool ValidLayerFormat(std::string_view format);

// Go's %v of a user or group record ("{app 1000 <nil>  /home/app}").
std::string FormatUser(const User& user);
std::string FormatGroup(const Group& group);

}  // namespace zolva::build
