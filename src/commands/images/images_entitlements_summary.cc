// zolva images entitlements summary: the effective entitlement of an
// organization and, when it has quotas, their use per tier and per active
// entitlement, with the images attached to more than one entitlement.
#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/images/images_entitlements.h"
#include "frame/argrules.h"
#include "frame/logger.h"
#include "frame/table.h"
#include "frame/zolverr.h"

namespace zolva::commands::images {

namespace {

namespace facade = platform::facade;

// Prints an organization's effective entitlements, either as the raw JSON reply or as a text
// report built in stages. The report starts from the single effective reply; if that has quotas,
// the active entitlements are fetched with their images, and images attached more than once are
// counted by tier. The quota table, the per-entitlement table and the footnote all take their
// tiers from the effective quota's keys, so their order agrees. The group resolved at the start of
// the run is kept in the shared impl and used for the later listing and the heading.
struct overlapInfo {
  std::string Name;
  int Count = 0;
};
using OverlapsByTier = std::map<std::string, std::vector<overlapInfo>>;

// One unexpired entitlement with the outcome of its image lookup. A non-empty imagesFailure tells
// a failed lookup from an entitlement that really has no images.
struct activeEntitlement {
  facade::RegistryEntitlement ent;
  std::vector<facade::EntitlementImage> images;
  std::string imagesFailure;  // why its images could not be listed: they count in no overlap
};

// Blank when the image is in no group. Otherwise the group's name is preferred, then its external
// ID, then a placeholder: an empty name with external ID "g-7" shows "g-7".
std::string imageGroupCell(const facade::EntitledImage& i) {
  if (!i.IncludedInImageGroup) return "";
  std::string name = !i.ImageGroupName.empty()         ? i.ImageGroupName
                     : !i.ExternalImageGroupID.empty() ? i.ExternalImageGroupID
                                                       : "(unnamed)";
  return style::SanitizeStripNewlines(name);
}

void printEffectiveImagesTable(const printable::Writer& out, const facade::EffectiveEntitlements& eff, bool groups) {
  std::vector<std::string> headers = {"Name", "Tier", "Type", "Expires"};
  if (groups) headers.push_back("Image Group");
  auto table = table::CreateStandardTable(headers, out);
  for (const auto& i : eff.ActiveImages) {
    std::vector<std::string> row = {style::SanitizeStripNewlines(i.Name), i.Tier, i.Type, timeCell(i.ExpirationSeconds)};
    // Added under the same condition as the header, so rows and headers keep equal lengths.
    if (groups) row.push_back(imageGroupCell(i));
    table->Append(row);
  }
  table->Render();
}

Result<std::vector<activeEntitlement>> fetchActiveEntitlements(const Context& ctx, registryEntitlementsImpl& impl) {
  // The clock is read once, so every entitlement is judged against the same second.
  int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::RegistryEntitlement> listed, impl.listEntitlements(ctx));
  std::vector<activeEntitlement> out;
  for (const auto& e : listed)
    if (entitlementActive(e, now)) out.push_back({e, {}, {}});
  // Sorting by ID keeps the row order independent of the order the listing returned.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ent.ID < b.ent.ID; });
  for (auto& a : out) {
    // One lookup per active entitlement. A lookup that merely fails is stored in imagesFailure and
    // the loop goes on; an error returned here, such as an interrupt, ends the whole summary.
    ZOLVA_ASSIGN_OR_RETURN(auto got, impl.catalogImages(ctx, a.ent.ID));
    a.images = std::move(got.value);
    a.imagesFailure = std::move(got.failure);
  }
  return out;
}

// Counts, for each image ID, how many entitlements carry it, and keeps those above one. If image A
// is on two entitlements and B on one, the result holds A with a count of 2 under A's tier and B
// is dropped. Counting goes by ID because two images could share a name.
OverlapsByTier computeOverlapsByTier(const std::vector<activeEntitlement>& active) {
  struct aggregate {
    std::string name, tier;
    int count = 0;
  };
  std::map<std::string, aggregate> byID;
  for (const auto& a : active) {
    std::set<std::string> seen;  // an image listed twice by one entitlement counts once
    for (const auto& img : a.images) {
      if (!seen.insert(img.ID).second) continue;
      aggregate& agg = byID[img.ID];
      // A count of 0 marks an entry just created by operator[], so the name and tier come from the
      // first entitlement seen with this image.
      if (agg.count == 0) agg = {img.Name, img.Tier, 0};
      ++agg.count;
    }
  }
  OverlapsByTier out;
  for (const auto& [id, agg] : byID)
    if (agg.count > 1) out[agg.tier].push_back({agg.name, agg.count});
  // The entries arrive in ID order, so they are sorted again by the name the reader sees.
  for (auto& [tier, list] : out)
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return out;
}

std::vector<std::string> sortedKeys(const std::map<std::string, facade::ImageQuota>& quota) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : quota) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void printQuotaTable(const printable::Writer& out, const facade::EffectiveEntitlements& eff, const OverlapsByTier& overlaps) {
  auto table = table::CreateStandardTable({"Tier", "Used", "Max"}, out);
  for (const std::string& key : sortedKeys(eff.Quota)) {
    const auto& q = eff.Quota.at(key);
    auto it = overlaps.find(key);
    // The star refers to the footnote, which lists the images behind it. A tier using 7 with an
    // overlap shows "7 *".
    bool marked = it != overlaps.end() && !it->second.empty();
    table->Append({style::SanitizeStripNewlines(key), fmt::format("{}{}", q.Current, marked ? " *" : ""),
                   std::to_string(q.Max)});
  }
  table->Render();
}

