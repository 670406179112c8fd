// zolva images: the group, its spinner hooks, and the sub-commands in order.
#include "commands/images/images.h"

#include "commands/families.h"
#include "commands/reserved/reserved.h"
#include "frame/spinnerctx.h"

namespace zolva::commands::images {

std::unique_ptr<cli::Command> Images() {
  auto cmd = GroupNode(reserved::Images, "Images related commands for the Zolvane platform.");
  // The spinner lives from the group's pre-run to its post-run; listings
  // start it with a delay.
  auto stop = std::make_shared<spinnerctx::StopFunc>();
  cmd->persistent_pre_run = [stop](cli::Command& c, const cli::Args&) -> Status {
    auto [ctx, stopSpinner] = spinnerctx::WithSpinner(c.GetContext(), c.ErrOrStderr());
    c.SetContext(ctx);
    *stop = std::move(stopSpinner);
    return OkStatus();
  };
  cmd->persistent_post_run = [stop](cli::Command&, const cli::Args&) -> Status {
    if (*stop) (*stop)();
    return OkStatus();
  };
  cmd->AddCommand(ImagesList());
  cmd->AddCommand(Placeholder(reserved::NewUsage("tags", {"tag"}), "Tag related commands for the Zolvane platform."));
  cmd->AddCommand(Repos());
  cmd->AddCommand(ImagesDiff());
  cmd->AddCommand(Placeholder(reserved::History, "Show the history of image tags."));
  cmd->AddCommand(ImagesChangelog());
  cmd->AddCommand(Placeholder(reserved::Entitlements, "Image registry entitlements."));
  cmd->AddCommand(Advisories());
  cmd->AddCommand(Placeholder(reserved::NewUsage("helm"), "Hardened Helm chart related commands."));
  cmd->AddCommand(Placeholder(reserved::Overlays, "Image customization overlays."));
  cmd->AddCommand(Placeholder(reserved::Catalog, "Browse the Zolvane image catalog."));
  cmd->AddCommand(Placeholder(reserved::NewUsage("discover"), "Discover Zolvane replacements for your images."));
  return cmd;
}

}  // namespace zolva::commands::images
