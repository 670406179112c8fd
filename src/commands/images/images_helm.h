// What the `images helm` sub-commands share: the group's builders, the
// argument count check, registry access and the indented JSON output.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "cli/command.h"
#include "frame/impl.h"
#include "frame/json_value.h"
#include "oci/remote.h"

namespace zolva::commands::images {

std::unique_ptr<cli::Command> ImagesHelm();
std::unique_ptr<cli::Command> ImagesHelmRefs();
std::unique_ptr<cli::Command> ImagesHelmValues();
std::unique_ptr<cli::Command> ImagesHelmHistory();
std::unique_ptr<cli::Command> ImagesHelmAddChart();

// Exactly `n` arguments, refused as the command-line parser words it.
cli::PositionalArgs helmExactArgs(int n);

// A command of the chart readers (refs, values): one CHART_REFERENCE, and
// failures left to the entry point, which prints them once.
std::unique_ptr<cli::Command> helmReaderCommand(std::string use, std::string short_help, std::string long_help,
                                                std::string example);
// Their Impl, with JSON beside the default output.
Impl helmReaderImpl(cli::Command& c);

// Every registry request of the chart readers: the command's context and
// the default credential chain.
oci::remote::Options helmRegistryOptions(const Context& ctx);

// The value indented by two spaces per level, then a line break.
Status printIndentedJSON(const Impl& impl, const JSONValue& value);

}  // namespace zolva::commands::images
