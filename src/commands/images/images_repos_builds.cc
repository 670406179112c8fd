// zolva images repos build: the group, the storing of a customisation and
// `build edit`, the edit cycle of one repository's customisation.
#include "commands/images/images_repos_builds.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/files.h"
#include "commands/families.h"
#include "commands/images/images.h"
#include "commands/images/repo_tags.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/repo_picker.h"
#include "images/build/inputs.h"
#include "images/build/plan.h"
#include "images/build/validate.h"
#include "platform/facade/facade.h"

namespace zolva::commands::images {

namespace facade = platform::facade;

namespace {

// Lets a user edit the customisation of one repository and stores the result. The edit command's
// pre-run step builds the clients that its run step then uses. The new document comes either from
// a file or from an editor loop that starts from the stored customisation. Both routes end in one
// overlay, which is confirmed, copied into a target record and handed to one of two closing
// actions: update the repository, or create a new one under another name. Nothing is written to
// the platform before that last confirmation.
constexpr int kPromptAttempts = 3;

// Joined to the other help parts by plain concatenation, never passed through fmt, so the braces
// stand for themselves. Were it used as a format string, "{{major}}" would come out as "{major}"
// and the package example would be wrong. The raw literal likewise keeps the quotes and "${VAR}"
// without escapes.
constexpr char kSections[] = R"(Customizable sections:

  contents.packages
    Additional packages from the Zolvane package repository. Package names may
    contain the tokens "{{major}}" and "{{minor}}", which expand at build time to
    the components of the base image's main package version: on an image whose
    main package is python-3.13, "py{{major}}.{{minor}}-cryptography" becomes
    "py3.13-cryptography".

  contents.runtime_repositories
    APK repositories written to /etc/apk/repositories for installing packages at
    runtime. When set they replace the default runtime repositories. Must be
    HTTPS URLs.

  contents.runtime_keyring
    Additional APK signing public keys for those repositories. Each entry has a
    name and a PEM PUBLIC KEY content; the key is written to /etc/apk/keys under
    its name, which must match the file name in the repository's APKINDEX
    signature (.SIGN.RSA256.<name>). Keys can also be read from files with
    --with-runtime-keys.

  environment
    Environment variables of the image. The prefixes 'ZOLVANE_' and 'GUARDED_'
    are reserved.

  annotations
    OCI annotations of the image. The prefix 'dev.zolvane' is reserved.

  accounts
    Users with their UIDs, GIDs, home directories and group memberships,
    groups, and the user the image runs as.

  certificates
    Custom certificates merged with the default certificate bundle, from the
    manifest or from files with --with-certificates (repeatable); both sources
    are combined. A beta feature that needs enrolment.

  guarded_entrypoint
    true wraps the image entrypoint with /usr/bin/guarded-entrypoint when the
    image is rebuilt. At start the wrapper replaces each environment value
    written as a secret reference ("zv+BACKEND://REF", for example
    "zv+gsm://projects/acme/secrets/db/versions/latest") by the secret, runs the
    preflight checks and starts the application. preflight, fail_mode and
    command_override need guarded_entrypoint: true in the same manifest. A beta
    feature.

  preflight
    Readiness checks, at most 32. Each sets exactly one of tcp (a host:port to
    dial) or path (a file that must exist), and optionally timeout (default
    30s), interval (default 500ms) and on_failure (fail, the default: the
    container does not start; continue: the failure is logged). tcp and path
    expand ${VAR} from the resolved environment and cannot contain ',' or '='.

  fail_mode
    What the wrapper does when a secret reference cannot be resolved: closed
    (the default) stops the container, open logs the failure and starts the
    application.

