/*
 * Resolves a command line to one node of a command tree, parses its flags and runs it with its
 * hooks. Execute calls Find, which peels off one command word at a time and records where each
 * stood; execute then has parsePlaced parse the stretches between those words, and runs
 * initialisers, argument rules, hooks and flag checks in order. The merged flag set is shared by
 * resolution, parsing and validation, and refreshFlags must rebuild it before newly declared flags
 * are seen. Deferred children stay stubs until a word names them or Commands walks them.
 */
#include "cli/command.h"

#include <algorithm>
#include <iostream>
#include <set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "cli/suggest.h"

namespace zolva::cli {

namespace {

std::vector<std::function<void()>>& initializers() {
  // A function-local static exists from the first call, so OnInitialize also works from another
  // file's static initialiser.
  static std::vector<std::function<void()>> list;
  return list;
}

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

bool hasNoOptDefVal(const std::string& name, FlagSet& fs) {
  Flag* f = fs.Lookup(name);
  return f && !f->no_opt_def_val.empty();
}

bool shortHasNoOptDefVal(const std::string& name, FlagSet& fs) {
  if (name.empty()) return false;
  Flag* f = fs.ShorthandLookup(name[0]);
  return f && !f->no_opt_def_val.empty();
}

// Whether `s` is a flag that consumes the next argument as its value.
bool takesNextValue(const std::string& s, FlagSet& fs) {
  if (s.find('=') != std::string::npos) return false;
  // An undeclared flag counts as taking a value, so in "--nosuch build" the word "build" is not
  // seen as a command.
  if (startsWith(s, "--")) return !hasNoOptDefVal(s.substr(2), fs);
  // Only a lone shorthand such as "-n" takes the next word; "-n5" already carries its value.
  return s.size() == 2 && s[0] == '-' && !shortHasNoOptDefVal(s.substr(1), fs);
}

// The positional words of `args`, flags and their values removed; "--" ends the scan.
Args stripFlags(const Args& args, FlagSet& fs) {
  Args commands;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (takesNextValue(s, fs) && (startsWith(s, "--") || (s.size() == 2 && s[0] == '-'))) {
      // A flag at the very end has no value to skip, and no words can follow it.
      if (i + 1 >= args.size()) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

std::string joinQuotedList(const std::vector<std::string>& names) {
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  return gotext::FormatList(sorted);
}

}  // namespace

void OnInitialize(std::function<void()> fn) { initializers().push_back(std::move(fn)); }
void ResetInitializersForTest() { initializers().clear(); }

std::unique_ptr<Command> Command::Deferred(std::string use, std::string short_help,
                                           std::function<std::unique_ptr<Command>()> build) {
  auto stub = std::make_unique<Command>(std::move(use), std::move(short_help));
  stub->build_ = std::move(build);
  return stub;
}

Command* Command::built(size_t index) const {
  std::unique_ptr<Command>& slot = children_[index];
  if (!slot->build_) return slot.get();
  auto build = std::move(slot->build_);
  std::unique_ptr<Command> full = build();
  // The builder does not know its parent; without this link, inherited flags and the command path
  // would stop at the built command.
  full->parent_ = const_cast<Command*>(this);
  // The swap destroys the stub, so a pointer to it taken earlier from AddCommand or Listing is no
  // longer valid.
  slot = std::move(full);
  return slot.get();
}

const std::vector<std::unique_ptr<Command>>& Command::Commands() const {
  for (size_t i = 0; i < children_.size(); ++i) built(i);
  return children_;
}

Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  // The children are held by pointer, so the address returned below survives growth of the vector;
  // for a deferred child it lasts only until the build.
  children_.push_back(std::move(child));
  return children_.back().get();
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return c;
}

std::string Command::Name() const {
  size_t sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  // Flags() may build the merged set on first use, hence the cast in a const method.
  auto* self = const_cast<Command*>(this);
  if (!disable_flags_in_use_line && self->Flags().HasAvailableFlags() && line.find("[flags]") == std::string::npos)
    line += " [flags]";
  return line;
}

std::string Command::NameAndAliases() const {
  std::vector<std::string> all{Name()};
  all.insert(all.end(), aliases.begin(), aliases.end());
  return gotext::Join(all, ", ");
}

bool Command::HasAlias(const std::string& word) const {
  return std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailableCommand(); });
}

