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
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "commands/families.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/endpoints.h"
#include "frame/logger.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "frame/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "platform/registry/registry_v1_clients.h"
#include "sdk/uidp/uidp.h"
#include "zolvane/platform/registry/v1/registry_entitlements.platform.grpc.pb.h"

namespace zolva::commands::images {

namespace {

constexpr char kYesHelp[] =
    "Automatic yes to prompts; assume \"yes\" as answer to all prompts and run non-interactively.";

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string tiersCell(const regv1::Entitlement& e) {
  if (e.tiers_size() == 0) return "-";
  std::vector<std::string> names;
  for (int t : e.tiers()) names.push_back(regv1::CatalogTier_Name(static_cast<regv1::CatalogTier>(t)));
  return gotext::Join(names, ", ");
}

std::string quotasCell(const regv1::Entitlement& e) {
  if (e.quota().empty()) return "-";
  std::vector<std::string> items;
  for (const auto& [tier, q] : e.quota()) items.push_back(fmt::format("{}:{}", style::SanitizeStripNewlines(tier), q.max()));
  std::sort(items.begin(), items.end());
  return gotext::Join(items, ", ");
}

std::string imagesCell(const std::vector<regv1::EntitlementImage>& images) {
  if (images.empty()) return "-";
  std::vector<std::string> names;
  for (const auto& i : images) names.push_back(style::SanitizeStripNewlines(i.name()));
  std::sort(names.begin(), names.end());
  return gotext::Join(names, "\n");
}

// A signed decimal with an optional leading sign, as Go's ParseInt reads it.
std::optional<int64_t> signedDecimal(std::string_view text) {
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (digits.empty() || digits.starts_with('+')) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

using StateMap = std::map<std::string, std::string>;
using ImagesMap = std::map<std::string, std::vector<regv1::EntitlementImage>>;

std::vector<std::string> entitlementRow(const regv1::Entitlement& e, const StateMap* states) {
  std::string state = "ACTIVE";
  if (states) {
    auto it = states->find(e.id());
    if (it != states->end()) state = it->second;
  }
  return {e.id(), regv1::Entitlement::Type_Name(e.type()), state,
          timeCell(e.has_expiration_time() ? &e.expiration_time() : nullptr), tiersCell(e), quotasCell(e)};
}

const std::vector<std::string>& entitlementHeaders() {
  static const std::vector<std::string> h = {"ID", "Type", "State", "Expiration Time", "Tiers", "Quotas"};
  return h;
}

void printTable(std::ostream& out, const std::vector<regv1::Entitlement>& list, const StateMap* states) {
  auto table = table::CreateStandardTable(entitlementHeaders(), out);
  for (const auto& e : list) table->Append(entitlementRow(e, states));
  table->Render();
}

void printTableWide(std::ostream& out, const std::vector<regv1::Entitlement>& list, const StateMap& states,
                    const ImagesMap& images) {
  std::vector<std::string> headers = entitlementHeaders();
  headers.push_back("Images");
  auto table = table::CreateStandardTable(headers, out);
  for (const auto& e : list) {
    auto row = entitlementRow(e, &states);
    auto it = images.find(e.id());
    row.push_back(imagesCell(it == images.end() ? std::vector<regv1::EntitlementImage>{} : it->second));
    table->Append(row);
  }
  table->Render();
}

Result<nlohmann::json> protoObject(const google::protobuf::Message& m) {
  std::string encoded;
  auto status = google::protobuf::util::MessageToJsonString(m, &encoded);
  if (!status.ok()) return Errorf("protojson: {}", status.ToString());
  return nlohmann::json::parse(encoded, nullptr, false);
}

// One object per entitlement with "state" and "images"; nlohmann's objects
// keep their members in byte order at every level.
Status printEntitlementsJSON(std::ostream& out, const std::vector<regv1::Entitlement>& list, const StateMap& states,
                             const ImagesMap& images) {
  nlohmann::json doc;  // null when nothing survives
  for (const auto& e : list) {
    ZOLVA_ASSIGN_OR_RETURN(nlohmann::json obj, protoObject(e));
    obj["state"] = states.at(e.id());
    obj["images"] = nlohmann::json::array();
    auto it = images.find(e.id());
    if (it != images.end())
      for (const auto& img : it->second) {
        ZOLVA_ASSIGN_OR_RETURN(nlohmann::json i, protoObject(img));
        obj["images"].push_back(std::move(i));
      }
    doc.push_back(std::move(obj));
  }
  std::string text = gotext::WebSafeJSON(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
  out << text << std::flush;
  if (!out) return NewError("write: output stream failed");
  return OkStatus();
}

std::unique_ptr<cli::Command> newSub(const std::shared_ptr<registryEntitlementsImpl>& impl, std::string use,
                                     std::string shortHelp, std::vector<std::string> formats) {
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(shortHelp));
  impl->formats[cmd->Name()] = std::move(formats);
  return cmd;
}

std::string outputSuffix(const std::vector<std::string>& formats) { return output::OutputOptions::Use(formats); }

std::unique_ptr<cli::Command> create(const std::shared_ptr<registryEntitlementsImpl>& impl) {
  struct Opts {
    std::string parent;
    std::vector<std::string> tiers, quotas;
  };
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
    if (!o->tiers.empty() && !o->quotas.empty()) return NewError("cannot specify both --tiers and --quotas flags");
    if (o->tiers.empty() && o->quotas.empty()) return NewError("must specify either --tiers or --quotas flag");
    regv1::CreateEntitlementRequest req;
    req.set_parent(impl->group.ID);
    regv1::Entitlement* e = req.mutable_entitlement();
    e->set_type(regv1::Entitlement::EXTRA);
    if (!o->tiers.empty()) {
      auto tiers = parseTiers(o->tiers);
      if (!tiers.ok()) return Wrap(tiers.error(), "invalid tiers");
      for (auto t : *tiers) e->add_tiers(t);
    } else {
      auto quotas = parseQuotas(o->quotas);
      if (!quotas.ok()) return Wrap(quotas.error(), "invalid quotas");
      for (const auto& [tier, q] : *quotas) (*e->mutable_quota())[tier] = q;
    }
    logging::FromContext(ctx).Debugf("creating registry entitlement in {}", impl->group.Name);
    regv1::Entitlement created;
    Status s = impl->call(ctx, "CreateEntitlement", &regv1::Entitlements::StubInterface::CreateEntitlement, req, &created);
    if (!s.ok()) return zolverr::Proto(s.error());
    if (impl->in->OutputFormat == "json") return impl->in->PrintProtoJSON(created);
    printTable(*impl->in->Out, {created}, nullptr);
    return OkStatus();
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->parent, "parent", "", "", "The name or id of the org to create a registry entitlement for.");
  f.StringSliceVar(&o->tiers, "tiers", "", {}, "Catalog tiers to grant unlimited access to (e.g., BASE,APPLICATION,FIPS).");
  f.StringSliceVar(&o->quotas, "quotas", "", {}, "Tier:max quota pairs (e.g., BASE:100,APPLICATION:50).");
  return cmd;
}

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
    ZOLVA_ASSIGN_OR_RETURN(std::vector<regv1::Entitlement> listed, impl->listEntitlements(ctx));
    int64_t now = nowSeconds();
    std::vector<regv1::Entitlement> kept;
    StateMap states;
    for (const auto& e : listed) {
      bool active = entitlementActive(e, now);
      if (!active && !o->all) continue;
      kept.push_back(e);
      states[e.id()] = active ? "ACTIVE" : "EXPIRED";
    }
    const std::string& format = impl->in->OutputFormat;
    ImagesMap images;
    if (format == "wide" || format == "json") {
      for (const auto& e : kept) {
        ZOLVA_ASSIGN_OR_RETURN(images[e.id()], impl->catalogImages(ctx, e.id()));
      }
    }
    std::ostream& out = *impl->in->Out;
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
    if (!uidp::Valid(id)) return Errorf("{} is not a valid entitlement ID", id);
    impl->in->SetAssumeYes(*yes);
    auto ok = impl->in->ConfirmationPrompt(fmt::format("Deleting registry entitlement {}.", id), "yes", 3);
    if (!ok.ok()) return ok.error();
    if (!*ok) return zolverr::Exit(0);
    regv1::DeleteEntitlementRequest req;
    req.set_id(id);
    google::protobuf::Empty empty;
    Status s = impl->call(c.GetContext(), "DeleteEntitlement", &regv1::Entitlements::StubInterface::DeleteEntitlement,
                          req, &empty);
    if (!s.ok()) return zolverr::Proto(s.error());
    impl->in->Infof("Registry entitlement {} deleted\n", id);
    return OkStatus();
  };
  cmd->LocalFlags().BoolVar(yes.get(), "yes", "y", false, kYesHelp);
  return cmd;
}

}  // namespace

