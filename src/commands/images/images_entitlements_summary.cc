// zolva images entitlements summary: the effective entitlement of an
// organization and, when it has quotas, their use per tier and per active
// entitlement, with the images attached to more than one entitlement.
#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/images/images_entitlements.h"
#include "frame/argrules.h"
#include "frame/logger.h"
#include "frame/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "zolvane/platform/registry/v1/registry_entitlements.platform.grpc.pb.h"

namespace zolva::commands::images {

namespace {

using Stub = regv1::Entitlements::StubInterface;

struct overlapInfo {
  std::string Name;
  int Count = 0;
};
using OverlapsByTier = std::map<std::string, std::vector<overlapInfo>>;

struct activeEntitlement {
  regv1::Entitlement ent;
  std::vector<regv1::EntitlementImage> images;
};

std::string imageGroupCell(const regv1::EntitledImage& i) {
  if (!i.included_in_image_group()) return "";
  std::string name = !i.image_group_name().empty()           ? i.image_group_name()
                     : !i.external_image_group_id().empty() ? i.external_image_group_id()
                                                             : "(unnamed)";
  return style::SanitizeStripNewlines(name);
}

void printEffectiveImagesTable(std::ostream& out, const regv1::GetEffectiveEntitlementsResponse& eff, bool groups) {
  std::vector<std::string> headers = {"Name", "Tier", "Type", "Expires"};
  if (groups) headers.push_back("Image Group");
  auto table = table::CreateStandardTable(headers, out);
  for (const auto& i : eff.active_images()) {
    std::vector<std::string> row = {style::SanitizeStripNewlines(i.name()), regv1::CatalogTier_Name(i.catalog_tier()),
                                    regv1::Entitlement::Type_Name(i.type()),
                                    timeCell(i.has_expiration_time() ? &i.expiration_time() : nullptr)};
    if (groups) row.push_back(imageGroupCell(i));
    table->Append(row);
  }
  table->Render();
}

Result<std::vector<activeEntitlement>> fetchActiveEntitlements(const Context& ctx, registryEntitlementsImpl& impl) {
  int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ZOLVA_ASSIGN_OR_RETURN(std::vector<regv1::Entitlement> listed, impl.listEntitlements(ctx));
  std::vector<activeEntitlement> out;
  for (const auto& e : listed)
    if (entitlementActive(e, now)) out.push_back({e, {}});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ent.id() < b.ent.id(); });
  for (auto& a : out) {
    ZOLVA_ASSIGN_OR_RETURN(a.images, impl.catalogImages(ctx, a.ent.id()));
  }
  return out;
}

OverlapsByTier computeOverlapsByTier(const std::vector<activeEntitlement>& active) {
  struct aggregate {
    std::string name, tier;
    int count = 0;
  };
  std::map<std::string, aggregate> byID;
  for (const auto& a : active) {
    std::set<std::string> seen;  // an image listed twice by one entitlement counts once
    for (const auto& img : a.images) {
      if (!seen.insert(img.id()).second) continue;
      aggregate& agg = byID[img.id()];
      if (agg.count == 0) agg = {img.name(), regv1::CatalogTier_Name(img.tier()), 0};
      ++agg.count;
    }
  }
  OverlapsByTier out;
  for (const auto& [id, agg] : byID)
    if (agg.count > 1) out[agg.tier].push_back({agg.name, agg.count});
  for (auto& [tier, list] : out)
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return out;
}

std::vector<std::string> sortedKeys(const google::protobuf::Map<std::string, regv1::ImageQuota>& quota) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : quota) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void printQuotaTable(std::ostream& out, const regv1::GetEffectiveEntitlementsResponse& eff,
                     const OverlapsByTier& overlaps) {
  auto table = table::CreateStandardTable({"Tier", "Used", "Max"}, out);
  for (const std::string& key : sortedKeys(eff.quota())) {
    const auto& q = eff.quota().at(key);
    auto it = overlaps.find(key);
    bool marked = it != overlaps.end() && !it->second.empty();
    table->Append({style::SanitizeStripNewlines(key), fmt::format("{}{}", q.current(), marked ? " *" : ""),
                   std::to_string(q.max())});
  }
  table->Render();
}

