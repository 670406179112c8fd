// zolva images overlays: reusable customisations owned by an organization,
// and their bindings to a repository or to every repository under a scope,
// each choosing the tags it applies to.
#include "commands/images/images_overlays.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/gotext.h"
#include "base/rpc_status.h"
#include "commands/families.h"
#include "commands/images/images.h"
#include "commands/images/images_repos_builds.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "images/build/inputs.h"
#include "images/build/validate.h"
#include "platform/facade/facade.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::images {

namespace facade = platform::facade;

// Manages overlays and their bindings through six commands defined here, plus a list command.
// Create and update turn flags or a YAML file into a configuration; attach and update-binding turn
// the tag flags into a selector. Names are resolved to IDs, and more than one match is an error.
// Each command keeps its flag values in a shared object captured by its run callback, which makes
// the clients, calls the platform and prints one line per change. This function renders a selector
// for those lines.
std::string describeTagSelector(const facade::TagSelector* selector) {
  // A binding may come back without a selector, which callers pass as null.
  if (!selector) return "<none>";
  // Tags 3.12 and 3.13 print as `EXACT [3.12 3.13]`.
  if (selector->Kind == "KIND_EXACT") return "EXACT [" + gotext::Join(selector->Tags, " ") + "]";
  if (selector->Kind == "KIND_ALL") return "ALL";
  if (selector->Kind == "KIND_VARIANT") {
    std::string name = selector->VariantType;
    // 13 is the length of `VARIANT_TYPE_`, so `VARIANT_TYPE_DEV` prints as `VARIANT(DEV)`. A type
    // without the prefix is shown whole.
    if (name.rfind("VARIANT_TYPE_", 0) == 0) name = name.substr(13);
    return "VARIANT(" + name + ")";
  }
  // A kind not handled above is printed under its own name instead of being hidden.
  return selector->Kind;
}

namespace {

// Compared in full with the platform's error message by isOverlayExclusion, so the text has to
// match it exactly. Rewording it here would stop the note below from being shown.
constexpr char kExclusionMessage[] = "repository custom overlay and overlay binding not allowed";
constexpr char kExclusionNote[] =
    "This repo has a legacy customization, and a repo can't use both legacy\n"
    "customizations and overlay bindings. The customization is in one of:\n\n"
    "  - The repo's custom overlay. Review it, and remove it to use bindings, with:\n"
    "      zolva images repos build edit --repo=REPO\n"
    "  - The repo's sync overlay, which Zolvane manages. Contact Zolvane\n"
    "    support to have it reset.";

// Removes line breaks too, so a stored name or selector stays on the one line it is printed on.
std::string clean(std::string_view text) { return style::SanitizeStripNewlines(text); }

// The configuration flags of create and update. File and Packages supply a base configuration,
// while the other three lists are merged into whichever base is used.
struct configInputs {
  std::string File{};
  std::vector<std::string> Packages{}, Certificates{}, Repositories{}, Keys{};
  // True when at least one of the merging flags was given. Update uses it to tell a merge into the
  // stored configuration from a plain rename.
  bool withAny() const { return !Certificates.empty() || !Repositories.empty() || !Keys.empty(); }
  bool any() const { return !File.empty() || !Packages.empty() || withAny(); }
};

// Merges certificates, repositories and keys into `doc` and returns it as an overlay record.
// Certificates and repositories go into the document before conversion, so the validation covers
// them. Keys are read from their files, joined with the document's own and put in canonical form
// afterwards. The document is taken by value, so the caller's copy is not altered.
Result<facade::CustomOverlay> overlayConfigWithFlags(build::imageConfig doc, const configInputs& inputs) {
  ZOLVA_RETURN_IF_ERROR(build::mergeCertificatesFromFiles(&doc, inputs.Certificates));
  build::addRuntimeRepositories(&doc, inputs.Repositories);
  // Has to follow the two merges above, because the record is built from what the document holds
  // at this point.
  facade::CustomOverlay record = build::overlayFromImageConfig(doc);
  ZOLVA_RETURN_IF_ERROR(build::validateCustomOverlay(&record));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<build::RuntimeKeyringEntry> keys, build::loadRuntimeKeyringFrom(inputs.Keys));
  // Joins the document's keys with those from the flags. The result then replaces the record's
  // keyring; appending to it would list the document's own keys twice.
  std::vector<build::RuntimeKeyringEntry> merged = build::mergeRuntimeKeyring(doc.Image.Contents.RuntimeKeyring, keys);
  ZOLVA_RETURN_IF_ERROR(build::canonicalizeRuntimeKeyring(&merged));
  record.Contents->RuntimeKeyring.clear();
  for (const auto& k : merged) record.Contents->RuntimeKeyring.push_back({k.Name, k.Content});
  return record;
}

