/*
 * Reads the YAML block at the head of SKILL.md into a Frontmatter and checks its fields.
 * ParseFrontmatterFile loads the file and ParseFrontmatter splits off the block, parses it and
 * decodes the fields, stopping at the first failure. The line offset found by the split travels
 * along, so that messages count lines in SKILL.md and not in the block. ValidateFrontmatter is a
 * separate step for the caller: it gathers every finding instead of stopping, and reports the
 * required fields that parsing lets pass.
 */
#include "skills/skillspec/frontmatter.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/files.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "base/gopath.h"
#include "base/yaml.h"
#include "base/yaml_decode.h"

namespace zolva::skillspec {

namespace {

// The checks compare with ">", so a name of exactly 64 bytes passes and one of 65 does not.
constexpr size_t kMaxNameBytes = 64;
constexpr size_t kMaxDescriptionBytes = 1024;
constexpr size_t kRecommendedDescriptionBytes = 20480;
constexpr size_t kMaxCompatibilityBytes = 500;
// SKILL.md can be no larger than the skill folder that holds it.
constexpr size_t kMaxSkillFileBytes = 10485760;

// Tells shiftLines where a word ends: ASCII letters, digits and "_" belong to it.
bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A reader or decoder error, shown with its lines counted in SKILL.md and
// its text made safe for a terminal.
class YAMLError : public ErrorNode {
 public:
  YAMLError(Error err, int lineOffset) : err_(std::move(err)), lineOffset_(lineOffset) {}
  std::string Message() const override {
    if (const auto* list = err_.As<yaml::UnmarshalErrors>()) {
      std::vector<std::string> entries;
      for (const std::string& e : list->Entries()) entries.push_back(sanitize(shiftLines(e, lineOffset_)));
      return "yaml: unmarshal errors:\n  " + gotext::Join(entries, "\n  ");
    }
    return sanitize(shiftLines(err_.Message(), lineOffset_));
  }
  std::vector<Error> Causes() const override { return {err_}; }

 private:
  Error err_;
  int lineOffset_;
};

// An error from the allowed-tools field is cut out of the chain at its own link, so outer wrapping
// is dropped and its text skips the line shift. Everything else goes through YAMLError.
Error wrapDecodeError(const Error& err, int lineOffset) {
  if (const auto* tools = err.As<ToolsError>()) {
    for (const Error& e : err.Chain()) {
      if (e.node() == tools) return Wrap(e, "SKILL.md");
    }
  }
  Error wrapped(std::make_shared<YAMLError>(err, lineOffset));
  return Wrap(wrapped, "SKILL.md: invalid YAML frontmatter");
}

void appendEscape(std::string& out, uint32_t r) {
  switch (r) {
    case 0x07: out += "\\a"; return;
    case 0x08: out += "\\b"; return;
    case 0x09: out += "\\t"; return;
    case 0x0A: out += "\\n"; return;
    case 0x0B: out += "\\v"; return;
    case 0x0C: out += "\\f"; return;
    case 0x0D: out += "\\r"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) out += fmt::format("\\x{:02x}", r);
  else if (r <= 0xFFFF) out += fmt::format("\\u{:04x}", r);
  else out += fmt::format("\\U{:08x}", r);
}

bool needsEscape(uint32_t r) {
  // U+2028 and U+2029 are named here because their categories are not Cf. The Cf test below
  // catches invisible characters such as zero-width joiners and direction overrides, which could
  // make a message read differently from its content.
  if (r <= 0x1F || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029) return true;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_CF;
}

}  // namespace

// "a-b" passes; "a-", "1a" and "A" fail. The empty test has to come first, as name[0] and back()
// need a character. Length is left to ValidateFrontmatter.
bool validSkillName(std::string_view name) {
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  for (char c : name) {
    if (!lowerOrDigit(c) && c != '-') return false;
  }
  return lowerOrDigit(name.back());
}

std::string sanitize(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    gorune::Decoded d = gorune::DecodeRune(text.substr(i));
    if (!d.valid) {
      // Only one byte is consumed, so decoding picks up again at the next byte and valid text
      // after a broken sequence survives.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    if (needsEscape(d.rune)) appendEscape(out, d.rune);
    else out.append(text.substr(i, d.width));
    i += d.width;
  }
  return out;
}

std::string shiftLines(std::string_view text, int offset) {
  if (offset == 0) return std::string(text);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t at = text.find("line ", i);
    if (at == std::string_view::npos) break;
    size_t digits = at + 5, end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    bool boundedBefore = at == 0 || !isWordByte(text[at - 1]);
    bool boundedAfter = end == text.size() || !isWordByte(text[end]);
    int64_t n = 0;
    auto parsed = std::from_chars(text.data() + digits, text.data() + end, n);
    // A number too large for int64 fails to parse and is copied unchanged.
    if (end > digits && boundedBefore && boundedAfter && parsed.ec == std::errc()) {
      out.append(text.substr(i, at - i));
      out += "line " + std::to_string(n + offset);
      i = end;
    } else {
      // Copies up to and including "line " and searches on from there, so each round moves forward
      // and no text is lost.
      out.append(text.substr(i, digits - i));
      i = digits;
    }
  }
  out.append(text.substr(i));
  return out;
}

