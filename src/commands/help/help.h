// The styled help every command shows: its Markdown text rendered for the
// terminal, the usual sections with flags grouped by their "group"
// annotation, and the capabilities the command's remote methods require.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "base/printable.h"
#include "cli/command.h"

namespace zolva::help {

// The flag annotation that files a flag under a heading of its own.
inline constexpr char kGroupAnnotation[] = "group";

// The root's help function; every command inherits it.
void styledHelpFunc(cli::Command& cmd, const cli::Args& args);

// The help text of `cmd`, styled or plain, its Markdown wrapped at `width`.
style::Trusted StyledHelp(cli::Command& cmd, bool styled, int width);

// Command paths below the root ("iam organizations create") to the full
// names of the remote methods they call ("/zolvane.platform.iam.Groups/Create").
const std::map<std::string, std::vector<std::string>>& commandMethods();

// The methods a pull token's creation needs, the libraries entitlement
// listing first.
const std::vector<std::string>& pullTokenMethods();

// Whether the help looks a service up for its methods' rules; the services
// of API definitions this build does not carry are skipped all the same.
bool KnownService(const std::string& full_name);

// The capability names the methods behind a command path require, once
// each, in number order; registers the API definitions' descriptors.
std::vector<std::string> RequiredCapabilities(const std::string& path);

// The program's logo in 24-bit colour, and its printing to `out`.
style::Trusted LogoText();
void logo(printable::Writer out);

}  // namespace zolva::help