// Builds a configuration from the flags alone, without looking at a stored one. An empty optional
// means no configuration flag had a value, which differs from a configuration that is present but
// blank.
Result<std::optional<facade::CustomOverlay>> overlayConfigFromFlags(const configInputs& inputs) {
  if (!inputs.any()) return std::optional<facade::CustomOverlay>();
  build::imageConfig doc;
  if (!inputs.File.empty()) {
    // The read is limited in size, so a wrong path to a huge file gives an error instead of
    // filling memory.
    Result<std::string> text = files::ReadBounded(inputs.File, files::kMaxDocumentFileBytes, files::Confinement::OfNamed(inputs.File));
    if (!text.ok()) return Wrapf(text.error(), "failed to read file {}", gotext::Quote(inputs.File));
    Result<build::imageConfig> parsed = build::ParseBuildDocument(*text);
    if (!parsed.ok()) return Wrapf(parsed.error(), "failed to parse file {}", gotext::Quote(inputs.File));
    doc = std::move(*parsed);
  } else {
    // Packages count only when no file was given. With both `-f overlay.yaml` and
    // `--package=curl`, the file is used and curl is ignored, as the flag help says.
    doc.Image.Contents.Packages = inputs.Packages;
  }
  // Reached from both branches, so the --with-* flags add to a file as well as to a package list.
  ZOLVA_ASSIGN_OR_RETURN(facade::CustomOverlay config, overlayConfigWithFlags(std::move(doc), inputs));
  return std::optional<facade::CustomOverlay>(std::move(config));
}

// The stored configuration with the flags' certificates, runtime
// repositories and keys merged in; everything else stays as stored.
Result<facade::CustomOverlay> overlayConfigMergedWithFlags(const Context& ctx, facade::Clients& clients,
                                                           const std::string& uid, const configInputs& inputs) {
  Result<facade::Overlay> stored = facade::GetOverlay(ctx, clients, uid);
  if (!stored.ok()) return Wrapf(stored.error(), "getting overlay");
  // File and Packages stay empty: update calls this function only when neither was given.
  configInputs flagsOnly{.Certificates = inputs.Certificates, .Repositories = inputs.Repositories, .Keys = inputs.Keys};
  // Starts from the stored configuration, so the merged lists are meant to hold the stored entries
  // together with the new ones.
  ZOLVA_ASSIGN_OR_RETURN(facade::CustomOverlay merged,
                         overlayConfigWithFlags(build::overlayToImageConfig(stored->Config), flagsOnly));
  // The result begins as the stored record, not as `merged`, and only the certificate, repository
  // and key lists are copied over. Everything else is therefore sent back as it was read. An
  // overlay stored without a configuration starts from a blank one.
  facade::CustomOverlay out = stored->Config.value_or(facade::CustomOverlay{});
  // Makes room for the assignment below when the stored record has no certificate section.
  if (!out.Certificates) out.Certificates.emplace();
  // Replaces the list instead of appending, since `merged` was built from the stored configuration
  // and appending would repeat its entries.
  out.Certificates->Additional =
      merged.Certificates ? merged.Certificates->Additional : std::vector<facade::CertificateEntry>{};
  // Drops the section if it holds neither certificates nor providers, so one created above just
  // for the assignment is not sent as an empty section.
  if (out.Certificates->Additional.empty() && out.Certificates->Providers.empty()) out.Certificates.reset();
  // Contents is touched only when there is a repository or key to copy. For a call that adds just
  // certificates to an overlay with no Contents, the section stays absent.
  if (merged.Contents && (!merged.Contents->RuntimeRepositories.empty() || !merged.Contents->RuntimeKeyring.empty())) {
    if (!out.Contents) out.Contents.emplace();
    out.Contents->RuntimeRepositories = merged.Contents->RuntimeRepositories;
    out.Contents->RuntimeKeyring = merged.Contents->RuntimeKeyring;
  }
  return out;
}

