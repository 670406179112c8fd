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

// Inflates a complete gzip stream held in memory. Empty, damaged and cut-off input all give an
// error; bytes after the end of the stream are ignored.
Result<std::string> gunzip(const std::string& in) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept a gzip header only; 15 is the largest window.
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
    // Input used up with room left in the buffer means the stream was cut short. A full buffer
    // proves nothing, since zlib may still hold output, so the loop goes round again.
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

// Goes to the newest stream only. Unlike the setters around it, it calls the helpers without
// holding `mu_`.
void SessionsFake::Drain() {
  sv1::AttachResponse d;
  d.mutable_draining();
  PushTo(NewestStream(), std::move(d));
}

void SessionsFake::SetWorkspaceDir(std::string dir) {
  std::lock_guard<std::mutex> lock(mu_);
  workspace_dir_ = std::move(dir);
}

// Without this only chunk sizes are recorded, and acceptChunkLocked neither decompresses nor
// unpacks an upload.
void SessionsFake::KeepWorkspaceBytes(bool keep) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_workspace_ = keep;
}

void SessionsFake::RefuseGzip(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_gzip_ = on;
}

// Refuses the next `times` delta uploads at their first chunk; acceptChunkLocked counts down.
void SessionsFake::RefuseDelta(int times) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_delta_ = times;
}

std::vector<SessionsFake::WorkspaceUpload> SessionsFake::Uploads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return uploads_;
}

// Replaces answers still queued from an earlier script instead of adding to them, as the other
// Script methods do.
void SessionsFake::ScriptGoogleResults(std::vector<sv1::AttachResponse::GoogleCredentialResult::Status> statuses) {
  std::lock_guard<std::mutex> lock(mu_);
  google_results_.assign(statuses.begin(), statuses.end());
}

void SessionsFake::ScriptModelResults(std::vector<sv1::AttachResponse::ModelCredentialResult::Status> statuses) {
  std::lock_guard<std::mutex> lock(mu_);
  model_results_.assign(statuses.begin(), statuses.end());
}

void SessionsFake::ScriptGrantResults(std::vector<sv1::AttachResponse::GrantResult> results) {
  std::lock_guard<std::mutex> lock(mu_);
  grant_results_.assign(results.begin(), results.end());
}

void SessionsFake::ScriptShareItems(std::map<std::string, std::deque<ShareAnswer>> answers) {
  std::lock_guard<std::mutex> lock(mu_);
  share_items_ = std::move(answers);
}

void SessionsFake::ScriptShareReplace(std::set<std::string> names) {
  std::lock_guard<std::mutex> lock(mu_);
  share_replace_ = std::move(names);
}

void SessionsFake::ScriptShareRefusals(std::deque<std::string> reasons) {
  std::lock_guard<std::mutex> lock(mu_);
  share_refusals_ = std::move(reasons);
}

std::vector<SessionsFake::ShareSeen> SessionsFake::Shares() const {
  std::lock_guard<std::mutex> lock(mu_);
  return shares_;
}

void SessionsFake::RefuseScopedNone(int times) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_scoped_none_ = times;
}

// Uses `grant_results_`, so `mu_` must be held. A grant without token or identity is answered as
// invalid and leaves the scripted answers untouched; once the script runs out, grants are
// accepted.
void SessionsFake::answerGrantLocked(const sv1::AttachRequest::Grant& grant, Attach& a) {
  sv1::AttachResponse res;
  auto* r = res.mutable_grant_result();
  if (grant.token().empty() || grant.identity().empty()) {
    r->set_status(sv1::AttachResponse::GrantResult::STATUS_INVALID);
    r->set_reason("fake: a grant carries a token and an identity");
  } else if (!grant_results_.empty()) {
    *r = grant_results_.front();
    grant_results_.pop_front();
  } else {
    r->set_status(sv1::AttachResponse::GrantResult::STATUS_ACCEPTED);
  }
  a.outgoing.push_back(std::move(res));
}

