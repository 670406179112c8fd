// zolva images helm: the group of the hardened Helm chart commands.
#include "commands/images/images_helm.h"

#include "base/gotext.h"
#include "oci/keychain.h"

namespace zolva::commands::images {

// Assembles the parent command from its four sub-commands and supplies the helpers they share. The
// refs and values commands take their command shape, their Impl, their registry options and their
// JSON printing from here, while history borrows just the argument check and add-chart none of the
// helpers.
std::unique_ptr<cli::Command> ImagesHelm() {
  auto cmd = std::make_unique<cli::Command>("helm", "Helm chart related commands");
  cmd->AddCommand(ImagesHelmAddChart());
  cmd->AddCommand(ImagesHelmHistory());
  cmd->AddCommand(ImagesHelmRefs());
  cmd->AddCommand(ImagesHelmValues());
  return cmd;
}

cli::PositionalArgs helmExactArgs(int n) {
  // The lambda copies n because the check runs after this function has returned. With n = 1 and
  // two arguments the error reads "accepts 1 arg(s), received 2".
  return [n](cli::Command&, const cli::Args& args) -> Status {
    if (static_cast<int>(args.size()) == n) return OkStatus();
    return Errorf("accepts {} arg(s), received {}", n, args.size());
  };
}

std::unique_ptr<cli::Command> helmReaderCommand(std::string use, std::string short_help, std::string long_help,
                                                std::string example) {
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(short_help));
  cmd->long_help = std::move(long_help);
  cmd->example = std::move(example);
  cmd->args = helmExactArgs(1);
  cmd->silence_usage = true;
  cmd->silence_errors = true;
  return cmd;
}

Impl helmReaderImpl(cli::Command& c) {
  Impl impl = NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
  impl.setFormats({"json"});
  return impl;
}

oci::remote::Options helmRegistryOptions(const Context& ctx) {
  return {oci::remote::WithContext(ctx), oci::remote::WithAuthFromKeychain(oci::DefaultKeychain())};
}

Status printIndentedJSON(const Impl& impl, const JSONValue& value) {
  impl.PrintJSONText(gotext::WebSafeJSON(value.Dump(2)));
  return OkStatus();
}

}  // namespace zolva::commands::images