  command_override
    What the wrapper starts: default runs command only when it receives no
    arguments at all and otherwise runs the arguments; prepend runs command
    followed by the arguments; override runs command and drops them. prepend
    and override need a command. Each entry expands ${VAR}, and an unset ${VAR}
    stops the container; "$$" writes a literal "$" (for example
    "$${PORT:-8080}" leaves "${PORT:-8080}" for a shell). The command is stored
    in the image configuration, readable by anyone who can pull the image, so
    secrets belong in the environment as references; an expanded ${VAR} is
    visible in the process's command line.)";

constexpr char kNotice[] =
    "Notice: Customer shall not provide Zolvane any personal data (or similarly regulated data)\n"
    "as part of the Bespora tool, other than the personal data that Zolvane collects in\n"
    "the ordinary course of business, as further detailed in its\n"
    "[Privacy Notice](https://www.zolvane.dev/privacy-notice).";

// Only the part of the help that belongs to `build edit`; buildLongHelp adds the section reference
// and the notice after it.
constexpr char kEditIntroduction[] = R"(Extend a Zolvane image with custom packages, environment variables,
certificates, and runtime APK repositories.

Bespora can customize any image you are entitled to: add packages from the
Zolvane package repository, set environment variables, add OCI annotations, or
customize the image's user accounts and groups.

Bespora can also add custom certificates, merged with the default certificate
bundle, so that the image trusts non-standard certificate authorities.

Custom runtime APK repositories can be set with --with-runtime-repositories;
they replace the platform's default runtime repositories in
/etc/apk/repositories.

To make a variant, save the customized configuration as a new repository with
--save-as.

How it works:
  You edit a YAML configuration manifest. The editor opens with the current
  configuration of the repository, or a template when it has none; --file
  skips the editor.

  After editing, the command shows a diff of the changes and, once you confirm,
  updates the repository configuration and starts a custom build.)";

constexpr char kEditExamples[] = R"(  # Edit interactively (prompts for repo selection)
  zolva images repos build edit

  # Edit a specific repository
  zolva images repos build edit --repo=my-custom-python

  # Save as a new repository
  zolva images repos build edit --repo=my-custom-python --save-as=my-new-python

  # Apply configuration from a file
  zolva images repos build edit --repo=my-custom-python --file=config.yaml

  # Apply configuration from a file and save it as a new repository
  zolva images repos build edit --file=config.yaml --save-as=my-new-python

  # Add certificates (interactive mode)
  zolva images repos build edit --repo=my-custom-python --with-certificates=ca1.pem --with-certificates=ca2.pem

  # Add a customer APK signing key for a re-signing mirror
  zolva images repos build edit --repo=my-custom-python --with-runtime-keys=key-ee8fa0a3.rsa.pub
  # The manifest then holds:
  #   contents:
  #     runtime_keyring:
  #       - name: key-ee8fa0a3.rsa.pub
  #         content: |
  #           -----BEGIN PUBLIC KEY-----
  #           ...
  #           -----END PUBLIC KEY-----

  # Combine a file with certificates
  zolva images repos build edit --file=config.yaml --with-certificates=internal-ca.pem

  # Wrap the entrypoint; config.yaml holds:
  #   guarded_entrypoint: true
  #   environment:
  #     DB_PASSWORD: zv+gsm://projects/acme/secrets/db/versions/latest
  #     CACHE_HOST: redis
  #   fail_mode: closed
  #   preflight:
  #     - tcp: ${CACHE_HOST}:6379
  #       timeout: 60s
  #   command_override:
  #     mode: override
  #     command: [sh, -c, "exec my-app --cache ${CACHE_HOST} --port $${PORT:-8080}"]
  # The sh -c form needs an image with a shell; for a shell-less image list the
  # program directly, as in [python, /app/main.py].
  zolva images repos build edit --repo=my-custom-app --file=config.yaml)";

