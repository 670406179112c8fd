// `zolva update`: the latest release, when newer (or with --force), is
// downloaded with its Sigstore bundle, checked against the trusted root and
// the release signer, and only then put in place of this program; the
// credential helper beside it is refreshed from the new program.
#include "commands/update.h"

#include <fmt/format.h>

#include "base/files.h"
#include "commands/credhelper.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "frame/version.h"
#include "frame/zolverr.h"
#include "selfupdate/selfupdate.h"
#include "ui/terminal.h"

namespace zolva::commands {

namespace {

// Compares the running version with the latest one, asks for consent and then hands the matching
// release to install. The flags arrive in a shared options object that the run captures. confirm
// stands between the comparison and the download, so a refusal transfers nothing. install does its
// downloading and checking inside a callback given to selfupdate::Install, whose status decides
// whether the program is replaced.
struct UpdateOptions {
  bool yes = false;
  bool force = false;
};

Error updateError(Error cause, std::string message) {
  return zolverr::New(std::move(cause), zolverr::kCodeVersion, std::move(message));
}

// Asks before replacing the program; without a terminal only --yes may.
Status confirm(Interactive& in, const std::string& from, const std::string& to) {
  // Tested before the terminal, so that --yes also works in scripts and pipelines.
  if (in.AssumeYes()) return OkStatus();
  if (!ui::term::IsTerminal(ui::term::kStdin))
    return zolverr::New(Error(), zolverr::kCodeInvalidArgument,
                        "not running in an interactive terminal, pass --yes to update");
  auto yes = in.ConfirmationPrompt(fmt::format("zolva {} will be replaced by {}.", from, to), "n", 1);
  if (!yes.ok()) return yes.error();
  // A refusal is returned as an exit with status 1 and not as OK, because the caller goes on to
  // install after any OK.
  if (!*yes) {
    in.Infof("Update cancelled\n");
    return zolverr::Exit(1);
  }
  return OkStatus();
}

Status install(const Context& ctx, Interactive& impl, const selfupdate::Release& release) {
  // The signer and this program's path are settled first, so a failure in either costs no
  // download.
  ZOLVA_ASSIGN_OR_RETURN(auto signer, selfupdate::ReleaseSigner());
  ZOLVA_ASSIGN_OR_RETURN(std::string self, credhelper::ExecutablePath());
  impl.Infof("Downloading zolva {}\n", release.version);
  // The build streams into a temporary file beside this program, which it
  // replaces only once the signature checks; a failed step leaves neither.
  Error failed;
  // Each failed step is both returned, to stop the installation, and kept in `failed`, so its own
  // message survives whatever Install makes of it.
  Status installed = selfupdate::Install(self, [&](int fd, const std::string& tmp) -> Status {
    auto digest = selfupdate::DownloadTo(ctx, release.artifactURL, fd, tmp, selfupdate::kMaxArtifactBytes,
                                         selfupdate::kArtifactDeadline);
    if (!digest.ok()) return failed = updateError(digest.error(), "downloading the release");
    auto bundle =
        selfupdate::Download(ctx, release.bundleURL, selfupdate::kMaxBundleBytes, selfupdate::kBundleDeadline);
    if (!bundle.ok()) return failed = updateError(bundle.error(), "downloading the release signature");
    // Works on the digest that DownloadTo returned for the artifact, so both downloads have to
    // succeed first.
    Status verified = selfupdate::VerifyRelease(ctx, *digest, *bundle, signer);
    if (!verified.ok()) return failed = updateError(verified.error(), "verifying the release");
    return OkStatus();
  });
  // Checked before `installed`: a bad signature reads "verifying the release", while a failure of
  // Install itself reads "installing the release".
  if (failed) return failed;
  if (!installed.ok()) return updateError(installed.error(), "installing the release");
  // /usr/local/bin/zolva gives /usr/local/bin. The path needs a slash; without one the whole
  // string would be taken as the directory.
  std::string dir = self.substr(0, self.rfind('/'));
  // A helper is refreshed only where one already exists, never added. The program has been
  // replaced by now, so an error here leaves the new version in place.
  if (files::Exists(dir + "/" + credhelper::kHelperName)) {
    Status helper = credhelper::installCredentialHelper(self, dir);
    if (!helper.ok()) return updateError(helper.error(), "refreshing the credential helper");
  }
  impl.Infof("Updated zolva to {}\n", release.version);
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> Update() {
  auto opts = std::make_shared<UpdateOptions>();
  auto cmd = std::make_unique<cli::Command>(reserved::SelfUpdate.Use({"[--yes]", "[--force]"}),
                                            "Update zolva to the latest release.");
  cmd->aliases = reserved::SelfUpdate.Aliases();
  cmd->args = argrules::NoArgs;
  cmd->LocalFlags().BoolVar(&opts->yes, "yes", "y", false, "Update without asking for confirmation.");
  cmd->LocalFlags().BoolVar(&opts->force, "force", "", false,
                            "Install the latest release even when it is not newer than this one.");
  cmd->run = [opts](cli::Command& c, const cli::Args&) -> Status {
    Interactive impl(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    impl.SetAssumeYes(opts->yes);
    version::Version current = version::Current();
    auto latest = version::Latest(c.GetContext());
    if (!latest.ok()) return updateError(latest.error(), "looking up the latest release");
    // --force skips only this comparison; the confirmation still follows unless --yes is given
    // too.
    if (!version::UpdateAvailable(current, *latest) && !opts->force) {
      impl.Infof("zolva is up to date (version {})\n", current.String());
      return OkStatus();
    }
    ZOLVA_RETURN_IF_ERROR(confirm(impl, current.String(), latest->String()));
    return install(c.GetContext(), impl, selfupdate::ReleaseFor(latest->String(), version::GetInfo().Platform));
  };
  return cmd;
}

}  // namespace zolva::commands
