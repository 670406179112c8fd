// The customisation document that the build commands show and take: the
// image-assembly configuration's keys and four of the guarded entrypoint
// (read leniently: unknown keys are ignored), its commented template, its
// conversions to and from the facade's customisation record, and the plan
// between two documents.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "images/build/diff.h"
#include "platform/facade/overlays.h"
#include "platform/registry/image_configuration.h"

namespace zolva::build {

struct imageCommandOverride {
  std::vector<std::string> Command;
  std::string Mode;
};

using imagePreflight = PreflightEntry;

struct imageConfig {
  ImageConfiguration Image;
  bool GuardedEntrypoint = false;
  std::optional<imageCommandOverride> CommandOverride;
  std::vector<std::optional<imagePreflight>> Preflight;  // a null item stays absent
  std::string FailMode;
};

// An empty text (or a null document) gives an empty document.
Result<imageConfig> ParseBuildDocument(std::string_view text);
// The image-assembly keys first, then guarded_entrypoint, command_override,
// preflight and fail_mode, each left out when empty; repository passwords
// written redacted.
Result<std::string> MarshalBuildDocument(const imageConfig& doc);

// The starting text of an edit of a repository without a customisation;
// it decodes to an empty document.
const std::string& BuildDocumentTemplate();

// Every line prefixed by "# " and ended by a line break.
std::string commentize(std::string_view text);

platform::facade::CustomOverlay overlayFromImageConfig(const imageConfig& doc);
std::optional<platform::facade::Accounts> overlayAccountsFromImage(const ImageAccounts& accounts);
imageConfig overlayToImageConfig(const std::optional<platform::facade::CustomOverlay>& stored);
ImageAccounts imageAccountsFromOverlay(const std::optional<platform::facade::Accounts>& accounts);

ImageConfigDiffResult diffBuildManifest(const imageConfig& stored, const imageConfig& edited);
std::optional<CommandOverrideDiff> diffCommandOverride(const std::optional<imageCommandOverride>& before,
                                                       const std::optional<imageCommandOverride>& after);
// "[]" or a compact JSON array of strings, <, > and & unescaped.
std::string commandArgvString(const std::vector<std::string>& words);

}  // namespace zolva::build
