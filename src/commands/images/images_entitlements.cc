// zolva images entitlements: the group, its shared pieces, and create,
// list and delete.
#include "commands/images/images_entitlements.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <climits>
#include <optional>
#include <ctime>

#include <fmt/format.h>
#include "base/gotext.h"
#include "commands/families.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/logger.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "images/records_json.h"
#include "platform/facade/facade.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::images {

namespace {

// Builds the command group that grants, lists and deletes an organization's registry entitlements.
// All subcommands share one state object: creating a subcommand registers its output formats
// there, the group's pre-run step uses them to set up the clients, and the run bodies then store
// the chosen group in it before they query the platform. The remaining functions turn flag text
// into request values and entitlements into table cells, JSON or messages. A run body relies on
// the pre-run step having filled in the shared session first.
constexpr char kYesHelp[] =
    "Automatic yes to prompts; assume \"yes\" as answer to all prompts and run non-interactively.";

// Whole seconds since the epoch, the unit in which expirations are compared and printed.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace facade = platform::facade;

std::string tiersCell(const facade::RegistryEntitlement& e) {
  if (e.Tiers.empty()) return "-";
  return gotext::Join(e.Tiers, ", ");
}

// Writes each quota as TIER:MAX and sorts the finished strings, so BASE at 100 and APPLICATION at
// 50 show as "APPLICATION:50, BASE:100".
std::string quotasCell(const facade::RegistryEntitlement& e) {
  if (e.Quota.empty()) return "-";
  std::vector<std::string> items;
  for (const auto& [tier, q] : e.Quota) items.push_back(fmt::format("{}:{}", style::SanitizeStripNewlines(tier), q.Max));
  std::sort(items.begin(), items.end());
  return gotext::Join(items, ", ");
}

std::string imagesCell(const std::vector<facade::EntitlementImage>& images) {
  if (images.empty()) return "-";
  std::vector<std::string> names;
  // The cell shows one name per line, so a newline inside a name has to be stripped or it would
  // look like two images.
  for (const auto& i : images) names.push_back(style::SanitizeStripNewlines(i.Name));
  std::sort(names.begin(), names.end());
  return gotext::Join(names, "\n");
}

// A signed decimal with an optional leading sign, as Go's ParseInt reads it.
std::optional<int64_t> signedDecimal(std::string_view text) {
  // from_chars accepts a leading minus but not a plus, so one plus is taken off first and "+5"
  // reads as 5.
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (digits.empty() || digits.starts_with('+')) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole text has to be used: "12x" stops at the x and is refused. A number too large for 64
  // bits sets the error code and is refused as well.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

using StateMap = std::map<std::string, std::string>;
using ImagesMap = std::map<std::string, std::vector<facade::EntitlementImage>>;

// The catalog images of each entitlement by its id, and why those of an
// entitlement could not be listed.
struct imagesByEntitlement {
  // Holds an entry for each entitlement looked up, even a failed one. Whether a lookup failed can
  // be told only from unread.
  ImagesMap images;
  std::map<std::string, std::string> unread;
};

// Asks for the images one entitlement at a time. A failure that comes back as words is noted for
// that entitlement and the loop goes on, while an error ends the whole listing.
Result<imagesByEntitlement> listCatalogImages(const Context& ctx, registryEntitlementsImpl& impl,
                                              const std::vector<facade::RegistryEntitlement>& list) {
  imagesByEntitlement out;
  for (const auto& e : list) {
    ZOLVA_ASSIGN_OR_RETURN(auto got, impl.catalogImages(ctx, e.ID));
    out.images[e.ID] = std::move(got.value);
    if (!got.failure.empty()) out.unread[e.ID] = std::move(got.failure);
  }
  return out;
}

// Produces the cells in the order of entitlementHeaders, so a change to one needs the same change
// in the other. Without a state map, or for an id missing from it, the state reads ACTIVE.
std::vector<std::string> entitlementRow(const facade::RegistryEntitlement& e, const StateMap* states) {
  std::string state = "ACTIVE";
  if (states) {
    auto it = states->find(e.ID);
    if (it != states->end()) state = it->second;
  }
  return {e.ID, e.Type, state, timeCell(e.ExpirationSeconds), tiersCell(e), quotasCell(e)};
}

const std::vector<std::string>& entitlementHeaders() {
  static const std::vector<std::string> h = {"ID", "Type", "State", "Expiration Time", "Tiers", "Quotas"};
  return h;
}

void printTable(const printable::Writer& out, const std::vector<facade::RegistryEntitlement>& list, const StateMap* states) {
  auto table = table::CreateStandardTable(entitlementHeaders(), out);
  for (const auto& e : list) table->Append(entitlementRow(e, states));
  table->Render();
}

void printTableWide(const printable::Writer& out, const std::vector<facade::RegistryEntitlement>& list, const StateMap& states,
                    const imagesByEntitlement& images) {
  // A copy, because the shared header list also serves the plain table and must not gain the extra
  // column.
  std::vector<std::string> headers = entitlementHeaders();
  headers.push_back("Images");
  auto table = table::CreateStandardTable(headers, out);
  for (const auto& e : list) {
    auto row = entitlementRow(e, &states);
    auto unread = images.unread.find(e.ID);
    auto it = images.images.find(e.ID);
    // The failure is checked first. The image list of a failed lookup may be empty, and it would
    // then show as a dash, as if the entitlement had no images.
    if (unread != images.unread.end()) row.push_back(FailureNote("catalog images", unread->second));
    else row.push_back(imagesCell(it == images.images.end() ? std::vector<facade::EntitlementImage>{} : it->second));
    table->Append(row);
  }
  table->Render();
}

// One object per entitlement with "state" and "images", members in byte
// order at every level.
Status printEntitlementsJSON(const printable::Writer& out, const std::vector<facade::RegistryEntitlement>& list, const StateMap& states,
                             const imagesByEntitlement& images) {
  ZOLVA_ASSIGN_OR_RETURN(std::string encoded,
                         ::zolva::images::EntitlementsJSONText(list, states, images.images, images.unread));
  // A failed write is turned into an error, so cut-off output does not end as a success.
  if (!printable::WriteJSON(out, gotext::WebSafeJSON(encoded))) return NewError("write: output stream failed");
  return OkStatus();
}

// Creates a subcommand and registers its formats under the command's name. The group's pre-run
// step looks them up by that same name, so a subcommand made without this helper has to register
// its own.
std::unique_ptr<cli::Command> newSub(const std::shared_ptr<registryEntitlementsImpl>& impl, std::string use,
                                     std::string shortHelp, std::vector<std::string> formats) {
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(shortHelp));
  impl->formats[cmd->Name()] = std::move(formats);
  return cmd;
}

// The usage text comes from the same list that is registered for the command, so the help and the
// accepted formats stay in step.
std::string outputSuffix(const std::vector<std::string>& formats) { return output::OutputOptions::Use(formats); }

std::unique_ptr<cli::Command> create(const std::shared_ptr<registryEntitlementsImpl>& impl) {
  struct Opts {
    std::string parent;
    std::vector<std::string> tiers, quotas;
  };
  // The flags write into this object and the run body reads it long after this function has
  // returned, so the run body shares ownership.
  auto o = std::make_shared<Opts>();
  std::vector<std::string> formats = {"table", "json"};
  auto cmd = newSub(impl,
                    reserved::Create.Use({"--parent=PARENT",
                                          "[--tiers=TIER1,TIER2,... | --quotas=TIER1:MAX1,TIER2:MAX2,...]",
                                          outputSuffix(formats)}),
                    "Grant a new registry entitlement to an organization.", formats);
  cmd->aliases = reserved::Create.Aliases();
  cmd->hidden = true;
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_RETURN_IF_ERROR(
        impl->resolveGroup(ctx, "Which org or folder would you like to create the registry entitlement in?", o->parent));
    // Exactly one of the two kinds of grant is allowed. An empty list counts as not given, so a
    // flag that yields no values leads to the second error.
    if (!o->tiers.empty() && !o->quotas.empty()) return NewError("cannot specify both --tiers and --quotas flags");
    if (o->tiers.empty() && o->quotas.empty()) return NewError("must specify either --tiers or --quotas flag");
    facade::CreateRegistryEntitlementRequest req{.Parent = impl->group.ID};
    if (!o->tiers.empty()) {
      auto tiers = parseTiers(o->tiers);
      if (!tiers.ok()) return Wrap(tiers.error(), "invalid tiers");
      req.Tiers = *tiers;
    } else {
      auto quotas = parseQuotas(o->quotas);
      if (!quotas.ok()) return Wrap(quotas.error(), "invalid quotas");
      req.Quotas = *quotas;
    }
    logging::FromContext(ctx).Debugf("creating registry entitlement in {}", impl->group.Name);
    Result<facade::RegistryEntitlement> created = facade::CreateRegistryEntitlement(ctx, *impl->in->Clients, req);
    if (!created.ok()) return zolverr::Proto(created.error());
    // JSON prints the platform's own reply, while the table below shows only the selected columns.
    if (impl->in->OutputFormat == "json") return impl->in->PrintProtoJSON(*created->Reply);
    // No state map is passed, so the new entitlement is shown as ACTIVE without looking at its
    // expiration.
    printTable(impl->in->Out, {*created}, nullptr);
    return OkStatus();
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->parent, "parent", "", "", "The name or id of the org to create a registry entitlement for.");
  f.StringSliceVar(&o->tiers, "tiers", "", {}, "Catalog tiers to grant unlimited access to (e.g., BASE,APPLICATION,FIPS).");
  f.StringSliceVar(&o->quotas, "quotas", "", {}, "Tier:max quota pairs (e.g., BASE:100,APPLICATION:50).");
  return cmd;
}

