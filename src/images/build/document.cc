#include "images/build/document.h"

#include "base/json.h"
#include "images/build/configuration.h"
#include "images/build/yaml_write.h"

namespace zolva::build {

namespace facade = platform::facade;
namespace yr = yamlread;

namespace {

constexpr std::string_view kDataNotice =
    "Notice: Customer shall not provide Zolvane any personal data (or similarly regulated data)\n"
    "as part of the Bespora tool, other than the personal data that Zolvane collects in\n"
    "the ordinary course of business, as further detailed in its\n"
    "[Privacy Notice](https://www.zolvane.dev/legal/privacy-notice).";

constexpr std::string_view kTemplateHeader =
    "# Custom Image Build Configuration\n"
    "#\n"
    "# This manifest customizes a Zolvane image by adding packages, environment\n"
    "# variables, and annotations. Once submitted, a custom build will be scheduled\n"
    "# automatically to create your customized image.";

constexpr std::string_view kTemplateBody = R"(contents:
  packages:
    # Add additional packages to install in the image. For example you may want
    # to add development tools and utilities. Names may include the {{major}}
    # and {{minor}} template tokens, which expand from the base image's main
    # package version at build time (e.g. py{{major}}.{{minor}}-cryptography).
    # - <package name>

  runtime_repositories:
    # Add APK repositories to /etc/apk/repositories in the image for runtime
    # package installation. When set, these replace the default apk.zolvane.dev
    # repositories. Must be HTTPS URLs.
    # - <repository URL>

