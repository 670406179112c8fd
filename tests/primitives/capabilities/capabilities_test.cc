/*
 * Checks the capability table and the code built on it: names, bit numbers, deprecation marks,
 * JSON forms, sorting and the ready-made role sets. A capability has three faces, an enum number,
 * a dotted name and a bit position, and the tests convert between them. Unknown numbers get
 * special care, since a set may hold some this binary does not know. Warnings about them go to a
 * sink that the fixture redirects into a global list.
 */
#include "primitives/capabilities/capabilities.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/gotext.h"
#include "zolvane/capabilities/capabilities.pb.h"

namespace zolva::capabilities {
namespace {

using ::testing::ElementsAre;
namespace cap = ::zolvane::capabilities;

// Casts a raw number, so that tests can also pass values without a descriptor, such as 99999.
Capability C(int n) { return static_cast<Capability>(n); }

// Global because the sink is a plain function with no object to write to.
std::vector<std::string> g_warnings;
void captureWarning(const Context&, std::string_view m) { g_warnings.emplace_back(m); }

// Installs the capturing sink and empties the list before each test, then removes the sink again.
// The list holds only texts; which numbers have already been warned about is remembered by the
// code under test, across calls.
class CapabilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_warnings.clear();
    SetWarningSink(&captureWarning);
  }
  void TearDown() override { SetWarningSink(nullptr); }
};

// The enumeration's own invariants: a typo in the table shows up here.
TEST_F(CapabilitiesTest, TableInvariants) {
  const auto* e = cap::Capability_descriptor();
  // 250 values are UNKNOWN plus 249 capabilities. Adding one means changing this count, the 249s
  // below and, if it takes a free bit, the unassigned list.
  ASSERT_EQ(e->value_count(), 250);
  std::set<uint32_t> bits;
  std::set<std::string> names;
  const std::set<std::string> iam = {"groups", "group_invites", "roles", "role_bindings",
                                     "account_associations", "policy", "identity",
                                     "identity_providers"};
  const std::set<std::string> tenant = {"clusters", "records", "record_contexts",
                                        "record_signatures", "record_policy_results", "risks",
                                        "sboms", "vuln_reports", "attestations", "nodes",
                                        "namespaces", "workloads"};
  for (int i = 0; i < e->value_count(); ++i) {
    Capability c = C(e->value(i)->number());
    // UNKNOWN has no name or bit to check.
    if (c == cap::UNKNOWN) continue;
    auto name = Stringify(c);
    ASSERT_TRUE(name.ok());
    EXPECT_TRUE(names.insert(*name).second) << *name;
    auto bit = Bitify(c);
    ASSERT_TRUE(bit.ok());
    EXPECT_GE(*bit, 1u);
    EXPECT_LE(*bit, 254u);
    // Two capabilities on one bit could not be told apart in a stored bitset.
    EXPECT_TRUE(bits.insert(*bit).second) << *name;

    std::string first = name->substr(0, name->find('.'));
    std::string upper = gotext::ToUpper(*name);
    for (char& ch : upper) ch = ch == '.' ? '_' : ch;
    // The enum name is rebuilt from the dotted one: "groups.list" has the first part "groups",
    // which is in the IAM list, so it becomes "CAP_IAM_" plus "GROUPS_LIST". First parts in
    // neither list get no middle word.
    std::string want = "CAP_" + std::string(iam.count(first) ? "IAM_" : tenant.count(first) ? "TENANT_" : "") + upper;
    // These names break the pattern. For subscriptions the first word is cut off and replaced, and
    // the three SCIM names drop "IDENTITY_PROVIDERS".
    if (first == "subscriptions") want = "CAP_EVENTS_SUBSCRIPTION_" + upper.substr(upper.find('_') + 1);
    if (*name == "identity_providers.scim.manage") want = "CAP_IAM_SCIM_MANAGE";
    if (*name == "identity_providers.scim.users.list") want = "CAP_IAM_SCIM_USERS_LIST";
    if (*name == "identity_providers.scim.groups.list") want = "CAP_IAM_SCIM_GROUPS_LIST";
    EXPECT_EQ(ToString(c), want);
  }
  // The range 1 to 254 less these five leaves 249, so each remaining bit is taken.
  for (uint32_t unassigned : {40u, 41u, 135u, 136u, 143u}) EXPECT_FALSE(bits.count(unassigned));
  EXPECT_EQ(bits.size(), 249u);
}

