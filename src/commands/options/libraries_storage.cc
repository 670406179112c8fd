/*
 * Registers the storage listing's two flags: a plain --parent, without the --group alias or
 * default-group note, and an ecosystem filter that stays empty when omitted.
 */
#include "commands/options/libraries_storage.h"

#include "cli/command.h"
#include "commands/options/policy.h"

namespace zolva::options {

void LibraryStorageListOption::AddFlags(cli::Command& cmd) {
  AddPlainParentFlag(Group, cmd, "The name or id of the organization whose storage usage to list.");
  cmd.LocalFlags().StringVar(&Ecosystem, "ecosystem", "", "",
                             "Only list storage usage for this ecosystem (GO). Omit for every ecosystem that reports "
                             "usage.");
}

}  // namespace zolva::options
