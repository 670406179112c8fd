// Shell completion: `completion <shell>` prints a script that asks the
// program itself for candidates through the hidden `__complete` command,
// so the scripts never go stale as the tree grows.
#include <algorithm>
#include <ostream>

#include "base/gotext.h"
#include "cli/command.h"

namespace zolva::cli {

namespace {

// Directive bits of the `__complete` answer's last line.
constexpr int kNoFileComp = 4;

std::string bashScript(const std::string& prog) {
  return "# bash completion for " + prog + "\n"
         "_" + prog + "_complete() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" out directive line\n"
         "  out=$(\"${COMP_WORDS[0]}\" __complete \"${COMP_WORDS[@]:1:COMP_CWORD-1}\" \"$cur\" 2>/dev/null) || return\n"
         "  directive=${out##*:}\n"
         "  COMPREPLY=()\n"
         "  while IFS= read -r line; do\n"
         "    [[ $line == :* ]] && continue\n"
         "    line=${line%%$'\\t'*}\n"
         "    [[ $line == \"$cur\"* ]] && COMPREPLY+=(\"$line\")\n"
         "  done <<< \"$out\"\n"
         "  if (( (directive & " + std::to_string(kNoFileComp) + ") == 0 )) && (( ${#COMPREPLY[@]} == 0 )); then\n"
         "    compopt -o default 2>/dev/null\n"
         "  fi\n"
         "}\n"
         "complete -F _" + prog + "_complete " + prog + "\n";
}

std::string zshScript(const std::string& prog) {
  return "#compdef " + prog + "\n"
         "_" + prog + "() {\n"
         "  local out directive\n"
         "  local -a lines described\n"
         "  out=$(\"${words[1]}\" __complete \"${(@)words[2,CURRENT]}\" 2>/dev/null)\n"
         "  lines=(\"${(@f)out}\")\n"
         "  directive=${lines[-1]#:}\n"
         "  for line in \"${(@)lines[1,-2]}\"; do\n"
         "    described+=(\"${line%%$'\\t'*}:${line#*$'\\t'}\")\n"
         "  done\n"
         "  if (( ${#described} )); then _describe 'command' described\n"
         "  elif (( (directive & " + std::to_string(kNoFileComp) + ") == 0 )); then _files; fi\n"
         "}\n"
         "compdef _" + prog + " " + prog + "\n";
}

std::string fishScript(const std::string& prog) {
  return "# fish completion for " + prog + "\n"
         "function __" + prog + "_complete\n"
         "  set -l args (commandline -opc)[2..-1] (commandline -ct)\n"
         "  " + prog + " __complete $args 2>/dev/null | string match -v -r '^:'\n"
         "end\n"
         "complete -c " + prog + " -f -a '(__" + prog + "_complete)'\n";
}

std::string powershellScript(const std::string& prog) {
  return "# powershell completion for " + prog + "\n"
         "Register-ArgumentCompleter -Native -CommandName '" + prog + "' -ScriptBlock {\n"
         "  param($wordToComplete, $commandAst, $cursorPosition)\n"
         "  $elements = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { $_.ToString() })\n"
         "  if ($wordToComplete -eq '') { $elements += '\"\"' }\n"
         "  & '" + prog + "' __complete @elements 2>$null | Where-Object { $_ -notlike ':*' } | ForEach-Object {\n"
         "    $name, $desc = $_ -split \"`t\", 2\n"
         "    if (-not $desc) { $desc = $name }\n"
         "    [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $desc)\n"
         "  }\n"
         "}\n";
}

// Candidates for the word being typed after `args`.
Status complete(Command& root, const Args& words, std::ostream& out) {
  Args args(words.begin(), words.end() - (words.empty() ? 0 : 1));
  std::string typed = words.empty() ? "" : words.back();
  auto found = root.Find(args);
  if (!found.ok()) {
    out << ":" << kNoFileComp << "\n";
    return OkStatus();
  }
  Command& cmd = *found->command;
  FlagSet& flags = cmd.Flags();
  // A flag waiting for its value: leave it to the shell's own completion.
  if (!args.empty()) {
    const std::string& last = args.back();
    Flag* f = nullptr;
    if (gotext::HasPrefix(last, "--") && last.find('=') == std::string::npos) f = flags.Lookup(last.substr(2));
    else if (last.size() == 2 && last[0] == '-') f = flags.ShorthandLookup(last[1]);
    if (f && f->no_opt_def_val.empty()) {
      out << ":0\n";
      return OkStatus();
    }
  }
  if (gotext::HasPrefix(typed, "-")) {
    flags.VisitAll([&](Flag& f) {
      if (f.hidden) return;
      std::string name = "--" + f.name;
      if (gotext::HasPrefix(name, typed)) out << name << "\t" << f.usage << "\n";
    });
    out << ":" << kNoFileComp << "\n";
    return OkStatus();
  }
  std::vector<Command*> subs;
  for (const auto& c : cmd.Listing())
    if (c->IsAvailableCommand() && gotext::HasPrefix(c->Name(), typed)) subs.push_back(c.get());
  std::sort(subs.begin(), subs.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  for (Command* c : subs) out << c->Name() << "\t" << c->short_help << "\n";
  out << ":" << (subs.empty() && !cmd.HasSubCommands() ? 0 : kNoFileComp) << "\n";
  return OkStatus();
}

}  // namespace

void Command::InitDefaultCompletionCmd() {
  if (!HasSubCommands() || completion_command_) return;
  auto completion = std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  completion->long_help = "Generate the autocompletion script for " + Name() +
                          " for the specified shell.\nSee each sub-command's help for details on how to use the "
                          "generated script.";
  struct Shell {
    const char* name;
    std::string (*script)(const std::string&);
  };
  for (Shell sh : {Shell{"bash", bashScript}, Shell{"zsh", zshScript}, Shell{"fish", fishScript},
                   Shell{"powershell", powershellScript}}) {
    auto cmd = std::make_unique<Command>(sh.name, std::string("Generate the autocompletion script for ") + sh.name);
    auto script = sh.script;
    cmd->args = [](Command& c, const Args& a) -> Status {
      if (a.empty()) return OkStatus();
      return Errorf("unknown command {} for {}", gotext::Quote(a[0]), gotext::Quote(c.CommandPath()));
    };
    cmd->run = [script](Command& c, const Args&) -> Status {
      c.OutOrStdout() << script(c.Root()->Name()) << std::flush;
      return OkStatus();
    };
    completion->AddCommand(std::move(cmd));
  }
  completion_command_ = AddCommand(std::move(completion));

  auto hidden = std::make_unique<Command>("__complete [command-line]", "Request shell completion choices");
  hidden->hidden = true;
  hidden->disable_flag_parsing = true;
  hidden->run = [](Command& c, const Args& args) -> Status { return complete(*c.Root(), args, c.OutOrStdout()); };
  AddCommand(std::move(hidden));
}

}  // namespace zolva::cli
