/*
 * Prints a JSON array piece by piece so that a long listing never has to be held whole. Add puts
 * the opening text before the first item and a comma before later ones; Close comes once, after
 * the last Add.
 */
#include "frame/json_array_printer.h"

#include <ostream>

#include "base/json.h"
#include "base/sanitize.h"
#include "frame/json_value_nlohmann.h"

namespace zolva {

JSONArrayPrinter::JSONArrayPrinter(const Impl& impl, std::string open, std::string close, std::string empty)
    : impl_(impl), open_(std::move(open)), close_(std::move(close)), empty_(std::move(empty)) {}

Status JSONArrayPrinter::Add(const JSONValue& item) { return Add(ToOrderedJSON(item)); }

Status JSONArrayPrinter::Add(const nlohmann::ordered_json& item) {
  ZOLVA_ASSIGN_OR_RETURN(std::string encoded, PrintedJSON(item));
  // An item that fails to encode has returned already, so the count stays and the next item still
  // gets the opening text.
  return put((count_++ == 0 ? open_ : std::string(",")) + style::TerminalSafeJSON(encoded));
}

Status JSONArrayPrinter::Close() {
  ZOLVA_RETURN_IF_ERROR(put((count_ == 0 ? empty_ : close_) + "\n"));
  impl_.Out.flush();
  return OkStatus();
}

Status JSONArrayPrinter::put(std::string_view text) {
  // Streamed JSON, terminal-safe as every JSON printed (Add).
  std::ostream& out = printable::DataStream(impl_.Out);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) return NewError("write: output stream failed");
  return OkStatus();
}

}  // namespace zolva