// Gathers the frames of one share until its last one, then decodes and answers it. Frames are
// keyed by stream and share id, so two streams may use the same id without mixing their bytes.
// `mu_` must be held.
grpc::Status SessionsFake::acceptShareLocked(const sv1::AttachRequest::ShareChunk& chunk, Attach& a) {
  constexpr size_t kFrameLimit = 32 * 1024;
  const std::pair<int, uint64_t> id{a.id, chunk.id()};
  // The limit is inclusive: 32768 bytes pass, 32769 do not.
  if (chunk.data().size() > kFrameLimit) return Invalid("fake: a share frame is over 32 KiB");
  if (shares_done_.count(id)) return Invalid("fake: share " + std::to_string(chunk.id()) + " has ended");
  ShareSeen& seen = share_parts_[id];
  seen.stream = a.id;
  seen.id = chunk.id();
  seen.frames.push_back(chunk.data().size());
  share_bytes_[id].append(chunk.data());
  if (!chunk.last()) return grpc::Status::OK;
  std::string whole = std::move(share_bytes_[id]);
  share_bytes_.erase(id);
  // `seen` refers into `share_parts_`, so its content has to be moved out before the entry is
  // erased.
  ShareSeen done = std::move(seen);
  share_parts_.erase(id);
  // Marked as ended before decoding, so the id of a share that fails to decode can't be used again
  // on this stream.
  shares_done_.insert(id);
  if (!done.share.ParseFromString(whole)) return Invalid("fake: the share does not decode");
  std::string session;
  // The session's name comes from the latest open request on this stream; an adopted stream
  // without one falls back to the open message it was adopted with.
  for (const auto& req : a.requests) {
    if (req.has_open()) session = req.open().name();
  }
  if (session.empty() && a.adopted) session = a.adopted->open().name();
  sv1::AttachResponse res;
  *res.mutable_share_result() = answerShareLocked(done.share, session);
  res.mutable_share_result()->set_id(chunk.id());
  shares_.push_back(std::move(done));
  a.outgoing.push_back(std::move(res));
  return grpc::Status::OK;
}

// Answers by precedence: a scripted refusal of the whole share, then a scripted answer for an
// item's name, then the fake's own rules. Adds run before removes, so a key in both is written and
// then removed.
sv1::AttachResponse::ShareResult SessionsFake::answerShareLocked(const sv1::Share& share,
                                                                 const std::string& sessionName) {
  using R = sv1::AttachResponse::ShareResult;
  R out;
  if (!share_refusals_.empty()) {
    out.set_reason(share_refusals_.front());
    share_refusals_.pop_front();
    return out;
  }
  // May be null. Adds are then still reported as written but nothing is recorded, and unscripted
  // removes are refused as not shared.
  sv1::Session* s = findLocked(sessionName);
  auto held = [&](const sv1::SharedItem::Key& key) -> int {
    if (!s) return -1;
    for (int i = 0; i < s->shared_items_size(); ++i) {
      const auto& k = s->shared_items(i).key();
      if (k.kind() == key.kind() && k.name() == key.name()) return i;
    }
    return -1;
  };
  // Each name has its own queue, and an answer is used once. Scripted items skip the rest of the
  // loop body, so they never change the session's shared items, whatever status they report.
  auto scripted = [&](const std::string& name) -> std::optional<ShareAnswer> {
    auto it = share_items_.find(name);
    if (it == share_items_.end() || it->second.empty()) return std::nullopt;
    ShareAnswer a = it->second.front();
    it->second.pop_front();
    return a;
  };
  for (const sv1::SharedFiles& add : share.adds()) {
    R::Item* item = out.add_items();
    *item->mutable_key() = add.key();
    if (auto a = scripted(add.key().name())) {
      item->set_status(a->status);
      item->set_reason(a->reason);
      continue;
    }
    // Holds until the client sends the item again with `replace` set, which then falls through to
    // the write.
    if (share_replace_.count(add.key().name()) && !add.replace()) {
      item->set_status(R::STATUS_NEEDS_REPLACE);
      item->add_paths("~/.claude/skills/" + add.key().name() + "/SKILL.md");
      continue;
    }
    item->set_status(R::STATUS_WRITTEN);
    if (!s) continue;
    // Adding a key that is already held updates that item instead of listing it twice.
    int at = held(add.key());
    sv1::SharedItem* kept = at >= 0 ? s->mutable_shared_items(at) : s->add_shared_items();
    *kept->mutable_key() = add.key();
    kept->set_size(int64_t(add.tar().size()));
  }
  for (const sv1::SharedItem::Key& key : share.removes()) {
    R::Item* item = out.add_items();
    *item->mutable_key() = key;
    if (auto a = scripted(key.name())) {
      item->set_status(a->status);
      item->set_reason(a->reason);
      continue;
    }
    int at = held(key);
    if (at < 0) {
      item->set_status(R::STATUS_REFUSED);
      item->set_reason("not_shared");
      continue;
    }
    item->set_status(R::STATUS_REMOVED);
    s->mutable_shared_items()->DeleteSubrange(at, 1);
  }
  return out;
}

