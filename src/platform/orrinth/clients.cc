/*
 * Gives access to the advisory services through four stubs on one channel, and translates status
 * text into the enum. The alias table is built from the protobuf descriptor, so new statuses
 * appear in both parsing and the error text without a change here.
 */
#include "platform/orrinth/clients.h"

#include <grpcpp/channel.h>

#include <algorithm>

#include "base/gotext.h"

namespace zolva::platform::orrinthv1 {

namespace {

class clients : public Clients {
 public:
  // The connection must not be null, as it is dereferenced here. Only its channel is kept, through
  // the stubs.
  explicit clients(connection::ConnectionPtr conn)
      : documents_(ov1::OrrinthDocuments::NewStub(conn->channel())),
        osv_(ov1::OrrinthOSV::NewStub(conn->channel())),
        vex_(ov1::OrrinthVEX::NewStub(conn->channel())),
        vulns_(ov1::OrrinthVulns::NewStub(conn->channel())) {}
  ov1::OrrinthDocuments::StubInterface& OrrinthDocuments() override { return *documents_; }
  ov1::OrrinthOSV::StubInterface& OrrinthOSV() override { return *osv_; }
  ov1::OrrinthVEX::StubInterface& OrrinthVEX() override { return *vex_; }
  ov1::OrrinthVulns::StubInterface& OrrinthVulns() override { return *vulns_; }
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<ov1::OrrinthDocuments::Stub> documents_;
  std::unique_ptr<ov1::OrrinthOSV::Stub> osv_;
  std::unique_ptr<ov1::OrrinthVEX::Stub> vex_;
  std::unique_ptr<ov1::OrrinthVulns::Stub> vulns_;
};

}  // namespace

std::unique_ptr<Clients> NewClientsFromConnection(connection::ConnectionPtr conn) {
  return std::make_unique<clients>(std::move(conn));
}

std::unique_ptr<Clients> Orrinth(const bundles::Clients& platform) {
  return NewClientsFromConnection(platform.Connection());
}

// Built once, on first use; later calls return the same vector.
const std::vector<std::pair<std::string, std::string>>& DocumentStatusAliases() {
  static const auto aliases = [] {
    std::vector<std::pair<std::string, std::string>> out;
    const auto* e = ov1::OrrinthDocument::Status_descriptor();
    for (int i = 0; i < e->value_count(); ++i) {
      std::string name = e->value(i)->name();
      std::string lower = gotext::ToLower(name);
      // A value named STATUS_READY becomes "ready"; a name without the prefix is just lowercased.
      if (name.size() > 6 && gotext::HasPrefix(lower, "status_")) lower = lower.substr(7);
      out.emplace_back(lower, name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }();
  return aliases;
}

// The text stands as the name unless an alias matches, so "Ready" is replaced by its full name,
// while a full name must match exactly: "status_ready" is no alias and fails. The loop runs to the
// end because it also gathers the names for the error.
Result<ov1::OrrinthDocument::Status> ParseDocumentStatus(std::string_view text) {
  std::string name(text);
  std::string lower = gotext::ToLower(text);
  std::vector<std::string> shorts;
  for (const auto& [alias, full] : DocumentStatusAliases()) {
    if (alias == lower) name = full;
    shorts.push_back(alias);
  }
  ov1::OrrinthDocument::Status status;
  if (!ov1::OrrinthDocument::Status_Parse(name, &status))
    return Errorf("invalid status {}: want one of {}", gotext::Quote(text), gotext::Join(shorts, "|"));
  return status;
}

}  // namespace zolva::platform::orrinthv1
