/*
 * Reads and changes account association records over the IAM v2 service, and converts them between
 * protobuf message, plain struct and JSON. One client makes the RPCs itself; the other holds a
 * shared facade and obtains a client of the first kind through client() before it forwards a call.
 * Records go out through accountAssociationToV2ExceptUid and come back through
 * accountAssociationFromV2. Group is read from the message's uid, but on the way out each caller
 * places it itself. In every form, a provider part that is present but empty stays distinct from
 * an absent one.
 */
#include "platform/facade/account_associations.h"

#include <grpcpp/client_context.h>

#include "base/json.h"
#include "base/json_bounded.h"
#include "base/rpc_status.h"
#include "platform/call.h"
#include "platform/facade/internal/v2call.h"
#include "platform/iamv2/clients.h"
#include "zolvane/platform/iam/v2/account_associations.grpc.pb.h"

namespace zolva::platform::facade {

namespace {

namespace v2 = ::zolvane::platform::iam::v2;
using AccountAssociationsStub = v2::AccountAssociationsService::StubInterface;

// What create and update return for a null record, before a request is built.
Error requiredRecord() { return NewError("account association is required"); }

GitHub githubFromV2(const v2::AccountAssociation::GitHub& m) {
  GitHub gh;
  for (const auto& [app, installs] : m.app_installations()) {
    // The entry is made before its installations are read, so an app with none still appears in
    // the result.
    GitHubAppInstallations& entry = gh.AppInstallations[app];
    for (const auto& i : installs.installations()) entry.Installations.push_back({i.installation_id(), i.name()});
  }
  return gh;
}

void githubToV2(const GitHub& gh, v2::AccountAssociation::GitHub& out) {
  auto& apps = *out.mutable_app_installations();
  for (const auto& [app, entry] : gh.AppInstallations) {
    // Indexing creates the app's entry even when the loop below adds nothing, which mirrors
    // githubFromV2.
    v2::AccountAssociation::GitHubAppInstallations& installs = apps[app];
    for (const GitHubInstallation& i : entry.Installations) {
      auto* added = installs.add_installations();
      added->set_installation_id(i.InstallationID);
      added->set_name(i.Name);
    }
  }
}

// The match is exact and case-sensitive. Any other text, "Google" included, goes out as
// UNSPECIFIED; it is not refused here.
v2::AccountProviderType providerType(const std::string& provider) {
  if (provider == "google") return v2::ACCOUNT_PROVIDER_TYPE_GOOGLE;
  if (provider == "amazon") return v2::ACCOUNT_PROVIDER_TYPE_AMAZON;
  if (provider == "azure") return v2::ACCOUNT_PROVIDER_TYPE_AZURE;
  return v2::ACCOUNT_PROVIDER_TYPE_UNSPECIFIED;
}

// The client that makes the RPCs. It keeps only a reference to the IAM clients, so these must
// outlive it, while the connection is held by a smart pointer of its own.
class iamAccountAssociations final : public AccountAssociationsClient {
 public:
  iamAccountAssociations(iamv2::Clients& iam, connection::ConnectionPtr conn) : iam_(iam), conn_(std::move(conn)) {}

  // Absence is not an error here: a NOT_FOUND status becomes a successful result holding an empty
  // optional. Every other failure, including one that carries no RPC status, is passed on as it
  // came.
  Result<std::optional<AccountAssociation>> GetAccountAssociation(const Context& ctx,
                                                                  const std::string& location) override {
    v2::GetAccountAssociationRequest req;
    req.set_uid(location);
    auto got = call<v2::AccountAssociation>(ctx, "GetAccountAssociation", &AccountAssociationsStub::GetAccountAssociation, req);
    if (!got.ok()) {
      std::optional<RpcStatus> status = FindRpcStatus(got.error());
      if (status && status->code == rpccode::kNotFound) return std::optional<AccountAssociation>();
      return got.error();
    }
    return accountAssociationFromV2(&*got);
  }

