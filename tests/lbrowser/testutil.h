// Shared pieces of the provisioning tests: temporary folders, real archives made with 7z
// (and a small tar writer for entries 7z would never write), and a local file server.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "http/server.h"
#include "platform/process.h"
#include "support/files.h"

namespace lbtest {

namespace fs = std::filesystem;
using namespace lanwo;

using lanwo::testing::TempDir;
using lanwo::testing::readFile;

// The mode is set by a separate chmod once the content is written, so the umask takes no bits away
// from it. The default 0755 leaves the file executable.
inline void writeFile(const std::string& p, const std::string& content, mode_t mode = 0755) {
  lanwo::testing::writeFile(p, content);
  ::chmod(p.c_str(), mode);
}


// Packs everything inside srcDir into a 7z archive at out (paths relative to srcDir).
inline void make7z(const std::string& srcDir, const std::string& out) {
  // The command runs inside srcDir and packs ".", which keeps stored names relative; a relative
  // out would therefore land in srcDir too. The -snl switch stores symbolic links as links instead
  // of the files they point to.
  auto r = platform::run(Context::background(), {"7z", "a", "-bd", "-snl", out, "."}, nullptr, srcDir);
  // A fatal assertion leaves only this helper. The calling test goes on unless it checks for the
  // failure itself.
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->exitCode, 0) << r->output;
}

// A tar archive of hand-made entries: type '0' file, '2' symbolic link, '1' hard link.
struct TarEntry {
  std::string name;
  char type = '0';
  // Written only for type '0'; other types get size 0 and no data blocks.
  std::string content;
  std::string link;
};
// Builds the archive in memory: for each entry a 512-byte ustar header, then the content padded to
// a full block. Names and link targets go in unchecked, so entries such as "../x" are possible,
// but both are cut to 99 bytes.
inline std::string makeTar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char h[512] = {0};
    std::snprintf(h, 100, "%s", e.name.c_str());
    std::snprintf(h + 100, 8, "%07o", e.type == '5' ? 0755 : 0644);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    size_t size = e.type == '0' ? e.content.size() : 0;
    // Sizes are octal text: 1234 bytes become "00000002322", and the closing NUL fills the twelfth
    // byte.
    std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(size));
    std::snprintf(h + 136, 12, "%011o", 0);
    // The checksum is defined over the header with its own field read as spaces, so this must come
    // before the sum.
    std::memset(h + 148, ' ', 8);
    h[156] = e.type;
    std::snprintf(h + 157, 100, "%s", e.link.c_str());
    // The literal is split because "\000" would be read as a single octal escape.
    std::memcpy(h + 257, "ustar\0" "00", 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    if (size) {
      out += e.content;
      // The outer modulo matters for full blocks: 5 bytes get 507 of padding, while 512 bytes get
      // 0 instead of another whole block.
      out.append((512 - size % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

// A local HTTP(S) server whose routes the test sets; unknown paths answer 404.
class TestServer {
 public:
  using Route = std::function<http::Response(const http::Request&)>;
  explicit TestServer(const http::ServerOptions& opts = {}) {
    auto s = http::Server::create(opts, [this](const http::Request& r) {
      Route f;
      {
        // The route is copied under the lock and run after it is released, so a handler may be
        // slow or call hits() without blocking on mu_.
        std::lock_guard lk(mu_);
        hits_[r.path]++;
        agents_[r.path] = r.header("User-Agent");
        auto it = routes_.find(r.path);
        if (it != routes_.end()) f = it->second;
      }
      if (!f) return http::Response::text(404, "not found");
      return f(r);
    });
    // A constructor cannot use ASSERT macros or return an error, so a failed start throws.
    if (!s) throw std::runtime_error(s.error().message());
    srv_ = std::move(*s);
  }
  void route(const std::string& path, Route f) {
    std::lock_guard lk(mu_);
    routes_[path] = std::move(f);
  }
  void file(const std::string& path, std::string body) {
    route(path, [body](const http::Request&) { return http::Response::text(200, body, "application/octet-stream"); });
  }
  void redirect(const std::string& path, int status, const std::string& location) {
    route(path, [=](const http::Request&) { return http::Response::redirect(status, location); });
  }
  int hits(const std::string& path) {
    std::lock_guard lk(mu_);
    // Unknown paths that were answered 404 are counted as well; a path not yet requested gives 0.
    return hits_[path];
  }
  std::string agent(const std::string& path) {
    std::lock_guard lk(mu_);
    // Holds the value from the latest request for that path only.
    return agents_[path];
  }
  std::string url(const std::string& path) const { return srv_->baseURL() + path; }

 private:
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> agents_;
  // Declared last so that it is destroyed first, while the maps and mutex its handler uses still
  // exist.
  std::unique_ptr<http::Server> srv_;
};

// A self-signed certificate for 127.0.0.1, made with the openssl program.
struct TestCert {
  std::string certFile, certPem, keyPem;
  explicit TestCert(const TempDir& dir) {
    certFile = dir / "cert.pem";
    std::string key = dir / "key.pem";
    // The address is also given as subjectAltName because TLS clients match an IP there and not in
    // the CN. With -nodes the key is written unencrypted, so it can be read back as plain PEM.
    auto r = platform::run(Context::background(),
                           {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", key, "-out", certFile, "-days", "2", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!r || r->exitCode != 0) throw std::runtime_error("openssl failed: " + (r ? r->output : r.error().message()));
    certPem = readFile(certFile);
    keyPem = readFile(key);
  }
};

// Files anywhere below dir whose names end in suffix.
inline std::vector<std::string> filesEndingIn(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error_code forms a missing folder gives an empty list, and an error midway ends the
  // walk with the names found so far.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string p = it->path().string();
    // The length check comes first because the unsigned subtraction would wrap for a path shorter
    // than the suffix.
    if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(p);
  }
  return out;
}

}  // namespace lbtest
