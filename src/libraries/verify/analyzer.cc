/*
 * Sets up an analyzer from options, hands copies of it to nested work and gathers what they log,
 * find and fail with. NewAnalyzer applies the options and then builds the file verifier, whose
 * lines go through printf into a buffer that FlushAnalysis empties. A clone writes to a buffer of
 * its own, which appendAnalysisFrom moves into another analyzer's. The buffer is guarded by
 * analysisMu_; the run errors, artifact metadata, extraction root and command by mu_.
 */
#include "libraries/verify/analyzer.h"

#include "base/idle_deadline.h"

#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "base/files.h"
#include "base/printable.h"
#include "base/sanitize.h"
#include "frame/tempdirs.h"

namespace zolva::analyzer {

AnalyzerOption WithVerbose(bool verbose) {
  return [verbose](Analyzer& a) { a.verbose_ = verbose; };
}
AnalyzerOption WithVerifier(std::shared_ptr<sigstore::Verifier> verifier) {
  return [verifier = std::move(verifier)](Analyzer& a) { a.verifier_ = verifier; };
}
AnalyzerOption WithEcosystemsClient(std::shared_ptr<ecosystems::EcosystemsProxyClient> client) {
  return [client = std::move(client)](Analyzer& a) { a.ecosystemsClient_ = client; };
}
AnalyzerOption WithProgressMsg(std::function<void(const std::string&)> progress) {
  return [progress = std::move(progress)](Analyzer& a) { a.progressMsg_ = progress; };
}
AnalyzerOption WithMaxWorkers(int workers) {
  return [workers](Analyzer& a) { a.maxWorkers_ = workers; };
}
AnalyzerOption WithOutputAttestations(std::string dir) {
  return [dir = std::move(dir)](Analyzer& a) { a.outputAttestationsDir_ = dir; };
}
AnalyzerOption WithWarnOut(std::function<void(const std::string&)> warn) {
  return [warn = std::move(warn)](Analyzer& a) { a.warnOut_ = warn; };
}

AnalyzerOption WithArchiveByteCap(int64_t bytes) {
  // The counter is made when the option is applied, so each analyzer built from the same option
  // starts with its own full budget, which its clones then share.
  return [bytes](Analyzer& a) {
    a.byteCap_ = bytes;
    a.bytesLeft_ = std::make_shared<std::atomic<int64_t>>(bytes);
  };
}

Analyzer::Analyzer()
    : progressMsg_([](const std::string&) {}), warnOut_([](const std::string& text) { printable::Stderr() << style::Sanitize(text) << std::flush; }) {}

std::unique_ptr<Analyzer> NewAnalyzer(const std::vector<AnalyzerOption>& options) {
  auto a = std::make_unique<Analyzer>();
  for (const AnalyzerOption& option : options) option(*a);
  // The default verifier is filled in only after the options ran, and the file verifier is built
  // last because it takes verifier_ and verbose_ as they then stand.
  if (!a->verifier_) a->verifier_ = sigstore::NewVerifier();
  a->buildFileVerifier();
  return a;
}

void Analyzer::buildFileVerifier() {
  fileVerifier_ = std::make_unique<sigstore::FileVerifier>(verifier_, verbose_);
  // The callback holds this analyzer's address, which is why a clone builds its own file verifier
  // instead of sharing this one.
  fileVerifier_->SetLog([this](const std::string& line) { printf(std::string_view(line)); });
}

Status Analyzer::FlushAnalysis(std::ostream& out) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(analysisMu_);
    // Swapping under the lock keeps the slow write outside it; lines logged meanwhile land in the
    // emptied buffer for the next flush.
    text.swap(analysis_);
  }
  out << text;
  out.flush();
  if (!out) return NewError("writing the analysis log failed");
  return OkStatus();
}

void Analyzer::printf(std::string_view text) {
  std::lock_guard<std::mutex> lock(analysisMu_);
  analysis_.append(text);
}

