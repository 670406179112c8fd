#include <unistd.h>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/config.h"
#include "commands/config_family.h"
#include "commands/reserved/reserved.h"
#include "frame/config.h"
#include "frame/editor.h"

extern char** environ;

namespace zolva::commands::configfamily {

namespace {

struct ConfigViewOptions {
  bool ShowDiff = false;
};

Status showDiff(ConfigImpl& f, const std::string& rendered) {
  auto ed = editor::New(config::FileUsed(), files::Confinement::UserOwn());
  Status s = ed->SetEdit(rendered);
  if (s.ok()) {
    auto diff = ed->Diff(f.impl->Out, editor::kColor);
    if (!diff.ok()) s = diff.error();
  }
  Status closed = ed->Close();
  return s.ok() ? closed : s;
}

}  // namespace

std::unique_ptr<cli::Command> View(std::shared_ptr<ConfigImpl> f) {
  auto opts = std::make_shared<ConfigViewOptions>();
  auto cmd = std::make_unique<cli::Command>(reserved::View.Use({"[--diff]"}), "View the current zolva config.");
  cmd->LocalFlags().BoolVar(&opts->ShowDiff, "diff", "", false,
                            "Show the difference between the local config file and the active configuration.");
  cmd->run = [f, opts](cli::Command&, const cli::Args&) -> Status {
    auto rendered = config::MarshalYaml();
    if (!rendered.ok()) return Wrap(rendered.error(), "unable to marshal configuration");
    std::string used = config::FileUsed();
    if (opts->ShowDiff && !used.empty()) return showDiff(*f, *rendered);
    std::string out = fmt::format("# Base Config file: {}\n", used.empty() ? "none" : used);
    if (std::string overlay = config::OverlayFile(); !overlay.empty())
      out += fmt::format("# Working folder config file: {}\n", overlay);
    out += *rendered;
    std::string envs;
    for (char** e = environ; e && *e; ++e)
      if (gotext::HasPrefix(*e, "ZOLVANE")) envs += fmt::format("# {}\n", *e);
    if (!envs.empty()) out += "\n# Environment variables set:\n" + envs;
    // The working folder's file (a checkout's) and the variables are
    // outside text: cleaned, its lines kept.
    f->impl->Printf("{}", style::KeepLines(out));
    return OkStatus();
  };
  return cmd;
}

}  // namespace zolva::commands::configfamily