// `a.upload` is the index in `uploads_` of the upload in progress, or -1 between uploads. An index
// is kept because a pointer would break when the vector grows. `mu_` must be held.
grpc::Status SessionsFake::acceptChunkLocked(const Chunk& chunk, Attach& a) {
  bool tagged = chunk.format() != Chunk::FORMAT_UNSPECIFIED || chunk.encoding() != Chunk::ENCODING_UNSPECIFIED;
  if (a.upload < 0) {
    if (!opened_.workspace_pending()) return {grpc::StatusCode::FAILED_PRECONDITION, "fake: no workspace is awaited"};
    if (chunk.format() == Chunk::FORMAT_UNSPECIFIED) return Invalid("fake: the first chunk names no format");
    // Comes before the delta check, so a refused gzip upload doesn't use up one of the counted
    // delta refusals.
    if (chunk.encoding() == Chunk::GZIP && refuse_gzip_) return Invalid("fake: this session takes no gzip");
    if (chunk.format() == Chunk::DELTA_TAR && refuse_delta_ > 0) {
      --refuse_delta_;
      return Invalid("fake: the delta does not apply");
    }
    a.upload = int(uploads_.size());
    WorkspaceUpload up;
    up.stream = a.id;
    up.format = chunk.format();
    up.encoding = chunk.encoding();
    uploads_.push_back(std::move(up));
  } else if (tagged) {
    return Invalid("fake: only the first chunk names a format or encoding");
  }
  WorkspaceUpload& up = uploads_[size_t(a.upload)];
  up.chunks.push_back(chunk.data().size());
  up.tagged.push_back(tagged);
  // Counts bytes as received, before decompression: gzip chunks of 100 and 40 bytes are reported
  // as 140 in the ready message.
  up.wire += int64_t(chunk.data().size());
  if (keep_workspace_) up.tar += chunk.data();
  if (!chunk.last()) return grpc::Status::OK;
  // Reset before the content is checked, so after a failed upload the next chunk starts a new one;
  // the workspace is still pending then, because that flag is cleared only on success.
  a.upload = -1;
  if (keep_workspace_ && up.encoding == Chunk::GZIP) {
    auto plain = gunzip(up.tar);
    if (!plain.ok()) return Invalid(plain.error().Message());
    up.tar = std::move(*plain);
  }
  // Only full tars are unpacked; a delta is just kept as bytes.
  if (keep_workspace_ && up.format == Chunk::FULL_TAR) {
    if (Status st = unpackLocked(up); !st.ok()) return Invalid(st.error().Message());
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
    // Without a target directory the reader still walks every entry, so a malformed tar is
    // reported either way.
    if (workspace_dir_.empty()) continue;
    std::string name = e.header.name;
    // Keeps writes below the workspace directory. The test looks for ".." anywhere, so a harmless
    // name like "a..b" is refused as well.
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) {
      return NewError("fake: the tar names " + name);
    }
    fs::path target = fs::path(workspace_dir_) / name;
    if (e.header.type == skills::ustar::kTypeDirectory) {
      fs::create_directories(target);
    } else if (e.header.type == skills::ustar::kTypeRegular) {
      // A tar may list a file without its directory, so the parents are created here. Entries of
      // other types are skipped.
      fs::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary) << e.data;
    }
  }
}

}  // namespace zolva::fake::sessions