  Result<AccountAssociation> CreateAccountAssociation(const Context& ctx, const AccountAssociation* a) override {
    if (!a) return requiredRecord();
    v2::CreateAccountAssociationRequest req;
    // The group travels as the request's parent; the converted record carries no uid.
    req.set_parent(a->Group);
    *req.mutable_account_association() = accountAssociationToV2ExceptUid(*a);
    ZOLVA_ASSIGN_OR_RETURN(v2::AccountAssociation made,
                           call<v2::AccountAssociation>(ctx, "CreateAccountAssociation",
                                                        &AccountAssociationsStub::CreateAccountAssociation, req));
    // The conversion gives an empty optional only for a null pointer, so this dereference always
    // has a record.
    return *accountAssociationFromV2(&made);
  }

  Result<AccountAssociation> UpdateAccountAssociation(const Context& ctx, const AccountAssociation* a,
                                                      const std::vector<std::string>& paths) override {
    if (!a) return requiredRecord();
    v2::UpdateAccountAssociationRequest req;
    v2::AccountAssociation* message = req.mutable_account_association();
    *message = accountAssociationToV2ExceptUid(*a);
    // Must follow the assignment above, which replaces the whole message and would wipe a uid set
    // earlier. Here the group names the record to change, where create sends it as the parent.
    message->set_uid(a->Group);
    // Paths are sent as given, without a check against the record. With no paths the mask is never
    // touched, so the request carries none.
    for (const std::string& path : paths) req.mutable_update_mask()->add_paths(path);
    ZOLVA_ASSIGN_OR_RETURN(v2::AccountAssociation updated,
                           call<v2::AccountAssociation>(ctx, "UpdateAccountAssociation",
                                                        &AccountAssociationsStub::UpdateAccountAssociation, req));
    return *accountAssociationFromV2(&updated);
  }

  Status DeleteAccountAssociation(const Context& ctx, const std::string& location) override {
    v2::DeleteAccountAssociationRequest req;
    req.set_uid(location);
    auto done = call<google::protobuf::Empty>(ctx, "DeleteAccountAssociation", &AccountAssociationsStub::DeleteAccountAssociation, req);
    // The reply is an empty message; only success or the error matters.
    if (!done.ok()) return done.error();
    return OkStatus();
  }

  Result<AccountAssociationCheckStatus> CheckAccountAssociation(const Context& ctx, const std::string& location,
                                                                const std::string& provider) override {
    v2::CheckAccountAssociationRequest req;
    req.set_uid(location);
    req.set_provider_type(providerType(provider));
    ZOLVA_ASSIGN_OR_RETURN(v2::CheckAccountAssociationResponse resp,
                           call<v2::CheckAccountAssociationResponse>(ctx, "CheckAccountAssociation",
                                                                     &AccountAssociationsStub::CheckAccountAssociation, req));
    // Ready is assigned for the two known answers alone. Any other check status leaves it at its
    // initial value, while reason and message are copied in each case.
    AccountAssociationCheckStatus status;
    if (resp.status() == v2::CHECK_STATUS_READY) status.Ready = kCheckReady;
    if (resp.status() == v2::CHECK_STATUS_NOT_READY) status.Ready = kCheckNotReady;
    status.Reason = resp.reason();
    status.Message = resp.message();
    return status;
  }

 private:
  // Resp is named by the caller and Req is deduced. As `fn` has to take that Req and fill that
  // Resp, a stub method paired with the wrong message type does not compile. `method` is separate
  // text that the compiler cannot compare with `fn`, so the two must be kept in step by hand.
  template <class Resp, class Req>
  Result<Resp> call(const Context& ctx, const char* method,
                    grpc::Status (AccountAssociationsStub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
    return CallMethod<v2::AccountAssociationsService, Resp>(ctx, conn_, iam_.AccountAssociationsService(), method, fn,
                                                             req);
  }

  iamv2::Clients& iam_;
  connection::ConnectionPtr conn_;
};

// The client that defers to a facade. Each method first asks client() for the real client and
// returns that error if there is none; otherwise arguments and result pass through unchanged.
class facadeAccountAssociations final : public AccountAssociationsClient {
 public:
  explicit facadeAccountAssociations(std::shared_ptr<Clients> facade) : facade_(std::move(facade)) {}
  Result<std::optional<AccountAssociation>> GetAccountAssociation(const Context& ctx, const std::string& l) override {
    ZOLVA_ASSIGN_OR_RETURN(AccountAssociationsClient * c, client());
    return c->GetAccountAssociation(ctx, l);
  }
  Result<AccountAssociation> CreateAccountAssociation(const Context& ctx, const AccountAssociation* a) override {
    ZOLVA_ASSIGN_OR_RETURN(AccountAssociationsClient * c, client());
    return c->CreateAccountAssociation(ctx, a);
  }
  Result<AccountAssociation> UpdateAccountAssociation(const Context& ctx, const AccountAssociation* a,
                                                      const std::vector<std::string>& paths) override {
    ZOLVA_ASSIGN_OR_RETURN(AccountAssociationsClient * c, client());
    return c->UpdateAccountAssociation(ctx, a, paths);
  }
  Status DeleteAccountAssociation(const Context& ctx, const std::string& l) override {
    ZOLVA_ASSIGN_OR_RETURN(AccountAssociationsClient * c, client());
    return c->DeleteAccountAssociation(ctx, l);
  }
  Result<AccountAssociationCheckStatus> CheckAccountAssociation(const Context& ctx, const std::string& l,
                                                                const std::string& p) override {
    ZOLVA_ASSIGN_OR_RETURN(AccountAssociationsClient * c, client());
    return c->CheckAccountAssociation(ctx, l, p);
  }