bool Command::IsAvailableCommand() const {
  if (!deprecated.empty() || hidden) return false;
  // The built-in help command is not counted, so a root whose only child is help has no available
  // sub-commands.
  if (parent_ && parent_->help_command_ == this) return false;
  // A deferred family always runs or has sub-commands once built.
  return IsDeferred() || Runnable() || HasAvailableSubCommands();
}

// Own flags go in before inherited ones, which lets the nearest definition of a name win. The old
// set is replaced, so references obtained from Flags() and the positionals it held do not survive
// this call.
void Command::refreshFlags() {
  auto merged = std::make_unique<FlagSet>();
  NonInheritedFlags(*merged);
  InheritedFlags(*merged);
  merged_ = std::move(merged);
}

void Command::NonInheritedFlags(FlagSet& into) {
  into.AddFlagSet(local_flags_);
  into.AddFlagSet(persistent_flags_);
}

void Command::InheritedFlags(FlagSet& into) {
  // A name defined by a nearer ancestor hides a farther one's flag.
  for (Command* p = parent_; p; p = p->parent_) into.AddFlagSet(p->persistent_flags_);
}

void Command::handedDown(FlagSet& into) {
  into.AddFlagSet(persistent_flags_);
  InheritedFlags(into);
}

std::vector<std::string> Command::ShadowedFlags() {
  FlagSet inherited;
  InheritedFlags(inherited);
  std::vector<std::string> names;
  inherited.VisitAll([&](Flag& f) {
    if (f.hidden || f.name == "help") return;
    if (local_flags_.Lookup(f.name) || persistent_flags_.Lookup(f.name)) names.push_back(f.name);
  });
  return names;
}

std::string Command::ShadowedFlagsNote() {
  std::vector<std::string> names;
  for (const std::string& name : ShadowedFlags()) names.push_back("--" + name);
  if (names.empty()) return "";
  return fmt::format("Before {} on the command line, {} {} the global flag; after it, this command's own.",
                     gotext::Quote(Name()), gotext::Join(names, ", "), names.size() == 1 ? "is" : "are");
}

FlagSet& Command::Flags() {
  // Built only when absent: a flag declared after this point stays out of the view until
  // refreshFlags runs.
  if (!merged_) refreshFlags();
  return *merged_;
}

// ---- Required flags and flag groups ----

void Command::MarkFlagRequired(const std::string& name) {
  // Rebuilt first so that a flag declared just before this call can be found and annotated.
  refreshFlags();
  (void)Flags().SetAnnotation(name, kRequiredAnnotation, {"true"});
}

namespace {

void markGroup(FlagSet& fs, const char* annotation, const std::vector<std::string>& names) {
  // Every member stores the whole group as one string: for {"cert", "key"} both flags get "cert
  // key". Appending, not assigning, lets a flag belong to several groups.
  std::string group = gotext::Join(names, " ");
  for (const auto& n : names) {
    Flag* f = fs.Lookup(n);
    if (!f) continue;  // a programming error; the group simply cannot match it
    f->annotations[annotation].push_back(group);
  }
}

// group name -> (flag name -> set?)
using GroupStatus = std::map<std::string, std::map<std::string, bool>>;

// Rebuilds the groups from the annotations that markGroup left on the flags, since no separate
// list of groups is kept.
GroupStatus collect(FlagSet& fs, const char* annotation) {
  GroupStatus groups;
  fs.VisitAll([&](Flag& f) {
    auto it = f.annotations.find(annotation);
    if (it == f.annotations.end()) return;
    for (const auto& group : it->second) {
      auto& members = groups[group];
      // The first member visited seeds all names as unset, so a name missing from this flag set
      // still counts. With "cert key" and only --cert given, the result is cert true, key false.
      if (members.empty())
        for (const auto& n : gotext::Split(group, " ")) members[n] = false;
      members[f.name] = f.changed;
    }
  });
  return groups;
}

}  // namespace

void Command::MarkFlagsRequiredTogether(const std::vector<std::string>& names) {
  refreshFlags();
  markGroup(Flags(), kRequiredTogetherAnnotation, names);
}
void Command::MarkFlagsOneRequired(const std::vector<std::string>& names) {
  refreshFlags();
  markGroup(Flags(), kOneRequiredAnnotation, names);
}
void Command::MarkFlagsMutuallyExclusive(const std::vector<std::string>& names) {
  refreshFlags();
  markGroup(Flags(), kMutuallyExclusiveAnnotation, names);
}

