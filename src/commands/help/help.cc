/*
 * Builds a command's help text and writes it out, through a pager when it is too long for the
 * terminal. styledHelpFunc picks the width and colour, StyledHelp renders the Markdown and then
 * fills a Sections object in display order, and the result is shown last. The capabilities section
 * comes from a separate chain: the command path is looked up in commandMethods(), each method name
 * is resolved to a protobuf descriptor, and the IAM rule read from it gives the capabilities.
 * Descriptor registration happens along that chain, before the pool is searched.
 */
#include "commands/help/help.h"

#include <algorithm>
#include <iostream>
#include <set>

#include <google/protobuf/descriptor.h>

#include "base/gotext.h"
#include "protoreg/deferred.h"
#include "protoreg/packages.h"
#include "frame/logger.h"
#include "frame/style.h"
#include "primitives/annotations/annotations.h"
#include "primitives/capabilities/capabilities.h"
#include "ui/markdown/markdown.h"
#include "ui/pager.h"
#include "ui/style.h"
#include "ui/terminal.h"
#include "ui/text.h"

namespace zolva::help {

namespace {

namespace pb = ::google::protobuf;

// Titles of the flag groups; a group without one is titled by its name.
std::string groupTitle(const std::string& group) {
  if (group == "docker-build") return "Docker Build Flags";
  return group;
}

// FlagUsages text goes through here because Sections puts the blank line between sections itself;
// trailing newlines would widen the gap.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

class Sections {
 public:
  explicit Sections(bool styled) : styled_(styled) {}

  style::Trusted heading(const std::string& title) const {
    return styled_ ? style::New({style::Bold(), style::FG("3")}).Paint(title) : style::Trusted::CleanedKeepingTabs(title);
  }
  style::Trusted commandName(const std::string& name) const {
    return styled_ ? style::New({style::Bold(), style::FG("10")}).Paint(name) : style::Trusted::CleanedKeepingTabs(name);
  }
  // A plain body passes through CleanedKeepingTabs, while the Trusted overload below appends its
  // body as it is, so command names painted by commandName keep their styling.
  void add(const std::string& title, const std::string& body) { add(title, style::Trusted::CleanedKeepingTabs(body)); }
  void add(const std::string& title, const style::Trusted& body) {
    if (!out_.empty()) out_ += "\n\n";
    out_ += heading(title + ":") + "\n" + body;
  }
  void addLine(const std::string& line) {
    if (!out_.empty()) out_ += "\n\n";
    out_ += style::Trusted::CleanedKeepingTabs(line);
  }
  // With no section added the text stays empty, without the closing newline.
  style::Trusted text() const { return out_.empty() ? out_ : out_ + "\n"; }

