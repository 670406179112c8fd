// zolva events subscriptions: create, list and delete the subscriptions that
// deliver a location's events to an HTTP or HTTPS sink.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/url.h"
#include "commands/families.h"
#include "commands/iam/iam_group_family.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/output.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "platform/facade/subscriptions.h"

namespace zolva::commands {

namespace {

namespace facade = platform::facade;

constexpr char kParentHelp[] = "The parent location name or id of the subscription.";

// State shared by the three subscription commands. PreRun creates the Interactive, and until then
// the pointer is null, so in() may be called from a command's run function but not while the
// command tree is being built.
class subscriptionImpl {
 public:
  Interactive& in() { return *interactive_; }
  Status PreRun(cli::Command& cmd) {
    Impl impl = NewImplWithClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
    interactive_ = std::make_unique<Interactive>(impl);
    return OkStatus();
  }

 private:
  std::unique_ptr<Interactive> interactive_;
};

// Subscription texts come from the server: cleaned before a terminal sees them.
void printTable(Impl& out, const std::vector<facade::Subscription>& items) {
  auto t = table::CreateStandardTable({"Id", "Sink"}, out.Out);
  for (const auto& s : items) t->Append({style::SanitizeStripNewlines(s.ID), style::SanitizeStripNewlines(s.Sink)});
  t->Render();
}

// A port written after the host (the parser has checked its range) is one a
// server can listen on; a colon with nothing after it is none.
bool validPort(std::string_view host) {
  // The last colon starts a port only if it stands after a closing bracket, because an IPv6
  // address has colons of its own. "[::1]" has no port and passes, "[::1]:8080" has "8080"
  // checked, and "example.com:" has the empty text checked.
  size_t colon = host.rfind(':');
  size_t bracket = host.rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) return true;
  return IsPort(host.substr(colon + 1));
}

// The sink as sent: an http or https URL with a host (and a valid port, if
// any) in its normal form.
Result<std::string> sinkURL(std::string_view typed) {
  Result<URL> read = ParseURL(typed);
  // A text the parser refuses (a port out of range among them) is no fully
  // qualified URL either, and the parser says why.
  if (!read.ok()) return Wrap(read.error(), "SINK_URL is required to be a fully qualified url");
  const URL& parsed = *read;
  bool web = parsed.scheme == "http" || parsed.scheme == "https";
  // The name is tested without its port, since a host such as ":8080" is not empty and yet names
  // no machine. The opaque test turns away forms such as "http:example.com", which lack the
  // slashes before a host.
  if (!web || !parsed.opaque.empty() || parsed.Hostname().empty() || !validPort(parsed.host))
    return NewError("SINK_URL is required to be a fully qualified url");
  // The parsed URL is written out again, so what is sent can differ in form from what was typed.
  return parsed.String();
}

std::unique_ptr<cli::Command> create(const std::shared_ptr<subscriptionImpl>& impl) {
  struct CreateSubscriptionOptions {
    options::InteractiveOptions interactive;
    options::GroupOption parent{.IncludeFolders = true, .Optional = true};
    std::string Sink;
  };
  // The run function captures this pointer, which keeps the options alive after create returns; a
  // plain local would be gone by the time the command runs.
  auto o = std::make_shared<CreateSubscriptionOptions>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"SINK_URL", o->parent.Use(), options::InteractiveOptions::Use(),
                            iam::outputFragment({"id", "json", "table"})}),
      "Subscribe to events under an organization or folder.");
  cmd->aliases = reserved::Create.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    Interactive& in = impl->in();
    // The sink and the format are checked before a location is resolved or asked for, so a bad
    // argument ends the command before anything is created.
    ZOLVA_ASSIGN_OR_RETURN(o->Sink, sinkURL(args[0]));
    ZOLVA_RETURN_IF_ERROR(iam::requireFormat(in.OutputFormat, {"id", "json", "table"}));
    o->parent.Complete(c);
    // The answer is the group itself. Its ID, and not the text of --parent, goes into the request.
    auto group = in.Group().ValidateOrSelect(c.GetContext(), "Create a subscription for which location?",
                                             o->parent.Parent);
    if (!group.ok()) return group.error();
    auto made = facade::CreateSubscription(c.GetContext(), in.Clients->V1(), group->ID, o->Sink);
    if (!made.ok()) return zolverr::Proto(made.error());
    // The id and json forms return early; any other format that requireFormat let through ends in
    // the table.
    if (in.OutputFormat == "id") {
      in.Println(style::SanitizeStripNewlines(made->ID));
      return OkStatus();
    }
    // JSON prints the service's reply as a whole, while the table shows only the id and the sink.
    if (in.OutputFormat == "json") return in.PrintProtoJSON(*made->Reply);
    printTable(in, {*made});
    return OkStatus();
  };
  o->interactive.AddFlags(*cmd);
  o->parent.AddFlags(*cmd, kParentHelp);
  return cmd;
}