// The document file of an edit, removed when the edit ends.
class tempDocument {
 public:
  // An empty path means that no file was made, so there is nothing to remove. The result is
  // dropped because a destructor has no way to return it, and a failed removal does not change the
  // outcome of the edit.
  ~tempDocument() {
    if (!path_.empty()) (void)files::RemoveConfined(path_, files::Confinement::OwnTemporary());
  }
  // Makes the file first and then writes the text to it with mode 0600, readable and writable by
  // its owner alone. Call it once per object: a second call would overwrite the path, and the
  // first file would no longer be removed.
  Status Create(const std::string& text) {
    Result<files::TempFile> made = files::MakeTempFile("", ".yaml");
    if (!made.ok()) return Errorf("creating a temporary file: {}", std::strerror(files::ErrnoOf(made.error())));
    // Stored before the write, so that the destructor also removes the file when WriteFileAtomic
    // fails.
    path_ = made->path;
    return files::WriteFileAtomic(path_, text, 0600, files::Confinement::OwnTemporary());
  }
  // Empty until Create has made the file. The reference is valid only as long as this object.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Closes the editor (removing its working copy) on every way out.
struct editorCloser {
  // Borrowed, not owned; null is allowed and makes the destructor do nothing. The editor must
  // outlive this object.
  editor::Editor* ed;
  ~editorCloser() {
    if (ed) (void)ed->Close();
  }
};

// Copies name and content one to one and keeps the order. It checks nothing, so the caller
// canonicalises the keys beforehand.
std::vector<facade::RuntimeKeyringEntry> toRecordKeyring(const std::vector<build::RuntimeKeyringEntry>& keys) {
  std::vector<facade::RuntimeKeyringEntry> out;
  for (const auto& k : keys) out.push_back({k.Name, k.Content});
  return out;
}

// The stored runtime repositories reach the editor with their passwords
// redacted; an entry the user left as shown goes back to its stored form, so
// the plan shows no change for it and the redacted text never replaces the
// stored credential.
void restoreRedactedRepositories(build::imageConfig* edited, const facade::CustomOverlay* stored) {
  // A repository without a customisation, or with one that has no contents, has no entry to
  // restore, so the edited document stays as it is.
  if (!stored || !stored->Contents) return;
  for (std::string& entry : edited->Image.Contents.RuntimeOnlyRepositories) {
    for (const std::string& original : stored->Contents->RuntimeRepositories) {
      // The first test skips entries that already equal their stored form. The second matches only
      // text that is exactly the redacted form of a stored entry: if the user changed even one
      // character, such as the host, the entry counts as new and stays as typed.
      if (original != entry && build::RedactedRepositoryEntry(original) == entry) {
        entry = original;
        break;
      }
    }
  }
}

}  // namespace

// Puts one blank line between the three parts, so the introduction should not end in a newline of
// its own.
std::string buildLongHelp(const std::string& introduction) {
  return introduction + "\n\n" + kSections + "\n\n" + kNotice;
}

// Builds a fresh record instead of changing the stored one, so that only the fields copied here
// can reach the platform. The name decides the kind of target: with saveAs empty it keeps the
// stored ID and name; with "my-new-python" it takes that name and leaves the ID unset, as the
// record is for a new repository.
facade::Repo buildTarget(const facade::Repo& stored, const facade::CustomOverlay& overlay, const std::string& saveAs) {
  facade::Repo target;
  target.Bundles = stored.Bundles;
  target.CatalogTier = stored.CatalogTier;
  target.SyncConfig = stored.SyncConfig;
  target.CustomOverlay = overlay;
  if (saveAs.empty()) {
    target.ID = stored.ID;
    target.Name = stored.Name;
  } else {
    target.Name = saveAs;
  }
  return target;
}

// Returns two actions keyed by "save as new": false updates, true creates. Nothing runs until the
// caller invokes one. Both closures share a single target through the shared pointer, and they
// hold `this`, so the object and its clients must still exist when an action is called.
Finalizers buildsImpl::finalizers(const Context& ctx, const std::string& parentID, facade::Repo target) {
  auto shared = std::make_shared<facade::Repo>(std::move(target));
  Finalizers out;
  // Only the customisation: the target carries no description or aliases,
  // and a wider mask would blank them on the platform.
  out[false] = [this, ctx, shared]() -> Status {
    Result<facade::Repo> updated = in->Clients->UpdateRepo(ctx, *shared, {"custom_overlay"});
    if (!updated.ok()) return transformRegistryError(updated.error());
    return OkStatus();
  };
  out[true] = [this, ctx, parentID, shared]() -> Status {
    // A synced source passes its sync settings on to the new repository, but without the
    // expiration and the overlay held in them, and with tier and bundles cleared. A source without
    // sync settings keeps its tier and bundles. The changes are made in the shared target itself,
    // not in a copy.
    if (shared->SyncConfig) {
      shared->SyncConfig->Expiration.reset();
      shared->SyncConfig->KestilOverlay.clear();
      shared->CatalogTier.clear();
      shared->Bundles.clear();
    }
    // The request holds a bare pointer to the target, which the captured shared pointer keeps
    // alive during the call. PreventExisting is set because this action is meant to make a new
    // repository, not to write to one that already has the name.
    facade::CreateRepoRequest req{parentID, shared.get(), /*PreventExisting=*/true};
    Result<facade::Repo> created = in->Clients->CreateRepo(ctx, &req);
    if (!created.ok()) return transformRegistryError(created.error());
    return OkStatus();
  };
  return out;
}

