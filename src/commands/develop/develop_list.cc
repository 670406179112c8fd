// `develop list`, `develop rename` and `develop delete`: the user's sessions
// in the group as a table or JSON, a new display name, and the one destroy.
#include "base/gotext.h"
#include "cli/command.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/reserved/reserved.h"
#include "develop/client/list.h"
#include "develop/client/describe.h"
#include "frame/output.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"

namespace zolva::commands::develop {
namespace {

}  // namespace

// Shows, renames and deletes a user's sessions, with the command builders that expose those
// methods at the end. Listing fetches sessions through the `sessions` client, filters them and
// prints a table or JSON. Renaming and deleting first narrow their argument to one session through
// resolveOne, then address it by its full name. Each builder captures the shared family, so the
// parsed flags and the `impl` object outlive the builder and are there when the command runs.
Status developImpl::renderList(const printable::Writer& out, const dv::Sessions& list, bool wide, bool all) {
  auto tbl = table::CreateStandardTable(dv::ListColumns(wide, all), out);
  // One clock reading serves all rows, so time-dependent states in the same table agree with each
  // other.
  Time at = now();
  for (const auto& s : list) {
    std::vector<std::string> cells = dv::ListRow(*s, at, wide, all);
    for (auto& cell : cells) cell = clean(cell);
    tbl->Append(std::move(cells));
  }
  tbl->Render();
  // A buffered write can fail as late as the flush, so the stream is tested after it; a full disk
  // then ends in an error instead of a cut-off table reported as success.
  out.flush();
  if (!out) return NewError("writing the session table failed");
  return OkStatus();
}

// The two filters act at different stages: All goes out with the request, while Expired is applied
// here to what came back.
Status developImpl::List(const Context& ctx) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  auto listed = sessions->ListSessions(ctx, opts->All);
  if (!listed.ok()) return listed.error();
  dv::Sessions kept = dv::Listed(*listed, opts->Expired);
  // JSON is handled before the empty check, so a script that finds no sessions gets an empty array
  // and not a sentence.
  if (OutputFormat == "json") {
    JSONValue rows = JSONValue::Array();
    for (const auto& s : kept) rows.push_back(dv::SummaryJSON(*s));
    return PrintJSON(rows);
  }
  // An empty result is a success with a notice. All is tested first, so giving both flags yields
  // the wording that does not say "you".
  if (kept.empty()) {
    if (opts->All) Infof("No sessions in {}.\n", sessions->Parent());
    else if (opts->Expired) Infof("You have no sessions in {}.\n", sessions->Parent());
    else Infof("You have no live sessions in {}.\n", sessions->Parent());
    return OkStatus();
  }
  return renderList(Out, kept, OutputFormat == "wide", opts->All);
}

// Passes liveOnly as true, so a session that is no longer live cannot be renamed. The target is
// built from the current display name and the typed one, and the session is addressed by its
// unchanged resource name.
Status developImpl::Rename(const Context& ctx, const std::string& arg, const std::string& name) {
  ZOLVA_ASSIGN_OR_RETURN(dv::Boxed<sv1::Session> session, resolveOne(ctx, arg, true));
  dv::SessionRecord s = dv::RecordOf(*session);
  std::string before = dv::Label(*session);
  std::string target = dv::RenameTarget(s.displayName, name);
  ZOLVA_ASSIGN_OR_RETURN(dv::Boxed<sv1::Session> renamed, sessions->Renamed(ctx, s.name, target));
  if (OutputFormat == "json") return PrintJSON(dv::SummaryJSON(*renamed));
  Printf("Renamed {} → {}\n", clean(before), clean(dv::Label(renamed)));
  return OkStatus();
}

