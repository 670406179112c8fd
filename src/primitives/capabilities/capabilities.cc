/*
 * Translates capabilities between enum numbers, textual names and the bit positions of a compact
 * JSON form. Names and bits are options on the protobuf enum descriptor; two lookup tables are
 * built from it on first use and kept for the life of the process. Parse and the role sets go
 * through the name table, the bitset form of Set through the bit table. A number the descriptor
 * lacks is an error in some calls and skipped with a warning in others. Warnings leave through one
 * replaceable, process-wide sink.
 */
#include "primitives/capabilities/capabilities.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/base64.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "base/printable.h"
#include "zolvane/capabilities/capabilities.pb.h"

namespace zolva::capabilities {

namespace {

namespace pb = ::google::protobuf;

// Remembers which numbers outside the enumeration were warned about, so a
// stream of them cannot flood the log or grow the set without bound.
constexpr size_t kWarnDedupLimit = 1024;
constexpr uint32_t kInitialBitsetLength = 50;

const pb::EnumValueDescriptor* valueOf(Capability cap) {
  return ::zolvane::capabilities::Capability_descriptor()->FindValueByNumber(cap);
}

void defaultWarningSink(const Context&, std::string_view message) {
  printable::Stderr().Printf("WARN {}\n", message).flush();
}

// Never null: SetWarningSink puts the default back when given null, so warn calls what it loads
// without a check. Atomic, so the sink can be swapped while other threads warn.
std::atomic<WarningSink> g_sink{&defaultWarningSink};

void warn(const Context& ctx, const std::string& message) { g_sink.load()(ctx, message); }

Error noDescriptor(Capability cap) {
  return Errorf("capability has no descriptor: {}", ToString(cap));
}

// UNKNOWN gets bit 0 without a look at its options. For other values the option must be present,
// since GetExtension would otherwise quietly return the default.
Result<uint32_t> readBit(Capability cap) {
  const pb::EnumValueDescriptor* v = valueOf(cap);
  if (!v) return noDescriptor(cap);
  if (cap == ::zolvane::capabilities::UNKNOWN) return uint32_t{0};
  if (!v->options().HasExtension(::zolvane::capabilities::bit)) {
    return Errorf("capability is missing the bit option: {}", ToString(cap));
  }
  return v->options().GetExtension(::zolvane::capabilities::bit);
}

const std::unordered_map<std::string, Capability>& nameTable() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string, Capability>();
    const pb::EnumDescriptor* e = ::zolvane::capabilities::Capability_descriptor();
    for (int i = 0; i < e->value_count(); ++i) {
      auto cap = static_cast<Capability>(e->value(i)->number());
      Result<std::string> name = Stringify(cap);
      if (!name.ok()) {
        // This runs while the static table is being initialised, so a sink must not call Parse:
        // re-entering the initialisation is undefined in C++. Parse answers UNKNOWN for a name
        // left out here.
        warn(Context::Background(),
             fmt::format("capability {} omitted from Parse name map (generated code missing its "
                         "(name) option?): {}",
                         static_cast<int>(cap), name.error().Message()));
        continue;
      }
      t->emplace(*name, cap);
    }
    return t;
  }();
  return *table;
}

struct BitTable {
  std::unordered_map<int, uint32_t> bit_of;
  // (bit, capability) ascending by capability number.
  std::vector<std::pair<uint32_t, Capability>> by_number;
};

