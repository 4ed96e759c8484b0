// libcurl, loaded on first use.
//
// The program is not linked with libcurl: loading it (with its TLS, Kerberos, LDAP, SSH,
// HTTP/2 and compression libraries, about twenty in all) costs some 2 MB of resident memory
// and start-up time, and most runs of the server make no outgoing request for a long while,
// or never. The libcurl functions this program calls are defined here instead; the first
// call loads the library and each function is looked up once. Until the library is loaded
// nothing of it is mapped.
//
// When the library cannot be loaded, the calls fail the way libcurl reports failure:
// curl_global_init gives CURLE_FAILED_INIT, the constructors (curl_easy_init, curl_url,
// curl_slist_append) give null, so a request fails with an error instead of the program
// failing to start. The functions that take a handle are only reachable with a handle made
// by the loaded library.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// The library's soname (the package's ABI version); loaded once.
void* library() {
  static void* handle = [] {
    void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!h) std::fprintf(stderr, "libcurl: %s\n", ::dlerror());
    return h;
  }();
  return handle;
}

// The library's function of that name, or null when the library is missing. A library that
// loads but lacks a function it has had since 7.62 is not the library this program was
// built for: that stops the program rather than calling through null.
template <class F>
F lookup(const char* name) {
  void* h = library();
  if (!h) return nullptr;
  void* p = ::dlsym(h, name);
  if (!p) {
    std::fprintf(stderr, "libcurl: %s missing\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(p);
}

#define LANWO_CURL_FN(name) \
  static const auto fn = lookup<decltype(&::name)>(#name)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  LANWO_CURL_FN(curl_global_init);
  return fn ? fn(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
  LANWO_CURL_FN(curl_global_cleanup);
  if (fn) fn();
}

CURL* curl_easy_init(void) {
  LANWO_CURL_FN(curl_easy_init);
  return fn ? fn() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  LANWO_CURL_FN(curl_easy_cleanup);
  if (fn) fn(curl);
}

void curl_easy_reset(CURL* curl) {
  LANWO_CURL_FN(curl_easy_reset);
  if (fn) fn(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
  LANWO_CURL_FN(curl_easy_perform);
  return fn ? fn(curl) : CURLE_FAILED_INIT;
}

// The two variadic functions keep libcurl's own signatures, whose last named parameter is an
// enumeration (clang then warns about va_start; libcurl, in C, reads its arguments the same
// way, and the named parameters' types do not change where the variadic ones are found).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one argument after the option has the type its number says, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  LANWO_CURL_FN(curl_easy_setopt);
  if (!fn) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = fn(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = fn(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFn = void (*)();
    rc = fn(curl, option, va_arg(ap, AnyFn));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = fn(curl, option, va_arg(ap, curl_off_t));
  } else {
    rc = fn(curl, option, va_arg(ap, void*));  // struct curl_blob *
  }
  va_end(ap);
  return rc;
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  LANWO_CURL_FN(curl_easy_getinfo);
  if (!fn) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = fn(curl, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

const char* curl_easy_strerror(CURLcode code) {
  LANWO_CURL_FN(curl_easy_strerror);
  return fn ? fn(code) : "libcurl could not be loaded";
}

void curl_free(void* p) {
  LANWO_CURL_FN(curl_free);
  if (fn) fn(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  LANWO_CURL_FN(curl_slist_append);
  return fn ? fn(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  LANWO_CURL_FN(curl_slist_free_all);
  if (fn) fn(list);
}

curl_mime* curl_mime_init(CURL* easy) {
  LANWO_CURL_FN(curl_mime_init);
  return fn ? fn(easy) : nullptr;
}

void curl_mime_free(curl_mime* mime) {
  LANWO_CURL_FN(curl_mime_free);
  if (fn) fn(mime);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
  LANWO_CURL_FN(curl_mime_addpart);
  return fn ? fn(mime) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  LANWO_CURL_FN(curl_mime_name);
  return fn ? fn(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* filename) {
  LANWO_CURL_FN(curl_mime_filename);
  return fn ? fn(part, filename) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_type(curl_mimepart* part, const char* mimetype) {
  LANWO_CURL_FN(curl_mime_type);
  return fn ? fn(part, mimetype) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t datasize) {
  LANWO_CURL_FN(curl_mime_data);
  return fn ? fn(part, data, datasize) : CURLE_FAILED_INIT;
}

CURLU* curl_url(void) {
  LANWO_CURL_FN(curl_url);
  return fn ? fn() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  LANWO_CURL_FN(curl_url_cleanup);
  if (fn) fn(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  LANWO_CURL_FN(curl_url_get);
  return fn ? fn(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  LANWO_CURL_FN(curl_url_set);
  return fn ? fn(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
  LANWO_CURL_FN(curl_url_strerror);
  return fn ? fn(code) : "libcurl could not be loaded";
}

}  // extern "C"
