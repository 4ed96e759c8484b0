/*
 * Fetches one file by sending a request per address, following redirects itself, until a 200
 * answer or an error ends the loop. Each pass creates its own BodyWriter and hands it to
 * http::fetch through two callbacks: the header callback calls begin for a 200, and the sink
 * passes body bytes to write. Once fetch returns, finish flushes the rest, checks the result and
 * renames the file. The callbacks can only answer true or false, so the writer stores its own
 * error for finish to return.
 */
#include "lbrowser/download.h"


#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/text.h"
#include "http/client.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace lanwo::lbrowser {

namespace {

double mib(int64_t n) { return static_cast<double>(n) / 1024.0 / 1024.0; }

using http::isRedirect;
using http::wellFormedURL;

// The body of one 200 answer on its way to "<dest>.part": blocks of kBlockSize, progress,
// optional digest, and the final rename. Every way out that is not success removes the part
// file.
class BodyWriter {
 public:
  BodyWriter(const Downloader& d, std::string dest, Logger log)
      : d_(d), dest_(std::move(dest)), part_(dest_ + ".part"), log_(std::move(log)) {}
  ~BodyWriter() { discard(); }

  // True also after a failed begin, so that Fetch still calls finish and gets the stored error.
  bool started() const { return out_.has_value() || failed_; }
  const std::optional<Error>& error() const { return err_; }

  bool begin(int64_t length) {
    std::string dir = platform::parentPath(dest_);
    if (!dir.empty()) {
      if (auto made = platform::makeDirs(dir); !made) return fail(Error("创建下载目录失败: " + made.error().message()));
    }
    // A length of zero or less counts as unknown: no percentages while writing and no length check
    // at the end.
    length_ = length;
    if (length < 1) log_("开始下载（服务器未提供长度）");
    else log_(fmt::format("开始下载，大小 {:.1f} MB", mib(length)));
    auto out = platform::OutFile::create(part_);
    if (!out) return fail(Error("创建文件失败: " + out.error().message()));
    out_ = std::move(*out);
    if (!d_.expectSHA256.empty()) digest_ = std::make_unique<Digest>(DigestKind::SHA256);
    buf_.reset(new char[kBlockSize]);
    lastReport_ = Clock::now();
    return true;
  }

  // Fills the block and flushes each time it is full. With 200000 bytes waiting, 100000 more are
  // split into 62144, which complete the 262144-byte block, and 37856, which wait for the next
  // call.
  bool write(const char* data, size_t n) {
    if (!out_) return false;
    while (n > 0) {
      size_t take = std::min(n, kBlockSize - used_);
      std::memcpy(buf_.get() + used_, data, take);
      used_ += take;
      data += take;
      n -= take;
      if (used_ == kBlockSize && !flush()) return false;
    }
    return true;
  }

  // The transfer is over: transportErr is its failure, if any.
  Status finish(const std::optional<Error>& transportErr) {
    // The stored error takes precedence over transportErr. This test must stay first, because
    // after a failed begin or flush out_ is empty and the code below dereferences it.
    if (err_) return Err(*err_);
    bool shortBody = false;
    if (transportErr) {
      const auto* te = transportErr->as<http::TransportError>();
      // A body cut short of a known length is let through to the length check below, whose message
      // gives both byte counts.
      shortBody = te && te->shortBody && length_ > 0;
      if (!shortBody) {
        discard();
        return Err(transportErr->wrap("下载中断: "));
      }
    }
    // The last partial block has to reach the file, written_ and the digest before any of them is
    // checked.
    if (used_ > 0 && !flush()) return Err(*err_);
    auto closed = out_->close();
    // From here discard does nothing, so every failure below removes the part file itself, and
    // after the rename the destructor has nothing to delete.
    out_.reset();
    if (!closed) {
      (void)platform::removeFile(part_);
      return Err(closed.error());
    }
    if (length_ >= 1 && written_ != length_) {
      (void)platform::removeFile(part_);
      return Err(fmt::format("下载不完整：期望 {} 字节，实际 {} 字节", length_, written_));
    }
    if (digest_) {
      std::string got = digest_->hexFinal();
      if (got != toLowerASCII(d_.expectSHA256)) {
        (void)platform::removeFile(part_);
        return Err(fmt::format("下载的压缩包校验失败（SHA-256 {}，应为 {}），已删除", got, toLowerASCII(d_.expectSHA256)));
      }
    }
    if (auto mv = platform::renameReplace(part_, dest_); !mv) {
      (void)platform::removeFile(part_);
      return Err("重命名失败: " + mv.error().message());
    }
    if (d_.onPct) d_.onPct(100);
    log_(fmt::format("下载完成，共 {:.1f} MB", mib(written_)));
    return Ok();
  }