Status Command::ValidateRequiredFlags() {
  std::vector<std::string> missing;
  Flags().VisitAll([&](Flag& f) {
    auto it = f.annotations.find(kRequiredAnnotation);
    if (it != f.annotations.end() && !it->second.empty() && it->second[0] == "true" && !f.changed)
      missing.push_back(f.name);
  });
  if (missing.empty()) return OkStatus();
  // The separator closes one quote and opens the next: for a and b the message reads required
  // flag(s) "a", "b" not set.
  return Errorf("required flag(s) \"{}\" not set", gotext::Join(missing, "\", \""));
}

// Returns the first violation only, testing the three kinds of group in turn and, within a kind,
// in the order of the group strings.
Status Command::ValidateFlagGroups() {
  FlagSet& fs = Flags();
  for (const auto& [group, members] : collect(fs, kRequiredTogetherAnnotation)) {
    std::vector<std::string> unset;
    bool any = false;
    for (const auto& [n, set] : members) set ? (void)(any = true) : unset.push_back(n);
    // None set is fine, and so is all set; only a mixture is an error.
    if (any && !unset.empty())
      return Errorf("if any flags in the group [{}] are set they must all be set; missing {}", group,
                    joinQuotedList(unset));
  }
  for (const auto& [group, members] : collect(fs, kOneRequiredAnnotation)) {
    bool any = std::any_of(members.begin(), members.end(), [](const auto& m) { return m.second; });
    if (!any) return Errorf("at least one of the flags in the group [{}] is required", group);
  }
  for (const auto& [group, members] : collect(fs, kMutuallyExclusiveAnnotation)) {
    std::vector<std::string> set;
    for (const auto& [n, s] : members)
      if (s) set.push_back(n);
    if (set.size() > 1)
      return Errorf("if any flags in the group [{}] are set none of the others can be; {} were all set", group,
                    joinQuotedList(set));
  }
  return OkStatus();
}

// ---- Resolution ----

Command* Command::findNext(const std::string& word) const {
  // Matching reads the name and aliases of the stub, so only the child that is chosen gets built;
  // the first match in declaration order wins.
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i]->Name() == word || children_[i]->HasAlias(word)) return built(i);
  return nullptr;
}

// Removes the first positional equal to x and stores its index in at, which is left alone when
// nothing matches. Flag values are skipped by the same rule as in stripFlags, so both agree on the
// word: in {"--name", "build", "build"}, with --name taking a value, index 2 is removed.
Args Command::argsMinusFirstX(const Args& args, const std::string& x, size_t* at) {
  refreshFlags();
  FlagSet& fs = Flags();
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (!s.empty() && s[0] == '-') {
      if (takesNextValue(s, fs)) ++pos;
      continue;
    }
    if (s == x) {
      *at = pos;
      Args out(args.begin(), args.begin() + static_cast<long>(pos));
      out.insert(out.end(), args.begin() + static_cast<long>(pos) + 1, args.end());
      return out;
    }
  }
  return args;
}

Result<Command::Found> Command::Find(const Args& args) {
  Command* c = this;
  Args rest = args;
  std::vector<Before> before;
  for (;;) {
    // The flags in force at this level decide which words are values and which may be commands, so
    // the view is renewed at every step down.
    c->refreshFlags();
    Args words = stripFlags(rest, c->Flags());
    if (words.empty()) break;
    Command* next = c->findNext(words[0]);
    if (!next) break;
    size_t at = rest.size();
    rest = c->argsMinusFirstX(rest, words[0], &at);
    // The word is already gone from rest, so the index marks the end of what stood before it.
    before.push_back({at, c});
    c = next;
  }
  // A root with sub-commands and no argument rule rejects an unknown first word.
  if (!c->args && c->HasSubCommands() && !c->HasParent()) {
    Args words = stripFlags(rest, c->Flags());
    if (!words.empty())
      return Errorf("unknown command {} for {}{}", gotext::Quote(words[0]), gotext::Quote(c->CommandPath()),
                    c->FindSuggestions(words[0]));
  }
  // Below the root, or where an argument rule exists, an unmatched word is no error here: it stays
  // in the arguments for ValidateArgs to judge.
  return Found{c, rest, std::move(before)};
}

std::vector<std::string> Command::SuggestionsFor(const std::string& typed) {
  std::vector<std::string> out;
  std::string lower = gotext::ToLower(typed);
  for (const auto& c : children_) {
    // Works on the stubs, so offering suggestions builds no deferred family.
    if (!c->IsAvailableCommand()) continue;
    if (IsNear(typed, c->Name(), suggestions_minimum_distance)) out.push_back(c->Name());
    for (const auto& s : c->suggest_for)
      if (gotext::ToLower(s) == lower) out.push_back(c->Name());
  }
  return out;
}