// Turns the three tag flags into one selector. AddFlags makes them mutually exclusive, so the
// order of tests here, all, then variant, then tags, does not have to settle conflicts.
Result<facade::TagSelector> buildAttachSelector(const std::vector<std::string>& tags, bool all,
                                                const std::string& variant) {
  facade::TagSelector selector;
  if (all) {
    selector.Kind = "KIND_ALL";
    return selector;
  }
  if (!variant.empty()) {
    // Compared in lower case, so `--variant=DEV` works as well. The selector gets the fixed
    // platform value, not the text as typed.
    if (gotext::ToLower(variant) != "dev") return Errorf("unsupported --variant {}; supported: dev", gotext::Quote(variant));
    selector.Kind = "KIND_VARIANT";
    selector.VariantType = "VARIANT_TYPE_DEV";
    return selector;
  }
  // Catches `--tag all` and `--tag dev`, in any letter case, and points to the flag that does it.
  // Only the whole word is refused: `3.12-dev` is accepted as an exact tag.
  for (const std::string& tag : tags) {
    std::string lower = gotext::ToLower(tag);
    if (lower == "all") return Errorf("--tag {} is not a valid tag; did you mean --all?", clean(tag));
    if (lower == "dev") return Errorf("--tag {} is not a valid tag; did you mean --variant=dev?", clean(tag));
  }
  selector.Kind = "KIND_EXACT";
  // Stored as typed; the lower-case copy serves the check alone.
  selector.Tags = tags;
  return selector;
}

// Accepts a UID or a name. A valid UID is returned without a lookup, so one that matches no
// overlay shows up as an error from the caller's next request. A name must match exactly one
// overlay.
Result<std::string> resolveOverlayArg(const Context& ctx, facade::Clients& clients, const std::string& arg) {
  if (uidp::Valid(arg)) return arg;
  Result<std::vector<facade::Overlay>> found = facade::FindOverlaysNamed(ctx, clients, arg);
  if (!found.ok()) return Wrapf(found.error(), "resolving overlay {}", gotext::Quote(arg));
  if (found->empty()) return Errorf("no overlay named {} found", gotext::Quote(arg));
  // Picking the first of several matches could update or delete the wrong overlay, so the user is
  // asked for the UID.
  if (found->size() > 1)
    return Errorf("overlay name {} is ambiguous ({} matches); pass the UID instead (see: zolva images overlays list)",
                  gotext::Quote(arg), found->size());
  return found->front().UID;
}

// Finds a repository by name anywhere below `group`, nested folders included. The same name in two
// folders therefore counts as two matches and is refused. Callers handle UIDPs themselves before
// coming here.
Result<std::string> resolveRepoArg(const Context& ctx, facade::Clients& clients, const std::string& group,
                                   const std::string& name) {
  facade::RepoListOptions options{.UIDP = facade::UIDPFilter{.DescendantsOf = group}, .Name = name};
  Result<std::vector<facade::Repo>> list = facade::ListReposOnV1(ctx, clients, &options);
  if (!list.ok()) return Wrapf(list.error(), "resolving repo {}", gotext::Quote(name));
  if (list->empty()) return Errorf("no repo named {} found under {}", gotext::Quote(name), group);
  if (list->size() > 1)
    return Errorf("repo name {} is ambiguous ({} matches) under {}; pass the repo UIDP instead (see: zolva images repos "
                  "list)",
                  gotext::Quote(name), list->size(), group);
  // Exactly one entry is left at this point, as none and several have both returned above.
  return list->front().ID;
}

// Requires the code and the message to match, because a failed precondition can have other causes
// for which the note on legacy customizations would mislead. An error that carries no RPC status
// gives false.
bool isOverlayExclusion(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  return status && status->code == rpccode::kFailedPrecondition && status->message == kExclusionMessage;
}

// ---- The commands.

