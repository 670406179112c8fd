// Commands in the style of the platform's usual parser: a tree of words with
// aliases, persistent flags inherited by every descendant, argument rules,
// flag groups, hooks run in a fixed order, help and suggestions.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cli/flag.h"

namespace zolva::cli {

class Command;

using Args = std::vector<std::string>;
using RunFunc = std::function<Status(Command&, const Args&)>;
using PositionalArgs = std::function<Status(Command&, const Args&)>;
using HelpFunc = std::function<void(Command&, const Args&)>;

// Process-wide initialisers, run once per execution after flags are parsed
// and before argument rules and hooks (a help request skips them).
void OnInitialize(std::function<void()> fn);
void ResetInitializersForTest();

// The flag annotations that record flag groups and required flags.
inline constexpr char kRequiredAnnotation[] = "cobra_annotation_bash_completion_one_required_flag";
inline constexpr char kRequiredTogetherAnnotation[] = "cobra_annotation_required_if_others_set";
inline constexpr char kOneRequiredAnnotation[] = "cobra_annotation_one_required";
inline constexpr char kMutuallyExclusiveAnnotation[] = "cobra_annotation_mutually_exclusive";

class Command {
 public:
  Command() = default;
  explicit Command(std::string use, std::string short_help = {}) : use(std::move(use)), short_help(std::move(short_help)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Declared attributes.
  std::string use;  // "word [args...]": the first word is the command's name
  std::vector<std::string> aliases;
  std::vector<std::string> suggest_for;
  std::string short_help;
  std::string long_help;
  std::string example;
  bool hidden = false;
  std::string deprecated;  // non-empty: deprecated with this message
  std::map<std::string, std::string> annotations;
  bool disable_suggestions = false;
  int suggestions_minimum_distance = 0;
  bool silence_errors = false;
  bool silence_usage = false;
  bool disable_flag_parsing = false;  // every argument reaches run as is
  bool disable_flags_in_use_line = false;  // no " [flags]" after the usage line
  PositionalArgs args;  // empty: any arguments

  RunFunc persistent_pre_run;
  RunFunc pre_run;
  RunFunc run;
  RunFunc post_run;
  RunFunc persistent_post_run;

  // A sub-tree built on first need. The stub carries what a listing of its
  // parent shows (the name of `use`, aliases, short help, hidden); `build`
  // must return a command with the same. The parent swaps the built
  // command in when a word names it or a walker asks for its children, so
  // a run pays only for the families on its path.
  static std::unique_ptr<Command> Deferred(std::string use, std::string short_help,
                                           std::function<std::unique_ptr<Command>()> build);
  bool IsDeferred() const { return static_cast<bool>(build_); }

  // Tree.
  Command* AddCommand(std::unique_ptr<Command> child);
  // Every child, deferred ones built first.
  const std::vector<std::unique_ptr<Command>>& Commands() const;
  // The children as declared, deferred ones as their stubs: all a listing
  // of names and short help needs.
  const std::vector<std::unique_ptr<Command>>& Listing() const { return children_; }
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command* Root();

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  std::string NameAndAliases() const;
  bool HasAlias(const std::string& word) const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  bool IsAvailableCommand() const;

  // Flags: local ones, persistent ones declared here, and the merged view
  // (local, own persistent, then every ancestor's persistent; the nearest
  // definition of a name wins).
  FlagSet& LocalFlags() { return local_flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }
  FlagSet& Flags();
  // Inherited persistent flags only (the "Global Flags" of help), those
  // this command's own flags of the same name hide included: such a flag
  // given before the command's name is the inherited one (Find).
  void InheritedFlags(FlagSet& into);
  // The names of the visible inherited flags that a flag of this command's
  // own hides after its name, sorted.
  std::vector<std::string> ShadowedFlags();
  // For help: which flag a shadowed name is where ("" when none is).
  std::string ShadowedFlagsNote();
  // Flags declared on this command (local and own persistent).
  void NonInheritedFlags(FlagSet& into);

  void MarkFlagRequired(const std::string& name);
  void MarkFlagsRequiredTogether(const std::vector<std::string>& names);
  void MarkFlagsOneRequired(const std::vector<std::string>& names);
  void MarkFlagsMutuallyExclusive(const std::vector<std::string>& names);
  Status ValidateRequiredFlags();
  Status ValidateFlagGroups();

  // Resolution and execution.
  // The arguments that stood before the word of the command after `after`
  // end at `end` (an index into Found::args): one flag, one meaning by its
  // place, so a flag there is looked up among the flags `after` hands down
  // before this command's own.
  struct Before {
    size_t end;
    Command* after;
  };
  struct Found {
    Command* command;
    Args args;  // the arguments left for it (flags included)
    std::vector<Before> before;  // in order; what follows the last is the command's
  };
  // Resolves the deepest command the arguments name; an unknown first word
  // of a root that has sub-commands is an error.
  Result<Found> Find(const Args& args);
  // Parses this command's merged flags from `args`.
  Status ParseFlags(const Args& args);
  // Finds, parses and runs; a help request prints help and succeeds.
  Status Execute(const Context& ctx, const Args& args);
  Status ValidateArgs(const Args& args);

  // The suggestion block for a mistyped word: empty, or "\n\nDid you mean this?\n\t...\n".
  std::string FindSuggestions(const std::string& typed);
  std::vector<std::string> SuggestionsFor(const std::string& typed);

  // Context and streams (inherited from the parent when unset).
  const Context& GetContext() const { return ctx_; }
  void SetContext(Context ctx) { ctx_ = std::move(ctx); }
  // The streams as writers: what a command writes to them is cleaned as
  // the print helpers clean it (printable::Writer).
  printable::Writer OutOrStdout() const;
  printable::Writer ErrOrStderr() const;
  std::istream& InOrStdin() const;
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  void SetIn(std::istream* in) { in_ = in; }

  // Help and usage.
  void SetHelpFunc(HelpFunc fn) { help_func_ = std::move(fn); }
  HelpFunc GetHelpFunc() const;
  std::string UsageString();
  std::string HelpString();
  // Adds the parser's own `help` command to a root that has sub-commands.
  void InitDefaultHelpCmd();
  // Adds `completion <shell>` and the hidden `__complete` to a root that has
  // sub-commands.
  void InitDefaultCompletionCmd();
  // Adds a persistent --help/-h when no command on the path defines one.
  void InitDefaultHelpFlag();

 private:
  Command* findNext(const std::string& word) const;
  Command* built(size_t index) const;
  Args argsMinusFirstX(const Args& args, const std::string& x, size_t* at);
  // The flags this command hands down: its own persistent ones, then every
  // ancestor's, the nearest definition of a name first.
  void handedDown(FlagSet& into);
  Status parsePlaced(const Args& args, const std::vector<Before>& before);
  Status execute(const Args& args, const std::vector<Before>& before);
  void refreshFlags();

  Command* parent_ = nullptr;
  // Mutable: a deferred child is swapped for its built command on first need.
  mutable std::vector<std::unique_ptr<Command>> children_;
  std::function<std::unique_ptr<Command>()> build_;
  FlagSet local_flags_;
  FlagSet persistent_flags_;
  std::unique_ptr<FlagSet> merged_;
  Context ctx_;
  bool ctx_set_ = false;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
  HelpFunc help_func_;
  Command* help_command_ = nullptr;
  Command* completion_command_ = nullptr;
  bool help_flag_value_ = false;
};

}  // namespace zolva::cli