 private:
  // Returns a borrowed pointer, not to be deleted or kept beyond this object. builtOnce is given
  // both the slot `built_` and the recipe for filling it, so constructing this class builds
  // nothing.
  Result<AccountAssociationsClient*> client() {
    return builtOnce(facade_, built_, [](iamv2::Clients& iam, int pageSize, connection::ConnectionPtr conn) {
      return NewAccountAssociationsClient(iam, pageSize, std::move(conn));
    });
  }
  // Members are destroyed in reverse order, so the built client goes before this share of the
  // facade is let go. Keep `built_` declared after it.
  std::shared_ptr<Clients> facade_;
  std::unique_ptr<AccountAssociationsClient> built_;
};

// An empty map writes no key at all, rather than an empty object. Otherwise members follow the
// map's own iteration order.
template <class Map>
void putMap(nlohmann::ordered_json& j, const char* key, const Map& m) {
  if (m.empty()) return;
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  for (const auto& [k, v] : m) boundedjson::AppendNewMember(obj, k, v);
  j[key] = std::move(obj);
}

// Empty text is left out, so a reader of the JSON cannot tell an empty field from one never set.
void putText(nlohmann::ordered_json& j, const char* key, const std::string& text) {
  if (!text.empty()) j[key] = text;
}

}  // namespace

// Keys appear in the order of these statements, because ordered_json keeps insertion order; moving
// a block changes the output. A provider part is written whenever it is set, even with nothing
// inside: an Amazon part with an empty account gives "amazon": {}.
void to_json(nlohmann::ordered_json& j, const AccountAssociation& a) {
  j = nlohmann::ordered_json::object();
  putText(j, "group", a.Group);
  putText(j, "name", a.Name);
  putText(j, "description", a.Description);
  if (a.Amazon) {
    nlohmann::ordered_json part = nlohmann::ordered_json::object();
    putText(part, "account", a.Amazon->Account);
    j["amazon"] = std::move(part);
  }
  if (a.Google) {
    nlohmann::ordered_json part = nlohmann::ordered_json::object();
    putText(part, "project_id", a.Google->ProjectID);
    putText(part, "project_number", a.Google->ProjectNumber);
    j["google"] = std::move(part);
  }
  if (a.Azure) {
    nlohmann::ordered_json part = nlohmann::ordered_json::object();
    putText(part, "tenant_id", a.Azure->TenantID);
    putMap(part, "client_ids", a.Azure->ClientIDs);
    j["azure"] = std::move(part);
  }
  if (a.Zolvane) {
    nlohmann::ordered_json part = nlohmann::ordered_json::object();
    putMap(part, "service_bindings", a.Zolvane->ServiceBindings);
    j["zolvane"] = std::move(part);
  }
  if (a.GitHub) {
    nlohmann::ordered_json apps = nlohmann::ordered_json::object();
    for (const auto& [app, entry] : a.GitHub->AppInstallations) {
      nlohmann::ordered_json installs = nlohmann::ordered_json::array();
      for (const GitHubInstallation& i : entry.Installations) {
        // The id is written whatever its value, zero included; only the name may be left out.
        nlohmann::ordered_json one = {{"installation_id", i.InstallationID}};
        putText(one, "name", i.Name);
        installs.push_back(std::move(one));
      }
      nlohmann::ordered_json e = nlohmann::ordered_json::object();
      // An app without installations stays visible as an empty object: app 7 gives "7": {}.
      if (!installs.empty()) e["installations"] = std::move(installs);
      // JSON member names are text, so the numeric app id is written in decimal.
      apps[std::to_string(app)] = std::move(e);
    }
    nlohmann::ordered_json part = nlohmann::ordered_json::object();
    if (!apps.empty()) part["app_installations"] = std::move(apps);
    j["github"] = std::move(part);
  }
}

// Follows the same rule as the record: empty fields are left out, and a status with all three
// empty gives {}.
void to_json(nlohmann::ordered_json& j, const AccountAssociationCheckStatus& s) {
  j = nlohmann::ordered_json::object();
  putText(j, "ready", s.Ready);
  putText(j, "reason", s.Reason);
  putText(j, "message", s.Message);
}

// Gives nothing only for a null message; a message with no field set still yields a record with
// empty texts. The has_ checks keep an unset provider part unset, where reading it directly would
// give a default message that looks like an empty part.
std::optional<AccountAssociation> accountAssociationFromV2(const v2::AccountAssociation* m) {
  if (!m) return std::nullopt;
  AccountAssociation a;
  a.Group = m->uid();
  a.Name = m->name();
  a.Description = m->description();
  if (m->has_amazon()) a.Amazon = Amazon{m->amazon().account()};
  if (m->has_google()) a.Google = Google{m->google().project_id(), m->google().project_number()};
  if (m->has_azure()) {
    a.Azure = Azure{m->azure().tenant_id(), {m->azure().client_ids().begin(), m->azure().client_ids().end()}};
  }
  if (m->has_zolvane()) {
    a.Zolvane = Zolvane{{m->zolvane().service_bindings().begin(), m->zolvane().service_bindings().end()}};
  }
  if (m->has_github()) a.GitHub = githubFromV2(m->github());
  return a;
}

// Leaves the uid out because its place differs by call: create sends the group as the parent, and
// update sets the uid on the finished message. A new caller has to place the group itself.
v2::AccountAssociation accountAssociationToV2ExceptUid(const AccountAssociation& a) {
  v2::AccountAssociation m;
  m.set_name(a.Name);
  m.set_description(a.Description);
  // The mutable_ accessor marks the part as present even when the text set is empty, so an empty
  // part reaches the server as a part.
  if (a.Amazon) m.mutable_amazon()->set_account(a.Amazon->Account);
  if (a.Google) {
    m.mutable_google()->set_project_id(a.Google->ProjectID);
    m.mutable_google()->set_project_number(a.Google->ProjectNumber);
  }
  if (a.Azure) {
    m.mutable_azure()->set_tenant_id(a.Azure->TenantID);
    m.mutable_azure()->mutable_client_ids()->insert(a.Azure->ClientIDs.begin(), a.Azure->ClientIDs.end());
  }
  if (a.Zolvane) {
    m.mutable_zolvane()->mutable_service_bindings()->insert(a.Zolvane->ServiceBindings.begin(),
                                                            a.Zolvane->ServiceBindings.end());
  }
  // mutable_github() runs before the copy, so a GitHub part without apps is still sent as present.
  if (a.GitHub) githubToV2(*a.GitHub, *m.mutable_github());
  return m;
}

// The page size is accepted but has no effect, as none of this client's calls lists records. `iam`
// is kept by reference and must outlive the returned client.
std::unique_ptr<AccountAssociationsClient> NewAccountAssociationsClient(
    iamv2::Clients& iam, int /*pageSize*/, std::shared_ptr<const connection::Connection> conn) {
  return std::make_unique<iamAccountAssociations>(iam, std::move(conn));
}

// Makes no call and reports no error: a failure to obtain the real client shows up in the result
// of the first method used.
std::shared_ptr<AccountAssociationsClient> FacadeAccountAssociations(std::shared_ptr<Clients> facade) {
  return std::make_shared<facadeAccountAssociations>(std::move(facade));
}

}  // namespace zolva::platform::facade
