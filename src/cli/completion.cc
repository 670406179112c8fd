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

// Bash splits the line at the characters of COMP_WORDBREAKS, "=" and ":"
// among them, so "--output=json" and "http://127.0.0.1:1" reach the
// function as several words. The words are glued back wherever the line
// holds no blank between them before asking the program; what bash
// replaces is only its own last piece, so candidates lose the part of the
// rebuilt word that lies before that piece.
std::string bashScript(const std::string& prog) {
  return "# bash completion for " + prog + "\n"
         "__" + prog + "_words() {\n"
         "  local line=$COMP_LINE i w\n"
         "  words=()\n"
         "  for ((i = 0; i <= COMP_CWORD && i < ${#COMP_WORDS[@]}; i++)); do\n"
         "    w=${COMP_WORDS[i]}\n"
         "    if ((i > 1)) && [[ $line != [[:blank:]]* ]]; then\n"
         "      words[-1]+=$w\n"
         "    else\n"
         "      words+=(\"$w\")\n"
         "    fi\n"
         "    line=${line#*\"$w\"}\n"
         "  done\n"
         "  cword=$((${#words[@]} - 1))\n"
         "}\n"
         "_" + prog + "_complete() {\n"
         "  local words cword cur prefix out directive line\n"
         "  __" + prog + "_words\n"
         "  cur=${words[cword]}\n"
         "  prefix=${cur%\"${COMP_WORDS[COMP_CWORD]}\"}\n"
         "  out=$(\"${words[0]}\" __complete \"${words[@]:1:cword-1}\" \"$cur\" 2>/dev/null) || return\n"
         "  directive=${out##*:}\n"
         "  COMPREPLY=()\n"
         "  while IFS= read -r line; do\n"
         "    [[ $line == :* ]] && continue\n"
         "    line=${line%%$'\\t'*}\n"
         "    [[ $line == \"$cur\"* ]] && COMPREPLY+=(\"${line#\"$prefix\"}\")\n"
         "  done <<< \"$out\"\n"
         "  if (( (directive & " + std::to_string(kNoFileComp) + ") == 0 )) && (( ${#COMPREPLY[@]} == 0 )); then\n"
         "    compopt -o default 2>/dev/null\n"
         "  fi\n"
         "}\n"
         "complete -F _" + prog + "_complete " + prog + "\n";
}

// Loaded from $fpath, the file is the body of the autoloaded _<prog>: it
// defines the function and must then complete the very call that loaded
// it, or the first Tab of a session offers nothing. Sourced, it registers
// the function instead.
std::string zshScript(const std::string& prog) {
  return "#compdef " + prog + "\n"
         "# zsh completion for " + prog + "\n"
         "_" + prog + "() {\n"
         "  local out directive line\n"
         "  local -a lines described\n"
         "  out=$(\"${words[1]}\" __complete \"${(@Q)words[2,CURRENT]}\" 2>/dev/null)\n"
         "  lines=(\"${(@f)out}\")\n"
         "  directive=${lines[-1]#:}\n"
         "  for line in \"${(@)lines[1,-2]}\"; do\n"
         "    described+=(\"${${line%%$'\\t'*}//:/\\\\:}:${line#*$'\\t'}\")\n"
         "  done\n"
         "  if (( ${#described} )); then _describe 'command' described\n"
         "  elif (( (directive & " + std::to_string(kNoFileComp) + ") == 0 )); then _files; fi\n"
         "}\n"
         "if [[ ${funcstack[1]-} == _" + prog + " ]]; then\n"
         "  _" + prog + " \"$@\"\n"
         "else\n"
         "  compdef _" + prog + " " + prog + "\n"
         "fi\n";
}

