// zolva images entitlements add-image, remove-image and swap-image: change
// the catalog images attached to an entitlement, named by its organization
// or by its own id. A swap is tested against the swap quota first.
#include <fmt/format.h>

#include "base/sanitize.h"
#include "commands/images/images_entitlements.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/logger.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::images {

namespace {

namespace facade = platform::facade;

// Builds three commands that change an entitlement's images, and each run follows the same path:
// the flags become one target, the facade is called with it, and the reply is printed as JSON or
// as a table. The two single-image commands share one builder that takes the facade function as a
// parameter, while the swap has its own run because it takes lists of names and checks a quota
// before the call. The client set, the output format and the picked group live in the shared
// registryEntitlementsImpl, so a parent target can be built only after resolveGroup has filled
// impl.group.
struct targetFlags {
  std::string parent, entitlementID;
};

// Where a request goes: `parent` or `id`.
struct target {
  // Decides how value is read: true means an entitlement ID, false a group ID.
  bool byID = false;
  std::string value;
  facade::EntitlementTarget request() const {
    // Sets exactly one field of the request, so the callee never receives both a parent and an ID.
    return byID ? facade::EntitlementTarget{.ID = value} : facade::EntitlementTarget{.Parent = value};
  }
};

Status checkEntitlementID(const std::string& id) {
  if (!uidp::Valid(id)) return Errorf("{} is not a valid entitlement ID", id);
  return OkStatus();
}

// Turns the two flags into one target. Exactly one of them must be non-empty, and an explicitly
// empty flag counts as absent. An ID is checked for form only and leaves impl.group untouched, so
// code that runs after this must read the target rather than impl.group.
Result<target> resolveTarget(const Context& ctx, registryEntitlementsImpl& impl, const targetFlags& f,
                             std::string_view prompt) {
  if (!f.parent.empty() && !f.entitlementID.empty())
    return NewError("cannot specify both --parent and --entitlement-id");
  if (f.parent.empty() && f.entitlementID.empty()) return NewError("must specify either --parent or --entitlement-id");
  if (!f.entitlementID.empty()) {
    ZOLVA_RETURN_IF_ERROR(checkEntitlementID(f.entitlementID));
    return target{true, f.entitlementID};
  }
  ZOLVA_RETURN_IF_ERROR(impl.resolveGroup(ctx, prompt, f.parent));
  // resolveGroup has just stored its result in impl.group, so a parent given by name goes into the
  // request as its ID.
  return target{false, impl.group.ID};
}

// Binds the flags to the fields of f by address, so f must outlive the command's parsing and run.
// The callers ensure this by capturing the shared_ptr that owns it in cmd->run.
void addTargetFlags(cli::Command& cmd, targetFlags& f, const char* parentHelp, const char* idHelp) {
  cmd.LocalFlags().StringVar(&f.parent, "parent", "", "", parentHelp);
  cmd.LocalFlags().StringVar(&f.entitlementID, "entitlement-id", "", "", idHelp);
}

// The cell order matches the headers Name, Tier, Type, Expires used by both tables in this file; a
// new column has to be added here and in each header list. Newlines are stripped from the name so
// that one image stays on one row.
std::vector<std::string> imageCells(const facade::EntitledImage& i) {
  return {style::SanitizeStripNewlines(i.Name), i.Tier, i.Type, timeCell(i.ExpirationSeconds)};
}

void printImages(const printable::Writer& out, const std::vector<facade::EntitledImage>& images) {
  auto table = table::CreateStandardTable({"Name", "Tier", "Type", "Expires"}, out);
  for (const auto& i : images) table->Append(imageCells(i));
  table->Render();
}

// The organization whose swap quota applies: the parent named, or the
// entitlement id's parent.
std::string swapOrganization(const target& t) {
  // For an ID the organization is everything before the last slash: "a/b/c" gives "a/b". An ID
  // without a slash would come back whole, because rfind then yields npos, so the swap command
  // rejects such IDs before this is reached.
  if (!t.byID) return t.value;
  return t.value.substr(0, t.value.rfind('/'));
}

// Asks for the organization's effective entitlements and refuses the swap early, with a clearer
// reason. A quota of 0 means no swaps at all and a negative one means no limit. Otherwise the used
// count must be below the quota: with a quota of 5, 4 used passes and 5 used is refused.
Status checkAvailableSwaps(const Context& ctx, registryEntitlementsImpl& impl, const target& t) {
  Result<facade::EffectiveEntitlements> eff =
      facade::GetEffectiveEntitlements(ctx, *impl.in->Clients, swapOrganization(t));
  if (!eff.ok()) return zolverr::Proto(eff.error());
  if (eff->SwapQuota == 0) return NewError("swaps are not available for this organization");
  if (eff->SwapQuota < 0 || eff->SwapsUsed < eff->SwapQuota) return OkStatus();
  std::string msg = fmt::format("swap quota exhausted: {} of {} swaps used in the rolling 30-day window",
                                eff->SwapsUsed, eff->SwapQuota);
  // The refill time is added only when set, since timeCell would turn an unset one into "Never".
  if (eff->SwapRefillSeconds) msg += "; the next swap will be available at " + timeCell(eff->SwapRefillSeconds);
  return NewError(msg);
}

// add-image and remove-image: one image, one call, the changed images.
using ChangeImages = Result<facade::ChangedEntitlementImages> (*)(const Context&, facade::Clients&,
                                                                const facade::EntitlementTarget&,
                                                                const std::vector<std::string>&);

// Builds either single-image command. The word serves both as the command's name in its usage line
// and as its key in impl->formats, so the two cannot drift apart. The change function must match
// the ChangeImages signature, which lets adding and removing share the rest.
std::unique_ptr<cli::Command> oneImage(const std::shared_ptr<registryEntitlementsImpl>& impl, const char* word,
                                       const char* shortHelp, const char* parentHelp, const char* idHelp,
                                       const char* prompt, const char* logText, ChangeImages change,
                                       const char* emptyText, bool translateImageGroup) {
  // Shared ownership lets the flag values outlive this function: the run lambda holds a copy of
  // the pointer, and the flags registered below write into the same object.
  auto f = std::make_shared<targetFlags>();
  auto cmd = std::make_unique<cli::Command>(
      fmt::format("{} (--parent=PARENT | --entitlement-id=ENTITLEMENT_ID) IMAGE_NAME", word), shortHelp);
  impl->formats[word] = {"table", "json"};
  cmd->hidden = true;
  cmd->args = argrules::ExactArgs(1);
  // Captures by value because the parameters are gone by the time the command runs. The const
  // char* texts are copied as pointers only, so callers must pass strings that live on, such as
  // literals.
  cmd->run = [=](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(target t, resolveTarget(ctx, *impl, *f, prompt));
    logging::FromContext(ctx).Debugf("{}", logText);
    // args[0] exists because ExactArgs(1) is set above.
    Result<facade::ChangedEntitlementImages> changed = change(ctx, *impl->in->Clients, t.request(), {args[0]});
    if (!changed.ok())
      return translateImageGroup ? imageGroupOrProto(changed.error()) : zolverr::Proto(changed.error());
    // Comes before the empty check, so JSON output carries the full reply even when nothing
    // changed.
    if (impl->in->OutputFormat == "json") return impl->in->PrintProtoJSON(*changed->Reply);
    if (changed->Images.empty()) {
      impl->in->Println(emptyText);
      return OkStatus();
    }
    printImages(impl->in->Out, changed->Images);
    return OkStatus();
  };
  addTargetFlags(*cmd, *f, parentHelp, idHelp);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> entitlementsAddImage(const std::shared_ptr<registryEntitlementsImpl>& impl) {
  return oneImage(impl, "add-image", "Add a catalog image to an organization's registry entitlement.",
                  "The name or id of the org to add an entitlement image to.",
                  "The id of the entitlement to add the image to directly.",
                  "Which org would you like to add an entitlement image to?", "adding entitlement image",
                  facade::AddEntitlementImages, "No new images were added.",
                  /*translateImageGroup=*/false);
}

// Passes true for translateImageGroup, as a removal can be refused when the image belongs to an
// image group; adding keeps the plain remote-call error.
std::unique_ptr<cli::Command> entitlementsRemoveImage(const std::shared_ptr<registryEntitlementsImpl>& impl) {
  return oneImage(impl, "remove-image", "Remove a catalog image from an organization's registry entitlement.",
                  "The name or id of the org to remove an entitlement image from.",
                  "The id of the entitlement to remove the image from directly.",
                  "Which org would you like to remove an entitlement image from?", "removing entitlement image",
                  facade::RemoveEntitlementImages, "No images were removed.",
                  /*translateImageGroup=*/true);
}

std::unique_ptr<cli::Command> entitlementsSwapImage(const std::shared_ptr<registryEntitlementsImpl>& impl) {
  struct Opts {
    targetFlags target;
    std::vector<std::string> remove, add;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      "swap-image (--parent=PARENT | --entitlement-id=ENTITLEMENT_ID) --remove=IMAGE --add=IMAGE",
      "Atomically swap catalog images on an organization's registry entitlement.");
  cmd->long_help =
      "Atomically remove and add catalog images on an organization's registry entitlement in a single request.\n\n"
      "Either the whole swap applies or nothing does, so a swap never leaves an image removed without its "
      "replacement. A swap counts against the organization's rolling 30-day swap quota. Both --remove and --add are "
      "required and may be repeated; an image may not appear in both.";
  // Registers the formats under the same name that opens the usage string above.
  impl->formats["swap-image"] = {"table", "json"};
  cmd->hidden = true;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(target t,
                           resolveTarget(ctx, *impl, o->target, "Which org would you like to swap entitlement images on?"));
    // The quota belongs to the id's organization: an id with no parent
    // names no entitlement.
    if (t.byID && t.value.find('/') == std::string::npos) return Errorf("{} is not a valid entitlement ID", t.value);
    logging::FromContext(ctx).Debugf("swapping entitlement images");
    // Must come before the swap call, so that an exhausted quota ends the run with no change
    // requested.
    ZOLVA_RETURN_IF_ERROR(checkAvailableSwaps(ctx, *impl, t));
    Result<facade::ChangedEntitlementImages> swapped =
        facade::SwapEntitlementImages(ctx, *impl->in->Clients, t.request(), o->remove, o->add);
    // A swap also removes images, so it can meet the same image-group refusal as remove-image.
    if (!swapped.ok()) return imageGroupOrProto(swapped.error());
    if (impl->in->OutputFormat == "json") return impl->in->PrintProtoJSON(*swapped->Reply);
    if (swapped->Removed.empty() && swapped->Added.empty()) {
      impl->in->Println("No changes were made.");
      return OkStatus();
    }
    auto table = table::CreateStandardTable({"Action", "Name", "Tier", "Type", "Expires"}, impl->in->Out);
    auto rows = [&](const char* action, const auto& images) {
      for (const auto& i : images) {
        auto cells = imageCells(i);
        // Puts the action in front of the four shared cells, matching the five headers above.
        cells.insert(cells.begin(), action);
        table->Append(cells);
      }
    };
    // Removed images are listed before added ones, in one table.
    rows("Removed", swapped->Removed);
    rows("Added", swapped->Added);
    table->Render();
    return OkStatus();
  };
  addTargetFlags(*cmd, o->target, "The name or id of the org to swap entitlement images on.",
                 "The id of the entitlement to swap images on directly.");
  cmd->LocalFlags().StringSliceVar(&o->remove, "remove", "", {}, "Catalog image name to remove. Repeatable.");
  cmd->LocalFlags().StringSliceVar(&o->add, "add", "", {}, "Catalog image name to add. Repeatable.");
  cmd->MarkFlagRequired("remove");
  cmd->MarkFlagRequired("add");
  return cmd;
}

}  // namespace zolva::commands::images
