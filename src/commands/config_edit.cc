/*
 * Opens the configuration file in an editor, shows the difference and, on a yes, writes the edited
 * text to the target. The file read and the file written are found separately and may differ:
 * editing starts from the file in use, while the target is the user's own.
 */
#include <fmt/format.h>

#include "commands/config.h"
#include "commands/config_family.h"
#include "commands/reserved/reserved.h"
#include "frame/config.h"
#include "frame/editor.h"
#include "frame/zolverr.h"

namespace zolva::commands::configfamily {

namespace {

// The file to edit: the one read at start, else the default file, created
// with the built-in defaults.
Result<std::string> fileToEdit(ConfigImpl& f) {
  std::string file = config::FileUsed();
  if (!file.empty()) return file;
  ZOLVA_ASSIGN_OR_RETURN(file, config::DefaultFile());
  f.impl->Infof("No configuration file found. Creating {}\n", file);
  // Written before the editor opens, so the new file stays even if the user then declines to save.
  ZOLVA_RETURN_IF_ERROR(config::SaveDefaults(file));
  return file;
}

Status editAndSave(ConfigImpl& f, editor::Editor& ed, const std::string& target) {
  ZOLVA_ASSIGN_OR_RETURN(std::string edited, ed.Edit(*f.impl->In, f.impl->Out));
  ZOLVA_ASSIGN_OR_RETURN(bool changed, ed.Diff(f.impl->Out, editor::kColor));
  // No change means no question and no write.
  if (!changed) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(bool yes, f.confirm(fmt::format("Save the new configuration to {}", target)));
  if (!yes) return zolverr::Exit(0);
  return config::Write(edited, target);
}

}  // namespace

std::unique_ptr<cli::Command> Edit(std::shared_ptr<ConfigImpl> f) {
  auto cmd = std::make_unique<cli::Command>(reserved::Edit.Use({"[--config FILE]", options::InteractiveOptions::Use()}),
                                            "Edit the current zolva config file.");
  cmd->long_help =
      "Edit the current zolva config file. Use the environment variable EDITOR to set the path to your preferred "
      "editor (default: nano).";
  f->interactive.AddFlags(*cmd);
  auto target = std::make_shared<std::string>();
  // The target is found before the editor opens, so a failure to find it costs the user no edits.
  cmd->pre_run = [f, target](cli::Command&, const cli::Args&) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(*target, f->target());
    return OkStatus();
  };
  cmd->run = [f, target](cli::Command&, const cli::Args&) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(std::string file, fileToEdit(*f));
    auto ed = editor::New(file, files::Confinement::UserOwn());
    Status s = editAndSave(*f, *ed, *target);
    // Closes whether or not the edit succeeded. The edit's error wins; a close error is returned
    // when the edit had none.
    Status closed = ed->Close();
    return s.ok() ? closed : s;
  };
  return cmd;
}

}  // namespace zolva::commands::configfamily