// Fetches all entitlements of the group, filters them by expiration here, adds catalog images for
// the formats that show them, and prints.
std::unique_ptr<cli::Command> list(const std::shared_ptr<registryEntitlementsImpl>& impl) {
  struct Opts {
    std::string parent;
    bool all = false;
  };
  auto o = std::make_shared<Opts>();
  std::vector<std::string> formats = {"table", "json", "wide"};
  auto cmd = newSub(impl, reserved::List.Use({"--parent=PARENT", "[--all]", outputSuffix(formats)}),
                    "List registry entitlements of an organization.", formats);
  cmd->aliases = reserved::List.Aliases();
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_RETURN_IF_ERROR(
        impl->resolveGroup(ctx, "Which org or folder would you like to list registry entitlements from?", o->parent));
    logging::FromContext(ctx).Debugf("validated flags, listing registry entitlements in {}", impl->group.Name);
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::RegistryEntitlement> listed, impl->listEntitlements(ctx));
    // Read once, so every entitlement in the list is judged against the same moment.
    int64_t now = nowSeconds();
    std::vector<facade::RegistryEntitlement> kept;
    StateMap states;
    for (const auto& e : listed) {
      bool active = entitlementActive(e, now);
      // Expired entries are dropped before the image lookup below, so no request is spent on rows
      // that will not be shown.
      if (!active && !o->all) continue;
      kept.push_back(e);
      states[e.ID] = active ? "ACTIVE" : "EXPIRED";
    }
    const std::string& format = impl->in->OutputFormat;
    imagesByEntitlement images;
    // This costs one request per entitlement, so the plain table, which has no image column, skips
    // it.
    if (format == "wide" || format == "json") {
      ZOLVA_ASSIGN_OR_RETURN(images, listCatalogImages(ctx, *impl, kept));
    }
    const printable::Writer& out = impl->in->Out;
    // Returns before the heading is printed, which would otherwise stand in front of the JSON and
    // make the output unparsable.
    if (format == "json") return printEntitlementsJSON(out, kept, states, images);
    impl->in->Printf("Registry Entitlements for {} ({})\n\n", style::SanitizeStripNewlines(impl->group.Name),
                     impl->group.ID);
    if (format == "wide") printTableWide(out, kept, states, images);
    else printTable(out, kept, &states);
    return OkStatus();
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->parent, "parent", "", "", "The name or id of the org to list registry entitlements for.");
  f.BoolVar(&o->all, "all", "a", false, "Include expired entitlements in the output.");
  return cmd;
}

