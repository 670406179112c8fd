// The customisation document: template, conversions to and from the
// facade's record, the plan's guarded-entrypoint members, and the inputs
// from certificate, key and repository flags.
#include "images/build/document.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "images/build/inputs.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::build {
namespace {

namespace facade = platform::facade;

std::string fixture(const std::string& name) { return std::string(BUILD_TESTDATA) + "/" + name; }

TEST(DocumentTest, TemplateIsCommentedAndEmpty) {
  const std::string& t = BuildDocumentTemplate();
  EXPECT_EQ(t.find("# Custom Image Build Configuration\n#\n# This manifest"), 0u);
  EXPECT_NE(t.find("automatically to create your customized image.\n# \n# Notice: Customer shall not"), std::string::npos);
  EXPECT_NE(t.find("Privacy Notice](https://"), std::string::npos);
  EXPECT_NE(t.find(").\n\ncontents:\n  packages:\n"), std::string::npos);
  auto doc = ParseBuildDocument(t);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_TRUE(facade::customOverlayIsEmpty(nullptr));
  facade::CustomOverlay o = overlayFromImageConfig(*doc);
  o.Contents.reset();  // always present, and empty here
  EXPECT_TRUE(facade::customOverlayIsEmpty(&o));
  EXPECT_EQ(MarshalBuildDocument(*doc).value_or(""), "{}\n");
}

TEST(DocumentTest, Commentize) {
  EXPECT_EQ(commentize("a\r\n\nb"), "# a\n# \n# b\n");
  EXPECT_EQ(commentize(""), "# \n");
}

TEST(DocumentTest, ReadsAndWritesTheGuardedKeysAfterTheImageKeys) {
  std::string text =
      "fail_mode: open\nunknown: ignored\npreflight:\n  - tcp: a:1\n    timeout: 1s\n  -\n"
      "command_override:\n  mode: prepend\n  command: [run]\nguarded_entrypoint: true\nenvironment:\n  A: b\n";
  auto doc = ParseBuildDocument(text);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  ASSERT_EQ(doc->Preflight.size(), 2u);
  EXPECT_FALSE(doc->Preflight[1].has_value());
  EXPECT_EQ(MarshalBuildDocument(*doc).value_or(""),
            "environment:\n  A: b\nguarded_entrypoint: true\ncommand_override:\n  command:\n    - run\n  mode: prepend\n"
            "preflight:\n  - tcp: a:1\n    timeout: 1s\n  - ~\nfail_mode: open\n");
  // A null item becomes an entry of empty texts in the record.
  facade::CustomOverlay o = overlayFromImageConfig(*doc);
  ASSERT_EQ(o.Preflight.size(), 2u);
  EXPECT_TRUE(o.Preflight[1].TCP.empty() && o.Preflight[1].Path.empty());
}

TEST(DocumentTest, RecordRoundTripKeepsWhatTheDocumentCarries) {
  facade::CustomOverlay stored;
  stored.GuardedEntrypoint = true;
  imageConfig only = overlayToImageConfig(stored);
  EXPECT_EQ(MarshalBuildDocument(only).value_or(""), "guarded_entrypoint: true\n");
  EXPECT_FALSE(diffBuildManifest(only, only).HasChanges());

  facade::CustomOverlay withAccounts;
  withAccounts.Accounts = facade::Accounts{{{7, "grp", {"app"}}}, {{-1, "app", std::nullopt, "wheel", "/bin/sh", ""}}, "app"};
  withAccounts.Certificates = facade::Certificates{{}, {"system"}};
  EXPECT_FALSE(facade::customOverlayIsEmpty(&withAccounts));
  imageConfig doc = overlayToImageConfig(withAccounts);
  EXPECT_FALSE(doc.Image.Certificates.has_value());
  facade::CustomOverlay back = overlayFromImageConfig(doc);
  ASSERT_TRUE(back.Accounts.has_value());
  EXPECT_EQ(back.Accounts->Users[0].UID, -1);  // bit for bit through the unsigned document number
  EXPECT_EQ(back.Accounts->Users[0].GroupName, "");
  EXPECT_FALSE(back.Accounts->Users[0].GID.has_value());
  EXPECT_EQ(back.Accounts->Groups[0].GID, 7);
  EXPECT_FALSE(back.Certificates.has_value());
}

TEST(DocumentTest, CommandOverrideAndOrderChanges) {
  EXPECT_EQ(commandArgvString({}), "[]");
  EXPECT_EQ(commandArgvString({"a<b", "c&d>", "\"q\""}), "[\"a<b\",\"c&d>\",\"\\\"q\\\"\"]");
  EXPECT_FALSE(diffCommandOverride(std::nullopt, imageCommandOverride{}).has_value());
  auto swapped = [](std::string a, std::string b) {
    imageConfig d;
    d.GuardedEntrypoint = true;
    d.Preflight = {imagePreflight{a}, imagePreflight{b}};
    return d;
  };
  ImageConfigDiffResult r = diffBuildManifest(swapped("a:1", "b:1"), swapped("b:1", "a:1"));
  ASSERT_TRUE(r.Preflight.has_value());
  EXPECT_EQ(r.Preflight->Order->Old, "tcp=a:1,tcp=b:1");
  EXPECT_EQ(r.Preflight->Unchanged, 2);
  imageConfig three = swapped("b:1", "a:1");
  three.Preflight.push_back(imagePreflight{"c:1"});
  r = diffBuildManifest(swapped("a:1", "b:1"), three);
  EXPECT_FALSE(r.Preflight->Order.has_value());
  EXPECT_EQ(r.Preflight->Added.size(), 1u);
}

// Texts that would not read back plain are quoted, keys as values, and a
// line or paragraph separator escaped, so the document written (the
// editor's starting text among others) reads back to the same document.
TEST(DocumentTest, WrittenTextsReadBackTheSame) {
  imageConfig doc;
  doc.Image.Environment = {{"CR\rKEY", "a\rb"},     {" lead", "trail "}, {"ctl", std::string("\x01\x7f")},
                           {"null", "~"},           {"k: v", "a #b"},    {"tab", "a\tb"},
                           {"- item", "? x"},        {"nel", "a\xc2\x85" "b"}, {"plain", "caf\xc3\xa9 1.5 true"},
                           {"ls\xe2\x80\xa8", "echo \"x\xe2\x80\xa8y\""}, {"ps", "two\nlines\xe2\x80\xa9\n"}};
  doc.Image.Contents.Packages = {"\r", "--- x", "<<", "x:", "\xef\xbb\xbf" "bom"};
  auto written = MarshalBuildDocument(doc);
  ASSERT_TRUE(written.ok()) << written.error().Message();
  auto back = ParseBuildDocument(*written);
  ASSERT_TRUE(back.ok()) << back.error().Message() << "\n" << *written;
  EXPECT_EQ(back->Image.Environment, doc.Image.Environment) << *written;
  EXPECT_EQ(back->Image.Contents.Packages, doc.Image.Contents.Packages) << *written;
  EXPECT_FALSE(diffBuildManifest(doc, *back).HasChanges());
  // What reads back plain stays plain.
  EXPECT_NE(written->find("\n  plain: caf\xc3\xa9 1.5 true\n"), std::string::npos) << *written;
}

// Every noncharacter reads back as written, U+FFFE and U+FFFF (outside
// YAML's printable set) among them: alone, in a text that must be quoted,
// in one of several lines, and in a key.
TEST(DocumentTest, NoncharactersReadBackTheSame) {
  auto utf8 = [](uint32_t r) {
    std::string out;
    if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    }
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
    return out;
  };
  std::vector<uint32_t> noncharacters;
  for (uint32_t r = 0xFDD0; r <= 0xFDEF; ++r) noncharacters.push_back(r);
  for (uint32_t plane = 0; plane <= 0x10; ++plane) {
    noncharacters.push_back(plane << 16 | 0xFFFE);
    noncharacters.push_back(plane << 16 | 0xFFFF);
  }
  imageConfig doc;
  for (uint32_t r : noncharacters) {
    std::string c = utf8(r);
    doc.Image.Contents.Packages.insert(doc.Image.Contents.Packages.end(), {"a" + c, "k: " + c, "one\n" + c + "\n", c});
    doc.Image.Environment["K" + c] = c + " #";
  }
  auto written = MarshalBuildDocument(doc);
  ASSERT_TRUE(written.ok()) << written.error().Message();
  auto back = ParseBuildDocument(*written);
  ASSERT_TRUE(back.ok()) << back.error().Message() << "\n" << *written;
  EXPECT_EQ(back->Image.Contents.Packages, doc.Image.Contents.Packages) << *written;
  EXPECT_EQ(back->Image.Environment, doc.Image.Environment) << *written;
}

class InputsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir("zolva-inputs"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string copy(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + to).parent_path());
    std::filesystem::copy_file(fixture(from), dir_ + "/" + to);
    return dir_ + "/" + to;
  }
  std::string dir_;
};

TEST_F(InputsTest, CertificatesAreNamedUniquelyAcrossFiles) {
  imageConfig doc;
  doc.Image.Certificates = ImageCertificates{{{"example-leaf", "kept"}}, {}};
  ASSERT_TRUE(mergeCertificatesFromFiles(&doc, {fixture("leaf.pem"), fixture("key-and-certs.pem")}).ok());
  std::vector<std::string> names;
  for (const auto& e : doc.Image.Certificates->Additional) names.push_back(e.Name);
  // The document's own entries keep their names; the loaded ones are made
  // unique among themselves.
  EXPECT_EQ(names, (std::vector<std::string>{"example-leaf", "example-leaf", "example-leaf-1", "example-root-ca-2024"}));
  auto missing = loadCertificatesFrom({dir_ + "/none.pem"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().find("read " + dir_ + "/none.pem: "), 0u);
  auto keyOnly = loadCertificatesFrom({fixture("key-only.pem")});
  EXPECT_EQ(keyOnly.error().Message(),
            "parse certificates from " + fixture("key-only.pem") + ": no valid certificates found in input");
}

TEST_F(InputsTest, RuntimeRepositoriesAreAddedOnce) {
  imageConfig doc;
  doc.Image.Contents.RuntimeOnlyRepositories = {"https://b.test", "https://a.test"};
  addRuntimeRepositories(&doc, {"https://a.test", "https://c.test", "https://c.test"});
  EXPECT_EQ(doc.Image.Contents.RuntimeOnlyRepositories,
            (std::vector<std::string>{"https://b.test", "https://a.test", "https://c.test"}));
}

TEST_F(InputsTest, RuntimeKeysFromFiles) {
  std::string first = copy("key.rsa.pub", "one/key.rsa.pub");
  std::string second = copy("key.rsa.pub", "two/key.rsa.pub");
  auto dup = loadRuntimeKeyringFrom({first, second});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().Message(),
            "duplicate runtime keyring name \"key.rsa.pub\": multiple --with-runtime-keys files share the same basename");
  auto cert = loadRuntimeKeyringFrom({fixture("leaf.pem")});
  EXPECT_EQ(cert.error().Message(), fixture("leaf.pem") +
                                        ": expected a PEM PUBLIC KEY block (APK signing keys are PEM RSA public keys, "
                                        "not certificates or private keys)");
  auto loaded = loadRuntimeKeyringFrom({first});
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->front().Content, files::ReadFile(first, files::Confinement::OwnTemporary()).value_or(""));
  std::vector<RuntimeKeyringEntry> merged =
      mergeRuntimeKeyring({{"a", "1"}, {"key.rsa.pub", "old"}, {"b", "2"}}, *loaded);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[1].Name, "key.rsa.pub");
  EXPECT_EQ(merged[1].Content, loaded->front().Content);

  std::vector<RuntimeKeyringEntry> entries = {{"k", "preamble\n" + loaded->front().Content + "after\n"}};
  ASSERT_TRUE(canonicalizeRuntimeKeyring(&entries).ok());
  EXPECT_EQ(entries[0].Content, loaded->front().Content);
  entries = {{"bad", "nothing"}};
  EXPECT_EQ(canonicalizeRuntimeKeyring(&entries).error().Message().find("runtime keyring entry \"bad\": expected"), 0u);
}

}  // namespace
}  // namespace zolva::build
