/*
 * Builds small container images in memory as tar bytes and checks that the tarball reader and the
 * daemon client return those same bytes. The archive tests write the tar to a temporary directory
 * and open it by path, while the daemon test serves it from a thread that answers HTTP on a unix
 * socket. A shared checker compares config, layer content and size, so the docker-save and daemon
 * routes are held to the same result. Digests are computed from the generated bytes, so content
 * has to be final before anything that names it is built.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "oci/daemon.h"
#include "oci/tarball.h"
#include "test_util.h"

namespace zolva::oci {
namespace {

using testing::TempDir;

// A tar archive in memory from (name, content) pairs.
std::string makeTar(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  // The lambda captures nothing, so it converts to the C callback type; the output string reaches
  // it through the client data pointer. Returning n tells libarchive that the whole block was
  // consumed.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& [name, data] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // The size goes into the tar header, so it must be set before archive_write_header and match
    // the data written after it.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the end-of-archive blocks through the callback, so it has to happen before out
  // is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

struct SavedImage {
  std::string tar, layer, config;
};

// What "docker save" writes: manifest.json, the config and one layer tar.
SavedImage dockerSave() {
  SavedImage s;
  s.layer = makeTar({{"etc/hello.txt", "hello from the layer\n"}});
  Hash diff = SHA256(s.layer);
  s.config = R"({"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":[")" + diff.String() + R"("]}})";
  std::string configName = SHA256(s.config).hex + ".json";
  std::string manifest = R"([{"Config":")" + configName + R"(","RepoTags":["app:1"],"Layers":["abc/layer.tar"]}])";
  // manifest.json comes last, so a reader has to cope with meeting the config and layer before the
  // entry that describes them.
  s.tar = makeTar({{configName, s.config}, {"abc/layer.tar", s.layer}, {"manifest.json", manifest}});
  return s;
}

// A failed ASSERT here returns from this helper only; the calling test goes on with its next
// statement.
void expectReadable(const ImagePtr& img, const SavedImage& s) {
  auto config = img->RawConfigFile();
  ASSERT_TRUE(config.ok()) << config.error().Message();
  EXPECT_EQ(*config, s.config);
  auto layers = img->Layers();
  ASSERT_TRUE(layers.ok()) << layers.error().Message();
  ASSERT_EQ(layers->size(), 1u);
  auto r = (*layers)[0]->Uncompressed();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto bytes = ReadAll(**r, 1 << 20);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  EXPECT_EQ(*bytes, s.layer);
  auto size = (*layers)[0]->Size();
  ASSERT_TRUE(size.ok());
  // The layer is stored uncompressed, so its reported size equals the length of the plain tar.
  EXPECT_EQ(*size, static_cast<int64_t>(s.layer.size()));
}

TEST(TarballTest, DockerArchive) {
  TempDir dir;
  SavedImage s = dockerSave();
  std::string path = dir.Write("img.tar", s.tar);
  auto img = tarball::ImageFromPath(path);
  ASSERT_TRUE(img.ok()) << img.error().Message();
  expectReadable(*img, s);
  auto manifest = (*img)->Manifest();
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  // With no compression the layer's digest in the manifest is the same hash as its diff ID.
  EXPECT_EQ(manifest->layers[0].digest, SHA256(s.layer));
  EXPECT_TRUE(tarball::ImageFromPath(path, "app:1").ok());
  EXPECT_FALSE(tarball::ImageFromPath(path, "app:2").ok());
  EXPECT_FALSE(tarball::ImageFromPath(dir.path() + "/missing.tar").ok());
  // 4096 bytes fill eight 512-byte tar blocks, so the file is rejected for its content and not for
  // being too short to hold a header.
  EXPECT_FALSE(tarball::ImageFromPath(dir.Write("junk.tar", std::string(4096, 'j'))).ok());
}

TEST(TarballTest, LayerThatDoesNotMatchItsDiffIDFails) {
  TempDir dir;
  SavedImage s = dockerSave();
  std::string configName = SHA256(s.config).hex + ".json";
  std::string manifest = R"([{"Config":")" + configName + R"(","Layers":["abc/layer.tar"]}])";
  // The config is unchanged and still matches its file name; only the layer's bytes disagree with
  // the diff ID recorded in it.
  std::string forged = makeTar({{configName, s.config}, {"abc/layer.tar", makeTar({{"x", "other"}})}, {"manifest.json", manifest}});
  auto img = tarball::ImageFromPath(dir.Write("forged.tar", forged));
  ASSERT_TRUE(img.ok()) << img.error().Message();
  auto layers = (*img)->Layers();
  ASSERT_TRUE(layers.ok());
  auto r = (*layers)[0]->Uncompressed();
  // Opening the image, listing layers and opening the stream all succeed; the mismatch shows up
  // only as an error from reading the content.
  ASSERT_TRUE(r.ok());
  auto bytes = ReadAll(**r, 1 << 20);
  ASSERT_FALSE(bytes.ok());
  EXPECT_NE(bytes.error().As<DigestMismatchError>(), nullptr) << bytes.error().Message();
}

TEST(TarballTest, OCILayout) {
  TempDir dir;
  auto t = testing::MakeTestImage(makeTar({{"a.txt", "a"}}));
  Hash m = SHA256(t.manifest);
  std::string index = R"({"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":")" +
                      m.String() + R"(","size":)" + std::to_string(t.manifest.size()) +
                      R"(,"annotations":{"org.opencontainers.image.ref.name":"v1"}}]})";
  // Each blob's path is the hex hash of its own bytes, which is how the index leads to the
  // manifest and the manifest to config and layer.
  std::string tar = makeTar({{"oci-layout", R"({"imageLayoutVersion":"1.0.0"})"},
                             {"index.json", index},
                             {"blobs/sha256/" + m.hex, t.manifest},
                             {"blobs/sha256/" + SHA256(t.config).hex, t.config},
                             {"blobs/sha256/" + SHA256(t.layer).hex, t.layer}});
  auto img = tarball::ImageFromPath(dir.Write("oci.tar", tar));
  ASSERT_TRUE(img.ok()) << img.error().Message();
  EXPECT_EQ(*(*img)->RawManifest(), t.manifest);
  EXPECT_EQ(*(*img)->RawConfigFile(), t.config);
  auto l = (*img)->LayerByDigest(SHA256(t.layer));
  ASSERT_TRUE(l.ok());
  // Read through Compressed because the test image's config has an empty diff_ids list, which
  // gives no hash for the uncompressed content.
  auto r = (*l)->Compressed();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*ReadAll(**r, 1 << 20), t.layer);
  // Here the reference is matched by the ref.name annotation in the index, "v1", where the docker
  // archive uses RepoTags.
  EXPECT_TRUE(tarball::ImageFromPath(dir.path() + "/oci.tar", "v1").ok());
}

// A minimal Engine API server on a unix socket: image inspect and export.
class fakeEngine {
 public:
  fakeEngine(std::string socket, std::string exportTar) : path_(std::move(socket)), tar_(std::move(exportTar)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    // The thread starts after listen, so a client can connect as soon as the constructor returns,
    // and serve sees members that are already initialised.
    thread_ = std::thread([this] { serve(); });
  }
  ~fakeEngine() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // A std::thread that is still joinable when destroyed terminates the process, and serve uses
    // members of this object until it returns.
    thread_.join();
  }
  // Incremented on the server thread and read by the test thread, hence atomic.
  std::atomic<int> exports{0};

 private:
  // Handles one connection at a time and one request per connection. Only the request line is
  // examined.
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // A read may deliver part of the headers, so data is gathered until the blank line that ends
      // them.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string line = req.substr(0, req.find("\r\n"));
      std::string status = "200 OK", body;
      // The short name "app:1" is expected in its full form, index.docker.io/library/app:1, plain
      // in the inspect path and percent-encoded in the export query. Searching within the line
      // leaves the method and any path prefix free.
      if (line.find("/images/index.docker.io/library/app:1/json") != std::string::npos) {
        body = "{}";
      } else if (line.find("/images/get?names=index.docker.io%2Flibrary%2Fapp%3A1") != std::string::npos) {
        ++exports;
        body = tar_;
      } else {
        status = "404 Not Found";
        body = R"({"message":"No such image: missing:1"})";
      }
      std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      std::string all = head + body;
      size_t off = 0;
      while (off < all.size()) {
        // send may take only part of a large tar, so the loop resumes at off. MSG_NOSIGNAL turns a
        // client that hangs up early into a failed send, where SIGPIPE would kill the test
        // process.
        ssize_t n = ::send(c, all.data() + off, all.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  std::string path_, tar_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(DaemonTest, ExportOverTheUnixSocket) {
  TempDir dir;
  SavedImage s = dockerSave();
  std::string sock = dir.path() + "/engine.sock";
  fakeEngine engine(sock, s.tar);
  // Declared after the engine and the directory, so it is destroyed first: the variable is
  // restored, then the server stops, then the socket's directory is removed.
  testing::ScopedEnv host("DOCKER_HOST", "unix://" + sock);

  for (bool buffered : {true, false}) {
    daemon::Options o;
    o.buffered = buffered;
    auto img = daemon::Image(*ParseReference("app:1"), o);
    ASSERT_TRUE(img.ok()) << img.error().Message();
    expectReadable(*img, s);
  }
  // The count covers both passes, so at least three exports are needed to pass.
  EXPECT_GT(engine.exports.load(), 2) << "unbuffered reads export again per entry";

  auto missing = daemon::Image(*ParseReference("missing:1"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Message().find("No such image"), std::string::npos) << missing.error().Message();
}

}  // namespace
}  // namespace zolva::oci