std::unique_ptr<cli::Command> remove(const std::shared_ptr<registryEntitlementsImpl>& impl) {
  auto yes = std::make_shared<bool>(false);
  auto cmd = newSub(impl, reserved::Delete.Use({"ENTITLEMENT_ID", "[--yes]"}),
                    "Delete a registry entitlement from an organization.", {"table", "json"});
  cmd->aliases = reserved::Delete.Aliases();
  cmd->hidden = true;
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, yes](cli::Command& c, const cli::Args& args) -> Status {
    const std::string& id = args[0];
    // A malformed id fails before the user is asked to confirm anything and before a request is
    // sent.
    if (!uidp::Valid(id)) return Errorf("{} is not a valid entitlement ID", id);
    // Has to come before the prompt, because this is how --yes reaches it.
    impl->in->SetAssumeYes(*yes);
    auto ok = impl->in->ConfirmationPrompt(fmt::format("Deleting registry entitlement {}.", id), "yes", 3);
    if (!ok.ok()) return ok.error();
    // Declining is a normal end: the command exits with status zero and deletes nothing.
    if (!*ok) return zolverr::Exit(0);
    Status s = facade::DeleteRegistryEntitlement(c.GetContext(), *impl->in->Clients, id);
    if (!s.ok()) return zolverr::Proto(s.error());
    impl->in->Infof("Registry entitlement {} deleted\n", id);
    return OkStatus();
  };
  // The flag keeps a bare pointer; the share captured by the run body keeps the bool alive for as
  // long as the command exists.
  cmd->LocalFlags().BoolVar(yes.get(), "yes", "y", false, kYesHelp);
  return cmd;
}

}  // namespace