std::string Command::FindSuggestions(const std::string& typed) {
  if (disable_suggestions) return "";
  // Zero or less means unset and becomes a distance of 2; the value is kept on the command.
  if (suggestions_minimum_distance <= 0) suggestions_minimum_distance = 2;
  return SuggestionBlock(SuggestionsFor(typed));
}

// ---- Execution ----

Status Command::ParseFlags(const Args& args) {
  refreshFlags();
  const printable::Writer notices = ErrOrStderr();
  return Flags().Parse(args, &notices);
}

// Each stretch before a command's word is parsed with the flags that
// command hands down first: `zolva --audience X iam identities update` is
// the global --audience, whatever `update` calls its own. A name no
// ancestor hands down is this command's flag wherever it stands.
Status Command::parsePlaced(const Args& args, const std::vector<Before>& before) {
  refreshFlags();
  const printable::Writer notices = ErrOrStderr();
  Args positionals;
  size_t from = 0;
  for (const Before& b : before) {
    // Nothing stood between two command words. For "--audience X iam identities update", where
    // --audience takes a value, Find records the end 2 three times; the first parses both
    // arguments with the root's flags and the other two are skipped.
    if (b.end <= from) continue;
    FlagSet view;
    b.after->handedDown(view);
    // Added last, so this command's flags fill in only the names that the handed-down ones leave
    // free.
    view.AddFlagSet(Flags());
    ZOLVA_RETURN_IF_ERROR(
        view.Parse(Args(args.begin() + static_cast<long>(from), args.begin() + static_cast<long>(b.end)), &notices));
    positionals.insert(positionals.end(), view.Args().begin(), view.Args().end());
    from = b.end;
  }
  ZOLVA_RETURN_IF_ERROR(Flags().Parse(Args(args.begin() + static_cast<long>(from), args.end()), &notices));
  // The last parse saw only the final stretch; putting the earlier positionals in front restores
  // command-line order.
  Flags().PrependArgs(positionals);
  return OkStatus();
}

Status Command::ValidateArgs(const Args& positionals) {
  if (!args) return OkStatus();
  return args(*this, positionals);
}

namespace {

// Stands for "help was asked for": the caller prints help and succeeds.
const Error& helpRequested() {
  static const Error e = NewError("help requested");
  return e;
}

}  // namespace

// Help is signalled by returning the helpRequested error instead of printing, so that Execute can
// choose the help function and turn the result into success.
Status Command::execute(const Args& a, const std::vector<Before>& before) {
  if (!deprecated.empty()) ErrOrStderr() << "Command " << gotext::Quote(Name()) << " is deprecated, " << deprecated << "\n";
  // Must precede parsing, or --help would be an unknown flag.
  InitDefaultHelpFlag();
  if (!disable_flag_parsing) {
    Status parsed = parsePlaced(a, before);
    if (!parsed.ok()) return parsed;
    // The value is tested as well because "--help=false" also marks the flag as changed.
    if (Flag* h = Flags().Lookup("help"); h && h->changed && h->value->String() == "true") return helpRequested();
  }

  // A command that cannot run is a help request, answered before the
  // initialisers so that a broken configuration still shows help.
  if (!Runnable()) return helpRequested();
  for (auto& init : initializers()) init();

  Args positionals = disable_flag_parsing ? a : Flags().Args();
  ZOLVA_RETURN_IF_ERROR(ValidateArgs(positionals));

  // Persistent pre-runs of every command on the path, root first.
  std::vector<Command*> path;
  // Inserting at the front leaves the root first and this command last.
  for (Command* p = this; p; p = p->parent_) path.insert(path.begin(), p);
  // Every ancestor's hook runs, not just the nearest, and each receives the command being
  // executed, not the one that declared the hook.
  for (Command* p : path)
    if (p->persistent_pre_run) ZOLVA_RETURN_IF_ERROR(p->persistent_pre_run(*this, positionals));
  if (pre_run) ZOLVA_RETURN_IF_ERROR(pre_run(*this, positionals));
  // Checked after the pre-runs, so those hooks cannot assume that required flags were given.
  ZOLVA_RETURN_IF_ERROR(ValidateRequiredFlags());
  ZOLVA_RETURN_IF_ERROR(ValidateFlagGroups());
  // An error here returns at once, so the post-run hooks follow only a successful run.
  ZOLVA_RETURN_IF_ERROR(run(*this, positionals));
  if (post_run) ZOLVA_RETURN_IF_ERROR(post_run(*this, positionals));
  // Unwinds in the opposite order to the pre-runs: this command first, the root last.
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if ((*it)->persistent_post_run) ZOLVA_RETURN_IF_ERROR((*it)->persistent_post_run(*this, positionals));
  return OkStatus();
}