std::unique_ptr<cli::Command> list(const std::shared_ptr<subscriptionImpl>& impl) {
  // Held by shared pointer because the flags and the run function use the same option after list
  // has returned.
  auto parent = std::make_shared<options::GroupOption>(options::GroupOption{.IncludeFolders = true, .Optional = true});
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({parent->Use(), iam::outputFragment({"id", "json", "table"})}), "List subscriptions.");
  output::RefuseOtherFormats(*cmd, {"id", "json", "table"});
  cmd->aliases = reserved::List.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->run = [impl, parent](cli::Command& c, const cli::Args&) -> Status {
    Interactive& in = impl->in();
    parent->Complete(c);
    // Without --parent this stays empty and the listing is asked for with no location. Unlike
    // create, list does not ask the user to choose one.
    std::optional<std::string> under;
    if (!parent->Parent.empty()) {
      auto group = in.Group().ValidateOrSelect(c.GetContext(), "List subscriptions for which location?", parent->Parent);
      if (!group.ok()) return group.error();
      under = group->ID;
    }
    auto listed = facade::ListSubscriptions(c.GetContext(), in.Clients->V1(), under);
    if (!listed.ok()) return zolverr::Proto(listed.error());
    const std::string& format = in.OutputFormat;
    if (format == "id") {
      // One id to a line and no heading, so no subscriptions means no output.
      for (const auto& s : listed->Items) in.Println(style::SanitizeStripNewlines(s.ID));
      return OkStatus();
    }
    if (format == "json") return in.PrintProtoJSON(*listed->Reply);
    // An empty format means the table. The id and json cases have returned by now, so whatever
    // else remains is an error.
    if (!format.empty() && format != "table") return iam::formatNotImplemented(format);
    printTable(in, listed->Items);
    return OkStatus();
  };
  parent->AddFlags(*cmd, kParentHelp);
  return cmd;
}

// Deletes by the id exactly as given: there is no lookup first, and the prompt can name only that
// id.
std::unique_ptr<cli::Command> remove(const std::shared_ptr<subscriptionImpl>& impl) {
  struct RemoveSubscriptionOptions {
    options::InteractiveOptions interactive;
    std::string SubscriptionID;
  };
  auto o = std::make_shared<RemoveSubscriptionOptions>();
  auto cmd = std::make_unique<cli::Command>(reserved::Delete.Use({"SUBSCRIPTION_ID [--yes] [--output=id]"}),
                                            "Delete a subscription.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    Interactive& in = impl->in();
    o->SubscriptionID = args[0];
    // Must come before the prompt, which otherwise would not know of --yes.
    in.SetAssumeYes(o->interactive.AssumeYes);
    const std::string& format = in.OutputFormat;
    // Refused before the prompt, so that an unsupported format cannot lead to a deletion whose
    // result is then not shown.
    if (!format.empty() && format != "id") return Errorf("format option {} is not supported", gotext::Quote(format));
    auto yes = in.ConfirmationPrompt(fmt::format("Will delete subscription {}.", gotext::Quote(o->SubscriptionID)),
                                     "yes", 3);
    // A prompt that fails and an answer of no are told apart, but both return before the delete
    // call.
    if (!yes.ok()) return yes.error();
    if (!*yes) return iam::declined();
    Status deleted = facade::DeleteSubscription(c.GetContext(), in.Clients->V1(), o->SubscriptionID);
    if (!deleted.ok()) return zolverr::Proto(deleted.error());
    // With --output=id the id stands alone on its line, without the sentence that a person gets.
    if (format == "id") in.Println(o->SubscriptionID);
    else in.Printf("{} deleted.\n", o->SubscriptionID);
    return OkStatus();
  };
  o->interactive.AddFlags(*cmd);
  return cmd;
}

}  // namespace

// One state object goes to the hook and to the three commands. The hook on the parent node fills
// it before a child's run function reads it, so a child added here can rely on in() when it runs.
std::unique_ptr<cli::Command> EventsSubscription() {
  auto impl = std::make_shared<subscriptionImpl>();
  auto cmd = GroupNode(reserved::Subscriptions, "Subscription interactions.");
  cmd->persistent_pre_run = [impl](cli::Command& c, const cli::Args&) { return impl->PreRun(c); };
  cmd->AddCommand(create(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(remove(impl));
  return cmd;
}

}  // namespace zolva::commands