 private:
  bool styled_;
  style::Trusted out_;
};

std::string flagGroup(const cli::Flag& f) {
  auto it = f.annotations.find(kGroupAnnotation);
  return it == f.annotations.end() || it->second.empty() ? "" : it->second.front();
}

// The command's own flags, the ungrouped ones apart from each group.
void addFlagSections(cli::Command& cmd, Sections& s) {
  cli::FlagSet local;
  cmd.NonInheritedFlags(local);
  cli::FlagSet ungrouped;
  // Ordered by group name, so the sections come out in that order and not by title.
  std::map<std::string, std::unique_ptr<cli::FlagSet>> groups;
  local.VisitAll([&](cli::Flag& f) {
    std::string group = flagGroup(f);
    // Each flag lands in exactly one set: with no group annotation, or an empty first value, it is
    // listed under Flags.
    if (group.empty()) return ungrouped.AddShared(local.Share(f.name));
    auto& set = groups[group];
    if (!set) set = std::make_unique<cli::FlagSet>();
    set->AddShared(local.Share(f.name));
  });
  if (ungrouped.HasAvailableFlags()) s.add("Flags", trimRight(ungrouped.FlagUsages()));
  for (const auto& [group, set] : groups)
    if (set->HasAvailableFlags()) s.add(groupTitle(group), trimRight(set->FlagUsages()));
  cli::FlagSet inherited;
  cmd.InheritedFlags(inherited);
  if (inherited.HasAvailableFlags()) s.add("Global Flags", trimRight(inherited.FlagUsages()));
  if (std::string note = cmd.ShadowedFlagsNote(); !note.empty()) s.addLine(note);
}

void addCommandsSection(cli::Command& cmd, Sections& s) {
  std::vector<cli::Command*> shown;
  for (const auto& c : cmd.Listing())
    if (c->IsAvailableCommand() || c->Name() == "help") shown.push_back(c.get());
  if (shown.empty()) return;
  std::sort(shown.begin(), shown.end(), [](cli::Command* a, cli::Command* b) { return a->Name() < b->Name(); });
  // Names pad to at least 11 columns, or to the longest name. With "organizations" (13) as the
  // longest, "help" gets 13 + 1 - 4 = 10 spaces. As pad is no smaller than any name, the unsigned
  // subtraction below cannot wrap.
  size_t pad = 11;
  for (cli::Command* c : shown) pad = std::max(pad, c->Name().size());
  style::Trusted body;
  for (cli::Command* c : shown) {
    if (!body.empty()) body += "\n";
    body += "  " + s.commandName(c->Name());
    body.AppendSpaces(pad + 1 - c->Name().size());
    body += style::Trusted::CleanedKeepingTabs(c->short_help);
  }
  s.add("Available Commands", body);
}

// The command path below the root, the key of the methods table.
std::string tablePath(cli::Command& cmd) {
  // Walks up from the command, putting each name in front, and stops at the command without a
  // parent, whose name is left out. The root itself gives an empty key.
  std::vector<std::string> words;
  for (cli::Command* c = &cmd; c && c->HasParent(); c = c->Parent()) words.insert(words.begin(), c->Name());
  return gotext::Join(words, " ");
}

// Paging needs output that goes to the real stdout, a terminal on both stdin and stdout, and more
// lines than rows: with 24 rows, 24 lines print directly and 25 are paged.
bool showInPager(const style::Trusted& text, cli::Command& cmd) {
  if (cmd.OutOrStdout().Descriptor() != STDOUT_FILENO) return false;
  if (!ui::term::IsTerminal(ui::term::kStdout) || !ui::term::IsTerminal(ui::term::kStdin)) return false;
  auto size = ui::term::GetSize(ui::term::kStdout);
  return size && size->height > 0 && static_cast<int>(text.Lines().size()) > size->height;
}

// "/pkg.Service/Method" of a service the help reads, registering only its
// package's definitions (every one only when that does not find it).
const pb::MethodDescriptor* findMethod(const std::string& full) {
  size_t slash = full.find('/', 1);
  if (full.empty() || full[0] != '/' || slash == std::string::npos) return nullptr;
  // "/zolvane.platform.iam.Groups/Create" gives the service "zolvane.platform.iam.Groups", the
  // package "zolvane.platform.iam" and the pool name "zolvane.platform.iam.Groups.Create".
  std::string service = full.substr(1, slash - 1);
  if (!KnownService(service)) return nullptr;
  std::string name = service + "." + full.substr(slash + 1);
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  protoreg::RegisterPackage(service.substr(0, service.rfind('.')));
  if (const auto* m = pool->FindMethodByName(name)) return m;
  protoreg::RegisterAll();
  return pool->FindMethodByName(name);
}

}  // namespace

std::vector<std::string> RequiredCapabilities(const std::string& path) {
  auto it = commandMethods().find(path);
  if (it == commandMethods().end()) return {};
  std::vector<std::vector<capabilities::Capability>> lists;
  for (const std::string& m : it->second) {
    const pb::MethodDescriptor* method = findMethod(m);
    // An unresolved method is logged and skipped, so the result then covers the remaining methods.
    if (!method) {
      logging::Debug("method not found for the required capabilities", "method", m);
      continue;
    }
    annotations::IAMRule rule = annotations::ReadIAMRule(*method);
    if (rule.mode == annotations::IAMRule::Mode::kEnabled) lists.push_back(std::move(rule.capabilities));
  }
  std::vector<std::string> names;
  for (capabilities::Capability cap : capabilities::SortCaps(lists)) {
    auto name = capabilities::Stringify(cap);
    if (name.ok()) names.push_back(*name);
  }
  return names;
}

style::Trusted StyledHelp(cli::Command& cmd, bool styled, int width) {
  (void)cmd.Flags();  // merges the inherited flags in
  style::Trusted out;
  const std::string& text = !cmd.long_help.empty() ? cmd.long_help : cmd.short_help;
  if (!text.empty()) out += markdown::renderMarkdown(text, {width, styled, /*rows=*/true}) + "\n";
  // A command that neither runs nor has subcommands is text alone, with no Usage or flags.
  if (!cmd.Runnable() && !cmd.HasSubCommands()) return out;
  Sections s(styled);
  std::string usage;
  if (cmd.Runnable()) usage += "  " + cmd.UseLine();
  if (cmd.HasAvailableSubCommands()) usage += (usage.empty() ? "  " : "\n  ") + cmd.CommandPath() + " [command]";
  s.add("Usage", usage);
  if (!cmd.aliases.empty()) s.add("Aliases", "  " + cmd.NameAndAliases());
  if (!cmd.example.empty()) s.add("Examples", cmd.example);
  if (cmd.HasAvailableSubCommands()) addCommandsSection(cmd, s);
  addFlagSections(cmd, s);
  std::vector<std::string> caps = RequiredCapabilities(tablePath(cmd));
  if (!caps.empty()) s.add("Required Capabilities", "  " + gotext::Join(caps, "\n  "));
  if (cmd.HasAvailableSubCommands())
    s.addLine("Use \"" + cmd.CommandPath() + " [command] --help\" for more information about a command.");
  return out + s.text();
}

void styledHelpFunc(cli::Command& cmd, const cli::Args&) {
  // 80 stands when the size cannot be read or reports no width.
  int width = 80;
  if (auto size = ui::term::GetSize(ui::term::kStdout); size && size->width > 0) width = size->width;
  const style::Trusted text = StyledHelp(cmd, ui::ColorOn(), width);
  if (showInPager(text, cmd)) {
    Status shown = ui::pager::New(cmd.CommandPath(), text.str());
    if (shown.ok()) return;
    // A pager failure falls through to the direct print, so the help still appears.
    logging::Debug("pager failed", "error", shown.error());
  }
  cmd.OutOrStdout() << text << std::flush;
}

}  // namespace zolva::help
