// The Sessions fake's side of the attach services beyond the terminal:
// draining and hand-off, workspace uploads, scripted credential answers.
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "skills/artifact/ustar.h"
#include "tests/fake/sessions/sessions_fake.h"

namespace zolva::fake::sessions {

namespace {

using Chunk = sv1::AttachRequest::WorkspaceChunk;

grpc::Status invalid(const std::string& message) { return {grpc::StatusCode::INVALID_ARGUMENT, message}; }

Result<std::string> gunzip(const std::string& in) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return NewError("fake: inflate");
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return NewError("fake: the upload is not gzip");
    }
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return NewError("fake: the gzip stream ends early");
  return out;
}

}  // namespace

void SessionsFake::SetHandoff(Handoff answer) {
  std::lock_guard<std::mutex> lock(mu_);
  handoff_ = answer;
}

void SessionsFake::Drain() {
  sv1::AttachResponse d;
  d.mutable_draining();
  PushTo(NewestStream(), std::move(d));
}

void SessionsFake::SetWorkspaceDir(std::string dir) {
  std::lock_guard<std::mutex> lock(mu_);
  workspace_dir_ = std::move(dir);
}

void SessionsFake::KeepWorkspaceBytes(bool keep) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_workspace_ = keep;
}

void SessionsFake::RefuseGzip(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_gzip_ = on;
}

void SessionsFake::RefuseDelta(int times) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_delta_ = times;
}

std::vector<SessionsFake::WorkspaceUpload> SessionsFake::Uploads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return uploads_;
}

void SessionsFake::ScriptGoogleResults(std::vector<sv1::AttachResponse::GoogleCredentialResult::Status> statuses) {
  std::lock_guard<std::mutex> lock(mu_);
  google_results_.assign(statuses.begin(), statuses.end());
}

void SessionsFake::ScriptModelResults(std::vector<sv1::AttachResponse::ModelCredentialResult::Status> statuses) {
  std::lock_guard<std::mutex> lock(mu_);
  model_results_.assign(statuses.begin(), statuses.end());
}

grpc::Status SessionsFake::acceptChunkLocked(const Chunk& chunk, Attach& a) {
  bool tagged = chunk.format() != Chunk::FORMAT_UNSPECIFIED || chunk.encoding() != Chunk::ENCODING_UNSPECIFIED;
  if (a.upload < 0) {
    if (!opened_.workspace_pending()) return {grpc::StatusCode::FAILED_PRECONDITION, "fake: no workspace is awaited"};
    if (chunk.format() == Chunk::FORMAT_UNSPECIFIED) return invalid("fake: the first chunk names no format");
    if (chunk.encoding() == Chunk::GZIP && refuse_gzip_) return invalid("fake: this session takes no gzip");
    if (chunk.format() == Chunk::DELTA_TAR && refuse_delta_ > 0) {
      --refuse_delta_;
      return invalid("fake: the delta does not apply");
    }
    a.upload = int(uploads_.size());
    WorkspaceUpload up;
    up.stream = a.id;
    up.format = chunk.format();
    up.encoding = chunk.encoding();
    uploads_.push_back(std::move(up));
  } else if (tagged) {
    return invalid("fake: only the first chunk names a format or encoding");
  }
  WorkspaceUpload& up = uploads_[size_t(a.upload)];
  up.chunks.push_back(chunk.data().size());
  up.tagged.push_back(tagged);
  up.wire += int64_t(chunk.data().size());
  if (keep_workspace_) up.tar += chunk.data();
  if (!chunk.last()) return grpc::Status::OK;
  a.upload = -1;
  if (keep_workspace_ && up.encoding == Chunk::GZIP) {
    auto plain = gunzip(up.tar);
    if (!plain.ok()) return invalid(plain.error().Message());
    up.tar = std::move(*plain);
  }
  if (keep_workspace_ && up.format == Chunk::FULL_TAR) {
    if (Status st = unpackLocked(up); !st.ok()) return invalid(st.error().Message());
  }
  up.complete = true;
  opened_.set_workspace_pending(false);
  sv1::AttachResponse ready;
  ready.mutable_workspace_ready()->set_bytes(up.wire);
  a.outgoing.push_back(std::move(ready));
  return grpc::Status::OK;
}

Status SessionsFake::unpackLocked(const WorkspaceUpload& up) {
  skills::ustar::Reader r(up.tar);
  skills::ustar::Entry e;
  namespace fs = std::filesystem;
  for (;;) {
    auto more = r.Next(&e);
    if (!more.ok()) return more.error();
    if (!*more) return OkStatus();
    if (workspace_dir_.empty()) continue;
    std::string name = e.header.name;
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) {
      return NewError("fake: the tar names " + name);
    }
    fs::path target = fs::path(workspace_dir_) / name;
    if (e.header.type == skills::ustar::kTypeDirectory) {
      fs::create_directories(target);
    } else if (e.header.type == skills::ustar::kTypeRegular) {
      fs::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary) << e.data;
    }
  }
}

}  // namespace zolva::fake::sessions