  runtime_keyring:
    # Trust additional APK signing public keys for the runtime repositories
    # above (for example, a re-signing mirror). Each key is written to
    # /etc/apk/keys under its name, which must match the filename referenced
    # by the repository's APKINDEX signature (.SIGN.RSA256.<name>).
    # - name: <key file name, e.g. key-ee8fa0a3.rsa.pub>
    #   content: |
    #     -----BEGIN PUBLIC KEY-----
    #     ...
    #     -----END PUBLIC KEY-----

environment:
  # Set environment variables for the image using the "VARIABLE_NAME: value"
  # syntax.
  #
  # NOTE: Variables with the 'ZOLVANE_' prefix are reserved and cannot be used

annotations:
  # Add custom OCI annotations to the image. Annotations are useful for tracking
  # build information, compliance, or metadata. You can learn more about OCI
  # annotations here: https://github.com/opencontainers/image-spec/blob/main/annotations.md
  #
  # NOTE: Keys with the 'dev.zolvane' prefix are reserved and cannot be used
  #
  # Example:
  # "com.example.build-id": "12345"

accounts:
  # Customize image users and groups.
  # run-as: "appuser"
  # users:
  #   - username: appuser
  #     uid: 65532
  #     gid: 65532
  #     homedir: "/home/appuser"
  # groups:
  #   - groupname: appgroup
  #     gid: 65532
  #     members:
  #       - appuser

certificates:
  # Provide custom certificates that are merged with the default certificates
  # bundle in the image.
  # NOTE: This feature is in Beta and must be enabled before use. Contact your
  # Customer Success Team for enrollment.
  # additional:
  #   - name: "certificate name"
  #     content: |
  #       -----BEGIN CERTIFICATE-----
  #       ...
  #       -----END CERTIFICATE-----
)";

Status decodePreflightEntry(const yaml::Node& n, std::optional<imagePreflight>* out) {
  if (yr::IsNull(n)) return OkStatus();
  imagePreflight e;
  ZOLVA_RETURN_IF_ERROR(yr::Mapping(n, "imagePreflight", false, [&](std::string_view key, const yaml::Node& v) -> Result<bool> {
    std::string* field = key == "tcp"        ? &e.TCP
                         : key == "path"     ? &e.Path
                         : key == "timeout"  ? &e.Timeout
                         : key == "interval" ? &e.Interval
                         : key == "on_failure" ? &e.OnFailure
                                               : nullptr;
    if (field == nullptr) return false;
    ZOLVA_RETURN_IF_ERROR(yr::Text(v, field));
    return true;
  }));
  *out = std::move(e);
  return OkStatus();
}

Result<bool> decodeGuardedKey(std::string_view key, const yaml::Node& v, imageConfig* doc) {
  if (key == "guarded_entrypoint") {
    ZOLVA_RETURN_IF_ERROR(yr::Bool(v, &doc->GuardedEntrypoint));
  } else if (key == "fail_mode") {
    ZOLVA_RETURN_IF_ERROR(yr::Text(v, &doc->FailMode));
  } else if (key == "command_override") {
    if (yr::IsNull(v)) return true;
    imageCommandOverride o;
    ZOLVA_RETURN_IF_ERROR(yr::Mapping(v, "imageCommandOverride", false, [&](std::string_view k, const yaml::Node& n) -> Result<bool> {
      if (k == "command") ZOLVA_RETURN_IF_ERROR(yr::TextList(n, &o.Command));
      else if (k == "mode") ZOLVA_RETURN_IF_ERROR(yr::Text(n, &o.Mode));
      else return false;
      return true;
    }));
    doc->CommandOverride = std::move(o);
  } else if (key == "preflight") {
    doc->Preflight.clear();
    ZOLVA_RETURN_IF_ERROR(yr::Sequence(v, [&](const yaml::Node& item) -> Status {
      std::optional<imagePreflight> entry;
      ZOLVA_RETURN_IF_ERROR(decodePreflightEntry(item, &entry));
      doc->Preflight.push_back(std::move(entry));
      return OkStatus();
    }));
  } else {
    return false;
  }
  return true;
}

void emitGuardedKeys(YAML::Emitter& out, const imageConfig& doc) {
  if (doc.GuardedEntrypoint) out << YAML::Key << "guarded_entrypoint" << YAML::Value << true;
  if (doc.CommandOverride) {
    out << YAML::Key << "command_override" << YAML::Value << YAML::BeginMap;
    yamlwrite::OmitEmpty(out, "command", doc.CommandOverride->Command);
    yamlwrite::OmitEmpty(out, "mode", doc.CommandOverride->Mode);
    out << YAML::EndMap;
  }
  if (!doc.Preflight.empty()) {
    out << YAML::Key << "preflight" << YAML::Value << YAML::BeginSeq;
    for (const auto& e : doc.Preflight) {
      if (!e) {
        out << YAML::Null;
        continue;
      }
      out << YAML::BeginMap;
      yamlwrite::OmitEmpty(out, "tcp", e->TCP);
      yamlwrite::OmitEmpty(out, "path", e->Path);
      yamlwrite::OmitEmpty(out, "timeout", e->Timeout);
      yamlwrite::OmitEmpty(out, "interval", e->Interval);
      yamlwrite::OmitEmpty(out, "on_failure", e->OnFailure);
      out << YAML::EndMap;
    }
    out << YAML::EndSeq;
  }
  yamlwrite::OmitEmpty(out, "fail_mode", doc.FailMode);
}

facade::Preflight preflightRecord(const std::optional<imagePreflight>& e) {
  if (!e) return {};
  return {e->TCP, e->Path, e->Timeout, e->Interval, e->OnFailure};
}

std::vector<std::optional<PreflightEntry>> preflightEntries(const std::vector<std::optional<imagePreflight>>& list) {
  std::vector<std::optional<PreflightEntry>> out;
  for (const auto& e : list) out.emplace_back(e.value_or(PreflightEntry{}));
  return out;
}

}  // namespace

Result<imageConfig> ParseBuildDocument(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(yaml::Node document, yaml::ParseDocument(text));
  ZOLVA_ASSIGN_OR_RETURN(const yaml::Node* root, yr::Root(document));
  imageConfig doc;
  ZOLVA_RETURN_IF_ERROR(DecodeImageConfiguration(root, &doc.Image, false, [&](std::string_view key, const yaml::Node& v) {
    return decodeGuardedKey(key, v, &doc);
  }));
  return doc;
}

