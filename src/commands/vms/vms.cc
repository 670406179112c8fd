// zolva vms: the hidden group, its spinner hooks and its two sub-commands.
#include "commands/vms/vms.h"

#include "commands/families.h"
#include "commands/reserved/reserved.h"
#include "frame/spinnerctx.h"

namespace zolva::commands::vms {

std::unique_ptr<cli::Command> VMs(std::shared_ptr<Fetcher> fetcher) {
  if (!fetcher) fetcher = NewRegistryFetcher();
  auto cmd = GroupNode(reserved::VMs, "Virtual machine related commands for the Zolvane platform.");
  cmd->hidden = true;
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
  cmd->AddCommand(VMsList(fetcher));
  cmd->AddCommand(VMsGet(fetcher));
  return cmd;
}

}  // namespace zolva::commands::vms
