// zolva vms: the hidden group, its spinner hooks and its two sub-commands.
#include "commands/vms/vms.h"

#include "commands/families.h"
#include "commands/reserved/reserved.h"

namespace zolva::commands::vms {

std::unique_ptr<cli::Command> VMs(std::shared_ptr<Fetcher> fetcher) {
  if (!fetcher) fetcher = NewRegistryFetcher();
  auto cmd = GroupNode(reserved::VMs, "Virtual machine related commands for the Zolvane platform.");
  cmd->hidden = true;
  AddSpinnerHooks(*cmd);
  cmd->AddCommand(VMsList(fetcher));
  cmd->AddCommand(VMsGet(fetcher));
  return cmd;
}

}  // namespace zolva::commands::vms