const BitTable& bitTable() {
  static const auto* table = [] {
    auto* t = new BitTable();
    const pb::EnumDescriptor* e = ::zolvane::capabilities::Capability_descriptor();
    for (int i = 0; i < e->value_count(); ++i) {
      auto cap = static_cast<Capability>(e->value(i)->number());
      // UNKNOWN stays out of the table, so decoding a bitset never yields it; Bitify still gets
      // its bit 0 by falling back to readBit.
      if (cap == ::zolvane::capabilities::UNKNOWN) continue;
      Result<uint32_t> bit = readBit(cap);
      if (!bit.ok()) continue;
      t->bit_of.emplace(cap, *bit);
      t->by_number.emplace_back(*bit, cap);
    }
    // The descriptor lists values as declared, which need not be numeric order; sorting once here
    // gives decodeBitset its output order.
    std::sort(t->by_number.begin(), t->by_number.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    return t;
  }();
  return *table;
}

void warnUnknownNumber(const Context& ctx, int number) {
  static std::mutex mu;
  static std::unordered_set<int> warned;
  bool reached_limit = false;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (warned.count(number)) return;
    if (warned.size() < kWarnDedupLimit) {
      warned.insert(number);
      // True only for the insertion that fills the set, the 1024th number, so the notice below
      // goes out once. Later new numbers are not stored and warn each time.
      reached_limit = warned.size() == kWarnDedupLimit;
    }
  }
  // Sent after the lock is released, so a slow sink holds up no other thread here and one that
  // comes back to this function does not deadlock.
  warn(ctx, fmt::format("skipping capability {} not in this binary's enum (deleted capability, "
                        "or one newer than this build)",
                        number));
  if (reached_limit) {
    warn(ctx, fmt::format("capability warn-dedup limit ({}) reached; novel unknown-capability "
                          "values will now log on every occurrence (already-seen values remain "
                          "deduplicated)",
                          kWarnDedupLimit));
  }
}

void putUint64(std::string& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

uint64_t getUint64(std::string_view in) {
  uint64_t v = 0;
  // Needs 8 bytes in `in`, most significant first. Where char is signed, a byte of 0x80 or more
  // would be sign-extended over the bits already gathered without the cast.
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(in[i]);
  return v;
}

Result<std::vector<Capability>> decodeBitset(std::string_view json) {
  std::string text;
  Result<nlohmann::json> parsed = boundedjson::Parse(json);
  if (!parsed.ok()) return parsed.error();
  try {
    nlohmann::json j = std::move(*parsed);
    text = j.get<std::string>();
  } catch (const std::exception& e) {
    return NewError(e.what());
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string bytes, base64::DecodeURL(text, /*pad=*/true));
  if (bytes.size() < 8) return NewError("unexpected EOF");
  uint64_t length = getUint64(bytes);
  uint64_t words = (length + 63) / 64;
  if ((bytes.size() - 8) / 8 < words) return NewError("unexpected EOF");
  auto isSet = [&](uint32_t bit) {
    if (bit >= length) return false;
    // Bit 70 is in word 1, which starts at byte 16 (8 for the length, 8 for word 0), at shift 6.
    uint64_t word = getUint64(std::string_view(bytes).substr(8 + 8 * (bit / 64), 8));
    return ((word >> (bit % 64)) & 1) != 0;
  };
  std::vector<Capability> out;
  // Walks the known capabilities, not the set bits, so a bit that no capability here owns is
  // dropped without error or warning.
  for (const auto& [bit, cap] : bitTable().by_number) {
    if (isSet(bit)) out.push_back(cap);
  }
  return out;
}

Result<std::vector<Capability>> decodeArray(std::string_view json) {
  std::vector<Capability> out;
  Result<nlohmann::json> parsed = boundedjson::Parse(json);
  if (!parsed.ok()) return parsed.error();
  try {
    nlohmann::json j = std::move(*parsed);
    if (!j.is_array()) return NewError("json: cannot unmarshal into a capability list");
    for (const auto& v : j) {
      // Tests the JSON type, so 3.0 is refused though its value is whole. Numbers the enum lacks
      // are kept; StringifyAllContext skips them later with a warning.
      if (!v.is_number_integer()) {
        return Errorf("json: cannot unmarshal {} into Go value of type capabilities.Capability",
                      v.type_name());
      }
      out.push_back(static_cast<Capability>(v.get<int32_t>()));
    }
  } catch (const std::exception& e) {
    return NewError(e.what());
  }
  return out;
}

// A name Parse cannot find enters the set as UNKNOWN instead of failing, so a misspelt name in the
// lists below shows only in the result.
std::vector<Capability> roleSet(std::vector<std::string_view> names) {
  std::vector<Capability> caps;
  for (auto n : names) caps.push_back(Parse(n));
  return SortCaps({caps});
}

constexpr std::string_view kRegistryPullNames[] = {
    "groups.list",    "record_signatures.list", "sboms.list",  "vuln_reports.list",
    "repo.blobs.get", "repo.list",              "manifest.list", "tag.list",
    "manifest.metadata.list", "referrers.list"};

}  // namespace