std::unique_ptr<Interactive> newImpl(cli::Command& c) {
  // Called from within the run callbacks, so building the command tree creates no clients.
  return std::make_unique<Interactive>(
      NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
}

// The flags write straight into `in`, which must live as long as the command. Create and update
// pass a member of an object that their run callback keeps alive.
void addConfigFlags(cli::Command& cmd, configInputs* in, const std::string& packageHelp, const std::string& fileHelp) {
  auto& f = cmd.LocalFlags();
  f.StringSliceVar(&in->Packages, "package", "", {}, packageHelp);
  f.StringVar(&in->File, "file", "f", "", fileHelp);
  addBuildInputFlags(cmd, &in->Certificates, &in->Repositories, &in->Keys);
}

// The tag flags shared by attach and update-binding, read by buildAttachSelector once parsing is
// done.
struct selectorInputs {
  std::vector<std::string> Tags;
  bool All = false;
  std::string Variant;

  // Binds the flags to this object's own fields, so the object must not be moved or destroyed
  // while the command exists. Both callers hold it through a shared pointer captured by run.
  void AddFlags(cli::Command& cmd) {
    auto& f = cmd.LocalFlags();
    f.StringSliceVar(&Tags, "tag", "", {},
                     "Exact tag names to bind to (repeatable). Mutually exclusive with --all and --variant. \"all\" "
                     "and \"dev\" are not tags: use --all or --variant=dev.");
    f.BoolVar(&All, "all", "", false,
              "Bind to every tag on the repo; multiple --all bindings may coexist when their overlays do not "
              "conflict. Mutually exclusive with --tag and --variant.");
    f.StringVar(&Variant, "variant", "", "",
                "Bind to a tag variant: currently only \"dev\" (matches tags ending in -dev). Mutually exclusive with "
                "--tag and --all.");
    // Together with the next line this asks for exactly one of the three; giving none is an error
    // too, so no binding gets a selector by default.
    cmd.MarkFlagsMutuallyExclusive({"tag", "all", "variant"});
    cmd.MarkFlagsOneRequired({"tag", "all", "variant"});
  }
};

// Builds the command that stores a new overlay under an organization.
std::unique_ptr<cli::Command> create() {
  struct Opts {
    options::GroupOption Group;
    configInputs Config;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(reserved::Create.Use({"<NAME>"}), "Create a Bespora overlay.");
  cmd->aliases = {"make", "mk"};
  cmd->args = argrules::ExactArgs(1);
  cmd->long_help =
      "Create a Bespora overlay: a reusable image customization owned by an organization.\n\n"
      "Overlays are organization-level resources; one definition can be referenced from\n"
      "every scope. The configuration comes from repeated --package flags, or from a YAML\n"
      "file with --file in the shape `zolva images repos build apply` accepts. Certificates,\n"
      "runtime APK repositories and runtime APK signing keys can also be read with the\n"
      "--with-* flags and merge into that configuration.\n\n"
      "Creating an overlay changes no image until it is attached with\n"
      "`zolva images overlays attach`.";
  cmd->example =
      "  # An overlay of packages\n  zolva images overlays create my-packages --package=curl --package=jq\n\n"
      "  # From a configuration file\n  zolva images overlays create my-overlay -f overlay.yaml\n\n"
      "  # With custom CA certificates from a PEM bundle\n"
      "  zolva images overlays create my-certs --with-certificates=ca-bundle.pem";
  cmd->run = [o](cli::Command& c, const cli::Args& args) -> Status {
    // Files are read and checked before the clients are created and an organization is chosen, so
    // a bad document fails without a prompt or a request.
    ZOLVA_ASSIGN_OR_RETURN(std::optional<facade::CustomOverlay> config, overlayConfigFromFlags(o->Config));
    o->Group.Complete(c);
    std::unique_ptr<Interactive> in = newImpl(c);
    const Context& ctx = c.GetContext();
    // Overlays belong to organizations, so the picker leaves folders out.
    in->Group().SetShowOrgsOnly(true);
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, in->Group().ValidateOrSelect(
                                                  ctx, "Under which organization should the overlay be created?",
                                                  o->Group.Parent));
    Result<facade::Overlay> created = facade::CreateOverlay(
        ctx, *in->Clients, facade::CreateOverlayRequest{.Parent = org.ID, .Name = args[0], .Config = std::move(config)});
    if (!created.ok()) return Wrapf(created.error(), "creating overlay");
    // Shows the name from the response, not the argument, and the UID that later commands accept
    // without a name lookup.
    in->Printf("created overlay: {} ({})\n", clean(created->Name), created->UID);
    return OkStatus();
  };
  o->Group.AddFlags(*cmd, "Org name or UIDP under which to create the overlay; overlays are always organization-level.");
  addConfigFlags(*cmd, &o->Config, "Package to include (repeatable).",
                 "The name of the YAML file containing the overlay configuration, the same shape `zolva images repos "
                 "build` accepts. Takes precedence over --package.");
  // At least one source is needed, but they may be combined: `--package=curl
  // --with-certificates=ca.pem` gives one overlay with both.
  cmd->MarkFlagsOneRequired({"package", "file", "with-certificates", "with-runtime-repositories", "with-runtime-keys"});
  return cmd;
}

// Builds the command that binds overlays to a target. Run settles the selector and the target
// once, then creates the bindings one after another with the same values for each overlay.
std::unique_ptr<cli::Command> attach() {
  struct Opts {
    std::vector<std::string> Overlays;
    std::string Repo;
    bool AllRepos = false;
    // Folders are allowed because --all-repos can cover a folder as well as an organization.
    options::GroupOption Group{.Parent = {}, .IncludeFolders = true};
    selectorInputs Selector;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>("attach", "Attach Bespora overlays to a repo or to every repo in an organization.");
  cmd->args = argrules::NoArgs;
  cmd->long_help =
      "Attach Bespora overlays: one binding is created per overlay.\n\n"
      "A binding attaches its overlay to one repo (--repo) or to every repo under the\n"
      "organization or folder named by --parent (--all-repos), including repos created\n"
      "later. Pass exactly one of --all, --variant or --tag to choose the tags. A repo\n"
      "holds several bindings of one kind only when their overlays do not conflict; a\n"
      "conflicting binding is rejected with an error naming the conflicting binding and\n"
      "fields. An overlay can be attached to a repo only once.\n\n"
      "Several overlays attach in the order given; on a failure the bindings already\n"
      "created are kept and the error names the overlay that failed.\n\n"
      "An all-repos binding is owned by the organization or folder named by --parent and\n"
      "applies its overlay to the matching tags of every repo under that scope; an\n"
      "overlay has at most one all-repos binding per organization or folder. Bindings at\n"
      "several scopes that match one tag layer by depth (organization first, then each\n"
      "nested folder), deeper scopes taking precedence where both overlays set the same\n"
      "field, the repo's own binding above all, and their package lists combine. Repos\n"
      "with a legacy customization keep the legacy behaviour and all-repos bindings do\n"
      "not apply to them.\n\n"
      "The command prints each binding UID for use with \"update-binding\" and \"detach\";\n"
      "`zolva images overlays list` shows them later.";
  cmd->example =
      "  # Every tag of a repo\n  zolva images overlays attach --overlay my-certs --repo nginx --all\n\n"
      "  # Every repo of an organization\n  zolva images overlays attach --overlay my-certs --all-repos --parent my-org --all\n\n"
      "  # Every repo of a folder\n"
      "  zolva images overlays attach --overlay my-certs --all-repos --parent my-org/golden-images --all\n\n"
      "  # Two overlays at once\n  zolva images overlays attach --overlay my-certs,my-packages --repo nginx --all\n\n"
      "  # Only -dev tags\n  zolva images overlays attach --overlay my-packages --repo nginx --variant dev\n\n"
      "  # Two exact tags\n  zolva images overlays attach --overlay my-packages --repo python --tag 3.12 --tag 3.13";
  cmd->run = [o](cli::Command& c, const cli::Args&) -> Status {
    // Done before the clients are created, so a mistake such as `--tag all` is reported at once.
    ZOLVA_ASSIGN_OR_RETURN(facade::TagSelector selector,
                           buildAttachSelector(o->Selector.Tags, o->Selector.All, o->Selector.Variant));
    o->Group.Complete(c);
    std::unique_ptr<Interactive> in = newImpl(c);
    const Context& ctx = c.GetContext();
    std::string target, description;
    // The target ID is a group with --all-repos and a repository otherwise. The AllRepos field of
    // the request below carries the same choice.
    if (o->AllRepos) {
      ZOLVA_ASSIGN_OR_RETURN(facade::Group scope, in->Group().ValidateOrSelect(
                                                      ctx, "Select the organization or folder whose repos the overlays should attach to.",
                                                      o->Group.Parent));
      target = scope.ID;
      // Falls back to the bare ID when the scope has no name, which avoids printing empty quotes.
      description = scope.Name.empty() ? "all repos under " + target
                                       : fmt::format("all repos under {} ({})", gotext::Quote(clean(scope.Name)), target);
    } else {
      // A UIDP already identifies the repository, so no organization is asked for and --parent is
      // not used.
      if (uidp::Valid(o->Repo)) {
        target = o->Repo;
      } else {
        // Limits the choice to organizations, since the repository name is then searched through
        // the organization's whole subtree.
        in->Group().SetShowOrgsOnly(true);
        ZOLVA_ASSIGN_OR_RETURN(facade::Group org, in->Group().ValidateOrSelect(
                                                      ctx, "Select the organization containing the repo.", o->Group.Parent));
        ZOLVA_ASSIGN_OR_RETURN(target, resolveRepoArg(ctx, *in->Clients, org.ID, o->Repo));
      }
      description = "repo " + target;
    }
    // Follows the order of the flag and stops at the first failure. With `--overlay a,b,c` and an
    // error on b, a stays attached and c is not tried.
    for (const std::string& overlay : o->Overlays) {
      // The overlay goes into the request as typed, name or UIDP, without passing through
      // resolveOverlayArg.
      Result<facade::OverlayBinding> made = facade::CreateOverlayBinding(
          ctx, *in->Clients,
          facade::CreateOverlayBindingRequest{
              .Parent = target, .Overlay = overlay, .Selector = selector, .AllRepos = o->AllRepos});
      if (!made.ok()) {
        // Names the overlay that failed, so the user can tell which of several were already
        // attached.
        std::string text = fmt::format("attaching overlay {}: {}", gotext::Quote(overlay), made.error().Message());
        // The advice on legacy customizations is added only for that one conflict; other errors
        // keep their plain message.
        if (isOverlayExclusion(made.error())) text += std::string("\n\n") + kExclusionNote;
        return WrapText(made.error(), text);
      }
      // Prints the selector from the response, so the line shows what was recorded, and the
      // binding UID that update-binding and detach take.
      in->Printf("attached overlay {} to {} (binding {}, selector {})\n", gotext::Quote(overlay), description,
                 made->UID, clean(describeTagSelector(made->Selector ? &*made->Selector : nullptr)));
    }
    return OkStatus();
  };
  auto& f = cmd->LocalFlags();
  f.StringSliceVar(&o->Overlays, "overlay", "", {},
                   "Overlay to attach: UIDP or name (resolved within the repo's org). Comma separated and repeatable; "
                   "each overlay gets its own binding with the same tag selector.");
  f.StringVar(&o->Repo, "repo", "", "", "Target repo: UIDP, or name resolved within --parent. Mutually exclusive with --all-repos.");
  f.BoolVar(&o->AllRepos, "all-repos", "", false,
            "Attach to every repo under the organization or folder named by --parent, including repos created later; "
            "mutually exclusive with --repo.");
  o->Group.AddFlags(*cmd,
                    "Org or folder name or UIDP: the scope the binding is created under with --all-repos, or the group "
                    "for resolving --repo by name (unused when --repo is a UIDP). If unset, auto-selects when the caller "
                    "belongs to a single org, otherwise prompts.");
  o->Selector.AddFlags(*cmd);
  // With the next line, exactly one kind of target has to be given.
  cmd->MarkFlagsMutuallyExclusive({"repo", "all-repos"});
  cmd->MarkFlagsOneRequired({"repo", "all-repos"});
  cmd->MarkFlagRequired("overlay");
  return cmd;
}

// Builds the command that renames an overlay, changes its configuration, or does both in one
// request. Package or file flags replace the stored configuration; --with-* flags alone are merged
// into it.
std::unique_ptr<cli::Command> update() {
  struct Opts {
    std::string Name;
    configInputs Config;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(reserved::Update.Use({"<UID|NAME>"}),
                                            "Update a Bespora overlay's name or configuration.");
  cmd->args = argrules::ExactArgs(1);
  cmd->long_help =
      "Update a Bespora overlay's name or configuration.\n\n"
      "--package and --file replace the stored configuration wholesale; they do not merge\n"
      "with it. The --with-* flags merge into that replacement when --package or --file is\n"
      "also given and, passed alone, merge into the stored configuration, as\n"
      "`zolva images repos build edit` merges them into a repo's current build\n"
      "configuration.\n\n"
      "Repos the overlay is attached to are rebuilt with the new configuration. An update\n"
      "that would conflict with another overlay attached to the same tags is rejected.";
  cmd->example =
      "  # Rename an overlay\n  zolva images overlays update my-overlay --name my-renamed-overlay\n\n"
      "  # Replace its configuration from a file\n  zolva images overlays update my-overlay -f overlay.yaml\n\n"
      "  # Add CA certificates to the stored configuration\n"
      "  zolva images overlays update my-overlay --with-certificates=ca.pem";
  cmd->run = [o](cli::Command& c, const cli::Args& args) -> Status {
    std::unique_ptr<Interactive> in = newImpl(c);
    const Context& ctx = c.GetContext();
    bool replace = !o->Config.File.empty() || !o->Config.Packages.empty();
    bool merge = o->Config.withAny();
    // The flag rules below ask only that a flag is present. `--name ""` satisfies them but carries
    // no value, and is stopped here before any request.
    if (o->Name.empty() && !replace && !merge)
      return NewError("nothing to update: pass --name, --package, --file, and/or a --with-* flag");
    // Resolved once, so the read of the stored configuration and the update address the same
    // overlay by UID, even when a name was typed.
    ZOLVA_ASSIGN_OR_RETURN(std::string uid, resolveOverlayArg(ctx, *in->Clients, args[0]));
    std::optional<facade::CustomOverlay> config;
    // Tested before `merge`, because --with-* flags given next to --package or --file belong to
    // the replacement. overlayConfigFromFlags already includes them, and the stored configuration
    // is not read.
    if (replace) {
      ZOLVA_ASSIGN_OR_RETURN(config, overlayConfigFromFlags(o->Config));
    } else if (merge) {
      // Reads the stored configuration and sends back a complete one, so the stored certificates,
      // repositories and keys have to be part of the result.
      ZOLVA_ASSIGN_OR_RETURN(facade::CustomOverlay merged,
                             overlayConfigMergedWithFlags(ctx, *in->Clients, uid, o->Config));
      config = std::move(merged);
    }
    // For a rename alone, Config is still an empty optional, so the request carries no
    // configuration.
    Result<facade::Overlay> updated = facade::UpdateOverlay(
        ctx, *in->Clients, facade::OverlayUpdate{.UID = uid, .Name = o->Name, .Config = std::move(config)});
    if (!updated.ok()) return Wrapf(updated.error(), "updating overlay");
    in->Printf("updated overlay: {} ({})\n", clean(updated->Name), updated->UID);
    return OkStatus();
  };
  cmd->LocalFlags().StringVar(&o->Name, "name", "", "", "New overlay name.");
  addConfigFlags(*cmd, &o->Config,
                 "Package to include (repeatable). Declares the FULL replacement set; the stored config is replaced "
                 "wholesale.",
                 "The name of the YAML file containing the overlay configuration, the same shape `zolva images repos "
                 "build` accepts. Replaces the stored config wholesale and takes precedence over --package.");
  cmd->MarkFlagsOneRequired(
      {"name", "package", "file", "with-certificates", "with-runtime-repositories", "with-runtime-keys"});
  return cmd;
}

// Builds the command that swaps a binding's selector. The new selector takes the place of the old
// one: after `--tag 3.13`, a binding made for 3.12 is requested for 3.13 alone.
std::unique_ptr<cli::Command> updateBinding() {
  auto o = std::make_shared<selectorInputs>();
  auto cmd = std::make_unique<cli::Command>("update-binding <BINDING_UID>",
                                            "Change which tags a Bespora overlay binding applies to.");
  cmd->args = argrules::ExactArgs(1);
  cmd->long_help =
      "Change which tags a Bespora overlay binding applies to.\n\n"
      "Only the selector can change: to attach the overlay to another repo, or another\n"
      "overlay to the repo, detach the binding and attach again.\n"
      "`zolva images overlays list` shows binding UIDs.";
  cmd->run = [o](cli::Command& c, const cli::Args& args) -> Status {
    // Uses the same rules as attach, and runs before the clients are created.
    ZOLVA_ASSIGN_OR_RETURN(facade::TagSelector selector, buildAttachSelector(o->Tags, o->All, o->Variant));
    std::unique_ptr<Interactive> in = newImpl(c);
    // The argument is used directly as the binding UID; there is no lookup by name for bindings.
    Result<facade::OverlayBinding> updated =
        facade::UpdateOverlayBindingSelector(c.GetContext(), *in->Clients, args[0], selector);
    if (!updated.ok()) return Wrapf(updated.error(), "updating overlay binding");
    in->Printf("updated overlay binding {} (selector {})\n", updated->UID,
               clean(describeTagSelector(updated->Selector ? &*updated->Selector : nullptr)));
    return OkStatus();
  };
  o->AddFlags(*cmd);
  return cmd;
}

// Builds the delete command. It does not look for bindings itself: the answer to the delete
// request decides, and a refusal is returned to the user.
std::unique_ptr<cli::Command> remove() {
  auto cmd = std::make_unique<cli::Command>(reserved::Delete.Use({"<UID|NAME>"}), "Delete a Bespora overlay.");
  cmd->aliases = {"rm"};
  cmd->args = argrules::ExactArgs(1);
  cmd->long_help =
      "Delete a Bespora overlay.\n\n"
      "An overlay still attached to a repo cannot be deleted: remove every binding first\n"
      "with `zolva images overlays detach`. A name must match exactly one overlay you can\n"
      "access; pass the UID when it is ambiguous.";
  cmd->run = [](cli::Command& c, const cli::Args& args) -> Status {
    std::unique_ptr<Interactive> in = newImpl(c);
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(std::string uid, resolveOverlayArg(ctx, *in->Clients, args[0]));
    Status done = facade::DeleteOverlay(ctx, *in->Clients, uid);
    if (!done.ok()) return Wrapf(done.error(), "deleting overlay");
    // Prints the resolved UID even if a name was typed, which records exactly which overlay was
    // removed.
    in->Printf("deleted overlay {}\n", uid);
    return OkStatus();
  };
  return cmd;
}

// Builds the command that deletes one binding by UID. It takes no flags and resolves no names, so
// it needs neither an organization nor a repository.
std::unique_ptr<cli::Command> detach() {
  auto cmd = std::make_unique<cli::Command>("detach <BINDING_UID>", "Detach a Bespora overlay from a repo.");
  cmd->args = argrules::ExactArgs(1);
  cmd->long_help =
      "Detach a Bespora overlay from a repo: the binding is deleted and the overlay itself\n"
      "is kept. The binding UID is printed by \"attach\" and shown by\n"
      "`zolva images overlays list`.";
  cmd->run = [](cli::Command& c, const cli::Args& args) -> Status {
    std::unique_ptr<Interactive> in = newImpl(c);
    Status done = facade::DeleteOverlayBinding(c.GetContext(), *in->Clients, args[0]);
    if (!done.ok()) return Wrapf(done.error(), "detaching overlay binding");
    // The delete call returns only a status, so the typed argument is echoed, cleaned like other
    // printed text.
    in->Printf("detached overlay binding {}\n", clean(args[0]));
    return OkStatus();
  };
  return cmd;
}

}  // namespace

// Assembles the group node. The long help explains how bindings layer, which is a platform rule:
// the commands here send selectors and scopes and do not compute the layering themselves.
std::unique_ptr<cli::Command> ImagesOverlays() {
  auto cmd = GroupNode(reserved::Overlays, "Manage Bespora overlays and the repos they are attached to.");
  cmd->long_help =
      "Manage Bespora overlays and the repos they are attached to.\n\n"
      "An overlay is a reusable image customization owned by an organization. Attaching it\n"
      "to a repo, or with --all-repos to every repo under an organization or folder,\n"
      "creates a binding that selects tags with --all, --variant or --tag.\n\n"
      "Bindings of different kinds that match one tag layer in the order ALL, then\n"
      "VARIANT, then EXACT, later layers taking precedence. All-repos bindings layer by\n"
      "scope depth (organization first, deeper folders taking precedence), and a repo's\n"
      "own bindings layer above every all-repos binding. Bindings of one kind coexist in\n"
      "one scope only when their overlays do not conflict.\n\n"
      "The guarded-entrypoint keys layer per key: fail_mode and command_override come from\n"
      "the most specific binding that sets them, a binding that leaves one unset uses a\n"
      "broader binding's value, and an empty command_override counts as set and cancels a\n"
      "broader one. guarded_entrypoint is on when any matching binding sets it, while an\n"
      "overlay that sets fail_mode, preflight or command_override must itself set\n"
      "guarded_entrypoint: true. Preflight checks of all matching bindings are combined,\n"
      "broader bindings first. A binding is rejected when created if its overlay sets a\n"
      "different fail_mode or command_override than a binding it co-matches in the same\n"
      "layer (two --all bindings, two --variant bindings for one variant, or two --tag\n"
      "bindings sharing a tag).\n\n"
      "The platform rebuilds the matching images after an overlay or binding changes.";
  cmd->example =
      "  # Create an overlay with two packages\n  zolva images overlays create my-packages --package=curl,jq\n\n"
      "  # Attach it to every tag of a repo\n  zolva images overlays attach --overlay my-packages --repo nginx --all\n\n"
      "  # List overlays\n  zolva images overlays list";
  cmd->AddCommand(create());
  cmd->AddCommand(attach());
  cmd->AddCommand(update());
  cmd->AddCommand(updateBinding());
  cmd->AddCommand(remove());
  cmd->AddCommand(detach());
  cmd->AddCommand(imagesOverlaysList());
  return cmd;
}

}  // namespace zolva::commands::images
