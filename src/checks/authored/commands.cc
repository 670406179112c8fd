// Commands, scripts and steps: every step is an argv the guest execs with
// no shell between, so a command string is split by fixed quoting rules
// that refuse whatever a shell would interpret.
#include <array>

#include "base/gopath.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "checks/authored/parser.h"

namespace zolva::authored {
namespace {

struct family {
  std::string_view name;
  std::vector<std::string> prefix;
};

const std::vector<family>& families() {
  static const std::vector<family> table = {
      {"sh", {"sh", "-e", "-c"}},     {"bash", {"bash", "-e", "-c"}}, {"python", {"python3", "-c"}},
      {"nodejs", {"node", "-e"}},     {"ruby", {"ruby", "-e"}},       {"perl", {"perl", "-e"}},
  };
  return table;
}

bool isMetacharacter(uint32_t r) {
  static constexpr std::string_view kMeta = "|&;<>()$*?[]{}`";
  return r < 0x80 && kMeta.find(static_cast<char>(r)) != std::string_view::npos;
}

Error metacharacterError(uint32_t r) {
  return Errorf(
      "unquoted shell metacharacter {}: a string `cmd:` is safe-split with no shell behind it (no pipes, "
      "redirects, globs, or expansion) — quote the character, or write `cmd: [sh, -c, \"...\"]` to opt into a "
      "shell explicitly",
      quoteRune(r));
}

}  // namespace

std::string interpreterFamilies() {
  std::vector<std::string> names;
  for (const family& f : families()) names.emplace_back(f.name);
  return gotext::Join(names, ", ");
}

std::string shellFamily(std::string_view shell) {
  size_t dash = shell.find('-');
  if (dash != std::string_view::npos && dash > 0 && dash + 1 < shell.size() && shell[dash + 1] >= '0' &&
      shell[dash + 1] <= '9')
    return std::string(shell.substr(0, dash));
  return std::string(shell);
}

zolva::Result<std::vector<std::string>> splitCommand(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, single = false, dbl = false;
  auto end = [&] {
    if (inWord) words.push_back(std::move(word));
    word.clear();
    inWord = false;
  };
  size_t i = 0;
  // A backslash adds the next character as it is; false when none follows.
  auto escaped = [&] {
    if (i >= text.size()) return false;
    size_t width = gorune::DecodeRune(text.substr(i)).width;
    word += text.substr(i, width);
    i += width;
    return true;
  };
  while (i < text.size()) {
    gorune::Decoded d = gorune::DecodeRune(text.substr(i));
    std::string_view raw = text.substr(i, d.width);
    uint32_t r = d.rune;
    i += d.width;
    if (single) {
      if (r == '\'') single = false;
      else word += raw;
      continue;
    }
    if (dbl) {
      if (r == '"') {
        dbl = false;
      } else if (r == '\\') {
        if (!escaped()) return NewError("trailing backslash");
      } else if (r == '$' || r == '`') {
        return Errorf(
            "{} inside double quotes would expand under a shell, and nothing expands here: single-quote it, or "
            "write `cmd: [sh, -c, \"...\"]` to opt into a shell explicitly",
            quoteRune(r));
      } else {
        word += raw;
      }
      continue;
    }
    if (gorune::IsSpaceRune(static_cast<int32_t>(r))) {
      end();
    } else if (r == '\'' || r == '"') {
      (r == '\'' ? single : dbl) = true;
      inWord = true;
    } else if (r == '\\') {
      if (!escaped()) return NewError("trailing backslash");
      inWord = true;
    } else if (isMetacharacter(r) || (!inWord && (r == '#' || r == '~'))) {
      return metacharacterError(r);
    } else {
      word += raw;
      inWord = true;
    }
  }
  if (single || dbl) return NewError("unterminated quote");
  end();
  if (words.empty()) return NewError("empty command");
  return words;
}

zolva::Result<loweredScript> lowerScript(std::string_view script, std::string_view shell) {
  if (gotext::TrimSpace(script).empty()) return NewError("empty script");
  const family* f = &families().front();
  if (!shell.empty()) {
    std::string name = shellFamily(shell);
    f = nullptr;
    for (const family& row : families())
      if (row.name == name) f = &row;
    if (f == nullptr)
      return Errorf("unknown interpreter {}: `shell:` names a package from a fixed family ({}), e.g. bash, "
                    "python-3.13, nodejs-22",
                    gotext::Quote(shell), interpreterFamilies());
  }
  loweredScript out;
  out.cmd = f->prefix;
  out.cmd.emplace_back(script);
  if (!shell.empty() && f->name != "sh") out.pkg = std::string(shell);
  return out;
}

std::optional<std::vector<std::string>> fileParser::parseCmd(const Node* node, std::string_view label) {
  const Node* v = follow(node);
  if (v != nullptr && v->IsSequence()) {
    if (v->Content.empty()) {
      errf(node, "{}: `cmd:` is empty; cmd[0] is the program to exec", label);
      return std::nullopt;
    }
    std::vector<std::string> cmd;
    std::string entryLabel = std::string(label) + ": cmd entry";
    for (const Node& entry : v->Content) {
      const Node* e = follow(&entry);
      if (e == nullptr || !e->IsScalar()) {
        errf(node, "{} must be a scalar", entryLabel);
        return std::nullopt;
      }
      cmd.push_back(e->Value);
    }
    return cmd;
  }
  if (v != nullptr && v->IsScalar()) {
    auto split = splitCommand(v->Value);
    if (!split) {
      errf(node, "{}: cmd {}: {}", label, gotext::Quote(v->Value), split.error().Message());
      return std::nullopt;
    }
    return std::move(*split);
  }
  errf(node, "{}: `cmd:` is an argv list ([go, test, ./...]) or a command string safe-split with no shell", label);
  return std::nullopt;
}

std::optional<std::vector<std::string>> fileParser::parseScript(const Node* script, const Node* shell,
                                                                std::string_view label, checkDecl& c) {
  auto [text, ok] = scalar(script, std::string(label) + ": script");
  if (!ok) return std::nullopt;
  std::string shellText;
  if (shell != nullptr) {
    auto [s, good] = scalar(shell, std::string(label) + ": shell");
    if (!good) return std::nullopt;
    shellText = s;
  }
  auto lowered = lowerScript(text, shellText);
  if (!lowered) {
    errf(script, "{}: script: {}", label, lowered.error().Message());
    return std::nullopt;
  }
  if (!lowered->pkg.empty()) c.shells.push_back(shellUse{lowered->pkg, shell});
  return std::move(lowered->cmd);
}

std::optional<std::vector<workflowpb::Step>> fileParser::parseSteps(const Node* node, const std::string& name,
                                                                    checkDecl& c) {
  const Node* v = follow(node);
  if (v == nullptr || !v->IsSequence()) {
    errf(node, "check {}: `steps:` is a list of {{id, name, cmd | script, shell}} steps", name);
    return std::nullopt;
  }
  if (v->Content.empty()) {
    errf(node, "check {}: `steps:` is empty; every check runs something", name);
    return std::nullopt;
  }
  std::vector<workflowpb::Step> steps;
  for (size_t i = 0; i < v->Content.size(); ++i)
    steps.push_back(parseStep(&v->Content[i], name, static_cast<int>(i), c));
  return steps;
}

workflowpb::Step fileParser::parseStep(const Node* node, const std::string& name, int index, checkDecl& c) {
  std::string label = fmt::format("check {}: steps[{}]", name, index);
  workflowpb::Step step;
  auto [pairs, ok] = mapping(node, label);
  if (!ok) return step;
  const Node *cmd = nullptr, *script = nullptr, *shell = nullptr;
  bool reserved = false;
  for (const pair& p : pairs) {
    if (p.key == "id") {
      step.set_id(scalar(p.val, label + ".id").first);
    } else if (p.key == "name") {
      step.set_name(scalar(p.val, label + ".name").first);
    } else if (p.key == "cmd") {
      cmd = p.val;
    } else if (p.key == "script") {
      script = p.val;
    } else if (p.key == "shell") {
      shell = p.val;
    } else if (p.key == "run" || p.key == "args") {
      errf(p.keyNode, "{}: `{}:` is reserved (#54013): a step's command is exec-form `cmd:` or `script:` (+ `shell:`)",
           label, p.key);
      reserved = true;
    } else if (p.key == "uses") {
      errf(p.keyNode, "{}: `uses:` is reserved at step grain (registered step blocks); not in v1", label);
    } else {
      errf(p.keyNode, "{}: unknown key `{}:` (known: id, name, cmd, script, shell)", label, p.key);
    }
  }
  if (cmd == nullptr && script == nullptr) {
    if (!reserved)
      errf(node, "{} runs nothing: a step is `cmd:` (exec-form argv) or `script:` (static text for `shell:`)", label);
  } else if (cmd == nullptr) {
    if (auto argv = parseScript(script, shell, label, c))
      for (auto& a : *argv) step.add_cmd(std::move(a));
  } else if (script != nullptr) {
    errf(node, "{} declares both `cmd:` and `script:`; a step is exactly one", label);
  } else {
    if (shell != nullptr)
      errf(shell, "{}: `shell:` only accompanies `script:`; `cmd:` is exec-form and takes no shell", label);
    if (auto argv = parseCmd(cmd, label))
      for (auto& a : *argv) step.add_cmd(std::move(a));
  }
  return step;
}

std::string fileParser::parseWorkdir(const Node* node, std::string_view label) {
  auto [text, ok] = scalar(node, std::string(label) + ": workdir");
  if (!ok) return "";
  if (text.empty()) {
    errf(node, "{}: `workdir:` is empty; omit it to run at the root", label);
    return "";
  }
  if (text[0] == '/') {
    errf(node, "{}: workdir {} is absolute; steps run in a workspace-relative directory", label, gotext::Quote(text));
    return "";
  }
  const gopath::Placed at = gopath::PlaceInTree(text);
  if (at.kind != gopath::Placed::kInside) {
    errf(node, "{}: workdir {} escapes or names the workspace root; omit `workdir:` to run at the root", label,
         gotext::Quote(text));
    return "";
  }
  if (at.clean != text) {
    errf(node, "{}: workdir {} is not a cleaned relative path (want {})", label, gotext::Quote(text),
         gotext::Quote(at.clean));
    return "";
  }
  return text;
}

std::string fileParser::parseAttachShell(const Node* node, std::string_view label) {
  const Node* v = follow(node);
  if (v == nullptr || !v->IsScalar() || v->Tag == "!!null" || v->Value.empty()) {
    errf(node, "{} names one program: a name on the guest's PATH (zsh) or an absolute path (/bin/zsh)", label);
    return "";
  }
  const std::string& text = v->Value;
  if (text.size() > 256) {
    errf(node, "{} is {} bytes, over the {}-byte limit", label, text.size(), 256);
    return "";
  }
  for (size_t i = 0; i < text.size();) {
    gorune::Decoded d = gorune::DecodeRune(std::string_view(text).substr(i));
    i += d.width;
    uint32_t r = d.rune;
    if (gorune::IsSpaceRune(static_cast<int32_t>(r)) || r <= 0x1F || (r >= 0x7F && r <= 0x9F) || r == '\\') {
      errf(node, "{} {} holds a space, a control character, or a backslash: it names one program, with no arguments",
           label, gotext::Quote(text));
      return "";
    }
  }
  if (text.find('/') == std::string::npos) return text;
  if (text[0] == '/') {
    std::string clean = gopath::Clean(text);
    if (clean == text && text.back() != '/') return text;
    errf(node, "{} {} is not a clean absolute path ({})", label, gotext::Quote(text), clean);
    return "";
  }
  std::string last = text.substr(text.rfind('/') + 1);
  errf(node, "{} {} is a relative path, which the guest never finds: name the program ({}) or its absolute path",
       label, gotext::Quote(text), last);
  return "";
}

}  // namespace zolva::authored
