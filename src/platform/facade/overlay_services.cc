// The overlay and binding services of the v2beta1 registry, on the facade's
// first-generation API connection.
#include <charconv>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/connection/connection.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/overlays_convert.h"
#include "platform/facade/overlays.h"
#include "zolvane/platform/registry/v2beta1/overlay_bindings.grpc.pb.h"
#include "zolvane/platform/registry/v2beta1/overlays.grpc.pb.h"

namespace zolva::platform::facade {

namespace {

namespace v2b = ::zolvane::platform::registry::v2beta1;

// One call of `Service`'s method `name`, on a stub made over the facade's
// connection.
template <class Service, class Resp, class Req, class Stub>
Result<Resp> callOverlays(const Context& ctx, Clients& clients, const char* name,
                          grpc::Status (Stub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
  const connection::ConnectionPtr& conn = clients.V1().Connection();
  std::unique_ptr<typename Service::Stub> stub = Service::NewStub(conn->channel());
  // The method pointers passed in belong to the generated StubInterface, so `Stub` is deduced as
  // that base and the concrete stub is cast to it.
  return CallMethod<Service, Resp>(ctx, conn, static_cast<Stub&>(*stub), name, fn, req);
}

Overlay overlayFrom(const v2b::Overlay& m) {
  // Protobuf reads an unset config as a default message, so presence is checked first and passed
  // on as null; the record's config then stays unset instead of becoming an empty overlay.
  return Overlay{m.uid(), m.name(), CustomOverlayFromV2Beta1(m.has_config() ? &m.config() : nullptr)};
}

// Gives a value without a name its decimal text, so 41 becomes "41" and enumNumber can turn it
// back into 41 when the record is sent again.
std::string enumText(const std::string& name, int number) { return name.empty() ? std::to_string(number) : name; }

// A name of the table, else a decimal number, else 0.
template <class Parse>
int enumNumber(const std::string& text, Parse parse) {
  int number = 0;
  if (parse(text, &number)) return number;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be one number that fits an int: "12" gives 12, while "12x" stops early and
  // an empty or too large text sets an error, so these give 0.
  return ec == std::errc() && end == text.data() + text.size() ? number : 0;
}

TagSelector selectorFrom(const v2b::TagSelector& m) {
  TagSelector s;
  s.Kind = enumText(v2b::TagSelector::Kind_Name(m.kind()), static_cast<int>(m.kind()));
  s.Tags.assign(m.tags().begin(), m.tags().end());
  s.VariantType = enumText(v2b::TagSelector::VariantType_Name(m.variant_type()), static_cast<int>(m.variant_type()));
  return s;
}

// Inverse of selectorFrom. Text that is neither a known name nor a number is sent as 0, not
// reported as an error.
v2b::TagSelector selectorTo(const TagSelector& s) {
  v2b::TagSelector m;
  // Kind_Parse writes to the enum's own type, hence the local. `*n` is written on success alone,
  // so enumNumber still holds 0 when it goes on to try the decimal form.
  m.set_kind(static_cast<v2b::TagSelector::Kind>(enumNumber(s.Kind, [](const std::string& t, int* n) {
    v2b::TagSelector::Kind k;
    if (!v2b::TagSelector::Kind_Parse(t, &k)) return false;
    *n = k;
    return true;
  })));
  for (const std::string& tag : s.Tags) m.add_tags(tag);
  m.set_variant_type(static_cast<v2b::TagSelector::VariantType>(enumNumber(s.VariantType, [](const std::string& t, int* n) {
    v2b::TagSelector::VariantType v;
    if (!v2b::TagSelector::VariantType_Parse(t, &v)) return false;
    *n = v;
    return true;
  })));
  return m;
}

OverlayBinding bindingFrom(const v2b::OverlayBinding& m) {
  OverlayBinding b;
  b.UID = m.uid();
  b.Repo = m.repo();
  // Just the overlay's uid is kept; a binding that came without an overlay gives an empty uid,
  // since protobuf reads an unset message as its default.
  b.OverlayUID = m.overlay().uid();
  if (m.has_tag_selector()) b.Selector = selectorFrom(m.tag_selector());
  b.AllRepos = m.all_repos();
  return b;
}

// Every page of a listing under `parent`: the request again with each next
// page token, the items of all responses in order.
template <class Service, class Req, class Resp, class Stub, class Items, class Convert>
auto listAll(const Context& ctx, Clients& clients, const char* name,
             grpc::Status (Stub::*fn)(grpc::ClientContext*, const Req&, Resp*), const std::string& parent,
             Items items, Convert convert) -> Result<std::vector<decltype(convert(*items(Resp()).begin()))>> {
  Req req;
  req.mutable_uidp()->set_descendants_of(parent);
  std::vector<decltype(convert(*items(Resp()).begin()))> out;
  for (;;) {
    // A failure on a later page returns its error and drops the items gathered so far, so callers
    // never get a partial list.
    ZOLVA_ASSIGN_OR_RETURN(Resp resp, (callOverlays<Service, Resp>(ctx, clients, name, fn, req)));
    for (const auto& item : items(resp)) out.push_back(convert(item));
    // An empty token ends the listing, not an empty page: a page without items but with a token is
    // followed by another request.
    if (resp.next_page_token().empty()) return out;
    req.set_page_token(resp.next_page_token());
  }
}

}  // namespace

Result<Overlay> GetOverlay(const Context& ctx, Clients& clients, const std::string& uid) {
  v2b::GetOverlayRequest req;
  req.set_uid(uid);
  ZOLVA_ASSIGN_OR_RETURN(v2b::Overlay got, (callOverlays<v2b::OverlaysService, v2b::Overlay>(
                                               ctx, clients, "GetOverlay",
                                               &v2b::OverlaysService::StubInterface::GetOverlay, req)));
  return overlayFrom(got);
}

// Asks by name alone, with no parent. A response without overlays gives an empty vector, not an
// error.
Result<std::vector<Overlay>> FindOverlaysNamed(const Context& ctx, Clients& clients, const std::string& name) {
  v2b::ListOverlaysRequest req;
  req.set_name(name);
  ZOLVA_ASSIGN_OR_RETURN(v2b::ListOverlaysResponse resp,
                         (callOverlays<v2b::OverlaysService, v2b::ListOverlaysResponse>(
                             ctx, clients, "ListOverlays", &v2b::OverlaysService::StubInterface::ListOverlays, req)));
  std::vector<Overlay> out;
  for (const v2b::Overlay& o : resp.overlays()) out.push_back(overlayFrom(o));
  return out;
}

// The accessor lambda returns a reference into the response, which listAll keeps alive while
// converting, so a page's items are not copied first. The result's element type follows from what
// overlayFrom returns.
Result<std::vector<Overlay>> ListOverlays(const Context& ctx, Clients& clients, const std::string& parent) {
  return listAll<v2b::OverlaysService>(
      ctx, clients, "ListOverlays", &v2b::OverlaysService::StubInterface::ListOverlays, parent,
      [](const v2b::ListOverlaysResponse& r) -> const auto& { return r.overlays(); }, overlayFrom);
}

Result<Overlay> CreateOverlay(const Context& ctx, Clients& clients, const CreateOverlayRequest& request) {
  v2b::CreateOverlayRequest req;
  req.set_parent(request.Parent);
  req.mutable_overlay()->set_name(request.Name);
  // The converter returns nullopt for a null pointer alone, and the address of a set Config is
  // never null, so the dereference holds. Without a Config the message field stays unset.
  if (request.Config) *req.mutable_overlay()->mutable_config() = *CustomOverlayToV2Beta1(&*request.Config);
  ZOLVA_ASSIGN_OR_RETURN(v2b::Overlay created, (callOverlays<v2b::OverlaysService, v2b::Overlay>(
                                                   ctx, clients, "CreateOverlay",
                                                   &v2b::OverlaysService::StubInterface::CreateOverlay, req)));
  return overlayFrom(created);
}

// Sends the uid plus the members to change, and names those in the update mask. An update with a
// Name and no Config has the mask "name" alone; an empty Name means no change, so a name cannot be
// blanked here.
Result<Overlay> UpdateOverlay(const Context& ctx, Clients& clients, const OverlayUpdate& update) {
  v2b::UpdateOverlayRequest req;
  req.mutable_overlay()->set_uid(update.UID);
  if (!update.Name.empty()) {
    req.mutable_overlay()->set_name(update.Name);
    req.mutable_update_mask()->add_paths("name");
  }
  // A Config that is set but has nothing in it still counts as a change: the empty message is sent
  // and "config" goes into the mask.
  if (update.Config) {
    *req.mutable_overlay()->mutable_config() = *CustomOverlayToV2Beta1(&*update.Config);
    req.mutable_update_mask()->add_paths("config");
  }
  ZOLVA_ASSIGN_OR_RETURN(v2b::Overlay updated, (callOverlays<v2b::OverlaysService, v2b::Overlay>(
                                                   ctx, clients, "UpdateOverlay",
                                                   &v2b::OverlaysService::StubInterface::UpdateOverlay, req)));
  return overlayFrom(updated);
}

// The reply is an Empty message with nothing to pass on, so the result is reduced to a status: the
// call's error, or OK.
Status DeleteOverlay(const Context& ctx, Clients& clients, const std::string& uid) {
  v2b::DeleteOverlayRequest req;
  req.set_uid(uid);
  Result<google::protobuf::Empty> done = callOverlays<v2b::OverlaysService, google::protobuf::Empty>(
      ctx, clients, "DeleteOverlay", &v2b::OverlaysService::StubInterface::DeleteOverlay, req);
  if (!done.ok()) return done.error();
  return OkStatus();
}

// The selector message is always created, so a selector with empty texts and no tags still goes
// out as present, with both its enums 0.
Result<OverlayBinding> CreateOverlayBinding(const Context& ctx, Clients& clients,
                                            const CreateOverlayBindingRequest& request) {
  v2b::CreateOverlayBindingRequest req;
  req.set_parent(request.Parent);
  req.set_overlay(request.Overlay);
  *req.mutable_tag_selector() = selectorTo(request.Selector);
  req.set_all_repos(request.AllRepos);
  ZOLVA_ASSIGN_OR_RETURN(v2b::OverlayBinding made,
                         (callOverlays<v2b::OverlayBindingsService, v2b::OverlayBinding>(
                             ctx, clients, "CreateOverlayBinding",
                             &v2b::OverlayBindingsService::StubInterface::CreateOverlayBinding, req)));
  return bindingFrom(made);
}

// The complete selector is sent and is the mask's one path; the binding's overlay and all_repos
// are in neither the message nor the mask.
Result<OverlayBinding> UpdateOverlayBindingSelector(const Context& ctx, Clients& clients, const std::string& uid,
                                                    const TagSelector& selector) {
  v2b::UpdateOverlayBindingRequest req;
  req.mutable_overlay_binding()->set_uid(uid);
  *req.mutable_overlay_binding()->mutable_tag_selector() = selectorTo(selector);
  req.mutable_update_mask()->add_paths("tag_selector");
  ZOLVA_ASSIGN_OR_RETURN(v2b::OverlayBinding updated,
                         (callOverlays<v2b::OverlayBindingsService, v2b::OverlayBinding>(
                             ctx, clients, "UpdateOverlayBinding",
                             &v2b::OverlayBindingsService::StubInterface::UpdateOverlayBinding, req)));
  return bindingFrom(updated);
}

Status DeleteOverlayBinding(const Context& ctx, Clients& clients, const std::string& uid) {
  v2b::DeleteOverlayBindingRequest req;
  req.set_uid(uid);
  Result<google::protobuf::Empty> done = callOverlays<v2b::OverlayBindingsService, google::protobuf::Empty>(
      ctx, clients, "DeleteOverlayBinding", &v2b::OverlayBindingsService::StubInterface::DeleteOverlayBinding, req);
  if (!done.ok()) return done.error();
  return OkStatus();
}

// Shares its paging and error handling with ListOverlays; just the service, the accessor and the
// converter differ.
Result<std::vector<OverlayBinding>> ListOverlayBindings(const Context& ctx, Clients& clients,
                                                        const std::string& parent) {
  return listAll<v2b::OverlayBindingsService>(
      ctx, clients, "ListOverlayBindings", &v2b::OverlayBindingsService::StubInterface::ListOverlayBindings, parent,
      [](const v2b::ListOverlayBindingsResponse& r) -> const auto& { return r.overlay_bindings(); }, bindingFrom);
}

}  // namespace zolva::platform::facade