// Resolves the repository, obtains a valid overlay from the file or the editor, asks for
// confirmation and runs the matching finalizer. A non-empty filename selects the file route, and a
// non-empty saveAs selects creation. Declining a prompt returns OK, so callers cannot tell a
// cancelled edit from a finished one by the status.
Status buildsImpl::Edit(const Context& ctx, const EditorFactory& editors, const std::string& groupID,
                        const std::string& repoValue, const std::string& saveAs, const std::string& filename,
                        const std::vector<std::string>& certificates, const std::vector<std::string>& runtimeRepositories,
                        const std::vector<std::string>& runtimeKeys) {
  ZOLVA_ASSIGN_OR_RETURN(facade::Repo repo, in->Repo().ValidateOrSelect(ctx, "Which repo?", groupID, repoValue, false));
  // Points into `repo`, so `repo` must not be moved or given another overlay while the edit runs;
  // the restore step in the loop still reads through this pointer.
  const facade::CustomOverlay* stored = repo.CustomOverlay ? &*repo.CustomOverlay : nullptr;
  // Checked only for an update, which replaces the stored customisation. With --save-as the stored
  // repository is left as it is and the result goes to a new one.
  if (saveAs.empty()) ZOLVA_RETURN_IF_ERROR(build::checkStoredEnumsKnown(stored));
  // Loaded before the routes part, so a key file that fails to load ends the command before an
  // editor opens.
  ZOLVA_ASSIGN_OR_RETURN(std::vector<build::RuntimeKeyringEntry> keys, build::loadRuntimeKeyringFrom(runtimeKeys));

  facade::CustomOverlay overlay;
  if (!filename.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(std::string text, files::ReadBounded(filename, files::kMaxDocumentFileBytes, files::Confinement::OfNamed(filename)));
    ZOLVA_ASSIGN_OR_RETURN(build::imageConfig doc, build::ParseBuildDocument(text));
    // Certificates and repositories from the flags go into the document before it becomes an
    // overlay, so the validation below covers them together with the file's own entries.
    ZOLVA_RETURN_IF_ERROR(build::mergeCertificatesFromFiles(&doc, certificates));
    build::addRuntimeRepositories(&doc, runtimeRepositories);
    overlay = build::overlayFromImageConfig(doc);
    ZOLVA_RETURN_IF_ERROR(build::validateCustomOverlay(&overlay));
    // Keys take a separate path: those of the document and those of the flags are merged,
    // canonicalised as one list, and then replace the keyring in the overlay. This relies on the
    // conversion above having set Contents.
    std::vector<build::RuntimeKeyringEntry> merged = build::mergeRuntimeKeyring(doc.Image.Contents.RuntimeKeyring, keys);
    ZOLVA_RETURN_IF_ERROR(build::canonicalizeRuntimeKeyring(&merged));
    overlay.Contents->RuntimeKeyring = toRecordKeyring(merged);
  } else {
    bool emptyStored = facade::customOverlayIsEmpty(stored);
    // The baseline of the later diff. With nothing stored it is an empty configuration, not the
    // template, so whatever the edited document sets shows up as a change.
    build::imageConfig storedDoc = emptyStored ? build::imageConfig{} : build::overlayToImageConfig(repo.CustomOverlay);
    std::string start = build::BuildDocumentTemplate();
    if (!emptyStored) {
      ZOLVA_ASSIGN_OR_RETURN(start, build::MarshalBuildDocument(storedDoc));
    }
    // Puts the flag values into the text the user is about to see. They are not added to the
    // baseline, so the plan lists them as changes even if the user saves the text untouched.
    // Without such flags the start text is used as built, with no second parse and marshal.
    if (!certificates.empty() || !runtimeRepositories.empty() || !keys.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(build::imageConfig seeded, build::ParseBuildDocument(start));
      ZOLVA_RETURN_IF_ERROR(build::mergeCertificatesFromFiles(&seeded, certificates));
      build::addRuntimeRepositories(&seeded, runtimeRepositories);
      seeded.Image.Contents.RuntimeKeyring = build::mergeRuntimeKeyring(seeded.Image.Contents.RuntimeKeyring, keys);
      ZOLVA_ASSIGN_OR_RETURN(start, build::MarshalBuildDocument(seeded));
    }
    // The order of these declarations matters, since destruction runs backwards: the closer closes
    // the editor, then the editor is destroyed, and last the document file is removed.
    tempDocument file;
    ZOLVA_RETURN_IF_ERROR(file.Create(start));
    std::unique_ptr<editor::Editor> ed = editors(file.path());
    editorCloser closer{ed.get()};

    build::imageConfig doc;
    // Repeats until one round leaves `problem` empty. For example, broken YAML in the first round
    // gives "YAML validation error: ..."; answering yes calls Edit again on the same editor, and a
    // valid document then breaks out with `doc` and `overlay` both set from that round.
    for (;;) {
      std::string problem;
      Result<std::string> edited = ed->Edit(*in->In, in->Out);
      if (!edited.ok()) {
        problem = fmt::format("Editor error: {}", edited.error().Message());
      } else if (Result<build::imageConfig> parsed = build::ParseBuildDocument(*edited); !parsed.ok()) {
        problem = fmt::format("YAML validation error: {}", parsed.error().Message());
      } else {
        doc = std::move(*parsed);
        // Has to come before the conversion on the next line; otherwise the overlay would carry
        // the redacted text in place of the stored credential.
        restoreRedactedRepositories(&doc, stored);
        overlay = build::overlayFromImageConfig(doc);
        if (Status valid = build::validateCustomOverlay(&overlay); !valid.ok())
          problem = fmt::format("Validation error: {}", valid.error().Message());
      }
      if (problem.empty()) break;
      // The default answer here is "yes", as a retry writes nothing to the platform; the final
      // confirmation defaults to "no".
      ZOLVA_ASSIGN_OR_RETURN(bool retry,
                             in->ConfirmationPromptCustom(problem, "Do you want to retry?", "yes", kPromptAttempts));
      // Giving up is not an error. The return runs the destructors, so the editor is closed and
      // the document file removed.
      if (!retry) return OkStatus();
    }
    ZOLVA_RETURN_IF_ERROR(build::canonicalizeRuntimeKeyring(&doc.Image.Contents.RuntimeKeyring));
    build::ImageConfigDiffResult plan = build::diffBuildManifest(storedDoc, doc);
    // An edit without changes ends here with success, before the confirmation and before any
    // write. Only the editor route has this check; the file route goes straight to the
    // confirmation.
    if (!plan.HasChanges()) {
      in->Printf("No changes detected in build config for {}\n", clean(repo.Name));
      return OkStatus();
    }
    ZOLVA_RETURN_IF_ERROR(build::Format(plan, in->Out, true));
  }

  std::string message = saveAs.empty()
                            ? fmt::format("Applying modified build config to {}", clean(repo.Name))
                            : fmt::format("Saving modified build config of {} as {}", clean(repo.Name), clean(saveAs));
  ZOLVA_ASSIGN_OR_RETURN(bool yes, in->ConfirmationPromptCustom(message, kDefaultQuestion, "no", kPromptAttempts));
  if (!yes) return OkStatus();
  // The index picks the action: an empty saveAs gives false and updates, while "my-new-python"
  // gives true and creates the repository under groupID. The returned finalizers are a temporary
  // that lives until the end of this statement, long enough for the call.
  return finalizers(ctx, groupID, buildTarget(repo, overlay, saveAs))[!saveAs.empty()]();
}

