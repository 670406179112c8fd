// Robustness: documents built from seeded random JSON, shaped by the
// schema so that most of them parse, go through the fuzz entry point (the
// same one the libFuzzer target drives), together with mutated and raw
// byte inputs. Bounded: a fixed number of documents per seed.
#include <random>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"
#include "validate_fuzz.h"

namespace zolva::workflowlint::testing {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Texts that sit on the edges of the rules: paths, names, egress forms,
// globs, sizes, interpolation, odd bytes.
const std::vector<std::string> kTexts = {
    "", ".", "..", "/", "a", "b", "build", "build.bin", "a.out", "gen.out", "x/y", "../x", "a/../..", ".git/x",
    "deps", "deps/a", "${{ x }}", "$(iter.x)", "10.0.0.0/8", "10.1.0.0/8", "::ffff:1.2.3.4", "::1", "0.0.0.0/0",
    "*", "*.example.com", "*.com", "api.github.com", "Host.COM", "1.2.3", "010.0.0.1", "https://github.com/o/r",
    "0123456789abcdef0123456789abcdef01234567", "auto", "default", "medium", "huge", "1Gi", "+1Gi", "0Gi",
    "8589934592Gi", "linux", "arm64", "x86_64", "src/[a", "x\\", "**/*.go", "root", "Root", "p", "svc#p", "#p",
    "ZV_PLAN", "caf\u00e9", "a b", std::string(130, 'n'), "-x", "x-", "[]", "\t", "p#", "a//b",
};

// Walks the message descriptors and writes JSON that follows the schema. Every choice comes from
// the one engine, so a document depends on the seed and on all documents drawn before it; to
// repeat a failure, start again from the seed.
class DocumentGenerator {
 public:
  explicit DocumentGenerator(uint32_t seed) : rng_(seed) {}

  std::string Next() { return message(zolvane::sandbox::runtime::workflow::v1::Workflow::descriptor(), 0).dump(); }

 private:
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  // Both ends are included, which is why callers that index a list pass its size minus one.
  int upTo(int n) { return std::uniform_int_distribution<int>(0, n)(rng_); }
  const std::string& text() { return kTexts[upTo(static_cast<int>(kTexts.size()) - 1)]; }

  nlohmann::json scalar(const FieldDescriptor* f) {
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        return text();
      case FieldDescriptor::CPPTYPE_BOOL:
        return chance(50);
      case FieldDescriptor::CPPTYPE_INT32:
        return upTo(70) - 5;
      case FieldDescriptor::CPPTYPE_INT64:
        // Protobuf JSON writes 64-bit integers as strings. The engine gives at most 32 bits and
        // the shift is at most 31, so the value stays below 2^63 and doesn't overflow.
        return std::to_string(static_cast<int64_t>(rng_()) << upTo(31));
      case FieldDescriptor::CPPTYPE_ENUM: {
        const auto* e = f->enum_type();
        if (chance(20)) return upTo(12) - 3;  // numbers without a name, negatives too
        return e->value(upTo(e->value_count() - 1))->name();
      }
      default:
        return nullptr;
    }
  }

  nlohmann::json value(const FieldDescriptor* f, int depth) {
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return scalar(f);
    // In protobuf JSON a Duration is a string, not an object. "315576000001s" is one second beyond
    // the type's range.
    if (f->message_type()->full_name() == "google.protobuf.Duration") {
      static const char* const kDurations[] = {"0s", "1s", "-1s", "0.000000001s", "315576000001s", "90s", "1.5s"};
      return kDurations[upTo(6)];
    }
    return message(f->message_type(), depth + 1);
  }

  nlohmann::json message(const Descriptor* d, int depth) {
    nlohmann::json out = nlohmann::json::object();
    // Ends the recursion for message types that contain themselves; deeper messages come out as
    // empty objects.
    if (depth > 5) return out;
    std::vector<const google::protobuf::OneofDescriptor*> oneofsSet;
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (!chance(depth == 0 ? 80 : 45)) continue;
      // Protobuf JSON refuses two members of one oneof, so the first one drawn wins. Synthetic
      // oneofs of optional fields are not counted here.
      if (const auto* o = f->real_containing_oneof()) {
        if (std::find(oneofsSet.begin(), oneofsSet.end(), o) != oneofsSet.end()) continue;
        oneofsSet.push_back(o);
      }
      // This test has to come before is_repeated(), which is true for map fields as well.
      if (f->is_map()) {
        nlohmann::json m = nlohmann::json::object();
        const int n = f->name() == "jobs" ? upTo(6) : upTo(3);
        // Keys can repeat and then overwrite each other, so the map may end up with fewer than n
        // entries.
        for (int k = 0; k < n; ++k) m[text()] = value(f->message_type()->map_value(), depth);
        out[f->json_name()] = std::move(m);
      } else if (f->is_repeated()) {
        nlohmann::json list = nlohmann::json::array();
        const int n = upTo(f->name() == "inputs" ? 6 : 3);
        for (int k = 0; k < n; ++k) list.push_back(value(f, depth));
        out[f->json_name()] = std::move(list);
      } else {
        out[f->json_name()] = value(f, depth);
      }
    }
    return out;
  }

  std::mt19937 rng_;
};

void fuzz(const std::string& input) {
  FuzzWorkflowDocument(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// There are no expectations here: a failure shows as a crash or as a check inside the entry point.
// Four seeds with 500 documents each give 2000 inputs.
TEST(RandomDocumentsTest, SchemaShapedJSONNeverBreaksTheChecks) {
  for (uint32_t seed : {1u, 7u, 42u, 2026u}) {
    DocumentGenerator gen(seed);
    for (int i = 0; i < 500; ++i) fuzz(gen.Next());
  }
}

TEST(RandomDocumentsTest, MutatedAndRawBytesNeverBreakTheChecks) {
  // A separate engine for the mutations leaves the generator's own sequence of documents
  // untouched.
  std::mt19937 rng(99);
  DocumentGenerator gen(5);
  for (int i = 0; i < 500; ++i) {
    std::string doc = gen.Next();
    for (int flips = 0; flips < 4 && !doc.empty(); ++flips) {
      // Bytes are replaced in the dumped text, so the result may be invalid UTF-8 or broken JSON.
      // Positions can repeat, so at most four bytes change, and the length stays the same.
      doc[std::uniform_int_distribution<size_t>(0, doc.size() - 1)(rng)] = static_cast<char>(rng());
    }
    fuzz(doc);
    // Lengths run from 0 to 64, so empty input can occur too.
    std::string raw(std::uniform_int_distribution<int>(0, 64)(rng), '\0');
    for (char& c : raw) c = static_cast<char>(rng());
    fuzz(raw);
  }
}

}  // namespace
}  // namespace zolva::workflowlint::testing