// Stores the validated or selected group in the shared state. create and list read its id and name
// afterwards, so they call this first and stop if it fails.
Status registryEntitlementsImpl::resolveGroup(const Context& ctx, std::string_view prompt, const std::string& parent) {
  ZOLVA_ASSIGN_OR_RETURN(group, in->Group().ValidateOrSelect(ctx, prompt, parent));
  return OkStatus();
}

// Lists for the group already stored by resolveGroup and sends no useful id if that has not run.
// Platform errors are converted here, so callers can return them as they are.
Result<std::vector<platform::facade::RegistryEntitlement>> registryEntitlementsImpl::listEntitlements(
    const Context& ctx) {
  auto listed = platform::facade::ListRegistryEntitlements(ctx, *in->Clients, group.ID);
  if (!listed.ok()) return zolverr::Proto(listed.error());
  return listed;
}

// Splits the outcome in two: a failure that can be shown beside the entitlement comes back as text
// with the value, and other failures come back as an error.
Result<Looked<std::vector<platform::facade::EntitlementImage>>> registryEntitlementsImpl::catalogImages(
    const Context& ctx, const std::string& entitlement) {
  return LookedUp(ctx, platform::facade::ListEntitlementCatalogImages(ctx, *in->Clients, entitlement));
}

// Tiers match in any letter case, since "base" is raised to "BASE" before the check. The first
// unknown tier rejects the whole list, and the message shows it as typed.
Result<std::vector<std::string>> parseTiers(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    std::string tier = gotext::ToUpper(v);
    if (!platform::facade::IsCatalogTier(tier)) return Errorf("invalid tier: {}", v);
    out.push_back(tier);
  }
  return out;
}

// Turns pairs such as "base:100" into BASE with 100. The first invalid pair rejects them all, so a
// partly valid list never becomes a request.
Result<std::map<std::string, std::int32_t>> parseQuotas(const std::vector<std::string>& values) {
  std::map<std::string, std::int32_t> out;
  for (const std::string& v : values) {
    auto parts = gotext::Split(v, ":");
    // Both "BASE" and "BASE:1:2" are refused here, as they split into one and three parts.
    if (parts.size() != 2) return Errorf("invalid quota format: {} (expected TIER:MAX)", v);
    std::string tier = gotext::ToUpper(gotext::TrimSpace(parts[0]));
    if (!platform::facade::IsCatalogTier(tier)) return Errorf("invalid tier in quota: {}", tier);
    std::string maxText(gotext::TrimSpace(parts[1]));
    std::optional<int64_t> max = signedDecimal(maxText);
    // Zero is accepted as a maximum; only negative numbers and text that is not a number are
    // refused.
    if (!max || *max < 0) return Errorf("invalid max value in quota {}: {}", v, maxText);
    // Checked while the value is still 64 bits wide: 2147483648 parses but does not fit the 32-bit
    // field, and the cast below would change it.
    if (*max > INT32_MAX) return Errorf("max value in quota {} exceeds maximum allowed ({})", v, INT32_MAX);
    // A repeated tier overwrites the earlier value, so "BASE:1" followed by "base:5" leaves 5.
    out[tier] = static_cast<int32_t>(*max);
  }
  return out;
}