std::string entitlementsMethod(std::string_view name) {
  return "/" + std::string(regv1::Entitlements::service_full_name()) + "/" + std::string(name);
}

Status registryEntitlementsImpl::resolveGroup(const Context& ctx, std::string_view prompt, const std::string& parent) {
  ZOLVA_ASSIGN_OR_RETURN(group, in->Group().ValidateOrSelect(ctx, prompt, parent));
  return OkStatus();
}

Result<std::vector<regv1::Entitlement>> registryEntitlementsImpl::listEntitlements(const Context& ctx) {
  regv1::EntitlementFilter filter;
  filter.set_parent(group.ID);
  regv1::EntitlementList answer;
  Status s = call(ctx, "ListEntitlements", &regv1::Entitlements::StubInterface::ListEntitlements, filter, &answer);
  if (!s.ok()) return zolverr::Proto(s.error());
  return std::vector<regv1::Entitlement>(answer.items().begin(), answer.items().end());
}

Result<std::vector<regv1::EntitlementImage>> registryEntitlementsImpl::catalogImages(const Context& ctx,
                                                                                     const std::string& entitlement) {
  regv1::EntitlementImagesFilter filter;
  filter.set_parent(entitlement);
  regv1::EntitlementImagesList got;
  Status s = call(ctx, "ListEntitlementCatalogImages", &regv1::Entitlements::StubInterface::ListEntitlementCatalogImages,
                  filter, &got);
  if (!s.ok()) return zolverr::Proto(s.error());
  return std::vector<regv1::EntitlementImage>(got.images().begin(), got.images().end());
}

