// zolva images: the group, its spinner hooks, and the sub-commands in order.
#include "commands/images/images.h"
#include "commands/images/images_helm.h"

#include "commands/families.h"
#include "commands/images/images_entitlements.h"
#include "commands/reserved/reserved.h"

namespace zolva::commands::images {

std::unique_ptr<cli::Command> Images() {
  auto cmd = GroupNode(reserved::Images, "Images related commands for the Zolvane platform.");
  // The spinner lives from the group's pre-run to its post-run; listings
  // start it with a delay.
  AddSpinnerHooks(*cmd);
  cmd->AddCommand(ImagesList());
  cmd->AddCommand(ImagesTags());
  cmd->AddCommand(Repos());
  cmd->AddCommand(ImagesDiff());
  cmd->AddCommand(ImagesHistory());
  cmd->AddCommand(ImagesChangelog());
  cmd->AddCommand(RegistryEntitlements());
  cmd->AddCommand(Advisories());
  cmd->AddCommand(ImagesHelm());
  cmd->AddCommand(ImagesOverlays());
  cmd->AddCommand(ImagesCatalog());
  cmd->AddCommand(ImagesDiscover());
  return cmd;
}

}  // namespace zolva::commands::images