TEST_F(CapabilitiesTest, ParseAndStringify) {
  EXPECT_EQ(Parse("groups.list"), cap::CAP_IAM_GROUPS_LIST);
  // Parsing is case-sensitive and needs the whole name; a miss gives UNKNOWN, not an error.
  for (const char* bad : {"Groups.List", "groups", ""}) EXPECT_EQ(Parse(bad), cap::UNKNOWN) << bad;
  EXPECT_EQ(Parse("identity_providers.scim.groups.list"), cap::CAP_IAM_SCIM_GROUPS_LIST);

  // UNKNOWN has a descriptor and an empty name, whereas a number without a descriptor is an error.
  // ToString does not fail there but prints the digits.
  auto unknown = Stringify(cap::UNKNOWN);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(*unknown, "");
  auto missing = Stringify(C(99999));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "capability has no descriptor: 99999");
  EXPECT_EQ(ToString(C(99999)), "99999");
  EXPECT_EQ(ToString(C(103)), "CAP_IAM_GROUPS_LIST");

  auto names = Names();
  EXPECT_EQ(names.size(), 249u);
  EXPECT_EQ(std::count(names.begin(), names.end(), ""), 0);
}

TEST_F(CapabilitiesTest, DeprecatedMarks) {
  struct Case { const char* name; bool deprecated; };
  for (Case c : {Case{"clusters.list", true}, {"policy.create", true}, {"sigstore.list", true},
                 {"nodes.list", true}, {"record_signatures.list", false}, {"sboms.list", false}}) {
    EXPECT_EQ(Deprecated(Parse(c.name)), c.deprecated) << c.name;
  }
  // Neither UNKNOWN nor a number without a descriptor counts as deprecated.
  EXPECT_FALSE(Deprecated(cap::UNKNOWN));
  EXPECT_FALSE(Deprecated(C(99999)));
}

TEST_F(CapabilitiesTest, StringifyAllWarnsOncePerUnknownNumber) {
  auto names = StringifyAllContext(Context::Background(), {C(103), C(99999), C(99999)});
  ASSERT_TRUE(names.ok());
  EXPECT_THAT(*names, ElementsAre("groups.list"));
  ASSERT_EQ(g_warnings.size(), 1u);
  EXPECT_EQ(g_warnings[0],
            "skipping capability 99999 not in this binary's enum (deleted capability, or one "
            "newer than this build)");
  // A second call stays quiet, so the memory outlasts a single call.
  ASSERT_TRUE(StringifyAllContext(Context::Background(), {C(99999)}).ok());
  EXPECT_EQ(g_warnings.size(), 1u);
}

// The memory of warned numbers has a limit, so a stream of new ones cannot make it grow without
// end.
TEST_F(CapabilitiesTest, WarnedSetIsBounded) {
  auto limitWarnings = [] {
    return std::count_if(g_warnings.begin(), g_warnings.end(),
                         [](const std::string& w) { return w.find("warn-dedup limit") != std::string::npos; });
  };
  std::vector<Capability> many;
  for (int i = 0; i < 1100; ++i) many.push_back(C(300000 + i));
  ASSERT_TRUE(StringifyAllContext(Context::Background(), many).ok());
  EXPECT_EQ(limitWarnings(), 1);
  // 1100 numbers warn once each, and reaching the limit adds one warning of its own.
  EXPECT_EQ(g_warnings.size(), 1101u);

  g_warnings.clear();
  // Past the limit a new number warns every time; a remembered one never.
  ASSERT_TRUE(StringifyAllContext(Context::Background(), {C(301099), C(301099), C(300000)}).ok());
  // 301099 came after the limit and warns twice, 300000 was remembered and stays silent, and the
  // notice about the limit is not repeated.
  EXPECT_EQ(g_warnings.size(), 2u);
  EXPECT_EQ(limitWarnings(), 0);
}

TEST_F(CapabilitiesTest, MarshalWritesTheBitset) {
  struct Case { std::vector<Capability> caps; std::string json; };
  for (const Case& c : {Case{{cap::CAP_IAM_GROUPS_LIST}, "\"AAAAAAAAADIAAAAAAAAACA==\""},
                        Case{{}, "\"AAAAAAAAADIAAAAAAAAAAA==\""}}) {
    auto json = Set{c.caps}.MarshalJSON();
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(*json, c.json);
  }
  // Bit 253 grows the length to 254: four words after the length, 40 bytes.
  auto wide = Set{{cap::CAP_IAM_SCIM_GROUPS_LIST}}.MarshalJSON();
  ASSERT_TRUE(wide.ok());
  // The JSON quotes are cut off before decoding.
  auto bytes = base64::DecodeURL(wide->substr(1, wide->size() - 2));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), 40u);
  // The length is a big-endian 64-bit number, so its lowest byte is at index 7.
  EXPECT_EQ(static_cast<uint8_t>((*bytes)[7]), 254);

  auto bad = Set{{C(99999)}}.MarshalJSON();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "capability has no descriptor: 99999");
}