stubs::Ref<regv1::Entitlements> registryEntitlementsImpl::stub() {
  return in->Clients->V1().Registry().Entitlements();
}

const platform::connection::Connection& registryEntitlementsImpl::conn() { return *in->Clients->V1().Connection(); }

Result<std::vector<regv1::CatalogTier>> parseTiers(const std::vector<std::string>& values) {
  std::vector<regv1::CatalogTier> out;
  for (const std::string& v : values) {
    regv1::CatalogTier t;
    if (!regv1::CatalogTier_Parse(gotext::ToUpper(v), &t) || t == regv1::UNKNOWN)
      return Errorf("invalid tier: {}", v);
    out.push_back(t);
  }
  return out;
}

Result<std::map<std::string, regv1::ImageQuota>> parseQuotas(const std::vector<std::string>& values) {
  std::map<std::string, regv1::ImageQuota> out;
  for (const std::string& v : values) {
    auto parts = gotext::Split(v, ":");
    if (parts.size() != 2) return Errorf("invalid quota format: {} (expected TIER:MAX)", v);
    std::string tier = gotext::ToUpper(gotext::TrimSpace(parts[0]));
    regv1::CatalogTier t;
    if (!regv1::CatalogTier_Parse(tier, &t) || t == regv1::UNKNOWN) return Errorf("invalid tier in quota: {}", tier);
    std::string maxText(gotext::TrimSpace(parts[1]));
    std::optional<int64_t> max = signedDecimal(maxText);
    if (!max || *max < 0) return Errorf("invalid max value in quota {}: {}", v, maxText);
    if (*max > INT32_MAX) return Errorf("max value in quota {} exceeds maximum allowed ({})", v, INT32_MAX);
    regv1::ImageQuota q;
    q.set_max(static_cast<int32_t>(*max));
    out[tier] = q;
  }
  return out;
}

std::string timeCell(const google::protobuf::Timestamp* t) {
  if (!t) return "Never";
  std::time_t secs = static_cast<std::time_t>(t->seconds());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool entitlementActive(const regv1::Entitlement& e, int64_t now) {
  return !e.has_expiration_time() || e.expiration_time().seconds() >= now;
}

std::string imageGroupDenialMessage(const google::rpc::ErrorInfo& info) {
  auto value = [&](const char* key) {
    auto it = info.metadata().find(key);
    return it == info.metadata().end() ? std::string() : style::SanitizeStripNewlines(it->second);
  };
  std::string name = value("image_name");
  std::string subject = name.empty() ? "This image" : "Image " + gotext::Quote(name);
  std::string groupName = value("image_group_name");
  if (groupName.empty()) groupName = value("external_image_group_id");
  std::string group = groupName.empty() ? "an image group" : "the " + gotext::Quote(groupName) + " image group";
  return fmt::format(
      "{} is part of {} and can't be removed or swapped on its own.\n\nImages in a group are set by your Zolvane "
      "agreement. To change which images it contains, contact your Zolvane sales representative.",
      subject, group);
}

Error imageGroupOrProto(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  if (!status || status->code != rpccode::kFailedPrecondition) return zolverr::Proto(err);
  google::rpc::Status details;
  if (status->details.empty() || !details.ParseFromString(status->details)) return zolverr::Proto(err);
  std::optional<google::rpc::ErrorInfo> lastInfo;
  bool inGroup = false;
  for (const auto& any : details.details()) {
    google::rpc::ErrorInfo info;
    google::rpc::PreconditionFailure failure;
    if (any.Is<google::rpc::ErrorInfo>() && any.UnpackTo(&info)) lastInfo = info;
    else if (any.Is<google::rpc::PreconditionFailure>() && any.UnpackTo(&failure))
      for (const auto& v : failure.violations())
        if (v.type() == "IMAGE_IN_IMAGE_GROUP") inGroup = true;
  }
  if (inGroup && lastInfo && lastInfo->domain() == endpoints::kRegistryErrorDomain)
    return NewError(imageGroupDenialMessage(*lastInfo));
  return zolverr::Proto(err);
}

std::unique_ptr<cli::Command> RegistryEntitlements() {
  auto impl = std::make_shared<registryEntitlementsImpl>();
  auto cmd = GroupNode(reserved::Entitlements, "Manage entitlements to registry repositories.");
  cmd->persistent_pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    Impl base(c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    base.setFormats(impl->formats[c.Name()]);
    base.InitClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    base.normalizeOutputFormat();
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