Result<std::string> MarshalBuildDocument(const imageConfig& doc) {
  ZOLVA_ASSIGN_OR_RETURN(std::string text, yamlwrite::Document([&](YAML::Emitter& out) -> Status {
    ZOLVA_RETURN_IF_ERROR(yamlwrite::ConfigurationKeys(out, doc.Image));
    emitGuardedKeys(out, doc);
    return OkStatus();
  }));
  // Read back against what was written: the repository passwords redacted.
  imageConfig shown = doc;
  ZOLVA_ASSIGN_OR_RETURN(shown.Image.Contents, RedactedContents(doc.Image.Contents));
  Result<imageConfig> back = ParseBuildDocument(text);
  if (!back.ok() || diffBuildManifest(shown, *back).HasChanges()) return yamlwrite::ReadsBackOtherwise("customisation document");
  return text;
}

std::string commentize(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "# ";
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

const std::string& BuildDocumentTemplate() {
  static const std::string* text = new std::string(std::string(kTemplateHeader) + "\n" +
                                                   commentize("\n" + std::string(kDataNotice)) + "\n" +
                                                   std::string(kTemplateBody));
  return *text;
}

std::optional<facade::Accounts> overlayAccountsFromImage(const ImageAccounts& a) {
  const auto users = a.Users.value_or(std::vector<User>{});
  const auto groups = a.Groups.value_or(std::vector<Group>{});
  if (a.RunAs.empty() && users.empty() && groups.empty()) return std::nullopt;
  facade::Accounts out;
  out.RunAs = a.RunAs;
  for (const User& u : users) {
    facade::AccountUser r;
    r.UID = static_cast<int32_t>(u.UID);
    if (u.GID) r.GID = static_cast<int32_t>(*u.GID);
    r.UserName = u.UserName;
    r.Shell = u.Shell;
    r.HomeDir = u.HomeDir;
    out.Users.push_back(std::move(r));
  }
  for (const Group& g : groups) out.Groups.push_back({static_cast<int32_t>(g.GID), g.GroupName, g.Members});
  return out;
}

facade::CustomOverlay overlayFromImageConfig(const imageConfig& doc) {
  facade::CustomOverlay o;
  facade::ImageContents contents;
  contents.Packages = doc.Image.Contents.Packages;
  contents.RuntimeRepositories = doc.Image.Contents.RuntimeOnlyRepositories;
  for (const RuntimeKeyringEntry& e : doc.Image.Contents.RuntimeKeyring) contents.RuntimeKeyring.push_back({e.Name, e.Content});
  o.Contents = std::move(contents);
  o.Environment = doc.Image.Environment;
  o.Annotations = doc.Image.Annotations;
  o.Accounts = overlayAccountsFromImage(doc.Image.Accounts);
  if (doc.Image.Certificates && !doc.Image.Certificates->Additional.empty()) {
    facade::Certificates certificates;
    for (const AdditionalCertificateEntry& e : doc.Image.Certificates->Additional)
      certificates.Additional.push_back({e.Name, e.Content});
    o.Certificates = std::move(certificates);
  }
  o.GuardedEntrypoint = doc.GuardedEntrypoint;
  o.FailMode = doc.FailMode;
  if (doc.CommandOverride) o.CommandOverride = facade::CommandOverride{doc.CommandOverride->Command, doc.CommandOverride->Mode};
  for (const auto& e : doc.Preflight) o.Preflight.push_back(preflightRecord(e));
  return o;
}

ImageAccounts imageAccountsFromOverlay(const std::optional<facade::Accounts>& accounts) {
  ImageAccounts out;
  if (!accounts) return out;
  out.RunAs = accounts->RunAs;
  if (!accounts->Users.empty()) out.Users.emplace();
  for (const facade::AccountUser& u : accounts->Users) {
    User user;
    user.UserName = u.UserName;
    user.UID = static_cast<uint32_t>(u.UID.value_or(0));
    if (u.GID) user.GID = static_cast<uint32_t>(*u.GID);
    user.Shell = u.Shell;
    user.HomeDir = u.HomeDir;
    out.Users->push_back(std::move(user));
  }
  if (!accounts->Groups.empty()) out.Groups.emplace();
  for (const facade::AccountGroup& g : accounts->Groups)
    out.Groups->push_back({g.GroupName, static_cast<uint32_t>(g.GID.value_or(0)), g.Members});
  return out;
}

imageConfig overlayToImageConfig(const std::optional<facade::CustomOverlay>& stored) {
  imageConfig doc;
  if (!stored || facade::customOverlayIsEmpty(&*stored)) return doc;
  const facade::CustomOverlay& o = *stored;
  doc.GuardedEntrypoint = o.GuardedEntrypoint;
  if (o.CommandOverride) doc.CommandOverride = imageCommandOverride{o.CommandOverride->Command, o.CommandOverride->Mode};
  for (const facade::Preflight& p : o.Preflight)
    doc.Preflight.emplace_back(imagePreflight{p.TCP, p.Path, p.Timeout, p.Interval, p.OnFailure});
  doc.FailMode = o.FailMode;
  doc.Image.Environment = o.Environment;
  doc.Image.Annotations = o.Annotations;
  doc.Image.Accounts = imageAccountsFromOverlay(o.Accounts);
  if (o.Certificates && !o.Certificates->Additional.empty()) {
    ImageCertificates certificates;
    for (const facade::CertificateEntry& e : o.Certificates->Additional)
      certificates.Additional.push_back({e.Name, e.Content});
    doc.Image.Certificates = std::move(certificates);
  }
  if (o.Contents) {
    doc.Image.Contents.Packages = o.Contents->Packages;
    doc.Image.Contents.RuntimeOnlyRepositories = o.Contents->RuntimeRepositories;
    for (const facade::RuntimeKeyringEntry& e : o.Contents->RuntimeKeyring)
      doc.Image.Contents.RuntimeKeyring.push_back({e.Name, e.Content});
  }
  return doc;
}

std::string commandArgvString(const std::vector<std::string>& words) {
  if (words.empty()) return "[]";
  // nlohmann's compact dump leaves <, > and & as they are.
  return nlohmann::json(words).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<CommandOverrideDiff> diffCommandOverride(const std::optional<imageCommandOverride>& before,
                                                       const std::optional<imageCommandOverride>& after) {
  imageCommandOverride b = before.value_or(imageCommandOverride{}), a = after.value_or(imageCommandOverride{});
  CommandOverrideDiff d;
  if (b.Mode != a.Mode) d.Mode = ValueChange{b.Mode, a.Mode};
  std::string was = commandArgvString(b.Command), now = commandArgvString(a.Command);
  if (was != now) d.Command = ValueChange{was, now};
  if (!d.HasChanges()) return std::nullopt;
  return d;
}

ImageConfigDiffResult diffBuildManifest(const imageConfig& stored, const imageConfig& edited) {
  ImageConfigDiffResult r = DiffImageConfig(&stored.Image, &edited.Image);
  auto text = [](bool b) { return std::string(b ? "true" : "false"); };
  if (stored.GuardedEntrypoint != edited.GuardedEntrypoint)
    r.GuardedEntrypoint = ValueChange{text(stored.GuardedEntrypoint), text(edited.GuardedEntrypoint)};
  r.CommandOverride = diffCommandOverride(stored.CommandOverride, edited.CommandOverride);
  auto preflight = DiffPreflight(preflightEntries(stored.Preflight), preflightEntries(edited.Preflight));
  if (preflight && preflight->HasChanges()) r.Preflight = std::move(preflight);
  if (stored.FailMode != edited.FailMode) r.FailMode = ValueChange{stored.FailMode, edited.FailMode};
  return r;
}

}  // namespace zolva::build