// Passes liveOnly as false, unlike Rename, so a session that is already gone as a guest can still
// be named and its record removed.
Status developImpl::Delete(const Context& ctx, const std::string& arg) {
  ZOLVA_ASSIGN_OR_RETURN(dv::Boxed<sv1::Session> session, resolveOne(ctx, arg, false));
  dv::SessionRecord s = dv::RecordOf(*session);
  std::string label = clean(dv::Label(*session));
  if (!opts->Yes) {
    // With nobody there to answer, the call stops before anything is destroyed; --yes is the way
    // through for scripts.
    if (!isTTY || opts->NonInteractive) return NewError("refusing to delete without confirmation; pass --yes");
    ZOLVA_ASSIGN_OR_RETURN(bool yes, ConfirmYesOrCancel(ctx, fmt::format(
                                         "Delete session {} ({}, {})? Its guest and snapshot are destroyed.", label,
                                         clean(s.shortID), dv::State(*session))));
    // Declining is returned as an error, so the caller can tell it from a finished delete.
    if (!yes) return zolverr::SelectionCanceled(label);
  }
  ZOLVA_RETURN_IF_ERROR(sessions->Delete(ctx, s.name));
  // The session is already destroyed here, so trouble with the local answers only warns; returning
  // an error would suggest the delete had failed. Without a store the step is skipped.
  if (auto store = approvalStore()) {
    std::string parent = sessions->Parent();
    // The prefix is ten characters long: "instances/acme" becomes "acme", and a parent without it
    // is used whole.
    std::string group = gotext::HasPrefix(parent, "instances/") ? parent.substr(10) : parent;
    if (auto forgot = store->ForgetSessionEntries(group, s.name); !forgot.ok())
      Warnf("could not forget this laptop's answers for {}: {}\n", label, clean(forgot.error().Message()));
  }
  if (OutputFormat == "json") {
    // The record is the one read before the delete, with a marker added.
    JSONValue record = dv::SummaryJSON(*session);
    record["deleted"] = true;
    return PrintJSON(record);
  }
  Printf("Deleted {} ({})\n", label, clean(s.shortID));
  return OkStatus();
}

std::unique_ptr<cli::Command> developList(std::shared_ptr<family> fam) {
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"[--all]", "[--expired]", outputUse({"json", "table", "wide"})}),
      "List your live development sessions in the group.");
  cmd->aliases = reserved::List.Aliases();
  cmd->long_help =
      "List your live sessions in the group, most recently used first, with the branch checked out in each, its "
      "state (running, until when it keeps running, when it parks, or when a parked session expires), and when it "
      "was last used. -o wide adds HEAD, the environment, and the directory a directory session was opened on. "
      "--expired also lists your expired sessions. --all lists every user's sessions with an OWNER column; it "
      "requires the permission to list other users' sessions in the group.";
  cmd->disable_flags_in_use_line = true;
  cmd->args = exactArgs(0);
  fam->opts.AddListFlags(*cmd);
  cmd->run = [fam](cli::Command& c, const cli::Args&) {
    fam->impl->setFormats({"json", "table", "wide"});
    return fam->impl->List(c.GetContext());
  };
  return cmd;
}

std::unique_ptr<cli::Command> developRename(std::shared_ptr<family> fam) {
  auto cmd = std::make_unique<cli::Command>(reserved::Rename.Use({"SESSION", "NAME", outputUse({"json"})}),
                                            "Rename a development session.");
  cmd->aliases = reserved::Rename.Aliases();
  cmd->long_help =
      "Rename a session named by name (owner/repo/word or, when unambiguous, repo/word), short id, or (when "
      "unambiguous) repository. NAME replaces the WORD-WORD suffix; the owner and repository in front are kept, and "
      "any typed in NAME are ignored.";
  cmd->disable_flags_in_use_line = true;
  cmd->args = exactArgs(2);
  cmd->run = [fam](cli::Command& c, const cli::Args& args) {
    return fam->impl->Rename(c.GetContext(), args[0], args[1]);
  };
  return cmd;
}

std::unique_ptr<cli::Command> developDelete(std::shared_ptr<family> fam) {
  auto cmd = std::make_unique<cli::Command>(reserved::Delete.Use({"SESSION", "[--yes]", outputUse({"json"})}),
                                            "Delete a development session.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->long_help =
      "Delete a session named by name, short id, or (when unambiguous) repository: a live guest is torn down and "
      "its snapshot discarded; a reaped tombstone is removed. This is the only destroy. Confirms on a terminal "
      "unless --yes.";
  cmd->disable_flags_in_use_line = true;
  cmd->args = exactArgs(1);
  fam->opts.AddDeleteFlags(*cmd);
  // The parsed --yes has to reach `impl` before Delete runs, since Delete decides there whether to
  // ask.
  cmd->run = [fam](cli::Command& c, const cli::Args& args) {
    fam->impl->SetAssumeYes(fam->opts.Yes);
    return fam->impl->Delete(c.GetContext(), args[0]);
  };
  return cmd;
}

}  // namespace zolva::commands::develop