 private:
  bool flush() {
    if (auto w = out_->write(buf_.get(), used_); !w) {
      discard();
      return fail(Error("写入失败: " + w.error().message()));
    }
    if (digest_) digest_->update(buf_.get(), used_);
    written_ += static_cast<int64_t>(used_);
    used_ = 0;
    // With a length of 1000000, the first full block gives 262144 * 100 / 1000000 = 26 percent. A
    // value that comes within 120 ms of the last report is dropped; finish reports 100 in any
    // case.
    if (length_ >= 1 && d_.onPct) {
      int pct = static_cast<int>(written_ * 100 / length_);
      auto now = Clock::now();
      if (pct != lastPct_ && now - lastReport_ > std::chrono::milliseconds(120)) {
        lastPct_ = pct;
        lastReport_ = now;
        d_.onPct(pct);
      }
    }
    return true;
  }

  bool fail(Error e) {
    failed_ = true;
    err_ = std::move(e);
    return false;
  }

  void discard() {
    if (out_) {
      out_.reset();
      (void)platform::removeFile(part_);
    }
  }

  // Borrowed: the writer must not outlive the Fetch call that made it.
  const Downloader& d_;
  std::string dest_, part_;
  Logger log_;
  std::optional<platform::OutFile> out_;
  bool failed_ = false;
  std::optional<Error> err_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  int64_t length_ = -1;
  int64_t written_ = 0;
  int lastPct_ = -1;
  Clock::time_point lastReport_;
  std::unique_ptr<Digest> digest_;
};

}  // namespace

Result<std::string> Downloader::Fetch(const Ctx& ctx, const std::string& url, const std::string& dest,
                                      std::string* finalURL) {
  std::string cur = url;
  auto fin = [&] {
    if (finalURL) *finalURL = cur;
  };
  // Set before the first check and again after each redirect, so that an early error return also
  // leaves the address it concerns.
  fin();
  int followed = 0;
  for (;;) {
    if (auto e = ctx->err()) return Err(e->wrap("下载已取消: "));
    // Tested on every pass, so a redirect cannot lead away from https; followed only selects the
    // message.
    if (httpsOnly && !startsWith(toLowerASCII(cur), "https://")) {
      if (followed == 0) return Err("下载地址不是 https:// 开头，已拒绝: " + cur);
      return Err("跳转到了非 https:// 地址，已拒绝: " + cur);
    }
    if (!wellFormedURL(cur)) return Err("构造请求失败: 地址格式不正确 " + quote(cur));

    http::ClientRequest req;
    req.url = cur;
    req.redirects = http::Redirects::Manual;
    req.caFile = caFile;
    if (!userAgent.empty()) req.headers.set("User-Agent", userAgent);
    req.headers.set("Accept", "*/*");
    // The length check compares announced bytes with bytes on disk: no transfer encoding.
    req.headers.set("Accept-Encoding", "identity");

    BodyWriter body(*this, dest, [this](const std::string& s) { log(s); });
    int status = 0;
    http::Headers headers;
    req.onHeaders = [&](int st, const http::Headers& h, int64_t length) {
      status = st;
      headers = h;
      if (st != 200) return false;  // the body of anything else is not read
      return body.begin(length);
    };
    req.sink = [&](const char* data, size_t n) { return body.write(data, n); };

    log("下载请求 " + cur);
    auto resp = http::fetch(ctx, req);
    if (status == 200 && body.started()) {
      std::optional<Error> terr;
      if (!resp) terr = resp.error();
      auto st = body.finish(terr);
      if (!st) return Err(st.error());
      return cur;
    }
    // A status of 0 means no headers arrived, so there is only the error to report. Otherwise the
    // status and headers saved by the callback serve even when fetch answers an error.
    if (!resp && status == 0) return Err(resp.error().wrap(fmt::format("请求失败 {}: ", cur)));
    if (resp) {
      status = resp->status;
      headers = resp->headers;
    }
    if (isRedirect(status)) {
      std::string loc = headers.get("Location");
      if (loc.empty()) return Err(fmt::format("HTTP {} 但没有 Location 头", status));
      // Tested before counting: eight redirects are followed and a ninth is refused, which makes
      // nine requests at most.
      if (followed >= kMaxRedirects) return Err(fmt::format("跳转次数超过 {} 次", kMaxRedirects));
      cur = ResolveURL(cur, loc);
      fin();
      followed++;
      log(fmt::format("跳转 {} → {}", status, cur));
      continue;
    }
    return Err(fmt::format("下载失败，HTTP {} {}", status, cur));
  }
}

// A location returned unresolved still goes through the address checks at the top of Fetch's loop.
std::string ResolveURL(const std::string& current, const std::string& location) {
  auto r = http::resolveReference(current, location);
  return r ? *r : location;
}

}  // namespace lanwo::lbrowser
