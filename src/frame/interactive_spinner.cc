/*
 * Gives a long-running command two closures that steer its progress display: one changes the
 * message, the other ends it. Without a terminal on standard output, or when the spinner cannot
 * start, both fall back to plain behaviour, so callers need no check of their own.
 */
#include <memory>
#include <mutex>
#include <ostream>

#include "base/sanitize.h"
#include "frame/interactive.h"
#include "frame/logger.h"
#include "ui/spinner.h"
#include "ui/terminal.h"

namespace zolva {

Interactive::SpinnerControl Interactive::startSpinner(const Context& ctx) {
  printable::Writer err = Err;
  auto plainStop = [err](const std::string& message) {
    if (!message.empty()) err << style::KeepLines(message) << "\n\n" << std::flush;
  };
  if (!ui::term::IsTerminal(1)) return {plainStop, [](const std::string&) {}};
  auto made = ui::spinner::Spinner::New(printable::ToolkitStream(err), "");
  Status started = made.ok() ? (*made)->Start() : made.error();
  if (!started.ok()) {
    logging::FromContext(ctx).Debug("could not start the spinner", "error", started.error());
    return {plainStop, [](const std::string&) {}};
  }
  // Both closures share ownership, so the spinner lives until the last copy of either is gone.
  std::shared_ptr<ui::spinner::Spinner> spinner(std::move(*made));
  return {[spinner](const std::string& message) { spinner->Stop(style::Sanitize(message)); },
          [spinner](const std::string& message) { spinner->SetMessage(style::SanitizeStripNewlines(message)); }};
}

}  // namespace zolva
