// The overlay commands' shared pieces: the v2beta1 overlay services on the
// platform connection, the tag selector and its description.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"
#include "cmdkit/stub_ref.h"
#include "frame/interactive.h"
#include "platform/connection/connection.h"

namespace zolvane::platform::registry::v2beta1 {
class OverlayBindingsService;
class OverlaysService;
class TagSelector;
}  // namespace zolvane::platform::registry::v2beta1

namespace zolva::commands::images {

namespace v2b = ::zolvane::platform::registry::v2beta1;

// The overlay and binding services over the command's platform connection.
struct overlayClients {
  explicit overlayClients(Interactive& in);

  // Call(ctx, method("GetOverlay"), ...) names the full method of either service.
  const platform::connection::Connection& conn() const;
  static std::string overlayMethod(const char* name);
  static std::string bindingMethod(const char* name);

  Interactive& in;
  stubs::Shared<v2b::OverlaysService> overlayStub;
  stubs::Shared<v2b::OverlayBindingsService> bindingStub;
};

// "<none>", "EXACT [a b]", "ALL", "VARIANT(DEV)", else the kind's name.
std::string describeTagSelector(const v2b::TagSelector* selector);

std::unique_ptr<cli::Command> imagesOverlaysList();

}  // namespace zolva::commands::images
