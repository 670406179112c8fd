// The default help and usage texts (the root may install a styled help of its
// own; these stay the plain form every command falls back to).
#include <algorithm>

#include "base/gotext.h"
#include "cli/command.h"

namespace zolva::cli {

namespace {

// Strips spaces, tabs and line ends from the end only, so the caller alone decides how many line
// breaks follow a block. Text made of nothing else comes back empty.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string rpad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Sorts a separate list of borrowed pointers, so the command's own child order stays as it was.
std::vector<Command*> sortedChildren(const Command& c) {
  std::vector<Command*> out;
  for (const auto& child : c.Listing()) out.push_back(child.get());
  std::sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

}  // namespace

std::string Command::UsageString() {
  refreshFlags();
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  if (HasAvailableSubCommands()) out += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) out += "\n\nAliases:\n  " + NameAndAliases();
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (HasAvailableSubCommands()) {
    // The name column is at least 11 wide: a longest name of 7 leaves it at 11, one of 14 widens
    // it to 14. The filter must stay the same as in the printing loop, or a command that is not
    // listed could widen the column.
    size_t pad = 11;
    for (const auto& c : children_)
      if (c->IsAvailableCommand() || c->Name() == "help") pad = std::max(pad, c->Name().size());
    out += "\n\nAvailable Commands:";
    for (Command* c : sortedChildren(*this))
      if (c->IsAvailableCommand() || c->Name() == "help") out += "\n  " + rpad(c->Name(), pad) + " " + c->short_help;
  }
  FlagSet local;
  NonInheritedFlags(local);
  // When every local flag is hidden the heading goes too. Trimming the usages keeps the next
  // section just one blank line away.
  if (local.HasAvailableFlags()) out += "\n\nFlags:\n" + trimRight(local.FlagUsages());
  FlagSet inherited;
  InheritedFlags(inherited);
  if (inherited.HasAvailableFlags()) out += "\n\nGlobal Flags:\n" + trimRight(inherited.FlagUsages());
  if (std::string note = ShadowedFlagsNote(); !note.empty()) out += "\n\n" + note;
  if (HasAvailableSubCommands())
    out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return out + "\n";
}

std::string Command::HelpString() {
  std::string out;
  // The short text stands in only when there is no long one.
  const std::string& text = !long_help.empty() ? long_help : short_help;
  if (!text.empty()) out += trimRight(text) + "\n\n";
  // A command that neither runs nor has subcommands gets its text alone, or an empty string if it
  // has no text either.
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

}  // namespace zolva::cli