Status Command::Execute(const Context& ctx, const Args& args) {
  SetContext(ctx);
  // Both built-in commands must be in the tree before Find, or their words would be rejected as
  // unknown.
  InitDefaultHelpCmd();
  InitDefaultCompletionCmd();
  auto found = Find(args);
  if (!found.ok()) {
    if (!silence_errors) {
      ErrOrStderr() << "Error: " << found.error().Message() << "\n";
      ErrOrStderr() << "Run '" << CommandPath() << " --help' for usage.\n";
    }
    return found.error();
  }
  Command* cmd = found->command;
  // GetContext reads a command's own field, so the resolved command is given the context directly.
  if (cmd != this) cmd->SetContext(ctx);
  Status s = cmd->execute(found->args, found->before);
  // The sentinel is caught before the error report below, so asking for help prints no "Error:"
  // line and succeeds.
  if (!s.ok() && Is(s.error(), helpRequested())) {
    cmd->GetHelpFunc()(*cmd, found->args);
    return OkStatus();
  }
  if (!s.ok()) {
    // Either end can silence the output: the command Execute was called on, or the one that was
    // resolved. Those between are not asked.
    bool quiet_errors = silence_errors || cmd->silence_errors;
    bool quiet_usage = silence_usage || cmd->silence_usage;
    if (!quiet_errors) ErrOrStderr() << "Error: " << s.error().Message() << "\n";
    if (!quiet_usage) ErrOrStderr() << style::KeepLines(cmd->UsageString());
  }
  return s;
}

// The nearest command with a stream of its own decides, so setting one on the root redirects every
// descendant that has none.
printable::Writer Command::OutOrStdout() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->out_) return *c->out_;
  return printable::Stdout();
}

printable::Writer Command::ErrOrStderr() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->err_) return *c->err_;
  return printable::Stderr();
}

std::istream& Command::InOrStdin() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->in_) return *c->in_;
  return std::cin;
}

HelpFunc Command::GetHelpFunc() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->help_func_) return c->help_func_;
  // The fallback writes to the output of the command it is called with, so a redirected stream
  // applies to help too.
  return [](Command& cmd, const Args&) { cmd.OutOrStdout() << style::KeepLines(cmd.HelpString()); };
}

void Command::InitDefaultHelpFlag() {
  refreshFlags();
  // The merged view includes ancestors' persistent flags, so a help flag defined higher up is
  // reused and repeated calls add nothing.
  if (Flags().Lookup("help")) return;
  // If -h already belongs to another flag, help gets only its long form.
  Flag& f = LocalFlags().BoolVar(&help_flag_value_, "help", Flags().ShorthandLookup('h') ? "" : "h", false,
                                 "help for " + Name());
  (void)f;
  // The new local flag is not in the merged view until it is rebuilt, and execute parses with that
  // view.
  refreshFlags();
}

void Command::InitDefaultHelpCmd() {
  // The stored pointer makes repeated executions harmless: the command is added once.
  if (!HasSubCommands() || help_command_) return;
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->long_help = "Help provides help for any command in the application.\nSimply type " + Name() +
                    " help [path to command] for full details.";
  help->run = [](Command& c, const Args& args) -> Status {
    Command* root = c.Root();
    // Searching from the root lets "help iam identities" walk the same path as the command itself.
    // A leftover unknown word below the root is ignored, and help for the deepest match is shown.
    auto found = root->Find(args);
    if (!found.ok() || found->command == nullptr) {
      c.OutOrStdout() << "Unknown help topic " << gotext::FormatList(args) << "\n";
      root->InitDefaultHelpFlag();
      c.OutOrStdout() << style::KeepLines(root->UsageString());
      return OkStatus();
    }
    Command* target = found->command;
    // The target is never executed here, so its help flag has to be added now to appear in its own
    // help.
    target->InitDefaultHelpFlag();
    target->GetHelpFunc()(*target, args);
    return OkStatus();
  };
  help_command_ = AddCommand(std::move(help));
}

}  // namespace zolva::cli