// The copy is one level deeper and draws on the same bytesLeft_ counter, so nesting doesn't renew
// the archive budget. Logged text, run errors and artifact metadata are not carried over.
std::unique_ptr<Analyzer> Analyzer::clone() const {
  auto c = std::make_unique<Analyzer>();
  c->verbose_ = verbose_;
  c->verifier_ = verifier_;
  c->ecosystemsClient_ = ecosystemsClient_;
  c->progressMsg_ = progressMsg_;
  c->remoteTimeout_ = remoteTimeout_;
  c->analysisTimeout_ = analysisTimeout_;
  c->imagePullTimeout_ = imagePullTimeout_;
  c->maxWorkers_ = maxWorkers_;
  c->warnOut_ = warnOut_;
  c->outputAttestationsDir_ = outputAttestationsDir_;
  c->depth_ = depth_ + 1;
  c->byteCap_ = byteCap_;
  c->bytesLeft_ = bytesLeft_;
  c->bundleScratch_ = bundleScratch_;
  c->answerBudget_ = answerBudget_;
  {
    std::lock_guard<std::mutex> lock(mu_);
    c->extractionRoot_ = extractionRoot_;
    c->command_ = command_;
  }
  c->buildFileVerifier();
  return c;
}

void Analyzer::appendAnalysisFrom(Analyzer& other) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(other.analysisMu_);
    // The other's lock is released before printf takes this one's, so two analyzers appending to
    // each other can't deadlock.
    text.swap(other.analysis_);
  }
  printf(std::string_view(text));
}

bool Analyzer::recordRunErr(const Error& err) {
  // Only a denied registry access or an error that judges the run is kept; for anything else, no
  // error included, the answer is false and nothing changes.
  if (!err || !(Is(err, ecosystems::ErrRegistryAccessDenied()) || netidle::JudgesTheRun(err))) return false;
  std::lock_guard<std::mutex> lock(mu_);
  runErr_ = netidle::RunStop(runErr_, err);
  // The first error recorded here stays, while runErr_ may change with each later one as RunStop
  // decides.
  if (!ownRunErr_) ownRunErr_ = err;
  return true;
}

Error Analyzer::runErr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return runErr_;
}

Error Analyzer::ownRunErr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ownRunErr_;
}

bool Analyzer::runJudged() const {
  std::lock_guard<std::mutex> lock(mu_);
  return runErr_ && netidle::JudgesTheRun(runErr_);
}

void Analyzer::clearRunErr() {
  std::lock_guard<std::mutex> lock(mu_);
  // Both go together: an ownRunErr_ left behind would keep the next recorded error out.
  runErr_ = ownRunErr_ = Error();
}

bool Analyzer::commandEnding() const {
  std::lock_guard<std::mutex> lock(mu_);
  return command_ && command_->Done();
}

void Analyzer::removeTempDir(const std::string& dir) {
  if (commandEnding()) {
    tempdirs::RemoveWhileEnding(dir);
    return;
  }
  constexpr int kAttempts = 5;
  Status removed;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    removed = files::RemoveAllConfined(dir, files::Confinement::OwnTemporary());
    if (removed.ok()) break;
    // The waits are 50, 100, 150 and 200 ms, half a second in all, with none after the fifth try.
    if (attempt < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
  tempdirs::Forget(dir);
  if (removed.ok()) return;
  warn(fmt::format("Warning: failed to remove temporary directory {}: {}\n", dir,
                   std::strerror(files::ErrnoOf(removed.error()))));
}

void Analyzer::resetArtifactMetadata() {
  std::lock_guard<std::mutex> lock(mu_);
  artifactMetadata_ = ArtifactMetadata{};
}

void Analyzer::updateArtifactMetadata(const std::function<void(ArtifactMetadata&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!artifactMetadata_) artifactMetadata_ = ArtifactMetadata{};
  // The change runs with mu_ held, so it must not call a method that locks mu_, such as
  // artifactMetadata.
  change(*artifactMetadata_);
}

std::optional<ArtifactMetadata> Analyzer::artifactMetadata() const {
  std::lock_guard<std::mutex> lock(mu_);
  return artifactMetadata_;
}

std::string Analyzer::setExtractionRoot(std::string root) {
  std::lock_guard<std::mutex> lock(mu_);
  // After the swap root holds the previous value, which the caller gets back and can set again
  // later.
  std::swap(extractionRoot_, root);
  return root;
}

ecosystems::Sinks Analyzer::sinks() {
  ecosystems::Sinks s;
  s.verbose = [this](const std::string& line) { printf(std::string_view(line)); };
  s.warn = warnOut_;
  return s;
}

}  // namespace zolva::analyzer
