// PEM blocks (RFC 7468) read and written by Go's encoding/pem rules, so a
// block re-encoded here is byte for byte what the platform's tools write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolva::pem {

struct Block {
  std::string Type;  // the label: "CERTIFICATE", "PUBLIC KEY"
  std::vector<std::pair<std::string, std::string>> Headers;  // in the order written
  std::string Bytes;                                         // the decoded body
};

// The first block of `data` that decodes, and in `*rest` the text after it;
// none when no block decodes (then `*rest` is `data`). Text around a block
// and blocks that do not decode are skipped.
std::optional<Block> Decode(std::string_view data, std::string_view* rest);

// The begin line, the headers ("Proc-Type" first, the rest sorted) and a
// blank line when there are any, the base64 body in lines of 64, the end
// line; every line ended by a line break.
std::string Encode(const Block& block);

}  // namespace zolva::pem
