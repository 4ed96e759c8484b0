// http::Client: every outgoing HTTP request of the system goes through fetch().
//
// Overall deadline, cancellation by Context (through the transfer's progress callback),
// redirect policy per call, response size cap, progress and streaming sinks, multipart forms,
// proxies from the environment and the system CA store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "http/message.h"

namespace lanwo::http {

enum class Redirects {
  Follow,  // follow up to maxRedirects (any scheme among http/https)
  Manual,  // never follow: the 3xx answer is returned as it is
};

// One part of a multipart/form-data body. The name and the file name are sent as quoted
// parameters: a backslash goes before each double quote and each backslash, and line breaks
// are sent as %0D and %0A, so no name can end its header line. A part without a name, a NUL
// inside a name, a file name or a type, or a line break inside a type is refused before
// anything is sent.
struct FormPart {
  std::string name;
  std::string value;         // the content (in memory, any bytes)
  std::string filename;      // non-empty: a file part
  std::string contentType;   // the part's Content-Type; empty: none for a field, the
                             // library's guess from the file name for a file part
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;                       // sent when non-empty or method is POST/PUT
  std::vector<FormPart> multipart;        // non-empty: multipart/form-data body (body ignored;
                                          // the Content-Type with its boundary is set here)
  Duration timeout{0};                    // overall limit; 0: none (the context still applies)
  Duration connectTimeout{0};
  Redirects redirects = Redirects::Follow;
  int maxRedirects = 10;
  int64_t maxBody = -1;                   // bytes kept in memory; more fails the call. -1: no cap
  // Streams the body instead of keeping it: return false to abort the transfer.
  std::function<bool(const char* data, size_t n)> sink;
  // Download progress (bytes so far, total or -1); called from the transfer.
  std::function<void(int64_t now, int64_t total)> progress;
  // Called once the header block of the response that carries the body is complete (after
  // any 1xx), before any of its body reaches sink: status, headers and the announced length
  // (-1 when absent or when the body is content-encoded). Return false to abort the transfer
  // without reading the body (fetch then fails with a TransportError marked aborted).
  std::function<bool(int status, const Headers& headers, int64_t contentLength)> onHeaders;
  std::string caFile;                     // extra CA bundle (tests with self-signed servers)
};

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;
  std::string effectiveURL;
  int64_t contentLength = -1;  // as announced, -1 when absent
};

// Details of a transport failure, for callers that must tell them apart.
struct TransportError : ErrorDetail {
  int code = 0;             // the library's code
  bool tooLarge = false;    // maxBody exceeded
  bool timedOut = false;
  bool aborted = false;     // sink or onHeaders asked to stop
  bool shortBody = false;   // the connection ended before the announced length was received
};

// Performs one request. Transport failures (and maxBody) are errors whose message names the
// method and the address, like `Get "http://x/y": connection refused`; any HTTP status is a
// success here. Cancellation of ctx ends the transfer promptly with the context's error.
Result<ClientResponse> fetch(const Ctx& ctx, const ClientRequest& req);

// The absolute address a reference (such as a "Location" value) names, seen from the absolute
// address base, by the rules of RFC 3986 section 5: "c.7z" from "https://h/a/b?x=/y" is
// "https://h/a/c.7z". Spaces and other bytes not allowed in an address are percent-encoded, as
// when the library follows a redirect itself. Fails when base is not an absolute address or
// the reference cannot be parsed.
Result<std::string> resolveReference(const std::string& base, const std::string& ref);

// 301, 302, 303, 307 or 308: an answer that names another address to follow.
bool isRedirect(int status);

// An http:// or https:// address with a host and no white space or control characters inside:
// what libcurl would read otherwise than the user sees it is refused before any request.
bool wellFormedURL(const std::string& url);

}  // namespace lanwo::http
