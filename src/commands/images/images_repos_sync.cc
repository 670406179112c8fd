// zolva images repos sync status (hidden): the state of a repository's
// mirroring, as the first-generation registry reports it.
#include <ctime>

#include <fmt/format.h>

#include "commands/images/images_repos.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/repo_picker.h"
#include "frame/output.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "base/gotext.h"
#include "platform/facade/facade.h"
#include "platform/facade/repo_sync.h"

namespace zolva::commands::images {

namespace {

// The creation time in the local time zone, "2006-01-02 15:04:05".
std::string localTime(const platform::facade::SyncStatus& status) {
  // An absent time gives an empty cell. A time that is present but 0 is still formatted, as
  // 1970-01-01 00:00:00 in UTC.
  if (!status.CreateSeconds) return "";
  std::time_t seconds = static_cast<std::time_t>(*status.CreateSeconds);
  std::tm local{};
  // `localtime_r` fills the caller's own `tm`, so the result does not depend on a buffer shared
  // with other threads.
  localtime_r(&seconds, &local);
  // The pattern needs 19 characters and a terminator for a four-digit year, so 32 bytes leave
  // room.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Chooses the output by format: "id" prints the bare status word rather than an identifier, and an
// unknown format is an error.
Status printSyncStatus(Impl& impl, const platform::facade::SyncStatus& status) {
  const std::string& format = impl.OutputFormat;
  if (format == "id") {
    impl.Println(status.Status);
    return OkStatus();
  }
  // JSON prints the registry's reply itself, not the two fields that the table shows.
  if (format == "json") return impl.PrintProtoJSON(*status.Reply);
  // "wide" and an unset format give the same two-column table as "table".
  if (format == "table" || format == "wide" || format.empty()) {
    auto t = table::CreateStandardTable({"Status", "Created"}, impl.Out);
    t->Append({status.Status, localTime(status)});
    t->Render();
    return OkStatus();
  }
  return Errorf("format option {} is not implemented", gotext::Quote(format));
}

}  // namespace

// Reads the clients from `in`, so `in` has to be set before the call; the status command does that
// in its `pre_run`.
Status reposImpl::GetSyncStatus(const Context& ctx, const std::string& repoID) {
  Result<platform::facade::SyncStatus> status = platform::facade::GetSyncStatus(ctx, *in->Clients, repoID);
  if (!status.ok()) return zolverr::Proto(status.error());
  return printSyncStatus(*in, *status);
}

std::unique_ptr<cli::Command> Sync() {
  auto cmd = std::make_unique<cli::Command>("sync", "Sync related commands for image repositories.");
  cmd->hidden = true;
  // Shared with both callbacks below, which run after this function has returned.
  auto s = std::make_shared<reposImpl>();
  auto group = std::make_shared<options::GroupOption>(options::GroupOption{.Parent = {}, .IncludeFolders = true, .Optional = true});
  auto status = std::make_unique<cli::Command>("status {REPO_NAME|REPO_ID} " + group->Use(),
                                               "Get sync status of an image repository.");
  status->hidden = true;
  output::RefuseOtherFormats(*status, {"id", "json", "table", "wide"});
  status->args = argrules::ExactArgs(1);
  // Runs ahead of `run` and creates the clients that `run` reaches through `s->in`.
  status->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->in = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  status->run = [s, group](cli::Command& c, const cli::Args& args) -> Status {
    // `Complete` comes before `group->Parent` is read, so that the lookup below uses the finished
    // group option. `args[0]` exists because exactly one argument is required.
    group->Complete(c);
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Repo repo,
                           s->in->Repo().Validate(c.GetContext(), group->Parent, args[0], false));
    return s->GetSyncStatus(c.GetContext(), repo.ID);
  };
  // Flags are added while `status` still owns the command; the move on the next line leaves it
  // null.
  group->AddFlags(*status, "parent");
  cmd->AddCommand(std::move(status));
  return cmd;
}

}  // namespace zolva::commands::images
