/*
 * Binds the flags of the list and get commands to their option records and turns the typed
 * reference into a parsed one. Each record is used in two steps: AddFlags before the command line
 * is read, ParseReference after it, since the latter depends on the flag values and on the loaded
 * configuration. Ref is assigned only once the checks have passed, so a failed call leaves it as
 * it was.
 */
#include "commands/options/vms.h"

#include "cli/command.h"
#include "frame/config.h"

namespace zolva::options {

namespace {

// The configured default group, "" before the configuration is read.
std::string defaultGroup() { return config::Initialized() ? config::Values().Default.Group : ""; }

}  // namespace

void ListVMsOptions::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.BoolVar(&Root, "root", "R", false, "input is relative to root (no default groups)");
  f.BoolVar(&Recursive, "recursive", "", false,
            "Search repositories recursively through all descendants instead of just children");
}

// Works on a copy of ReferenceInput, so a second call does not put the group in front twice.
Status ListVMsOptions::ParseReference() {
  std::string input = ReferenceInput;
  if (std::string group = defaultGroup(); !Root && !group.empty()) {
    // One trailing slash is dropped before joining: group "acme/" and input "app:v1" give
    // "acme/app:v1". An empty input gives "acme/", which stands for the group itself.
    if (group.back() == '/') group.pop_back();
    input = group + "/" + input;
  }
  commands::vms::Reference ref = commands::vms::ParseReference(input);
  // Without --root a missing parent is let through, as no default group may be configured.
  if (Root && ref.Parent.empty()) return NewError("ref must contain a / if --root is provided");
  if (!ref.Digest.empty()) return NewError("filtering by digest is not supported, please use a tag name");
  Ref = std::move(ref);
  return OkStatus();
}

void GetVMsOptions::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&Platform, "platform", "", "",
              "Specifies the platform in the form os/arch[/variant][:osversion] (e.g. linux/amd64)");
  f.BoolVar(&Extract, "extract", "x", false, "Extract the tarball contents");
  // This flag shadows the global --output: the command has no output
  // format, and its errors print as text.
  f.StringVar(&Output, "output", "o", "",
              "Output file path (use '-' for stdout). Using '-' and '--extract' with a type that has multiple files "
              "will write multiple files to stdout. This replaces the global --output: no output format applies, "
              "so '-o json' names a file called json and errors print as text");
}

Status GetVMsOptions::ParseReference() {
  std::string input = ReferenceInput;
  // Only a bare name takes the default group; an input that has a slash anywhere is parsed as
  // typed.
  if (input.find('/') == std::string::npos) input = defaultGroup() + "/" + input;
  commands::vms::Reference ref = commands::vms::ParseReference(input);
  if (ref.Parent.empty()) return NewError("REFERENCE must contain a /");
  // Fetching needs one particular artifact, so a name alone is refused, while a digest is welcome
  // here, unlike in the listing.
  if (ref.Tag.empty() && ref.Digest.empty()) return NewError("tag or digest is required in reference");
  Ref = std::move(ref);
  return OkStatus();
}

}  // namespace zolva::options