void printPerEntitlementTable(const printable::Writer& out, const facade::EffectiveEntitlements& eff,
                              const std::vector<activeEntitlement>& active) {
  std::vector<std::string> keys = sortedKeys(eff.Quota);
  std::vector<std::string> headers = {"ID", "Expires"};
  for (const auto& k : keys) headers.push_back(style::SanitizeStripNewlines(k));
  auto table = table::CreateStandardTable(headers, out);
  for (const auto& a : active) {
    std::string id = a.ent.ID;
    // The failure is noted beside the ID, so the reader knows this entitlement's images are
    // missing from the overlap counts.
    if (!a.imagesFailure.empty()) id += " " + FailureNote("catalog images", a.imagesFailure);
    std::vector<std::string> row = {id, timeCell(a.ent.ExpirationSeconds)};
    for (const auto& k : keys) {
      auto it = a.ent.Quota.find(k);
      // A dash means the entitlement has no quota for that tier, which differs from "0/5", a quota
      // that is unused.
      row.push_back(it == a.ent.Quota.end() ? "-" : fmt::format("{}/{}", it->second.Current, it->second.Max));
    }
    table->Append(row);
  }
  table->Render();
}

void printOverlapFootnote(const printable::Writer& out, const facade::EffectiveEntitlements& eff,
                          const OverlapsByTier& overlaps) {
  out << "\n* Some images are attached to multiple entitlements; each attachment counts toward \"Used\":\n";
  // Walks the quota keys rather than the overlaps, so the lines follow the order of the quota
  // table.
  for (const std::string& key : sortedKeys(eff.Quota)) {
    auto it = overlaps.find(key);
    if (it == overlaps.end() || it->second.empty()) continue;
    std::vector<std::string> items;
    // An image attached to two entitlements reads "name (x2)".
    for (const auto& o : it->second) items.push_back(fmt::format("{} (x{})", style::SanitizeStripNewlines(o.Name), o.Count));
    out << "    " << style::SanitizeStripNewlines(key) << ": " << gotext::Join(items, ", ") << "\n";
  }
  out.flush();
}

Status printSummary(const Context& ctx, registryEntitlementsImpl& impl, const facade::EffectiveEntitlements& eff,
                    bool showGroups) {
  Interactive& in = *impl.in;
  const printable::Writer& out = in.Out;
  in.Printf("Entitlements Summary for {} ({})\n\n", style::SanitizeStripNewlines(impl.group.Name), impl.group.ID);
  in.Printf("Plan: {}\n", eff.Plan);
  if (!eff.ActiveTiers.empty()) in.Printf("Active Tiers: {}\n", gotext::Join(eff.ActiveTiers, ", "));
  // The value -1 stands for no limit and is put in words instead of printed as a number.
  if (eff.MaxTotalImages == -1) in.Print("Max Total Images: unlimited\n");
  else in.Printf("Max Total Images: {}\n", eff.MaxTotalImages);
  if (eff.SwapQuota > 0) in.Printf("Swap Quota (rolling 30-day): {} / {} used\n", eff.SwapsUsed, eff.SwapQuota);
  if (!eff.ActiveImages.empty()) {
    in.Print("\nImages:\n");
    printEffectiveImagesTable(out, eff, showGroups);
  }
  // Without quotas the report ends here, which also spares the entitlement listing and one image
  // lookup per entitlement.
  if (eff.Quota.empty()) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(std::vector<activeEntitlement> active, fetchActiveEntitlements(ctx, impl));
  OverlapsByTier overlaps = computeOverlapsByTier(active);
  in.Print("\nQuota:\n");
  printQuotaTable(out, eff, overlaps);
  // With a single active entitlement there is nothing to compare, so the breakdown is left out.
  if (active.size() > 1) {
    in.Print("\nPer-Entitlement Usage:\n");
    printPerEntitlementTable(out, eff, active);
  }
  if (!overlaps.empty()) printOverlapFootnote(out, eff, overlaps);
  // The stream inserts above return no status, so a failed write is picked up from the stream's
  // state at the end.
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
    // Has to run first: the log line, the request and the report's heading all read impl->group.
    ZOLVA_RETURN_IF_ERROR(
        impl->resolveGroup(ctx, "Which org would you like to view the entitlements summary for?", o->parent));
    logging::FromContext(ctx).Debugf("getting entitlements summary for {}", impl->group.Name);
    Result<facade::EffectiveEntitlements> eff =
        facade::GetEffectiveEntitlements(ctx, *impl->in->Clients, impl->group.ID);
    if (!eff.ok()) return zolverr::Proto(eff.error());
    // JSON prints the effective reply alone; the per-entitlement lookups and the image-group flag
    // affect only the text report.
    if (impl->in->OutputFormat == "json") return impl->in->PrintProtoJSON(*eff->Reply);
    return printSummary(ctx, *impl, *eff, o->showGroups);
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->parent, "parent", "", "", "The name or id of the org to view the entitlements summary for.");
  f.BoolVar(&o->showGroups, "show-image-groups", "", false,
            "Display the image group that the entitled images belong to in the table output.");
  (void)f.MarkHidden("show-image-groups");
  return cmd;
}

}  // namespace zolva::commands::images