void SetWarningSink(WarningSink sink) { g_sink.store(sink ? sink : &defaultWarningSink); }

// Gives the enum constant's identifier, or the bare number when there is none, so error messages
// can use it for any value. Stringify gives the name option instead.
std::string ToString(Capability cap) {
  const pb::EnumValueDescriptor* v = valueOf(cap);
  return v ? v->name() : std::to_string(static_cast<int>(cap));
}

Result<std::string> Stringify(Capability cap) {
  const pb::EnumValueDescriptor* v = valueOf(cap);
  if (!v) return noDescriptor(cap);
  if (cap == ::zolvane::capabilities::UNKNOWN) return std::string();
  if (!v->options().HasExtension(::zolvane::capabilities::name)) {
    return Errorf("capability is missing the name option: {}", ToString(cap));
  }
  return v->options().GetExtension(::zolvane::capabilities::name);
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  const pb::EnumDescriptor* e = ::zolvane::capabilities::Capability_descriptor();
  names.reserve(e->value_count());
  for (int i = 0; i < e->value_count(); ++i) {
    auto cap = static_cast<Capability>(e->value(i)->number());
    if (cap == ::zolvane::capabilities::UNKNOWN) continue;
    Result<std::string> name = Stringify(cap);
    if (name.ok()) names.push_back(std::move(*name));
  }
  return names;
}

// Matches the whole name, case included. No match gives UNKNOWN, so a caller that must refuse bad
// names has to test for it.
Capability Parse(std::string_view name) {
  const auto& table = nameTable();
  auto it = table.find(std::string(name));
  return it == table.end() ? ::zolvane::capabilities::UNKNOWN : it->second;
}

bool Deprecated(Capability cap) {
  const pb::EnumValueDescriptor* v = valueOf(cap);
  return v && v->options().deprecated();
}

Result<uint32_t> Bitify(Capability cap) {
  const BitTable& t = bitTable();
  auto it = t.bit_of.find(cap);
  if (it != t.bit_of.end()) return it->second;
  return readBit(cap);
}

// Skipped numbers shorten the result, so its positions may not line up with `caps`. A value the
// enum has but without a name option fails the whole call.
Result<std::vector<std::string>> StringifyAllContext(const Context& ctx,
                                                     const std::vector<Capability>& caps) {
  std::vector<std::string> names;
  names.reserve(caps.size());
  for (Capability cap : caps) {
    if (!valueOf(cap)) {
      warnUnknownNumber(ctx, cap);
      continue;
    }
    ZOLVA_ASSIGN_OR_RETURN(std::string name, Stringify(cap));
    names.push_back(std::move(name));
  }
  return names;
}

// The ordered set merges, sorts and removes duplicates in one step: {{5, 2}, {2, 9}} gives {2, 5,
// 9}.
std::vector<Capability> SortCaps(const std::vector<std::vector<Capability>>& lists) {
  std::set<int> seen;
  for (const auto& list : lists) seen.insert(list.begin(), list.end());
  std::vector<Capability> out;
  out.reserve(seen.size());
  for (int c : seen) out.push_back(static_cast<Capability>(c));
  return out;
}

