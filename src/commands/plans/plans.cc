// zolva plans describe and plans quotas list: one GetOrganizationEntitlements
// answer, printed as a description, a quota table or protobuf JSON.
#include "commands/plans/plans.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/gotext.h"
#include "commands/families.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/planrefusal.h"
#include "base/sanitize.h"
#include "base/shell_word.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::plans {

namespace {

namespace facade = platform::facade;

constexpr char kDash[] = "\u2014";

// A holder the commands capture while the tree is built, when `in` is still null. The pre-run hook
// in Plans fills it, so it may be dereferenced only from a run callback.
struct plansReadImpl {
  std::unique_ptr<Interactive> in;
};

// Shared by both commands, though describe registers only Parent. Its Products stay empty and Near
// stays false, so it asks for no particular product and shows the full answer.
struct PlansReadOptions {
  std::string Parent;
  std::vector<std::string> Products;
  bool Near = false;
};

// "ok", "not included" ...: a value name without its prefix, in words.
std::string enumWords(std::string name, std::string_view prefix) {
  // The prefix is matched before lowering the case, as it is given in capitals:
  // "STATUS_NOT_INCLUDED" becomes "not included". A name without the prefix is kept whole, so an
  // unexpected value still shows up.
  if (name.starts_with(prefix)) name = name.substr(prefix.size());
  name = gotext::ToLower(name);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

// Turns product words into their numbers in the order typed. Matching is exact, the first unknown
// word fails the whole list, and no words give an empty list.
Result<std::vector<int>> parseProducts(const std::vector<std::string>& words) {
  std::vector<int> out;
  for (const std::string& w : words) {
    const auto& table = planrefusal::PlanProductWords();
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& p) { return p.word == w; });
    if (it == table.end()) return Errorf("unknown product {}", gotext::Quote(w));
    int p = it->number;
    // A repeated product is sent once, at its first position.
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

// Built from the table parseProducts searches, so a product added there is accepted and documented
// together.
std::string productHelp() {
  std::vector<std::string> words;
  for (const auto& p : planrefusal::PlanProductWords()) words.emplace_back(p.word);
  return "Only show these products: " + gotext::Join(words, ", ") + ".";
}

// Prefers the display name and falls back to the plain one, then adds the quota's window if it has
// one.
std::string quotaName(const facade::PlanLimit& l) {
  std::string name = l.DisplayName.empty() ? l.Name : l.DisplayName;
  if (l.Window) {
    int64_t secs = l.Window->Seconds;
    // Whole days are written as days, so 604800 seconds with no nanoseconds gives " (7 days)".
    // Anything else, such as 5400 seconds, goes to FormatDuration.
    if (l.Window->Nanos == 0 && secs % 86400 == 0) {
      name += fmt::format(" ({} days)", secs / 86400);
    } else {
      auto d = std::chrono::seconds(secs) + std::chrono::nanoseconds(l.Window->Nanos);
      name += " (" + FormatDuration(std::chrono::duration_cast<Duration>(d)) + ")";
    }
  }
  // Cleaned last, so that both name sources are covered.
  return style::SanitizeStripNewlines(name);
}

bool hasLimits(const facade::OrganizationEntitlements& a) {
  return std::any_of(a.Products.begin(), a.Products.end(), [](const auto& p) { return !p.Limits.empty(); });
}

// Prints nothing when no product has a limit, rather than a header without rows. Used for the
// quota listing and for the near-limit section of the description.
void printPlanQuotas(printable::Writer out, const facade::OrganizationEntitlements& a) {
  if (!hasLimits(a)) return;
  auto table = table::CreateStandardTable({"Product", "Quota", "Used", "Limit", "Status"}, out);
  for (const auto& p : a.Products)
    for (const auto& l : p.Limits) {
      // A dash marks a figure that is not fully visible or absent, which keeps it apart from a
      // measured zero, printed as 0.
      std::string used = l.FullVisibility && l.Used ? formatPlanQuantity(l, *l.Used) : kDash;
      std::string max = l.FullVisibility && l.Max ? formatPlanQuantity(l, *l.Max) : kDash;
      table->Append({planProductName(p.Product), quotaName(l), used, max, enumWords(l.Status, "STATUS_")});
    }
  table->Render();
}

// The generic wording would give just "grace", which doesn't tell the reader that it is a trial
// running out.
std::string stateCell(const facade::ProductEntitlement& p) {
  if (p.State == "STATE_GRACE") return "trial (grace)";
  return enumWords(p.State, "STATE_");
}

std::string detailCell(const facade::ProductEntitlement& p) {
  std::string detail = gotext::Join(p.Grants, ", ");
  // The separator appears only after grants: grants a and b with an end date give "a, b; ends "
  // and the date, an end date alone starts with "ends ". The std::string is needed because two
  // character pointers can't be added.
  if (p.ExpireDate) detail += (detail.empty() ? "" : "; ") + std::string("ends ") + *p.ExpireDate;
  return style::SanitizeStripNewlines(detail);
}

// Takes the whole answer because it draws on both halves: the product table comes from All, the
// quota section from Near.
void printPlanDescription(Interactive& in, const facade::PlanAnswer& answer, const std::string& root) {
  const facade::OrganizationEntitlements& a = answer.All;
  in.Printf("Plan: {}\n", style::SanitizeStripNewlines(a.PlanDisplayName));
  if (!a.UpgradeURL.empty()) in.Printf("Compare plans: {}\n", style::SanitizeStripNewlines(a.UpgradeURL));
  in.Print("\n");
  auto table = table::CreateStandardTable({"Product", "State", "Detail"}, in.Out);
  for (const auto& p : a.Products) table->Append({planProductName(p.Product), stateCell(p), detailCell(p)});
  table->Render();
  const facade::OrganizationEntitlements& near = answer.Near;
  if (!near.Products.empty()) {
    in.Print("\nQuotas near or at their limits:\n");
    printPlanQuotas(in.Out, near);
  }
  // The root is quoted for the shell so that the suggested command can be pasted as it is.
  in.Printf("\nSee all quotas: zolva plans quotas list --parent {}\n", shellword::Quote(root));
  // Works on a copy whose trailing slashes are removed, so the joined path has no double slash.
  // Without a console address the billing line is left out.
  std::string console = in.Console;
  while (console.ends_with('/')) console.pop_back();
  if (!console.empty())
    in.Printf("Billing and billed usage: {}/org/{}/billing\n", style::SanitizeStripNewlines(console), root);
}

// A valid UIDP is cut to its root with no lookup; other input goes through the group picker, which
// may ask the user. Either way a folder ends up as the organization above it.
Result<std::string> resolveRoot(const Context& ctx, Interactive& in, const std::string& parent) {
  if (uidp::Valid(parent)) return std::string(uidp::Root(parent));
  ZOLVA_ASSIGN_OR_RETURN(auto group, in.Group().ValidateOrSelect(ctx, "Which organization's plan?", parent));
  return std::string(uidp::Root(group.ID));
}

// The common body of both commands; quotasView chooses the text layout and has no effect on JSON.
Status readPlan(const Context& ctx, plansReadImpl& impl, const PlansReadOptions& o, bool quotasView) {
  Interactive& in = *impl.in;
  // Product words are checked first, so a mistyped one fails before the user is asked for an
  // organization or a request is sent.
  ZOLVA_ASSIGN_OR_RETURN(std::vector<int> products, parseProducts(o.Products));
  ZOLVA_ASSIGN_OR_RETURN(std::string root, resolveRoot(ctx, in, o.Parent));
  auto answer = facade::GetOrganizationEntitlements(ctx, in.Clients->V1(), root, products);
  if (!answer.ok()) return zolverr::Proto(answer.error());
  // Decides what JSON and the quota table show. The description gets the whole answer instead.
  const facade::OrganizationEntitlements& shown = o.Near ? answer->Near : answer->All;
  if (in.OutputFormat == "json") ZOLVA_RETURN_IF_ERROR(in.PrintProtoJSON(*shown.Reply));
  else if (quotasView) printPlanQuotas(in.Out, shown);
  else printPlanDescription(in, *answer, root);
  // Writes are not checked one by one; the stream's state is tested once here, so a failed write
  // still turns into an error.
  if (!in.Out) return NewError("write: output stream failed");
  // Looks at All even with --near, since a product whose usage couldn't be read may have no
  // near-limit row to reveal it. What is known has been printed by now; the warning and exit
  // status 1 tell scripts it is incomplete.
  if (!answer->All.UnavailableProducts.empty()) {
    std::vector<std::string> words;
    for (int p : answer->All.UnavailableProducts) words.push_back(planProductName(p));
    in.Warnf("Usage is unavailable for: {}. Try again.\n", gotext::Join(words, ", "));
    return zolverr::Exit(1);
  }
  return OkStatus();
}

std::string outputSuffix() { return output::OutputOptions::Use({"json", "table"}); }

std::unique_ptr<cli::Command> describe(const std::shared_ptr<plansReadImpl>& impl) {
  auto o = std::make_shared<PlansReadOptions>();
  auto cmd = std::make_unique<cli::Command>(reserved::Describe.Use({"[--parent ORG]", outputSuffix()}),
                                            "Show the plan, product access, and quotas near their limits.");
  cmd->aliases = reserved::Describe.Aliases();
  cmd->args = argrules::NoArgs;
  // Captures both shared pointers by value: impl is filled later by the pre-run hook, and o is
  // where the --parent flag stores its value.
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    return readPlan(c.GetContext(), *impl, *o, /*quotasView=*/false);
  };
  cmd->LocalFlags().StringVar(&o->Parent, "parent", "", "", "Name, path, or UIDP of the organization or one of its folders.");
  return cmd;
}

std::unique_ptr<cli::Command> quotasList(const std::shared_ptr<plansReadImpl>& impl) {
  auto o = std::make_shared<PlansReadOptions>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"[--parent ORG]", "[--product PRODUCT,...]", "[--near]", outputSuffix()}),
      "List quotas and usage for each product.");
  cmd->aliases = reserved::List.Aliases();
  cmd->long_help =
      "List enforced limits and current usage. With --near, show only quotas\nthat are near or at their limits. "
      "Unmeasured usage is shown as a dash.\nExit with status 1 if any requested product's usage is unavailable, "
      "including\nwhen --near produces no rows. JSON uses the API's protobuf schema.";
  cmd->args = argrules::NoArgs;
  // Differs from describe in the quota layout and in the two extra flags that fill Products and
  // Near.
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    return readPlan(c.GetContext(), *impl, *o, /*quotasView=*/true);
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->Parent, "parent", "", "", "Name, path, or UIDP of the organization or one of its folders.");
  f.StringSliceVar(&o->Products, "product", "", {}, productHelp());
  f.BoolVar(&o->Near, "near", "", false, "Only show quotas near or at their limits.");
  return cmd;
}

}  // namespace

