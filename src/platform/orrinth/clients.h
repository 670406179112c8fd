// The private advisory corpus's services (documents, OSV, OpenVEX,
// vulnerabilities) over the command's API connection, and the reading of a
// document status option. The bundle never owns the connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/bundles/bundles.h"
#include "platform/connection/connection.h"
#include "zolvane/platform/orrinth/v1/orrinth.platform.grpc.pb.h"

namespace zolva::platform::orrinthv1 {

namespace ov1 = ::zolvane::platform::orrinth;

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ov1::OrrinthDocuments::StubInterface& OrrinthDocuments() = 0;
  virtual ov1::OrrinthOSV::StubInterface& OrrinthOSV() = 0;
  virtual ov1::OrrinthVEX::StubInterface& OrrinthVEX() = 0;
  virtual ov1::OrrinthVulns::StubInterface& OrrinthVulns() = 0;
  // The connection is the caller's: this does nothing and never fails.
  virtual Status Close() = 0;
};

// The four clients over `conn`; no network work, never fails.
std::unique_ptr<Clients> NewClientsFromConnection(connection::ConnectionPtr conn);
// The bundle over the platform bundle's API connection.
std::unique_ptr<Clients> Orrinth(const bundles::Clients& platform);

// The short names of the document statuses ("ready", "false_positive" ...)
// to their full names, and the short names sorted.
const std::vector<std::pair<std::string, std::string>>& DocumentStatusAliases();

// A status option of the document listing: a short name in any case, or a
// full name as written; anything else fails with
// "invalid status %q: want one of %s".
Result<ov1::OrrinthDocument::Status> ParseDocumentStatus(std::string_view text);

}  // namespace zolva::platform::orrinthv1