void printPerEntitlementTable(std::ostream& out, const regv1::GetEffectiveEntitlementsResponse& eff,
                              const std::vector<activeEntitlement>& active) {
  std::vector<std::string> keys = sortedKeys(eff.quota());
  std::vector<std::string> headers = {"ID", "Expires"};
  for (const auto& k : keys) headers.push_back(style::SanitizeStripNewlines(k));
  auto table = table::CreateStandardTable(headers, out);
  for (const auto& a : active) {
    std::vector<std::string> row = {a.ent.id(),
                                    timeCell(a.ent.has_expiration_time() ? &a.ent.expiration_time() : nullptr)};
    for (const auto& k : keys) {
      auto it = a.ent.quota().find(k);
      row.push_back(it == a.ent.quota().end() ? "-" : fmt::format("{}/{}", it->second.current(), it->second.max()));
    }
    table->Append(row);
  }
  table->Render();
}

void printOverlapFootnote(std::ostream& out, const regv1::GetEffectiveEntitlementsResponse& eff,
                          const OverlapsByTier& overlaps) {
  out << "\n* Some images are attached to multiple entitlements; each attachment counts toward \"Used\":\n";
  for (const std::string& key : sortedKeys(eff.quota())) {
    auto it = overlaps.find(key);
    if (it == overlaps.end() || it->second.empty()) continue;
    std::vector<std::string> items;
    for (const auto& o : it->second) items.push_back(fmt::format("{} (x{})", style::SanitizeStripNewlines(o.Name), o.Count));
    out << "    " << style::SanitizeStripNewlines(key) << ": " << gotext::Join(items, ", ") << "\n";
  }
  out.flush();
}

Status printSummary(const Context& ctx, registryEntitlementsImpl& impl, const regv1::GetEffectiveEntitlementsResponse& eff,
                    bool showGroups) {
  Interactive& in = *impl.in;
  std::ostream& out = *in.Out;
  in.Printf("Entitlements Summary for {} ({})\n\n", style::SanitizeStripNewlines(impl.group.Name), impl.group.ID);
  in.Printf("Plan: {}\n", regv1::Plan_Name(eff.plan()));
  if (eff.active_tiers_size() > 0) {
    std::vector<std::string> tiers;
    for (int t : eff.active_tiers()) tiers.push_back(regv1::CatalogTier_Name(static_cast<regv1::CatalogTier>(t)));
    in.Printf("Active Tiers: {}\n", gotext::Join(tiers, ", "));
  }
  if (eff.max_total_images() == -1) in.Print("Max Total Images: unlimited\n");
  else in.Printf("Max Total Images: {}\n", eff.max_total_images());
  if (eff.swap_quota() > 0) in.Printf("Swap Quota (rolling 30-day): {} / {} used\n", eff.swaps_used(), eff.swap_quota());
  if (eff.active_images_size() > 0) {
    in.Print("\nImages:\n");
    printEffectiveImagesTable(out, eff, showGroups);
  }
  if (eff.quota().empty()) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(std::vector<activeEntitlement> active, fetchActiveEntitlements(ctx, impl));
  OverlapsByTier overlaps = computeOverlapsByTier(active);
  in.Print("\nQuota:\n");
  printQuotaTable(out, eff, overlaps);
  if (active.size() > 1) {
    in.Print("\nPer-Entitlement Usage:\n");
    printPerEntitlementTable(out, eff, active);
  }
  if (!overlaps.empty()) printOverlapFootnote(out, eff, overlaps);
  if (!out) return NewError("write: output stream failed");
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> entitlementsSummary(const std::shared_ptr<registryEntitlementsImpl>& impl) {
  struct Opts {
    std::string parent;
    bool showGroups = false;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>("summary [--parent=PARENT]", "Show entitlement summary for an organization.");
  impl->formats["summary"] = {"table", "json"};
  cmd->hidden = true;
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_RETURN_IF_ERROR(
        impl->resolveGroup(ctx, "Which org would you like to view the entitlements summary for?", o->parent));
    logging::FromContext(ctx).Debugf("getting entitlements summary for {}", impl->group.Name);
    regv1::GetEffectiveEntitlementsRequest req;
    req.set_parent(impl->group.ID);
    regv1::GetEffectiveEntitlementsResponse eff;
    Status s = impl->call(ctx, "GetEffectiveEntitlements", &Stub::GetEffectiveEntitlements, req, &eff);
    if (!s.ok()) return zolverr::Proto(s.error());
    if (impl->in->OutputFormat == "json") return impl->in->PrintProtoJSON(eff);
    return printSummary(ctx, *impl, eff, o->showGroups);
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->parent, "parent", "", "", "The name or id of the org to view the entitlements summary for.");
  f.BoolVar(&o->showGroups, "show-image-groups", "", false,
            "Display the image group that the entitled images belong to in the table output.");
  (void)f.MarkHidden("show-image-groups");
  return cmd;
}

}  // namespace zolva::commands::images