// fish drops an empty command substitution: the word being typed is
// passed quoted, so an empty one still reaches the program.
std::string fishScript(const std::string& prog) {
  return "# fish completion for " + prog + "\n"
         "function __" + prog + "_complete\n"
         "  set -l cur (commandline -ct)\n"
         "  set -l args (commandline -opc)[2..-1] \"$cur\"\n"
         "  set -l out (" + prog + " __complete $args 2>/dev/null); or return\n"
         "  test (count $out) -gt 0; or return\n"
         "  set -l directive (string replace -r '^:' '' -- $out[-1])\n"
         "  set -e out[-1]\n"
         "  if test (count $out) -eq 0; and test (math \"bitand($directive, " + std::to_string(kNoFileComp) + ")\") -eq 0\n"
         "    __fish_complete_path \"$cur\"\n"
         "    return\n"
         "  end\n"
         "  printf '%s\\n' $out\n"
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

// How to load each script, shown by `completion <shell> --help`: what
// loads it in the running session, then what loads it in every new one.
std::string codeBlock(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += "    " + l + "\n";
  return out + "\n";
}

std::string installHelp(const std::string& shell, const std::string& now, const std::string& everySession) {
  return "Generate the autocompletion script for " + shell + ".\n\n"
         "To load completions in your current shell session:\n\n" + codeBlock({now}) + everySession +
         "You will need to start a new shell for this setup to take effect.";
}

std::string bashHelp(const std::string& prog) {
  return installHelp(
      "bash (4.3 or newer)", "source <(" + prog + " completion bash)",
      "To load completions for every new session, run once:\n\n" +
          codeBlock({"echo 'source <(" + prog + " completion bash)' >> ~/.bashrc"}) +
          "or, where the bash-completion package is installed, save the script where it looks:\n\n" +
          codeBlock({"mkdir -p ~/.local/share/bash-completion/completions",
                     prog + " completion bash > ~/.local/share/bash-completion/completions/" + prog}));
}

std::string zshHelp(const std::string& prog) {
  return installHelp(
      "zsh", "source <(" + prog + " completion zsh)",
      "To load completions for every new session, save the script as _" + prog + " in a folder of your $fpath, once:\n\n" +
          codeBlock({"mkdir -p ~/.zsh/completions", prog + " completion zsh > ~/.zsh/completions/_" + prog,
                     "echo 'fpath=(~/.zsh/completions $fpath)' >> ~/.zshrc"}) +
          "If shell completion is not already enabled in your environment, enable it once, after the line above:\n\n" +
          codeBlock({"echo 'autoload -U compinit; compinit' >> ~/.zshrc"}));
}

std::string fishHelp(const std::string& prog) {
  return installHelp("fish", prog + " completion fish | source",
                     "To load completions for every new session, run once:\n\n" +
                         codeBlock({"mkdir -p ~/.config/fish/completions",
                                    prog + " completion fish > ~/.config/fish/completions/" + prog + ".fish"}));
}

std::string powershellHelp(const std::string& prog) {
  return installHelp("PowerShell", prog + " completion powershell | Out-String | Invoke-Expression",
                     "To load completions for every new session, add the output of the above command to your "
                     "PowerShell profile, once:\n\n" +
                         codeBlock({prog + " completion powershell >> $PROFILE"}));
}

// Candidates for the word being typed after `args`.
Status complete(Command& root, const Args& words, const printable::Writer& out) {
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
  // A word that names no shell is refused (it would otherwise print this
  // help, where a script expects a completion script).
  completion->args = [](Command& c, const Args& a) -> Status {
    if (a.empty()) return OkStatus();
    std::vector<std::string> shells;
    for (const auto& sub : c.Listing()) shells.push_back(sub->Name());
    return Errorf("unknown shell {}; expected one of: {}", gotext::Quote(a[0]), gotext::Join(shells, ", "));
  };
  struct Shell {
    const char* name;
    std::string (*script)(const std::string&);
    std::string (*help)(const std::string&);
  };
  for (Shell sh : {Shell{"bash", bashScript, bashHelp}, Shell{"zsh", zshScript, zshHelp},
                   Shell{"fish", fishScript, fishHelp}, Shell{"powershell", powershellScript, powershellHelp}}) {
    auto cmd = std::make_unique<Command>(sh.name, std::string("Generate the autocompletion script for ") + sh.name);
    cmd->long_help = sh.help(Name());
    auto script = sh.script;
    cmd->args = [](Command& c, const Args& a) -> Status {
      if (a.empty()) return OkStatus();
      return Errorf("unknown command {} for {}", gotext::Quote(a[0]), gotext::Quote(c.CommandPath()));
    };
    cmd->run = [script](Command& c, const Args&) -> Status {
      // A shell script: the data the user asked for, as it stands.
      printable::DataStream(c.OutOrStdout()) << script(c.Root()->Name()) << std::flush;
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
