// The configuration, version and logging behaviour as a user meets it.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/gorune.h"
#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "support/yaml_peers.h"
#include "tests/e2e/peak_memory.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own HOME, XDG_CONFIG_HOME and working directory.
class ConfigE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-config-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProgramResult zolva(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                      std::string input = "") {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = std::move(args);
    env.emplace("HOME", dir_ + "/home");
    env.emplace("XDG_CONFIG_HOME", dir_ + "/home/.config");
    env.emplace("PATH", "/usr/bin:/bin");
    o.env = std::move(env);
    o.stdin_text = std::move(input);
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }
  std::string read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string userFile() { return dir_ + "/home/.config/zolva/config.yaml"; }

  std::string dir_;
};

// YAML double-quoted text for any UTF-8 text: printable ASCII as it is,
// every other character as an escape.
std::string yamlQuoted(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t r = c;
    size_t width = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (width > 1) {
      r = c & (0xFF >> (width + 1));
      for (size_t k = 1; k < width; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += width;
    if (r == '"' || r == '\\') out += std::string("\\") + static_cast<char>(r);
    else if (r >= 0x20 && r < 0x7F) out += static_cast<char>(r);
    else if (r > 0xFFFF) out += fmt::format("\\U{:08X}", r);
    else out += fmt::format("\\u{:04X}", r);
  }
  return out + "\"";
}

// `config save` writes a file that reads back, by the program and by an
// independent YAML 1.2 reader (ruamel), as the values it was given: every
// shape of text, YAML 1.2's escapes (\N is U+0085, \_ U+00A0, a surrogate
// pair one character) included, in valid UTF-8; saving the saved file again
// changes no byte.
TEST_F(ConfigE2E, SaveWritesEveryValueSoThatItReadsBackEqual) {
  const std::vector<std::string> shapes = {
      "",          "plain",       "two words",   " leading",    "trailing ",   "true",      "yes",
      "null",      "~",           "10",          "0o17",        "1_000",       "1.5",       "1:30",
      "- dash",    "? q",         ": c",         "a: b",        "a #b",        "#h",        "[f]",
      "{m}",       "&a",          "*a",          "!t",          "|b",          ">f",        "'s'",
      "\"d\"",     "%p",          "@a",          "`t",          "---",         "...",       "it's",
      "b\\s",      "t\tab",       "l\nb",        "cr\r\n",      "bel\a",       "\x7f",      "n\xC2\x85l",
      "n\xC2\xA0s", "\xC2\x80",   "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF" "b", "caf\xC3\xA9",
      "\xF0\x9F\x98\x80", "https://h.example/p?q=1#f",
  };
  const std::vector<std::string> keys = {"default.group", "default.org-name", "develop.vertex.project",
                                         "develop.vertex.region"};
  // The escapes as a user writes them, and the values YAML 1.2 gives them.
  struct Written {
    std::string text, value;
  };
  std::vector<Written> given = {{R"("a\Nb\_c")", "a\xC2\x85" "b\xC2\xA0" "c"},
                                {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
                                {R"("\L\P\0")", std::string("\xE2\x80\xA8\xE2\x80\xA9\0", 7)}};
  for (const std::string& shape : shapes) given.push_back({yamlQuoted(shape), shape});

  nlohmann::json want = nlohmann::json::array();
  std::vector<std::string> saved;
  for (size_t first = 0; first < given.size(); first += keys.size()) {
    std::string defaults = "default:\n", vertex = "develop:\n  vertex:\n";
    nlohmann::json values = nlohmann::json::object();
    for (size_t k = 0; k < keys.size() && first + k < given.size(); ++k) {
      const std::string& key = keys[k];
      const std::string leaf = key.substr(key.rfind('.') + 1);
      if (k < 2) defaults += "  " + leaf + ": " + given[first + k].text + "\n";
      else vertex += "    " + leaf + ": " + given[first + k].text + "\n";
      values[key] = given[first + k].value;
    }
    const std::string input = defaults + vertex;
    const std::string in = dir_ + "/in-" + std::to_string(first) + ".yaml";
    const std::string out = dir_ + "/out-" + std::to_string(first) + ".yaml";
    std::ofstream(in) << input;
    fs::copy_file(in, out);
    auto save = zolva({"--config", out, "config", "save", "--yes"});
    ASSERT_EQ(save.status, 0) << input << save.err;
    const std::string text = read(out);
    EXPECT_TRUE(gorune::ValidString(text)) << text;
    auto again = zolva({"--config", out, "config", "save", "--yes"});
    ASSERT_EQ(again.status, 0) << text << again.err;
    EXPECT_EQ(read(out), text) << input;
    saved.push_back(out);
    want.push_back(values);
  }

  // A value no YAML text holds is refused by its key, and the file keeps
  // every byte.
  const std::string kept = read(saved.front());
  auto latin1 = zolva({"--config", saved.front(), "config", "save", "--yes"}, {{"ZOLVANE_DEFAULT_GROUP", "caf\xE9"}});
  EXPECT_EQ(latin1.status, 1);
  EXPECT_EQ(latin1.err, "Error: cannot write \"default.group\": the value is not UTF-8 text, which a YAML file holds\n");
  EXPECT_EQ(read(saved.front()), kept);

  const std::string script = dir_ + "/read.py";
  std::ofstream(script) << "import json, sys\n"
                           "from ruamel.yaml import YAML\n"
                           "out = []\n"
                           "for path in sys.argv[1:]:\n"
                           "    with open(path, encoding='utf-8', errors='strict') as f:\n"
                           "        doc = YAML(typ='rt', pure=True).load(f)\n"
                           "    v = {}\n"
                           "    for key in ('default.group', 'default.org-name', 'develop.vertex.project',\n"
                           "                'develop.vertex.region'):\n"
                           "        node = doc\n"
                           "        for part in key.split('.'):\n"
                           "            node = node[part]\n"
                           "        if node != '' or key in ('default.group', 'default.org-name'):\n"
                           "            v[key] = node if isinstance(node, str) else ['not text', repr(node)]\n"
                           "    out.append(v)\n"
                           "print(json.dumps(out))\n";
  ProgramOptions o;
  o.path = "/usr/bin/python3";
  o.args = {script};
  o.args.insert(o.args.end(), saved.begin(), saved.end());
  ProgramResult ruamel = RunProgram(o);
  ASSERT_EQ(ruamel.status, 0) << ruamel.err;
  nlohmann::json got = nlohmann::json::parse(ruamel.out);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    for (const auto& [key, value] : want[i].items()) {
      if (value == "" && key.rfind("develop.", 0) == 0) continue;  // an empty text and an absent key read alike
      EXPECT_EQ(got[i][key], value) << key << " in " << read(saved[i]);
    }
  }
}

// `config set` of a text that some YAML reader would take for another type
// written plain (a date, a number of another reader's, the value key "=")
// writes it so that ruamel and PyYAML read it back as that text, and keys
// the program does not know keep the quotes the user gave them.
TEST_F(ConfigE2E, SetWritesEveryTextSoEveryReaderReadsItBack) {
  const std::vector<std::string> texts = {
      "=",      "2024-01-01", "0X1F",   "0O17",       "0B101",  "1:20",   "190:20:30.15", ".inf",  ".NaN",
      "-.Inf",  "0777",       "1_000",  "1e3",        "Yes",    "oFF",    "NULL",         "N",     "<<",
      "~",      "2001-12-14 21:59:43.10 -5", "2001-12-14t21:59:43.10-05:00", "1.2.3",  "#c", "a: b",
      "it's",   "x\xE2\x80\xA8y", "n\xC2\x85l", "caf\xC3\xA9", "24h0m0s", "mine",
  };
  const std::string user = "date: \"2024-01-01\"\ncode: '0X1F'\nword: plain\n";
  std::vector<std::string> files;
  for (const std::string& text : texts) {
    files.push_back(dir_ + "/c" + std::to_string(files.size()) + ".yaml");
    std::ofstream(files.back()) << user;
    auto set = zolva({"--config", files.back(), "config", "set", "--", "default.group", text});
    ASSERT_EQ(set.status, 0) << text << ": " << set.err;
    const std::string written = read(files.back());
    for (const char* line : {"date: \"2024-01-01\"\n", "code: '0X1F'\n", "word: plain\n"})
      EXPECT_NE(written.find(line), std::string::npos) << written;
  }
  EXPECT_EQ(read(files[0]), "code: '0X1F'\ndate: \"2024-01-01\"\ndefault:\n    group: \"=\"\nword: plain\n");
  EXPECT_NE(read(files.back()).find("    group: mine\n"), std::string::npos) << "a plain text stays plain";
  auto peers = ReadWithPeers(files, dir_);
  EXPECT_EQ(peers.size(), 2u) << "ruamel and PyYAML (scripts/deps.sh installs both)";
  for (const PeerRead& peer : peers) {
    SCOPED_TRACE(peer.reader);
    ASSERT_EQ(peer.documents.size(), files.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      const nlohmann::json& doc = peer.documents[i];
      EXPECT_EQ(doc, (nlohmann::json{{"code", "0X1F"}, {"date", "2024-01-01"}, {"word", "plain"},
                                     {"default", {{"group", texts[i]}}}}))
          << read(files[i]);
    }
  }
}

// A value that cannot be used is refused by every command that would act
// on it; `config view` runs, shows it as given and says why.
TEST_F(ConfigE2E, AnInvalidEnvironmentValueIsShownAndRefusedNeverRepaired) {
  const std::string refusal =
      "[3] Configuration error: \"yes\" from the environment variable ZOLVANE_OUTPUT_SILENT is not a valid value for "
      "output.silent: it must be true or false";
  auto r = zolva({"config", "view"}, {{"ZOLVANE_OUTPUT_SILENT", "yes"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, refusal + "\n\n");
  EXPECT_EQ(r.out.rfind("# Base Config file: none\nauth:\n    mode: browser\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("    silent: \"yes\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n# Environment variables set:\n# ZOLVANE_OUTPUT_SILENT=yes\n"), std::string::npos);
  auto json = zolva({"-o", "json", "auth", "login"}, {{"ZOLVANE_OUTPUT_SILENT", "yes"}});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ("[3] " + nlohmann::json::parse(json.err)["message"].get<std::string>(), refusal) << json.err;
}

// The file is truncated and rewritten in place: it keeps its mode, and a
// hard link to it sees the new text; a new file is owner-only.
TEST_F(ConfigE2E, SetRewritesTheFileInPlaceAndRefusesBadInput) {
  std::string file = dir_ + "/c.yaml";
  std::ofstream(file) << "";
  ::chmod(file.c_str(), 0644);
  ASSERT_EQ(::link(file.c_str(), (dir_ + "/hard.yaml").c_str()), 0);
  auto r = zolva({"--config", file, "config", "set", "output.color.pass", "red"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Property \"output.color.pass\" set in " + file + ".\n\n");
  EXPECT_EQ(read(file), "output:\n    color:\n        pass: '#ff0000'\n");
  EXPECT_EQ(read(dir_ + "/hard.yaml"), read(file));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_nlink, 2u);
  auto fresh = zolva({"--config", dir_ + "/missing.yaml", "config", "set", "default.group", "g"});
  EXPECT_EQ(fresh.status, 1) << "a named file must exist";
  auto made = zolva({"config", "set", "default.group", "g"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(::stat(userFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto extra = zolva({"config", "set", "a", "b", "c"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.err, "Invalid argument: expected 2 arguments, got 3\n\nzolva config set PROPERTY_NAME PROPERTY_VALUE\n\n");

  auto unknown = zolva({"-o", "json", "config", "set", "no.such", "x"});
  EXPECT_EQ(unknown.status, 1);
  auto json = nlohmann::json::parse(unknown.err);
  EXPECT_EQ(json["code"], 6);
  EXPECT_EQ(json["message"], "\"no.such\" is not a valid property name. Run zolva config view to see available properties.");

  auto refused = zolva({"--config", file, "config", "set", "default.autoclose", "sometimes"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("\"sometimes\" from a value set while running is not a valid value for "
                             "default.autoclose: it must be true or false"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(read(file), "output:\n    color:\n        pass: '#ff0000'\n");

  auto empty = zolva({"config", "set", "default.group", ""});
  EXPECT_NE(empty.err.find("value must be non-empty, remove a property value with zolva config unset"),
            std::string::npos);

  auto unset = zolva({"--config", file, "config", "unset", "output.color.pass"});
  EXPECT_EQ(unset.err, "Property \"output.color.pass\" unset in " + file + ".\n\n");
  EXPECT_EQ(read(file), "{}\n");
}

// Eight processes setting eight keys at once, with a reader looping beside
// them: the file there, not there (its folder neither), or a link to a
// dotfiles folder. Every set that says so is kept, no read sees a change
// half made, and a link stays a link.
TEST_F(ConfigE2E, SetsAtTheSameTimeAreAllKeptAndNoReadSeesOneHalfMade) {
  const std::vector<std::string> keys = {"default.group",          "default.org-name",      "default.url-opener",
                                         "develop.vertex.project", "develop.vertex.region", "output.color.pass",
                                         "output.color.warn",      "output.color.info"};
  enum Start { kPresent, kAbsent, kLinked };
  const std::string dotfiles = dir_ + "/dotfiles/config.yaml";
  for (Start start : {kPresent, kAbsent, kLinked}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(fmt::format("start {}, round {}", int(start), round));
      fs::remove_all(fs::path(userFile()).parent_path());
      fs::remove_all(fs::path(dotfiles).parent_path());
      if (start != kAbsent) {
        fs::create_directories(fs::path(userFile()).parent_path());
        fs::create_directories(fs::path(dotfiles).parent_path());
        std::ofstream(start == kLinked ? dotfiles : userFile()) << "auth:\n    mode: headless\n";
        if (start == kLinked) fs::create_symlink(dotfiles, userFile());
      }
      std::atomic<bool> writing{true};
      std::vector<std::string> badReads;
      std::thread reader([&] {
        while (writing) {
          ProgramResult r = zolva({"config", "view"});
          if (r.status != 0 || !r.err.empty()) badReads.push_back(fmt::format("exit {}: {}", r.status, r.err));
        }
      });
      auto valueOf = [&](size_t k) { return fmt::format("#{:02x}{:02x}{:02x}", k + 1, round, int(start)); };
      std::vector<ProgramResult> sets(keys.size());
      std::vector<std::thread> writers;
      for (size_t k = 0; k < keys.size(); ++k)
        writers.emplace_back([&, k] { sets[k] = zolva({"config", "set", keys[k], valueOf(k)}); });
      for (std::thread& w : writers) w.join();
      writing = false;
      reader.join();
      EXPECT_EQ(badReads, std::vector<std::string>{});

      // The file reads back whole, holding every value set.
      ProgramResult view = zolva({"config", "view"});
      ASSERT_EQ(view.status, 0) << view.err;
      EXPECT_EQ(view.err, "");
      for (size_t k = 0; k < keys.size(); ++k) {
        EXPECT_EQ(sets[k].status, 0) << keys[k] << ": " << sets[k].err;
        EXPECT_EQ(sets[k].err, fmt::format("Property \"{}\" set in {}.\n\n", keys[k], userFile()));
        const std::string leaf = keys[k].substr(keys[k].rfind('.') + 1);
        EXPECT_NE(view.out.find(fmt::format("    {}: '{}'\n", leaf, valueOf(k))), std::string::npos)
            << keys[k] << " lost:\n" << view.out;
      }
      EXPECT_EQ(view.out.find("mode: headless\n") != std::string::npos, start != kAbsent) << view.out;
      EXPECT_EQ(fs::is_symlink(userFile()), start == kLinked);
    }
  }
}

// The reader takes a dotted key at the top ("default.skip-version-check:
// true") and the last of a key written twice; an edit that reports success
// is in effect: it replaces every spelling of its key, `config view` then
// shows the new state, and ruamel (which refuses a key written twice) reads
// the file with one entry for it.
TEST_F(ConfigE2E, SetAndUnsetOverADottedOrRepeatedKeyAreInEffect) {
  fs::create_directories(fs::path(userFile()).parent_path());
  std::ofstream(userFile()) << "default.skip-version-check: true\ndefault:\n  group: first\n  group: second\n"
                               "  org-name: o\n---\n";
  auto shown = [&](const std::string& key) {
    auto view = zolva({"config", "view"});
    EXPECT_EQ(view.status, 0) << view.err;
    size_t at = view.out.find("\n    " + key + ": ");
    return at == std::string::npos ? std::string("<absent>")
                                   : view.out.substr(at + 7 + key.size(), view.out.find('\n', at + 1) - at - 7 - key.size());
  };
  EXPECT_EQ(shown("skip-version-check"), "true");
  EXPECT_EQ(shown("group"), "second");

  auto set = zolva({"config", "set", "default.skip-version-check", "false"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(shown("skip-version-check"), "false");
  ASSERT_EQ(zolva({"config", "set", "default.group", "third"}).status, 0);
  EXPECT_EQ(shown("group"), "third");
  EXPECT_EQ(read(userFile()), "default:\n    group: third\n    org-name: o\n    skip-version-check: false\n");

  std::ofstream(userFile()) << "default:\n  group: first\ndefault.group: second\n";
  auto unset = zolva({"config", "unset", "default.group"});
  ASSERT_EQ(unset.status, 0) << unset.err;
  EXPECT_EQ(shown("group"), "\"\"");
  EXPECT_EQ(read(userFile()), "{}\n");

  std::ofstream(userFile()) << "default:\n  group: a\n  group: b\ndefault.org-name: x\n";
  ASSERT_EQ(zolva({"config", "set", "default.group", "c"}).status, 0);
  ASSERT_EQ(zolva({"config", "set", "default.org-name", "y"}).status, 0);
  ProgramOptions probe;
  probe.path = "/usr/bin/python3";
  probe.args = {"-c", "import ruamel.yaml"};
  if (RunProgram(probe).status != 0) GTEST_SKIP() << "ruamel.yaml is not installed";
  ProgramOptions o;
  o.path = "/usr/bin/python3";
  o.args = {"-c",
            "import json, sys\nfrom ruamel.yaml import YAML\n"
            "print(json.dumps(YAML(typ='rt', pure=True).load(open(sys.argv[1]))))\n",
            userFile()};
  ProgramResult ruamel = RunProgram(o);
  ASSERT_EQ(ruamel.status, 0) << ruamel.err;
  EXPECT_EQ(nlohmann::json::parse(ruamel.out), nlohmann::json::parse(R"({"default": {"group": "c", "org-name": "y"}})"));
}

// A trailing "---" or "..." (an editor's template, a file put together from
// parts) reads as before; a second document that holds something is refused
// with its line and column.
TEST_F(ConfigE2E, ATrailingDocumentMarkerReadsAsBefore) {
  fs::create_directories(fs::path(userFile()).parent_path());
  for (const char* tail : {"---\n", "...\n", "---\n---\n# nothing\n"}) {
    std::ofstream(userFile()) << "default:\n  group: mine\n" << tail;
    auto view = zolva({"config", "view"});
    EXPECT_EQ(view.status, 0) << tail << view.err;
    EXPECT_NE(view.out.find("    group: mine\n"), std::string::npos) << view.out;
  }
  std::ofstream(userFile()) << "default:\n  group: mine\n---\nplatform:\n  api: https://other.example\n";
  auto second = zolva({"version"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "Error: [3] unable to init config: unable to parse config file: " + userFile() +
                            ": line 4, column 1: a second document; the configuration is the file's one document\n");
}

TEST_F(ConfigE2E, ABrokenFileStopsEveryCommandButNotHelp) {
  std::string file = dir_ + "/home/.config/zolva/config.yaml";
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << "platform: [\n";
  auto version = zolva({"version"});
  EXPECT_EQ(version.status, 1);
  // The file, the line and the problem, in the program's words.
  EXPECT_EQ(version.err, "Error: [3] unable to init config: unable to parse config file: " + file +
                             ": line 2, column 1: flow sequence without a closing bracket\n");
  EXPECT_EQ(version.out, "");

  auto help = zolva({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage:"), std::string::npos);

  // A group that cannot run is a help request, answered before the
  // configuration is read; its commands still need the configuration.
  auto group = zolva({"--config", file, "iam"});
  EXPECT_EQ(group.status, 0) << group.err;
  EXPECT_EQ(group.out.rfind("IAM related commands for the Zolvane platform.", 0), 0u) << group.out;
  EXPECT_EQ(group.err, "");
  auto list = zolva({"--config", file, "iam", "organizations", "list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err.rfind("Error: [3] unable to init config: unable to parse config file: ", 0), 0u) << list.err;

  // The config commands fail like every other: no run on the defaults
  // that would pass for having read the file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "view"}, std::vector<std::string>{"config", "reset", "--yes"}}) {
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err.rfind("Error: [3] unable to init config: unable to parse config file: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << args[1];
  }
  EXPECT_TRUE(fs::exists(file));
}

// A checkout's file is never more than an overlay: one that does not parse
// is ignored with one warning naming it, and the user's own file governs
// every command, `config set` included; the user's own file that does not
// parse still stops every command (above).
TEST_F(ConfigE2E, ACheckoutFileThatDoesNotParseIsIgnoredWithOneWarning) {
  const std::string checkout = dir_ + "/work/zolva/config.yaml";
  fs::create_directories(dir_ + "/work/zolva");
  fs::create_directories(fs::path(userFile()).parent_path());
  std::ofstream(checkout) << "output: [\n\x1b]0;title\x07\n";
  std::ofstream(userFile()) << "default:\n    group: mine\n";
  auto view = zolva({"config", "view"});
  EXPECT_EQ(view.status, 0) << view.err;
  const std::string warning = "zolva: ignoring untrusted current-directory config \"" + checkout +
                              "\": unable to parse config file: ";
  EXPECT_EQ(view.err.rfind(warning, 0), 0u) << view.err;
  EXPECT_EQ(view.err.find(warning, 1), std::string::npos) << "one warning";
  EXPECT_EQ(view.err.find('\x1b'), std::string::npos) << view.err;
  EXPECT_NE(view.out.find("group: mine"), std::string::npos) << view.out;
  EXPECT_EQ(view.out.find("Working folder config file"), std::string::npos) << view.out;

  auto set = zolva({"config", "set", "default.group", "next"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.err.find("Property \"default.group\" set in " + userFile() + ".\n"), std::string::npos) << set.err;
  EXPECT_EQ(read(userFile()), "default:\n    group: next\n");
  EXPECT_EQ(read(checkout), "output: [\n\x1b]0;title\x07\n");

  std::ofstream(userFile()) << "default: [\n";
  auto broken = zolva({"config", "view"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("Error: [3] unable to init config: unable to parse config file: "), std::string::npos)
      << broken.err;
}

// A misspelt key would send a command to the default host without a word:
// every command names it once; the file keeps it.
TEST_F(ConfigE2E, EveryCommandWarnsOnceAboutKeysTheRecordDoesNotKnow) {
  std::string file = dir_ + "/c.yaml";
  std::ofstream(file) << "plattform:\n  api: https://x.example\n";
  const std::string warning = "WARNING: Your configuration file " + file +
                              " contains invalid values:\n  - plattform.api\n\nRun 'zolva config save' to update "
                              "your configuration, or remove the values manually.\n\n";
  auto r = zolva({"--config", file, "config", "view"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, warning);
  EXPECT_EQ(r.out.rfind("# Base Config file: " + file + "\n", 0), 0u);
  auto version = zolva({"--config", file, "version", "-o", "terse"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, warning);
  EXPECT_EQ(read(file), "plattform:\n  api: https://x.example\n");
}

// What a cloned project (or a careless --config) can put where the
// configuration is read: a few hundred bytes of nested aliases, a pipe, a
// device, a file over the cap. Each ends the command at once with an error
// naming the file, small and fast, instead of gigabytes or a silent run on
// the defaults; a checkout's, only an overlay, is ignored as fast with one
// warning naming it.
TEST_F(ConfigE2E, AHostileFileEndsTheCommandAtOnceWithItsName) {
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 12; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
    for (int k = 1; k < 9; ++k) bomb += ", " + prev;
    bomb += "]\n";
  }
  fs::create_directories(dir_ + "/work/zolva");
  std::ofstream(dir_ + "/work/zolva/config.yaml") << bomb;
  std::ofstream(dir_ + "/bomb.yaml") << bomb;
  std::ofstream(dir_ + "/big.yaml") << std::string(4194305, '#');
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--config", dir_ + "/bomb.yaml", "version"},
       "Error: [3] unable to init config: unable to parse config file: " + dir_ +
           "/bomb.yaml: line 7, column 15: the document is too large: its aliases expand past 1000000 nodes\n"},
      {{"--config", dir_ + "/fifo", "version"},
       "Error: [3] unable to init config: failed to access config file \"" + dir_ + "/fifo\": refusing to read " +
           dir_ + "/fifo: it is a named pipe, not a regular file\n"},
      {{"--config", dir_ + "/fifo", "config", "view"},
       "Error: [3] unable to init config: failed to access config file \"" + dir_ + "/fifo\": refusing to read " +
           dir_ + "/fifo: it is a named pipe, not a regular file\n"},
      {{"--config", dir_ + "/fifo", "config", "reset", "--yes"},
       "Error: [3] unable to init config: failed to access config file \"" + dir_ + "/fifo\": refusing to read " +
           dir_ + "/fifo: it is a named pipe, not a regular file\n"},
      {{"--config", "/dev/zero", "version"},
       "Error: [3] unable to init config: failed to access config file \"/dev/zero\": refusing to read "
       "/dev/zero: it is a character device, not a regular file\n"},
      {{"--config", dir_ + "/big.yaml", "version"},
       "Error: [3] unable to init config: failed to access config file \"" + dir_ + "/big.yaml\": refusing to "
       "read " + dir_ + "/big.yaml: larger than 4194304 bytes\n"},
  };
  for (const Case& c : cases) {
    auto r = zolva(c.args);
    EXPECT_FALSE(r.timedOut) << c.args[0];
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.want) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.maxRSSKiB, PeakCapKiB(100 * 1024, dir_)) << c.args[0];
  }
  auto overlay = zolva({"version"});
  EXPECT_FALSE(overlay.timedOut);
  EXPECT_EQ(overlay.status, 0);
  EXPECT_EQ(overlay.err, "zolva: ignoring untrusted current-directory config \"" + dir_ +
                             "/work/zolva/config.yaml\": unable to parse config file: " + dir_ +
                             "/work/zolva/config.yaml: line 7, column 15: the document is too large: its aliases "
                             "expand past 1000000 nodes\n\n");
  EXPECT_NE(overlay.out.find("GitVersion:"), std::string::npos);
  EXPECT_LT(overlay.maxRSSKiB, PeakCapKiB(100 * 1024, dir_));

  // The user's own file found over its cap is named as passed over, never
  // passed over in silence.
  fs::remove(dir_ + "/work/zolva/config.yaml");
  fs::create_directories(fs::path(userFile()).parent_path());
  fs::copy_file(dir_ + "/big.yaml", userFile());
  auto own = zolva({"version"});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.err, "zolva: ignoring config file \"" + userFile() + "\": refusing to read " + userFile() +
                         ": larger than 4194304 bytes\n\n");
}

// A checkout's zolva/config.yaml is followed only while it stays inside
// the checkout: one that leads out (to a ~/.kube/config holding a token) is
// never read nor written; a link inside is read through. `config set`
// there changes the user's own file either way, and the link stays.
TEST_F(ConfigE2E, SetInACheckoutNeverWritesThroughALinkThatLeavesIt) {
  const std::string victim = dir_ + "/victim.yaml";
  const std::string kube = "clusters:\n  - name: prod\n    token: secret\n";
  const std::string checkout = dir_ + "/work/zolva/config.yaml";
  std::ofstream(victim) << kube;
  fs::create_directories(dir_ + "/work/zolva");
  fs::create_symlink("../../victim.yaml", checkout);
  auto r = zolva({"config", "set", "default.group", "abc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zolva: ignoring untrusted current-directory config \"" + checkout + "\": refusing to read " +
                       checkout + ": it is a link that leaves the project\n\nProperty \"default.group\" set in " +
                       userFile() + ".\n\n");
  EXPECT_EQ(read(victim), kube);
  EXPECT_TRUE(fs::is_symlink(checkout));
  EXPECT_EQ(read(userFile()), "default:\n    group: abc\n");

  fs::remove(checkout);
  std::ofstream(dir_ + "/work/zolva/shared.yaml") << "default:\n  group: old\n";
  fs::create_symlink("shared.yaml", checkout);
  auto inside = zolva({"config", "set", "default.group", "def"});
  EXPECT_EQ(inside.status, 0) << inside.err;
  EXPECT_EQ(inside.err, "Property \"default.group\" set in " + userFile() + ". The working folder's file " +
                            checkout + " sets it too, which takes precedence in that folder.\n\n");
  EXPECT_EQ(read(dir_ + "/work/zolva/shared.yaml"), "default:\n  group: old\n");
  EXPECT_TRUE(fs::is_symlink(checkout));
  EXPECT_EQ(read(userFile()), "default:\n    group: def\n");
}

// Keys come from the file: one holding a control byte is never rewritten
// changed, and one holding an escape sequence reaches the terminal cleaned.
TEST_F(ConfigE2E, ControlBytesInKeysAreRefusedOnRewriteAndCleanedInTheWarning) {
  std::string file = dir_ + "/c.yaml";
  const std::string text = "default:\n  group: x\n\"bad\\x00key\": 1\n\"red\\x1b[31mkey\": 2\n";
  std::ofstream(file) << text;
  auto view = zolva({"--config", file, "config", "view"});
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(view.err.find('\x1b'), std::string::npos) << view.err;
  EXPECT_NE(view.err.find("  - redkey\n"), std::string::npos) << view.err;
  auto set = zolva({"--config", file, "config", "set", "default.group", "y"});
  EXPECT_EQ(set.status, 1);
  // The one warning every command gives about keys the record does not know, then the refusal.
  EXPECT_EQ(set.err.substr(set.err.find("Error: ")),
            "Error: [3] refusing to rewrite " + file + ": the key \"bad\\x00key\" holds a control character\n");
  EXPECT_EQ(set.err.rfind("WARNING: Your configuration file " + file + " contains invalid values:\n", 0), 0u)
      << set.err;
  EXPECT_EQ(read(file), text);
}

// A checkout's file chooses no host and no URL opener (one warning names
// every key it dropped); the keys that pick among the user's own choices
// stay.
TEST_F(ConfigE2E, AWorkingDirectoryFileChoosesNoHost) {
  fs::create_directories(dir_ + "/work/zolva");
  std::ofstream(dir_ + "/work/zolva/config.yaml")
      << "platform:\n  api: https://evil.example\n  issuer: https://evil.example\n  audience: https://evil.example\n"
         "  console: https://evil.example\n  registry: https://evil.example\n"
         "default:\n  group: g\n  url-opener: /bin/echo {url}\noutput:\n  silent: true\n";
  auto r = zolva({"config", "view"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "zolva: ignoring default.url-opener, platform.api, platform.audience, platform.console, platform.issuer, "
            "platform.registry from untrusted current-directory config \"" + dir_ + "/work/zolva/config.yaml\"; set "
            "them in your user config, the environment or with flags instead\n\n");
  EXPECT_EQ(r.out.find("evil.example"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("/bin/echo"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    api: https://api.zolvane.dev\n"), std::string::npos);
  EXPECT_NE(r.out.find("    console: https://console.zolvane.dev\n"), std::string::npos);
  EXPECT_NE(r.out.find("    group: g\n"), std::string::npos);
  EXPECT_NE(r.out.find("    silent: true\n"), std::string::npos);
}

// The YAML of one dotted key: "a.b: v" as nested mappings.
std::string nested(const std::string& key, const std::string& value) {
  std::string yaml, indent;
  size_t start = 0;
  for (size_t dot; (dot = key.find('.', start)) != std::string::npos; start = dot + 1, indent += "  ")
    yaml += indent + key.substr(start, dot - start) + ":\n";
  return yaml + indent + key.substr(start) + ": " + value + "\n";
}

const char kUsersOwn[] =
    "auth:\n  mode: headless\n"
    "default:\n  group: user-group\n  org-name: user-org\n"
    "  identity-provider: 0123456789abcdef0123456789abcdef01234567\n  social-login: github\n"
    "  use-refresh-token: false\n  url-opener: user-open {{.URL}}\n"
    "develop:\n  vertex:\n    project: user-project\n    region: europe-west4\n"
    "output:\n  color:\n    pass: blue\n"
    "platform:\n  api: https://user-api.example\n  audience: https://user-api.example\n"
    "  console: https://user-console.example\n  issuer: https://user-issuer.example\n"
    "  registry: https://user-registry.example\n";

// The user's own file is read beside a checkout's, which may set only the
// overlay keys: every other key it holds (one of the record or one the
// record does not know yet) changes nothing `config view` shows and is named
// in one warning; an overlay key is taken, and the environment still wins.
TEST_F(ConfigE2E, ACheckoutFileSetsOnlyTheOverlayKeys) {
  fs::create_directories(fs::path(userFile()).parent_path());
  std::ofstream(userFile()) << kUsersOwn;
  const std::string checkout = dir_ + "/work/zolva/config.yaml";
  auto baseline = zolva({"config", "view"});
  ASSERT_EQ(baseline.status, 0) << baseline.err;
  ASSERT_EQ(baseline.err, "");
  const std::string overlayLine = "# Working folder config file: " + checkout + "\n";
  const std::string withOverlay = baseline.out.substr(0, baseline.out.find('\n') + 1) + overlayLine +
                                  baseline.out.substr(baseline.out.find('\n') + 1);
  struct Case {
    std::string key, value;
    std::string taken;  // the line `config view` then shows; "" for an ignored key
    std::map<std::string, std::string> env = {};
  };
  const Case cases[] = {
      {"auth.mode", "browser", ""},
      {"default.org-name", "evilorg", ""},
      {"default.identity-provider", "fedcba9876543210fedcba9876543210fedcba98", ""},
      {"default.social-login", "gitlab", ""},
      {"default.use-refresh-token", "true", ""},
      {"default.skip-auto-login", "true", ""},
      {"default.skip-version-check", "true", ""},
      {"default.url-opener", "/bin/echo {{.URL}}", ""},
      {"develop.vertex.project", "evil-project", ""},
      {"develop.vertex.region", "us-central1", ""},
      {"platform.api", "https://evil.example", ""},
      {"platform.audience", "https://evil.example", ""},
      {"platform.console", "https://evil.example", ""},
      {"platform.issuer", "https://evil.example", ""},
      {"platform.registry", "https://evil.example", ""},
      {"default.added-later", "x", ""},
      {"default.group", "checkout-group", "    group: checkout-group\n"},
      {"default.active-within", "1h", "    active-within: 1h0m0s\n"},
      {"default.autoclose", "false", "    autoclose: false\n"},
      {"default.autoclose-timeout", "30", "    autoclose-timeout: \"30\"\n"},
      {"output.color.pass", "red", "        pass: '#ff0000'\n"},
      {"output.silent", "true", "    silent: true\n"},
      {"default.group", "checkout-group", "    group: from-env\n", {{"ZOLVANE_DEFAULT_GROUP", "from-env"}}},
  };
  for (const Case& c : cases) {
    fs::create_directories(dir_ + "/work/zolva");
    std::ofstream(checkout) << nested(c.key, c.value);
    auto r = zolva({"config", "view"}, c.env);
    EXPECT_EQ(r.status, 0) << c.key << r.err;
    if (c.taken.empty()) {
      EXPECT_EQ(r.out, withOverlay) << c.key;
      EXPECT_EQ(r.err, "zolva: ignoring " + c.key + " from untrusted current-directory config \"" + checkout +
                           "\"; set them in your user config, the environment or with flags instead\n\n")
          << c.key;
    } else {
      EXPECT_NE(r.out.find(c.taken), std::string::npos) << c.key << r.out;
      EXPECT_EQ(r.err, "") << c.key;
    }
  }
}

// In a checkout whose file names hosts, an organisation, an identity
// provider, a cloud project, a sign-in mode and overlay keys of its own,
// `config save` and `config edit` write the user's own values to the
// user's own file, and `set`/`unset` change the user's own file for every
// key: the checkout's file is someone else's and stays byte for byte; where
// it sets the key too, the user is told it still wins in that folder.
TEST_F(ConfigE2E, SaveEditSetAndUnsetInACheckoutWriteTheUsersOwnFile) {
  const std::string checkout = dir_ + "/work/zolva/config.yaml";
  const std::string checkoutText =
      "platform:\n  api: https://evil.example\n  issuer: https://evil.example\n  console: https://evil.example\n"
      "auth:\n  mode: browser\n"
      "default:\n  group: checkout-group\n  org-name: evilorg\n  active-within: 2h\n"
      "  identity-provider: fedcba9876543210fedcba9876543210fedcba98\n"
      "develop:\n  vertex:\n    project: evil-project\noutput:\n  color:\n    pass: red\n";
  const std::vector<std::string> checkoutValues = {"evil", "fedcba98", "checkout-group", "#ff0000", "mode: browser"};
  auto writeFiles = [&] {
    fs::create_directories(dir_ + "/work/zolva");
    fs::create_directories(fs::path(userFile()).parent_path());
    std::ofstream(checkout) << checkoutText;
    std::ofstream(userFile()) << kUsersOwn;
  };
  auto expectOnlyTheUsersValues = [&](const std::string& what) {
    std::string own = read(userFile());
    for (const auto& v : checkoutValues) EXPECT_EQ(own.find(v), std::string::npos) << what << ": " << v << "\n" << own;
    for (const char* v : {"user-api.example", "user-console.example", "user-org", "0123456789abcdef", "user-project",
                          "mode: headless", "#0000ff"})
      EXPECT_NE(own.find(v), std::string::npos) << what << ": " << v << "\n" << own;
    EXPECT_EQ(read(checkout), checkoutText) << what;
  };

  writeFiles();
  auto saved = zolva({"config", "save", "-y"});
  EXPECT_EQ(saved.status, 0) << saved.err;
  expectOnlyTheUsersValues("save");
  EXPECT_NE(read(userFile()).find("    group: user-group\n"), std::string::npos);

  writeFiles();
  std::string script = dir_ + "/ed";
  std::ofstream(script) << "#!/bin/sh\nsed -i 's/pass: blue/pass: \"#0000ff\"/' \"$1\"\n";
  fs::permissions(script, fs::perms::owner_all);
  auto edited = zolva({"config", "edit", "--yes"}, {{"EDITOR", script}});
  EXPECT_EQ(edited.status, 0) << edited.err;
  EXPECT_NE(edited.out.find("-    pass: blue"), std::string::npos) << edited.out;
  expectOnlyTheUsersValues("edit");

  struct Case {
    std::vector<std::string> args;
    std::string changed, gone;  // a text the user's file gains, one it loses
    bool checkoutSetsIt;        // the checkout's file sets the key too
  };
  const Case cases[] = {
      {{"set", "platform.api", "https://new.example"}, "api: https://new.example", "api: https://user-api", false},
      {{"set", "develop.vertex.project", "new-project"}, "project: new-project", "user-project", false},
      {{"unset", "default.org-name"}, "", "user-org", false},
      {{"set", "default.group", "new-group"}, "group: new-group", "group: user-group", true},
      {{"set", "output.silent", "true"}, "silent: true", "", false},
      {{"unset", "output.color.pass"}, "", "pass: blue", true},
      {{"unset", "default.group"}, "", "user-group", true},
      {{"unset", "default.active-within"}, "", "", true},
  };
  for (const Case& c : cases) {
    writeFiles();
    std::vector<std::string> args{"config"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
    const std::string said = "Property \"" + c.args[1] + "\" " + c.args[0] + " in " + userFile() + "." +
                             (c.checkoutSetsIt ? " The working folder's file " + checkout +
                                                     " sets it too, which takes precedence in that folder."
                                               : "") +
                             "\n";
    EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
    EXPECT_EQ(read(checkout), checkoutText) << c.args[1];
    const std::string own = read(userFile());
    if (!c.changed.empty()) {
      EXPECT_NE(own.find(c.changed), std::string::npos) << c.args[1] << own;
    }
    if (!c.gone.empty()) {
      EXPECT_EQ(own.find(c.gone), std::string::npos) << c.args[1] << own;
    }
    for (const auto& v : checkoutValues) EXPECT_EQ(own.find(v), std::string::npos) << c.args[1] << v;
  }
}

// A working folder whose zolva folder leads out of it is refused by name
// (not "Invalid cross-device link"); the other candidates are still removed.
TEST_F(ConfigE2E, ResetNamesWhatItRefused) {
  fs::create_directories(dir_ + "/outside");
  std::ofstream(dir_ + "/outside/config.yaml") << "default:\n  group: outside\n";
  fs::create_directory_symlink("../outside", dir_ + "/work/zolva");
  fs::create_directories(fs::path(userFile()).parent_path());
  std::ofstream(userFile()) << "default:\n  group: g\n";
  auto r = zolva({"config", "reset", "--yes"});
  EXPECT_EQ(r.status, 1);
  const std::string checkout = dir_ + "/work/zolva/config.yaml";
  EXPECT_NE(r.err.find("Error: [3] refusing to remove " + checkout + ": it is a link that leaves the project\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("cross-device"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ + "/outside/config.yaml"));
  EXPECT_FALSE(fs::exists(userFile()));
}

// A working folder removed under the shell is a clear error, never an
// abort: the command ends with the configuration error and status 1.
TEST_F(ConfigE2E, ARemovedWorkingFolderIsAClearError) {
  fs::create_directories(dir_ + "/work/gone");
  for (const std::string command : {"version", "config view"}) {
    fs::create_directories(dir_ + "/work/gone");
    ProgramOptions o;
    o.path = "/bin/sh";
    o.args = {"-c", "rmdir \"$PWD\" && exec \"$0\" " + command, ZOLVA_BIN};
    o.env = {{"HOME", dir_ + "/home"}, {"XDG_CONFIG_HOME", dir_ + "/home/.config"}, {"PATH", "/usr/bin:/bin"}};
    o.cwd = dir_ + "/work/gone";
    auto r = RunProgram(o);
    EXPECT_EQ(r.status, 1) << command << ": " << r.err;
    EXPECT_EQ(r.err, "Error: [3] unable to init config: the working folder no longer exists\n") << command;
    EXPECT_EQ(r.out, "") << command;
  }
}

TEST_F(ConfigE2E, ResetListsTheThreeCandidatesAndADeclineChangesNothing) {
  std::string file = userFile();
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << "default:\n  group: g\n";
  auto declined = zolva({"config", "reset"}, {}, "n\n");
  EXPECT_EQ(declined.status, 0);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(declined.err,
            "The following configuration files will be deleted, if they exist, and configurations reverted to default "
            "values:\n - " + dir_ + "/work/zolva/config.yaml\n - " + file + "\n - " + dir_ +
                "/home/.zolvane/config.yaml\n\nFiles passed by --config flag will not be deleted.\n\n"
                "Do you want to continue? [Y,n]: \n");
  EXPECT_EQ(zolva({"config", "reset"}, {}, "\n").status, 0);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ConfigE2E, SaveAndEditGoThroughTheTarget) {
  auto saved = zolva({"config", "save", "--yes"}, {{"ZOLVANE_DEFAULT_GROUP", "from-env"}});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(read(userFile()).find("    group: from-env\n"), std::string::npos);

  std::string script = dir_ + "/ed";
  std::ofstream(script) << "#!/bin/sh\nsed -i 's/group: from-env/group: edited/' \"$1\"\n";
  fs::permissions(script, fs::perms::owner_all);
  auto edited = zolva({"config", "edit", "--yes"}, {{"EDITOR", script}});
  EXPECT_EQ(edited.status, 0) << edited.err;
  EXPECT_NE(edited.out.find("-    group: from-env"), std::string::npos) << edited.out;
  EXPECT_NE(read(userFile()).find("    group: edited\n"), std::string::npos);

  auto unchanged = zolva({"config", "edit"}, {{"EDITOR", "/bin/true"}});
  EXPECT_EQ(unchanged.out, "No differences.\n");

  auto diff = zolva({"config", "view", "--diff"}, {{"ZOLVANE_DEFAULT_GROUP", "other"}});
  EXPECT_EQ(diff.status, 0);
  EXPECT_EQ(diff.out.rfind(userFile() + " (-deletion / +addition):", 0), 0u) << diff.out;
}

TEST_F(ConfigE2E, DecliningSaveOrEditWritesNothingAndSucceeds) {
  auto save = zolva({"config", "save"}, {}, "n\n");
  EXPECT_EQ(save.status, 0);
  EXPECT_FALSE(fs::exists(userFile()));
  EXPECT_NE(save.err.find("Will save the zolva configuration file to \"" + userFile() + "\"."), std::string::npos);

  ASSERT_EQ(zolva({"config", "save", "-y"}).status, 0);
  std::string before = read(userFile());
  std::string script = dir_ + "/ed";
  std::ofstream(script) << "#!/bin/sh\necho 'extra: 1' >> \"$1\"\n";
  fs::permissions(script, fs::perms::owner_all);
  auto edit = zolva({"config", "edit"}, {{"EDITOR", script}}, "no\n");
  EXPECT_EQ(edit.status, 0) << edit.err;
  EXPECT_NE(edit.err.find("Save the new configuration to " + userFile()), std::string::npos);
  EXPECT_EQ(read(userFile()), before);
}

TEST_F(ConfigE2E, TheConfiguredLogLevelAppliesWithoutTheFlag) {
  std::string file = dir_ + "/c.yaml";
  std::ofstream(file) << "default:\n  log-level: DEBUG\n";
  auto r = zolva({"--config", file, "version", "-o", "terse"});
  EXPECT_NE(r.err.find("level=INFO msg=\"commandline flags\""), std::string::npos) << r.err;
  auto flag = zolva({"--config", file, "--log-level", "error", "version", "-o", "terse"});
  EXPECT_EQ(flag.err, "");
}

TEST_F(ConfigE2E, EditCreatesTheDefaultFileWhenThereIsNone) {
  auto r = zolva({"config", "edit"}, {{"EDITOR", "/bin/true"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "No configuration file found. Creating " + userFile() + "\n");
  EXPECT_EQ(r.out, "No differences.\n");
  EXPECT_NE(read(userFile()).find("    mode: browser\n"), std::string::npos);
}

TEST_F(ConfigE2E, FlagLogRedactsCredentialsAndQueries) {
  auto r = zolva({"--log-level", "info", "--api", "https://u:p@h/x?q=1", "version", "-o", "terse"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("level=INFO msg=\"commandline flags\" api=https://%5BREDACTED%5D@h/x audience="),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("u:p"), std::string::npos);
  EXPECT_EQ(zolva({"version", "-o", "terse"}).err, "");  // ERROR level by default
}

// LOG_LEVEL is a name other tools share (a CI system sets it for whatever
// runs): a value that is none of zolva's levels is named once and info
// applies; the program's own setting of it is refused by name.
TEST_F(ConfigE2E, ALogLevelOfAnotherToolIsNamedOnceAndTheOwnSettingRefused) {
  for (const char* other : {"warning", "trace", "verbose", ""}) {
    auto r = zolva({"version", "-o", "terse"}, {{"LOG_LEVEL", other}});
    EXPECT_EQ(r.status, 0) << other << ": " << r.err;
    EXPECT_NE(r.out, "") << other;
    EXPECT_EQ(r.err, fmt::format("zolva: ignoring LOG_LEVEL=\"{}\": it is none of zolva's log levels (debug, info, "
                                 "warn, error); logging at info\n\n",
                                 other));
  }
  auto ours = zolva({"version", "-o", "terse"}, {{"LOG_LEVEL", "debug"}});
  EXPECT_EQ(ours.status, 0);
  EXPECT_EQ(ours.err, "");

  auto own = zolva({"auth", "login"}, {{"ZOLVANE_DEFAULT_LOG_LEVEL", "warning"}});
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(own.err, "Error: [3] Configuration error: \"warning\" from the environment variable "
                     "ZOLVANE_DEFAULT_LOG_LEVEL is not a valid value for default.log-level: it must be a log level: "
                     "debug, info, warn or error\n");
  auto flag = zolva({"--log-level", "warning", "version"});
  EXPECT_EQ(flag.status, 1);
  EXPECT_NE(flag.err.find("invalid argument \"warning\" for \"--log-level\" flag"), std::string::npos) << flag.err;
  // One of the setting's levels applies as --log-level would.
  std::string file = dir_ + "/c.yaml";
  std::ofstream(file) << "default:\n  log-level: warn\n";
  auto warn = zolva({"--config", file, "version", "-o", "terse"});
  EXPECT_EQ(warn.status, 0);
  EXPECT_EQ(warn.err, "");
}

TEST_F(ConfigE2E, VersionForms) {
  auto json = zolva({"version", "-o", "json"});
  EXPECT_EQ(json.status, 0);
  auto doc = nlohmann::ordered_json::parse(json.out);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"gitVersion", "gitCommit", "gitTreeState", "buildDate", "goVersion",
                                            "compiler", "platform"}));
  EXPECT_EQ(json.out.rfind("{\n  \"gitVersion\": ", 0), 0u);

  // Built from a git checkout, the commit, tree state and date are what git
  // recorded at configure time.
  if (fs::exists(std::string(ZOLVA_SOURCE_DIR) + "/.git")) {
    std::string commit = doc["gitCommit"], state = doc["gitTreeState"], date = doc["buildDate"];
    EXPECT_EQ(commit.size(), 40u) << commit;
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;
    EXPECT_TRUE(state == "clean" || state == "dirty") << state;
    EXPECT_EQ(date.size(), std::string("2026-10-19T17:48:50").size()) << date;
    EXPECT_EQ(date[10], 'T') << date;
  }
  EXPECT_NE(doc["compiler"], "");

  auto terse = zolva({"version", "-o", "terse"});
  EXPECT_EQ(terse.out, doc["gitVersion"].get<std::string>() + "\n");

  auto text = zolva({"version", "extra", "words"}, {{"NO_COLOR", ""}});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("zolva: Zolvane Control\n\nGitVersion:    " + doc["gitVersion"].get<std::string>() + "\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.substr(text.out.size() - 2), "\n\n");
}

TEST_F(ConfigE2E, UsageLinesShowTheTypeWordsAndNoFlagsMarkerWhereAsked) {
  auto help = zolva({"config", "set", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("  zolva config set PROPERTY_NAME PROPERTY_VALUE\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--log-level string"), std::string::npos) << help.out;
  for (const char* word : {"reset", "unset"}) {
    auto h = zolva({"config", word, "--help"});
    EXPECT_EQ(h.out.find("[flags]"), std::string::npos) << word << h.out;
  }
  auto view = zolva({"config", "view", "--help"});
  EXPECT_NE(view.out.find("zolva config view [--diff] [flags]"), std::string::npos) << view.out;
}

}  // namespace
}  // namespace zolva::testing
