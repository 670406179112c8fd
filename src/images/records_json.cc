/*
 * Turns platform records into JSON for printing, by three routes. Plain records go through the
 * shared record helpers; entitlements are encoded from their platform replies, parsed again and
 * extended with state and images; repositories get a hand-built camel-case object that leaves out
 * empty members. The entitlement route returns text and can fail, while the others return a
 * JSONValue directly.
 */
#include "images/records_json.h"

#include "base/json.h"
#include "base/json_bounded.h"
#include "frame/json_value_nlohmann.h"
#include "platform/facade/overlays.h"
#include "platform/facade/reply.h"

namespace zolva::images {

namespace facade = platform::facade;

JSONValue TagsJSON(const std::vector<facade::Tag>& tags) { return RecordsJSON(tags); }

JSONValue ReposJSON(const std::vector<facade::Repo>& repos) { return RecordsJSON(repos); }

JSONValue CustomOverlayJSON(const facade::CustomOverlay& overlay) { return RecordJSON(overlay); }

JSONValue AdvisoriesJSON(const std::vector<facade::Advisory>& advisories) { return RecordsJSON(advisories); }

namespace {

// Goes through the encoded text so that the caller gets an object it can add members to.
Result<nlohmann::json> replyObject(const google::protobuf::Message& m) {
  ZOLVA_ASSIGN_OR_RETURN(std::string encoded, facade::ReplyJSON(m));
  return boundedjson::ParseOrDiscarded(encoded);
}

}  // namespace

Result<std::string> EntitlementsJSONText(const std::vector<facade::RegistryEntitlement>& list,
                                         const std::map<std::string, std::string>& states,
                                         const std::map<std::string, std::vector<facade::EntitlementImage>>& images,
                                         const std::map<std::string, std::string>& unreadImages) {
  nlohmann::json doc;  // null when nothing survives
  // One reply that cannot be converted ends the whole call with its error; no partial list is
  // returned.
  for (const auto& e : list) {
    ZOLVA_ASSIGN_OR_RETURN(nlohmann::json obj, replyObject(*e.Reply));
    // The at() call throws for an ID that is missing from the map, so every listed entitlement
    // needs a state.
    obj["state"] = states.at(e.ID);
    // Set before the lookup, so an entitlement without images prints [] and the member is always
    // present. A failed lookup shows up only through images_lookup_error.
    obj["images"] = nlohmann::json::array();
    auto it = images.find(e.ID);
    if (it != images.end())
      for (const auto& img : it->second) {
        ZOLVA_ASSIGN_OR_RETURN(nlohmann::json i, replyObject(*img.Reply));
        obj["images"].push_back(std::move(i));
      }
    if (auto why = unreadImages.find(e.ID); why != unreadImages.end()) obj["images_lookup_error"] = why->second;
    // The first push_back turns the null document into an array; with an empty list it stays null
    // and the text is "null".
    doc.push_back(std::move(obj));
  }
  // Non-ASCII text is written as it is, not escaped. The replace handler matters because the
  // default one throws on invalid UTF-8.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Empty text and false flags are left out, so a configuration with just a source prints as one
// member. The ordered object keeps members in the order they are assigned here.
nlohmann::ordered_json syncConfigJSON(const facade::SyncConfig& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!s.Source.empty()) j["source"] = s.Source;
  if (s.UniqueTags) j["uniqueTags"] = true;
  if (s.Expiration && s.Expiration->set) j["expiration"] = facade::JSONTime(*s.Expiration);
  if (!s.Google.empty()) j["google"] = s.Google;
  if (!s.Amazon.empty()) j["amazon"] = s.Amazon;
  if (!s.Azure.empty()) j["azure"] = s.Azure;
  if (s.SyncApks) j["syncApks"] = true;
  if (!s.KestilOverlay.empty()) j["kestilOverlay"] = s.KestilOverlay;
  if (s.GracePeriod) j["gracePeriod"] = true;
  return j;
}

}  // namespace

JSONValue RepoCamelJSON(const facade::Repo* r) {
  if (!r) return nullptr;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto putText = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto putList = [&](const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) j[key] = v;
  };
  putText("id", r->ID);
  putText("name", r->Name);
  putText("description", r->Description);
  // The tier "UNKNOWN" is treated like an empty one and leaves no member.
  if (r->CatalogTier != "UNKNOWN") putText("catalogTier", r->CatalogTier);
  putList("bundles", r->Bundles);
  putText("readme", r->Readme);
  putList("aliases", r->Aliases);
  putList("activeTags", r->ActiveTags);
  if (r->SyncConfig) j["syncConfig"] = syncConfigJSON(*r->SyncConfig);
  // An overlay that is present but empty is dropped, so readers do not meet an empty customOverlay
  // object.
  if (r->CustomOverlay && !facade::customOverlayIsEmpty(&*r->CustomOverlay)) {
    j["customOverlay"] = facade::customOverlayToJSON(*r->CustomOverlay, facade::JSONStyle::Camel);
  }
  // Two conditions, because a time can be present and still not be set.
  if (r->CreateTime && r->CreateTime->set) j["createTime"] = facade::JSONTime(*r->CreateTime);
  return FromOrderedJSON(j);
}

}  // namespace zolva::images