// Formats an expiration in UTC, so the text does not depend on the machine's time zone. No value
// means no expiration, while zero is a real time and prints as "1970-01-01 00:00:00".
std::string timeCell(const std::optional<std::int64_t>& seconds) {
  if (!seconds) return "Never";
  std::time_t secs = static_cast<std::time_t>(*seconds);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // The C time structure counts years from 1900 and months from zero, hence the two additions.
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The last second still counts: with an expiration of 100 the entitlement is active at 100 and
// expired at 101. Without an expiration it is active at any time.
bool entitlementActive(const platform::facade::RegistryEntitlement& e, int64_t now) {
  return !e.ExpirationSeconds || *e.ExpirationSeconds >= now;
}

// Builds the refusal text from whatever details came with it. With no metadata at all it still
// reads as a full sentence, starting "This image is part of an image group".
std::string imageGroupDenialMessage(const std::map<std::string, std::string>& metadata) {
  auto value = [&](const char* key) {
    auto it = metadata.find(key);
    // A missing key gives the same empty string as an empty value, so both lead to the general
    // wording. The values are cleaned because they go straight into a message for the terminal.
    return it == metadata.end() ? std::string() : style::SanitizeStripNewlines(it->second);
  };
  std::string name = value("image_name");
  std::string subject = name.empty() ? "This image" : "Image " + gotext::Quote(name);
  std::string groupName = value("image_group_name");
  // The id is used only when the group has no name, so the user has something to quote when asking
  // about it.
  if (groupName.empty()) groupName = value("external_image_group_id");
  std::string group = groupName.empty() ? "an image group" : "the " + gotext::Quote(groupName) + " image group";
  return fmt::format(
      "{} is part of {} and can't be removed or swapped on its own.\n\nImages in a group are set by your Zolvane "
      "agreement. To change which images it contains, contact your Zolvane sales representative.",
      subject, group);
}

// Gives a refusal caused by an image group its own explanation and passes every other error
// through the usual conversion.
Error imageGroupOrProto(const Error& err) {
  std::optional<std::map<std::string, std::string>> refusal = platform::facade::ImageGroupRefusal(err);
  if (refusal) return NewError(imageGroupDenialMessage(*refusal));
  return zolverr::Proto(err);
}

std::unique_ptr<cli::Command> RegistryEntitlements() {
  // One object for the whole group. The subcommands added below register their formats in it as
  // they are created, so the lists are in place before the pre-run step reads them.
  auto impl = std::make_shared<registryEntitlementsImpl>();
  auto cmd = GroupNode(reserved::Entitlements, "Manage entitlements to registry repositories.");
  cmd->persistent_pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    Impl base(c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    // The name has to be that of the subcommand being run, since the formats are stored under it.
    // A name that was never registered yields an empty list.
    base.setFormats(impl->formats[c.Name()]);
    base.InitClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    base.normalizeOutputFormat();
    // Comes last, so the session is built from settings whose clients and output format are
    // already in place. Until this line runs the pointer is null, and the run bodies use it
    // without a check.
    impl->in = std::make_unique<Interactive>(base);
    return OkStatus();
  };
  cmd->AddCommand(create(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(remove(impl));
  cmd->AddCommand(entitlementsSummary(impl));
  cmd->AddCommand(entitlementsAddImage(impl));
  cmd->AddCommand(entitlementsRemoveImage(impl));
  cmd->AddCommand(entitlementsSwapImage(impl));
  return cmd;
}

}  // namespace zolva::commands::images
