#include "frame/editor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "base/files.h"
#include "base/sanitize.h"
#include "frame/linediff.h"
#include "base/subprocess.h"

namespace zolva::editor {

namespace {

std::string editorProgram() {
  const char* e = std::getenv("EDITOR");
  return e && *e ? std::string(e) : std::string("nano");
}

Error sysError(const std::string& op, const std::string& path) {
  return Errorf("{} {}: {}", op, path, std::strerror(errno));
}

class EditorImpl final : public Editor {
 public:
  EditorImpl(std::string path, files::Confinement confinement)
      : editor_(editorProgram()), og_(std::move(path)), confinement_(std::move(confinement)) {}
  ~EditorImpl() override { (void)Close(); }

  Result<std::string> Edit(std::istream& in, printable::Writer out) override {
    ZOLVA_RETURN_IF_ERROR(validate());
    if (tmpFd_ < 0) {
      ZOLVA_RETURN_IF_ERROR(mkTmp());
      ZOLVA_RETURN_IF_ERROR(copyToTmp());
    }
    std::string input, output, errors;
    subprocess::Streams io;
    if (&in != &std::cin) {
      input.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      io.feed = &input;
    }
    // On the program's own standard output the editor has the terminal.
    if (out.Descriptor() != STDOUT_FILENO) io.captureOut = &output;
    io.captureErr = &errors;
    Result<subprocess::Program> editor = subprocess::Find(editor_);
    Result<int> status = editor.ok() ? subprocess::Run(*editor, {tmpPath_}, io) : Result<int>(editor.error());
    if (!output.empty()) out << style::KeepLines(output) << std::flush;
    if (!status.ok()) return WrapText(status.error(), fmt::format("unable to launch {}, because: {}", editor_, status.error().Message()));
    if (*status != 0)
      return Errorf("{} has exited with non-zero code: {}, and returned error: {}", editor_, *status, errors);
    return files::ReadFile(tmpPath_, files::Confinement::OwnTemporary());
  }

  Result<std::string> Edits() override {
    if (tmpFd_ >= 0) return files::ReadFile(tmpPath_, files::Confinement::OwnTemporary());
    return files::ReadBounded(og_, files::kMaxDocumentFileBytes, confinement_);
  }

  Status SetEdit(std::string_view bytes) override {
    ZOLVA_RETURN_IF_ERROR(validate());
    if (tmpFd_ < 0) ZOLVA_RETURN_IF_ERROR(mkTmp());
    ZOLVA_RETURN_IF_ERROR(files::TruncateOpen(tmpFd_, 0, tmpPath_));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = ::pwrite(tmpFd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return sysError("write", tmpPath_);
      }
      done += static_cast<size_t>(w);
    }
    return OkStatus();
  }

  Status Close() override {
    if (tmpFd_ < 0) return OkStatus();
    Status s;
    s = files::RemoveConfined(tmpPath_, files::Confinement::OwnTemporary());
    if (::close(tmpFd_) != 0 && s.ok()) s = sysError("close", tmpPath_);
    tmpFd_ = -1;
    return s;
  }

  Result<bool> Diff(printable::Writer w, DiffMode mode) override {
    ZOLVA_ASSIGN_OR_RETURN(std::string original, files::ReadBounded(og_, files::kMaxDocumentFileBytes, confinement_));
    // With no working copy yet there is nothing edited: no differences.
    std::string edited = original;
    if (tmpFd_ >= 0) {
      ZOLVA_ASSIGN_OR_RETURN(edited, files::ReadFile(tmpPath_, files::Confinement::OwnTemporary()));
    }
    // The lines are shown cleaned (a file may hold any bytes); whether
    // anything changed is a question of the bytes themselves.
    const std::string shownOriginal = style::Sanitize(original), shownEdited = style::Sanitize(edited);
    std::pair<style::Trusted, bool> d;
    if (mode == kColor) d = linediff::ColorDiff(shownOriginal, shownEdited);
    else if (mode == kSimple) d = linediff::SimpleDiff(shownOriginal, shownEdited);
    else return Errorf("unsupported diff mode: {}", fmt::format("\"{}\"", mode));
    const bool changed = original != edited;
    if (d.second) w << og_ << " " << d.first;
    else if (changed) w << og_ << ": only characters that are not shown changed.\n";
    else w << "No differences.\n";
    w.flush();
    if (!w) return NewError("write: output stream failed");
    return changed;
  }

 private:
  Status validate() {
    struct stat st;
    if (::stat(og_.c_str(), &st) != 0) return sysError("stat", og_);
    if (S_ISDIR(st.st_mode)) return Errorf("wanted a file, found a directory: {}", og_);
    if (!S_ISREG(st.st_mode)) return Errorf("{} is not a regular file", og_);
    size_t slash = og_.find_last_of("/\\");
    ogDir_ = slash == std::string::npos ? "." : og_.substr(0, slash);
    ogName_ = slash == std::string::npos ? og_ : og_.substr(slash + 1);
    size_t dot = ogName_.rfind('.');
    ogExt_ = dot == std::string::npos ? "" : ogName_.substr(dot);
    return OkStatus();
  }

  // config.yaml → config.<random>.yaml; Makefile → .<random>Makefile.
  Status mkTmp() {
    std::string name = ogName_;
    std::string suffix;
    std::string prefix;
    if (ogExt_.empty()) {
      prefix = ".";
      suffix = name;
    } else {
      size_t at = name.find(ogExt_);
      prefix = name.substr(0, at) + ".";
      suffix = name.substr(at);
    }
    Result<files::TempFile> made = files::MakeTempFile(prefix, suffix);
    if (!made.ok()) return made.error();
    tmpFd_ = made->fd.release();
    tmpPath_ = made->path;
    return OkStatus();
  }

  Status copyToTmp() {
    ZOLVA_ASSIGN_OR_RETURN(std::string data, files::ReadBounded(og_, files::kMaxDocumentFileBytes, confinement_));
    return SetEdit(data);
  }

  std::string editor_, og_, ogDir_, ogName_, ogExt_;
  files::Confinement confinement_;
  int tmpFd_ = -1;
  std::string tmpPath_;
};

}  // namespace

std::unique_ptr<Editor> New(std::string path, files::Confinement confinement) {
  return std::make_unique<EditorImpl>(std::move(path), std::move(confinement));
}

}  // namespace zolva::editor
