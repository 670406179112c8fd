// `checks explain [DIR] [--raw]`: a repository's resolved checks
// configuration, parsed offline as the planner reads a pull request's and
// printed for people, or as the workflow.v1 document with `-o json`.
#include <iostream>

#include "checkout/checkout.h"
#include "checks/authored/offline.h"
#include "commands/checks/checks.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/impl.h"
#include "frame/json_value.h"
#include "frame/output.h"
#include "frame/util.h"

namespace zolva::commands::checks {
namespace {

// Holds the output settings and the git access for one run of the command. Unlike the other checks
// commands here it does not derive from checksImpl and has no dial step.
class checksExplainImpl {
 public:
  checksExplainImpl(Impl impl, bool terminal) : impl_(std::move(impl)), terminal_(terminal) {}

  // Goes from root to parse to diagnostics to output. Two kinds of failure are kept apart: an
  // error means that the configuration could not be read, diagnostics mean that it was read and
  // refused.
  Status Explain(const Context& ctx, const std::string& dir, bool raw) {
    std::string root = dir;
    // Only an omitted DIR makes the command look for a checkout; a given one is used as it stands.
    if (root.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(root, authoredRoot(ctx, git_));
    }
    auto parsed = authored::ParseDir(ctx, git_, root);
    if (!parsed) return readingConfigError(root, parsed.error());
    const authored::Result& result = **parsed;
    // Must come before either output. The parse call can succeed for a refused configuration, and
    // its problems are then reported in place of the resolved form.
    if (const auto& diags = authored::ParsedDiagnostics(result); !diags.empty())
      return refuse(root, checksDiagnostics(diags));
    if (impl_.OutputFormat == "json") {
      const google::protobuf::Message* workflow = authored::ResolvedWorkflow(result);
      // Without a resolved workflow JSON mode prints nothing and returns success.
      if (!workflow) return OkStatus();
      return impl_.PrintProtoJSON(*workflow);
    }
    // Text is passed through raw when asked for, and also whenever the output is no terminal, so a
    // pipe or file gets the bytes unchanged.
    guestOutput out(impl_.Out, raw || !terminal_);
    ZOLVA_RETURN_IF_ERROR(out.Write(authored::Explain(&result)));
    // The flush status is the command's result, so a write that fails at the end is still
    // reported.
    return out.Flush();
  }

 private:
  // Prints the problems and then returns an error built from their count, so a refusal is a
  // failure in both formats. If the JSON itself cannot be written, that error is returned instead.
  Status refuse(const std::string& root, const keptDiagnostics& diags) {
    if (impl_.OutputFormat == "json") {
      JSONValue refusal = JSONValue::Object({{"root", root}});
      addDiagnosticsJSON(refusal, diags);
      ZOLVA_RETURN_IF_ERROR(impl_.PrintJSON(refusal));
    } else {
      writeChecksRefusal(impl_.Out, diags);
    }
    return checksRefusedError(diags.Count());
  }

  Impl impl_;
  bool terminal_;
  checkout::Git git_;
};

}  // namespace

std::unique_ptr<cli::Command> checksExplain() {
  std::string formats = output::OutputOptions::Use({"json"});
  auto cmd = std::make_unique<cli::Command>(reserved::Explain.Use({"[DIR]", "[--raw]", formats}),
                                            "Print a repository's resolved checks configuration offline.");
  cmd->long_help =
      "Print a repository's resolved checks configuration offline. The authored configuration (.zolvane/ci/, or "
      "the v1 .zolvane/*.yaml layout) is parsed as the planner reads a pull request's and printed in resolved "
      "form: every check with its expanded steps, its environment and its resource class. No VM, network or API "
      "call is made.\n\n"
      "DIR is the repository's root; without it, the top-level directory of the checkout the current directory is "
      "in.\n\n"
      "A refused configuration prints its problems with their file and position (the first 100, and how many "
      "more each file holds) and exits non-zero.\n\n"
      "--output json prints the resolved workflow.v1 Workflow instead, or the problems when the configuration is "
      "refused.\n\n"
      "Check names, commands and other repository text are sanitised on a terminal unless --raw is given.";
  cmd->example =
      "  # This checkout's resolved checks\n"
      "  zolva checks explain\n\n"
      "  # Another repository's, as a workflow document\n"
      "  zolva checks explain ../other-repo -o json";
  cmd->args = argrules::MaximumNArgs(1);
  cmd->disable_flags_in_use_line = true;
  // Shared with the run closure, since the flag writes to it after this function has returned.
  auto raw = std::make_shared<bool>(false);
  cmd->LocalFlags().BoolVar(raw.get(), "raw", "", false,
                       "Write the repository's and the guest's text as raw bytes, escape sequences included, even to "
                       "a terminal. Output that is not a terminal is always raw.");
  cmd->run = [raw](cli::Command& c, const cli::Args& args) -> Status {
    Impl impl = NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    impl.setFormats({"json"});
    // Both conditions are needed: IsTTY alone says nothing about a command whose output stream was
    // pointed elsewhere than standard output.
    bool terminal = c.OutOrStdout().Descriptor() == STDOUT_FILENO && util::IsTTY();
    checksExplainImpl e(std::move(impl), terminal);
    return e.Explain(c.GetContext(), args.empty() ? "" : args[0], *raw);
  };
  return cmd;
}

}  // namespace zolva::commands::checks
