// The plan between two customisation documents, as buildconfig-probe
// writes it (colour off: standard output is no terminal).

#include "base/json.h"
#include "images/build/document.h"
#include "probe_fixture.h"

namespace zolva::build {
namespace {

constexpr std::string_view kTitle =
    "\nImage configuration changes:\nLegend: + to add, ~ to change, - to remove\n\n";

class PlanTest : public ProbeTest {
 protected:
  std::string plan(const std::string& before, const std::string& after, bool json = false) {
    std::vector<std::string> args = {"plan", write("old.yaml", before), write("new.yaml", after)};
    if (json) args.push_back("--json");
    auto r = probe(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST_F(PlanTest, TemplateAgainstItselfAndEmptyPrintNothing) {
  EXPECT_EQ(plan(BuildDocumentTemplate(), BuildDocumentTemplate()), "");
  EXPECT_EQ(plan(BuildDocumentTemplate(), ""), "");
  EXPECT_EQ(plan("guarded_entrypoint: true\n", "guarded_entrypoint: true\n"), "");
}

TEST_F(PlanTest, SingleChangesPrintByteForByte) {
  struct Case {
    const char* name;
    std::string before, after, want;
  } cases[] = {
      {"guarded entrypoint only", "", "guarded_entrypoint: true\n",
       std::string(kTitle) +
           "guarded_entrypoint (~1):\n  ~ guarded_entrypoint = false -> true\n\n"
           "Plan: 0 to add, 1 to change, 0 to remove\n\n"},
      {"fail mode set from unset", "guarded_entrypoint: true\n", "guarded_entrypoint: true\nfail_mode: closed\n",
       std::string(kTitle) +
           "fail_mode (~1):\n  ~ fail_mode = (unset) -> closed\n\n"
           "Plan: 0 to add, 1 to change, 0 to remove\n\n"},
      {"run-as added", "", "accounts:\n  run-as: app\n",
       std::string(kTitle) +
           "accounts.run-as (+1, ~0, -0, final: 1):\n  + run-as = \"app\"\n\n"
           "Plan: 1 to add, 0 to change, 0 to remove\n\n"},
      {"two checks on one tcp target, the first removed",
       "guarded_entrypoint: true\npreflight:\n  - tcp: db:5432\n    timeout: 5s\n  - tcp: db:5432\n    interval: 1s\n",
       "guarded_entrypoint: true\npreflight:\n  - tcp: db:5432\n    interval: 1s\n",
       std::string(kTitle) +
           "preflight (+0, ~1, -1, final: 1):\n"
           "  ~ tcp=db:5432\n"
           "      ~ timeout: \"5s\" -> \"\"\n"
           "      ~ interval: \"\" -> \"1s\"\n"
           "  - tcp=db:5432=2 (interval=1s)\n\n"
           "Plan: 0 to add, 1 to change, 1 to remove\n\n"},
      {"lists, maps and quoting",
       "contents:\n  packages: [a, b]\nenvironment:\n  KEEP: x\n  GONE: y\n",
       "contents:\n  packages: [b, c, c]\nenvironment:\n  KEEP: x\n  NEW: \"line\\nbreak\"\nguarded_entrypoint: true\n"
       "command_override:\n  mode: override\n  command: [sh, -c, \"a<b&c\"]\n",
       std::string(kTitle) +
           "packages (+1, -1, final: 2):\n  + c\n  - a\n  ... 1 unchanged\n\n"
           "environment (+1, ~0, -1, final: 2):\n  + NEW = \"line\\nbreak\"\n  - GONE = \"y\"\n  ... 1 unchanged\n\n"
           "guarded_entrypoint (~1):\n  ~ guarded_entrypoint = false -> true\n\n"
           "command_override (~2):\n  ~ mode = \"\" -> \"override\"\n  ~ command = [] -> [\"sh\",\"-c\",\"a<b&c\"]\n\n"
           "Plan: 2 to add, 3 to change, 2 to remove\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan(c.before, c.after), c.want) << c.name;
}

TEST_F(PlanTest, RenewedCertificateShowsItsChangedFields) {
  std::string before = certificateDocument("web", testdata("leaf.pem"));
  std::string after = certificateDocument("web", testdata("leaf-renewed.pem"));
  std::string want = std::string(kTitle) +
                     "certificates.additional (+0, ~1, -0, final: 1):\n"
                     "  ~ Name: web (renewed)\n"
                     "      ~ Fingerprint:\n"
                     "          - 3D:54:9F:89:0A:F4:C0:58:AA:4C:EA:86:D7:D7:03:43\n"
                     "            29:23:E1:D5:3C:3A:25:83:EF:75:7B:C0:B6:CD:EC:BA\n"
                     "          + 29:0E:00:4C:D6:45:D3:DC:0F:08:FC:38:4D:09:CC:FB\n"
                     "            8A:FA:4A:7D:0A:38:93:FE:D0:73:36:C5:7B:A7:E7:86\n"
                     "        SANs:             DNS:api.example.test, DNS:www.example.test, IP:192.0.2.7\n"
                     "        Issuer:           CN=Example Root CA 2024,O=Example Org,C=US\n"
                     "      ~ Expires:\n"
                     "          - 2027-12-16 04:41:56 UTC\n"
                     "          + 2028-12-15 04:41:56 UTC\n"
                     "        PublicKey:        ECDSA 256-bit (7b43c2f9)\n"
                     "      ~ Serial:\n"
                     "          - 12345 (0x3039)\n"
                     "          + 12:34:56:78:90:ab:cd:ef:12\n"
                     "        ExtKeyUsage:      TLS Web Server Authentication, TLS Web Client Authentication\n"
                     "        KeyUsage:         Digital Signature, Key Encipherment\n"
                     "        BasicConstraints: CA:FALSE\n"
                     "        Subject:          CN=Example Leaf,OU=Web,O=Example Org,ST=Oregon,C=US\n"
                     "\n\n"
                     "Plan: 0 to add, 1 to change, 0 to remove\n\n";
  EXPECT_EQ(plan(before, after), want);
}

TEST_F(PlanTest, AddedCertificateCountsOnlyAddedAndModifiedInFinal) {
  std::string out = plan(certificateDocument("old", testdata("ca.pem")), certificateDocument("new", testdata("nocn.pem")));
  EXPECT_NE(out.find("certificates.additional (+1, ~0, -1, final: 1):\n  + Name: new\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      Serial:           7 (0x7)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  - Name: old\n      Fingerprint:      8D:D3"), std::string::npos) << out;
}

// An entry that does not parse is compared by its text and shown, not
// stored unseen.
TEST_F(PlanTest, UnparsableCertificateIsShownByItsText) {
  std::string garbage = certificateDocument("bad", "not a certificate");
  std::string other = certificateDocument("bad", "still not one");
  std::string added = plan("", garbage);
  EXPECT_NE(added.find("  + Name: bad (unparsable certificate)\n      Content:          sha256:"), std::string::npos)
      << added;
  EXPECT_NE(added.find("Plan: 1 to add, 0 to change, 0 to remove"), std::string::npos);
  EXPECT_NE(plan(garbage, other).find("  ~ Name: bad (unparsable certificate)\n"), std::string::npos);
  EXPECT_NE(plan(garbage, "").find("  - Name: bad (unparsable certificate)\n"), std::string::npos);
  EXPECT_EQ(plan(garbage, garbage), "");
}

TEST_F(PlanTest, RuntimeRepositoryPasswordsAreNeverPrinted) {
  std::string after =
      "contents:\n  runtime_repositories:\n    - https://user:s3cret@apk.example.test/main\n"
      "    - \"@mirror https://bot:hunter2@mirror.example.test/os\"\n";
  std::string text = plan("", after);
  EXPECT_NE(text.find("  + https://user:xxxxx@apk.example.test/main\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  + @mirror https://bot:xxxxx@mirror.example.test/os\n"), std::string::npos) << text;
  std::string json = plan("", after, true);
  EXPECT_EQ(json.find("s3cret"), std::string::npos);
  EXPECT_EQ(json.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

TEST_F(PlanTest, JSONNamesTheMembers) {
  auto j = nlohmann::json::parse(plan(certificateDocument("web", testdata("leaf.pem")),
                                      "guarded_entrypoint: true\nfail_mode: open\n" +
                                          certificateDocument("web", testdata("leaf-renewed.pem")),
                                      true));
  EXPECT_EQ(j["guarded_entrypoint"], (nlohmann::json{{"old", "false"}, {"new", "true"}}));
  EXPECT_EQ(j["fail_mode"]["new"], "open");
  const auto& change = j["certificates"]["modified"]["web"];
  EXPECT_EQ(change["Reason"], "renewed");
  EXPECT_EQ(change["Cert"]["Serial"], "335812727627494321938");
  EXPECT_EQ(change["Cert"]["Cert"]["Version"], 3);
  EXPECT_EQ(change["Fields"]["unchanged"], 7);
  EXPECT_EQ(j["packages"], (nlohmann::json{{"unchanged", 0}}));
  EXPECT_FALSE(j.contains("preflight"));
}

}  // namespace
}  // namespace zolva::build