// The inverse of parseProducts for known numbers. One the table lacks is shown as digits, so a
// product this build has no word for still gets a label.
std::string planProductName(int product) {
  if (product == 0) return "unspecified";  // PRODUCT_UNSPECIFIED
  for (const auto& p : planrefusal::PlanProductWords())
    if (p.number == product) return std::string(p.word);
  return std::to_string(product);
}

// The -1 test must come before the byte formatting, or an unlimited byte quota would be formatted
// as a size of -1.
std::string formatPlanQuantity(const facade::PlanLimit& limit, int64_t value) {
  if (value == -1) return "unlimited";
  if (limit.Bytes) return formatBytes(value);
  return std::to_string(value);
}

std::unique_ptr<cli::Command> Plans() {
  auto impl = std::make_shared<plansReadImpl>();
  auto cmd = GroupNode(reserved::Plans, "Show your organization's plan, limits, and usage.");
  cmd->hidden = true;
  // Runs ahead of the subcommand's own callback and fills the shared holder that readPlan
  // dereferences. A subcommand added here with its own persistent pre-run must make sure this one
  // still runs.
  cmd->persistent_pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    Impl base(c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    base.setFormats({"table", "json"});
    base.InitClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    base.normalizeOutputFormat();
    // Made last, so that it starts from a base whose clients and output format are settled.
    impl->in = std::make_unique<Interactive>(base);
    // Plans belong to organizations, so the picker offers those alone; resolveRoot still accepts
    // the UIDP of a folder.
    impl->in->Group().SetShowOrgsOnly(true);
    return OkStatus();
  };
  cmd->AddCommand(describe(impl));
  auto quotas = GroupNode(reserved::NewUsage("quotas", {"quota"}), "Show enforced limits and current usage.");
  quotas->AddCommand(quotasList(impl));
  cmd->AddCommand(std::move(quotas));
  return cmd;
}

}  // namespace zolva::commands::plans