TEST_F(CapabilitiesTest, UnmarshalReadsBothForms) {
  Set fromArray;
  ASSERT_TRUE(fromArray.UnmarshalJSON("[1605, 103, 103]").ok());
  // The array form keeps order and duplicates.
  EXPECT_THAT(fromArray.values, ElementsAre(C(1605), C(103), C(103)));

  Set original{{C(1605), C(103), C(2), C(1605)}};
  auto json = original.MarshalJSON();
  ASSERT_TRUE(json.ok());
  // Starts with another value to show that decoding replaces the content. The bitset form cannot
  // hold order or duplicates, so 1605, 103, 2, 1605 comes back ascending and once each.
  Set decoded{{C(901)}};
  ASSERT_TRUE(decoded.UnmarshalJSON(*json).ok());
  EXPECT_THAT(decoded.values, ElementsAre(C(2), C(103), C(1605)));

  // Bit 40 belongs to no capability: it is dropped silently.
  std::string bytes(16, '\0');
  // The length says 50 bits, which takes one word at indexes 8 to 15. Bit 40 is 5 * 8 + 0, so it
  // is the lowest bit of index 15 - 5 = 10.
  bytes[7] = 50;
  bytes[8 + 7 - 5] = 1;  // bit 40 lives in byte 2 from the word's low end
  Set unowned;
  ASSERT_TRUE(unowned.UnmarshalJSON("\"" + base64::EncodeURL(bytes) + "\"").ok());
  EXPECT_TRUE(unowned.values.empty());
}

TEST_F(CapabilitiesTest, UnmarshalFailuresLeaveTheSet) {
  struct Case { std::string json; std::string error; };
  // The size 8 is passed because the text starts with NUL bytes. The header promises 0x80 = 128
  // bits, two words, and none follow.
  std::string shortBitset = "\"" + base64::EncodeURL(std::string("\0\0\0\0\0\0\0\x80", 8)) + "\"";
  for (const Case& c : {Case{"", "EOF"}, Case{shortBitset, "unexpected EOF"},
                        Case{"[\"groups.list\"]", ""}, Case{"[1.5]", ""}, Case{"\"!!\"", ""}}) {
    // The set must be changed only after the whole input has been decoded. An empty expected error
    // means that just the failure counts, not its wording.
    Set s{{C(103)}};
    Status st = s.UnmarshalJSON(c.json);
    ASSERT_FALSE(st.ok()) << c.json;
    if (!c.error.empty()) {
      EXPECT_EQ(st.error().Message(), c.error);
    }
    EXPECT_THAT(s.values, ElementsAre(C(103)));
  }
}

TEST_F(CapabilitiesTest, TextFormAndSorting) {
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((Set{{cap::CAP_REPO_LIST, cap::CAP_IAM_GROUPS_LIST, C(99999)}}.String()),
            "groups.list,repo.list,unknown(cap=99999)");
  // Several lists are merged into one ascending list, and 103, present in both, appears once.
  EXPECT_THAT(SortCaps({{C(3203), C(103)}, {C(103), C(2)}}), ElementsAre(C(2), C(103), C(3203)));
  EXPECT_TRUE(SortCaps({}).empty());
  EXPECT_TRUE(SortCaps({{}, {}}).empty());
}

TEST_F(CapabilitiesTest, RoleSets) {
  EXPECT_EQ(RegistryPullCaps().size(), 10u);
  EXPECT_EQ(RegistryPushCaps().size(), 20u);
  EXPECT_THAT(APKPullCaps(), ElementsAre(cap::CAP_IAM_GROUPS_LIST, cap::CAP_APK_LIST, cap::CAP_APK_BLOBS_GET));
  EXPECT_THAT(LibrariesJavaPullCaps(), ElementsAre(cap::CAP_LIBRARIES_ENTITLEMENTS_LIST, cap::CAP_LIBRARIES_JAVA_LIST));
  EXPECT_EQ(LibrariesPythonPullCaps().size(), 2u);
  EXPECT_EQ(LibrariesJavaScriptPullCaps().size(), 2u);
  // The accessors return references, so their addresses can be taken here. Both sets must stay in
  // ascending order when a capability is added.
  for (const auto* set : {&RegistryPullCaps(), &RegistryPushCaps()}) {
    EXPECT_TRUE(std::is_sorted(set->begin(), set->end()));
    EXPECT_EQ(std::count(set->begin(), set->end(), cap::UNKNOWN), 0);
  }
}

}  // namespace
}  // namespace zolva::capabilities