std::string Set::String() const {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (Capability cap : values) {
    Result<std::string> name = Stringify(cap);
    if (name.ok()) {
      texts.push_back(std::move(*name));
    } else {
      // Tells apart the two failures of Stringify: "unknown" is a number outside the enum, "error"
      // a known value without its name option.
      const char* kind = valueOf(cap) ? "error" : "unknown";
      texts.push_back(fmt::format("{}(cap={})", kind, static_cast<int>(cap)));
    }
  }
  // Sorted as text, so the result does not depend on the order of `values`; duplicates remain.
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += texts[i];
  }
  return out;
}

Result<std::string> Set::MarshalJSON() const {
  uint32_t length = kInitialBitsetLength;
  std::vector<uint64_t> words(1, 0);
  for (Capability cap : values) {
    ZOLVA_ASSIGN_OR_RETURN(uint32_t bit, Bitify(cap));
    // The length starts at 50, which fits one word, and grows only for a bit at or past it. Bit 70
    // makes the length 71 and the words (71 + 63) / 64 = 2, then is stored in word 1 as 1 << 6.
    if (bit >= length) {
      length = bit + 1;
      words.resize((length + 63) / 64, 0);
    }
    words[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  std::string bytes;
  putUint64(bytes, length);
  for (uint64_t w : words) putUint64(bytes, w);
  // Quoting by hand is enough, as URL-safe base64 holds nothing JSON would escape. An empty set
  // still encodes 16 bytes: the length 50 and one zero word.
  return "\"" + base64::EncodeURL(bytes, /*pad=*/true) + "\"";
}

Status Set::UnmarshalJSON(std::string_view json) {
  if (json.empty()) return NewError("EOF");
  if (json.front() == '[') {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<Capability> more, decodeArray(json));
    // The list is decoded in full first, so a bad element leaves `values` as it was. This form
    // adds to what the set holds, while the bitset form below replaces it.
    values.insert(values.end(), more.begin(), more.end());
    return OkStatus();
  }
  ZOLVA_ASSIGN_OR_RETURN(values, decodeBitset(json));
  return OkStatus();
}

// Built once and never freed, so the reference stays valid even while other statics are destroyed
// at exit.
const std::vector<Capability>& RegistryPullCaps() {
  static const auto* caps = new std::vector<Capability>(
      roleSet({std::begin(kRegistryPullNames), std::end(kRegistryPullNames)}));
  return *caps;
}

const std::vector<Capability>& RegistryPushCaps() {
  static const auto* caps = [] {
    // Starting from the pull names keeps the push set a superset of the pull set; a name added to
    // that list reaches both.
    std::vector<std::string_view> names(std::begin(kRegistryPullNames),
                                        std::end(kRegistryPullNames));
    names.insert(names.end(), {"groups.create", "repo.create", "repo.update", "repo.delete",
                               "manifest.create", "manifest.update", "manifest.delete",
                               "tag.create", "tag.update", "tag.delete"});
    return new std::vector<Capability>(roleSet(names));
  }();
  return *caps;
}

const std::vector<Capability>& APKPullCaps() {
  static const auto* caps =
      new std::vector<Capability>(roleSet({"groups.list", "apk.list", "apk.blobs.get"}));
  return *caps;
}

const std::vector<Capability>& LibrariesJavaPullCaps() {
  static const auto* caps =
      new std::vector<Capability>(roleSet({"libraries.entitlements.list", "libraries.java.list"}));
  return *caps;
}

const std::vector<Capability>& LibrariesPythonPullCaps() {
  static const auto* caps = new std::vector<Capability>(
      roleSet({"libraries.entitlements.list", "libraries.python.list"}));
  return *caps;
}

const std::vector<Capability>& LibrariesJavaScriptPullCaps() {
  static const auto* caps = new std::vector<Capability>(
      roleSet({"libraries.entitlements.list", "libraries.javascript.list"}));
  return *caps;
}

}  // namespace zolva::capabilities
