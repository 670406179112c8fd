/*
 * Builds the version output in three forms, chosen by the global output format: JSON, the bare
 * version, or a banner with aligned metadata. The text form takes its name and description from
 * the root command, so VersionText itself holds no program name.
 */
#include "commands/version.h"

#include "base/gotext.h"
#include "commands/help/help.h"
#include "commands/reserved/reserved.h"
#include "frame/config.h"
#include "frame/figlet.h"
#include "frame/impl.h"
#include "frame/output.h"
#include "frame/style.h"
#include "frame/version.h"

namespace zolva::commands {

std::string VersionText(const std::string& word, const std::string& shortHelp) {
  std::string banner = gotext::ToUpper(word) + "\n";
  // The plain capitals set above remain as the banner when the art cannot be rendered, so a figlet
  // failure never fails the command.
  if (auto art = figlet::Render(gotext::ToUpper(word)); art.ok()) banner = *art;
  return banner + word + ": " + shortHelp + "\n\n" + version::InfoLines(version::GetInfo());
}

std::unique_ptr<cli::Command> Version() {
  auto cmd = std::make_unique<cli::Command>(reserved::NewUsage("version").Use(), "Prints the version");
  cmd->run = [](cli::Command& c, const cli::Args&) -> Status {
    Impl impl(c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    const auto& info = version::GetInfo();
    const std::string& format = output::Global().Output;
    if (format == "json") {
      impl.PrintJSONText(version::InfoJSONText(info));
    } else if (format == "terse") {
      impl.Println(info.GitVersion);
    } else {
      if (!config::NoColor() && style::SupportsTrueColor()) help::logo(impl.Out);
      cli::Command* root = c.Root();
      impl.Print(style::Trusted::CleanedKeepingTabs(VersionText(root->Name(), root->short_help) + "\n"));
    }
    // The prints above return nothing that is checked, so the stream state is tested once at the
    // end to turn a failed write into a failed command.
    if (!impl.Out) return NewError("write: output stream failed");
    return OkStatus();
  };
  return cmd;
}

}  // namespace zolva::commands