// ---- The commands.

namespace {

// Holds the flag values of one `build edit` command. The flag set keeps pointers to these members,
// so the object must stay in place while the command exists; BuildsEdit ensures this by sharing it
// with the run function.
struct BuildEditOption {
  options::GroupOption Group{.Parent = {}, .IncludeFolders = true, .Optional = true};
  std::string Repo, SaveAs, Filename;
  std::vector<std::string> WithCertificates, WithRuntimeRepositories, WithRuntimeKeys;

  void AddFlags(cli::Command& cmd) {
    Group.AddFlags(cmd, "The name or id of the parent location to apply build config.");
    auto& f = cmd.LocalFlags();
    f.StringVar(&Repo, "repo", "", "", "The name or id of the repo to apply build config.");
    f.StringVar(&SaveAs, "save-as", "", "",
                "Create a new repo with the edited configuration instead of updating the existing one.");
    f.StringVar(&Filename, "file", "f", "", "The name of the file containing the build config.");
    addBuildInputFlags(cmd, &WithCertificates, &WithRuntimeRepositories, &WithRuntimeKeys);
  }
};

}  // namespace

// Registers the three input flags on a command and binds them to the caller's vectors, which must
// outlive the command. Each flag takes a list, so "--with-certificates=ca1.pem,ca2.pem" yields two
// entries.
void addBuildInputFlags(cli::Command& cmd, std::vector<std::string>* certificates,
                        std::vector<std::string>* repositories, std::vector<std::string>* keys) {
  auto& f = cmd.LocalFlags();
  f.StringSliceVar(certificates, "with-certificates", "", {},
                   "Comma separated list of files to read the custom certificates from.");
  f.StringSliceVar(repositories, "with-runtime-repositories", "", {},
                   "Comma separated list of runtime APK repository URLs to write to /etc/apk/repositories in the image.");
  f.StringSliceVar(keys, "with-runtime-keys", "", {},
                   "Comma separated list of files to read customer APK signing public keys from. Each file becomes a "
                   "key in /etc/apk/keys named after the file's basename, which must match the filename referenced by "
                   "the repository's APKINDEX signature (.SIGN.RSA256.<name>).");
}