Result<SplitFrontmatter> splitFrontmatter(std::string_view content) {
  if (!content.starts_with("---")) return NewError("SKILL.md: frontmatter must begin with ---");
  // One line break after the opening dashes, LF or CRLF, belongs to the marker and not to the
  // YAML.
  size_t start = 3;
  if (start < content.size() && content[start] == '\r') ++start;
  if (start < content.size() && content[start] == '\n') ++start;
  // The first later line that begins with "---" closes the block, even inside a multi-line YAML
  // value.
  size_t close = content.find("\n---", start);
  if (close == std::string_view::npos) return NewError("SKILL.md: frontmatter closing --- not found");
  SplitFrontmatter out;
  out.yaml = content.substr(start, close - start);
  for (size_t i = 0; i < start; ++i) out.lineOffset += content[i] == '\n';
  return out;
}

Result<Frontmatter> ParseFrontmatter(std::string_view content) {
  ZOLVA_ASSIGN_OR_RETURN(SplitFrontmatter split, splitFrontmatter(content));
  Result<yaml::Node> doc = yaml::ParseDocument(split.yaml);
  if (!doc.ok()) return wrapDecodeError(doc.error(), split.lineOffset);
  Frontmatter fm;
  // An empty block is no parse error: it gives a Frontmatter with no fields set, and
  // ValidateFrontmatter then reports the missing name and description.
  if (doc->Content.empty()) return fm;
  const yaml::Node& top = doc->Content[0];
  if (top.IsMapping()) {
    Result<int> located = locateAllowedTools(top, split.lineOffset);
    // Returned as it is, without the wrapping that wrapDecodeError gives the other errors.
    if (!located.ok()) return located.error();
  }
  MetadataMap metadata;
  std::vector<yaml::Field> fields = {
      yaml::StringField("name", &fm.Name),
      yaml::StringField("description", &fm.Description),
      yaml::StringField("license", &fm.License),
      yaml::StringField("compatibility", &fm.Compatibility),
      yaml::JSONMapField("metadata", &metadata),
      yaml::Field{"allowed-tools", [&fm](const yaml::Node& value, yaml::DecodeContext&) -> Status {
                    return UnmarshalYAML(value, &fm.AllowedTools);
                  }},
  };
  Status decoded = yaml::DecodeMapping(&top, *doc, fields);
  if (!decoded.ok()) return wrapDecodeError(decoded.error(), split.lineOffset);
  // The map is filled locally and shared as const only when it has members, so an absent and an
  // empty "metadata" look the same to callers.
  if (!metadata.empty()) fm.Metadata = std::make_shared<const MetadataMap>(std::move(metadata));
  return fm;
}

Result<Frontmatter> ParseFrontmatterFile(const std::string& folder) {
  Result<std::string> content = files::ReadBounded(gopath::Clean(folder + "/SKILL.md"), kMaxSkillFileBytes, files::Confinement::Within(folder));
  if (!content.ok()) return Wrapf(content.error(), "SKILL.md not found in {}", folder);
  return ParseFrontmatter(*content);
}

// Checks do not stop one another: the name "My_Skill" in folder "demo" gives two findings, one for
// its form and one for the mismatch. An empty name gives only the "required" finding.
ValidationResult ValidateFrontmatter(const Frontmatter& fm, std::string_view folderName, bool warnings) {
  ValidationResult r;
  auto add = [&r](const Error& kind, std::string message) {
    r.Errors.push_back(NewValidationError(kind, std::move(message)));
  };
  if (fm.Name.empty()) {
    add(ErrNameValidation(), "name field is required and must be non-empty");
  } else {
    if (!validSkillName(fm.Name)) {
      add(ErrNameValidation(), fmt::format("name {} must match [a-z][a-z0-9-]*[a-z0-9] (lowercase alphanumeric and "
                                           "hyphens only)",
                                           gotext::Quote(fm.Name)));
    }
    if (fm.Name.size() > kMaxNameBytes) {
      add(ErrNameValidation(), fmt::format("name {} exceeds {} character limit (got {})", gotext::Quote(fm.Name),
                                           kMaxNameBytes, fm.Name.size()));
    }
    // An empty folderName turns the comparison off, for callers that have no folder to compare
    // with.
    if (!folderName.empty() && folderName != fm.Name) {
      add(ErrNameValidation(), fmt::format("name {} does not match directory basename {}", gotext::Quote(fm.Name),
                                           gotext::Quote(folderName)));
    }
  }
  if (fm.Description.empty()) {
    add(ErrDescriptionValidation(), "description field is required and must be non-empty");
  } else if (fm.Description.size() > kMaxDescriptionBytes) {
    add(ErrDescriptionValidation(),
        fmt::format("description exceeds {} character limit (got {})", kMaxDescriptionBytes, fm.Description.size()));
  }
  // Compatibility is optional, so only its length is checked and an empty value passes.
  if (fm.Compatibility.size() > kMaxCompatibilityBytes) {
    add(ErrCompatibilityValidation(), fmt::format("compatibility exceeds {} character limit (got {})",
                                                  kMaxCompatibilityBytes, fm.Compatibility.size()));
  }
  for (const std::string& tool : fm.AllowedTools.items) {
    Status s = ValidateToolPattern(tool);
    // Only the text of the pattern error is carried over; the finding is filed under the
    // allowed-tools kind. Each bad entry gets its own finding.
    if (!s.ok()) add(ErrAllowedToolsValidation(), "allowed-tools: " + s.error().Message());
  }
  // The flag governs Warnings alone; Errors is complete by now and the same either way.
  if (!warnings) return r;
  if (fm.License.empty()) r.Warnings.push_back("license field is recommended");
  if (fm.Description.size() > kRecommendedDescriptionBytes) {
    r.Warnings.push_back(
        fmt::format("description exceeds recommended 20 KB limit (got {} bytes)", fm.Description.size()));
  }
  return r;
}

}  // namespace zolva::skillspec