// Returns the step that fills `s->in`. The run function dereferences that pointer without a test,
// so a command using buildsImpl needs this as its pre-run. Building the clients here rather than
// with the command means that merely assembling the command tree does not create them.
cli::RunFunc buildsPreRun(const std::shared_ptr<buildsImpl>& s) {
  return [s](cli::Command& c, const cli::Args&) -> Status {
    s->in = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
}

// The implementation and the options are shared pointers because the closures stored in the
// command outlive this function. Flag parsing fills `o` and the pre-run step fills `s`, both
// before the run function reads them.
std::unique_ptr<cli::Command> BuildsEdit() {
  auto s = std::make_shared<buildsImpl>();
  auto o = std::make_shared<BuildEditOption>();
  auto cmd = std::make_unique<cli::Command>("edit", "Edit a build config, optionally creating a new repo with --save-as");
  cmd->long_help = buildLongHelp(kEditIntroduction);
  cmd->example = kEditExamples;
  cmd->pre_run = buildsPreRun(s);
  cmd->run = [s, o](cli::Command& c, const cli::Args&) -> Status {
    // Completes the group option first, since its Parent value is read just below to validate or
    // select the group.
    o->Group.Complete(c);
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(facade::Group group, s->in->Group().ValidateOrSelect(ctx, "Which group?", o->Group.Parent));
    // Passes a factory instead of an editor because the path exists only after Edit has written
    // its temporary document; with --file the factory is never called. The editor gets the same
    // confinement under which that document is written and removed.
    return s->Edit(ctx, [](std::string path) { return editor::New(std::move(path), files::Confinement::OwnTemporary()); }, group.ID, o->Repo, o->SaveAs,
                   o->Filename, o->WithCertificates, o->WithRuntimeRepositories, o->WithRuntimeKeys);
  };
  o->AddFlags(*cmd);
  return cmd;
}

// Only assembles the tree; each subcommand brings its own flags and run function. A new build
// subcommand has to be added here to appear under `build`.
std::unique_ptr<cli::Command> Builds() {
  auto cmd = GroupNode(reserved::NewUsage("build", {"builds"}), "Manage custom image builds");
  cmd->AddCommand(BuildsList());
  cmd->AddCommand(BuildsLog());
  cmd->AddCommand(BuildsApply());
  cmd->AddCommand(BuildsKestil());
  cmd->AddCommand(BuildsEdit());
  return cmd;
}

}  // namespace zolva::commands::images
