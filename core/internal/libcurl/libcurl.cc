/*
 * Defines a set of libcurl's C functions and forwards each to the libcurl.so.4 opened at run time,
 * so the program can start where the library is absent. The first forwarder call, or Load, opens
 * it, resolves the whole table and runs the global initialisation, once per process. The outcome
 * is kept, good or bad. After a failure the forwarders return a fallback value or do nothing, and
 * Load gives the reason.
 */
#include "core/internal/libcurl/libcurl.h"

// The forwarders below define the functions the type-checking macros of
// curl.h would wrap.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

namespace corvane::libcurl {

namespace {

// The functions forwarded, as libcurl.so.4 exports them.
struct Api {
  // The types come from curl.h through decltype, so calls through the table are checked against
  // the header. The setopt and getinfo pointers stay variadic, as their calls require.
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_free) free;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_set) url_set;
};

// Written only by Open inside the once call and read after it, so readers need no lock. After a
// failure ok stays false and err holds the reason.
struct Loaded {
  std::once_flag once;
  Api api{};
  bool ok = false;
  errs::Error err;
};

// Initialisation of a local static is thread-safe, so concurrent first callers get the same
// object.
Loaded& State() {
  static Loaded* l = new Loaded;  // never destroyed: calls may come at exit
  return *l;
}

// F is deduced from the table field, so the cast takes the field's own type. Nothing checks that
// the symbol really has that signature.
template <typename F>
bool Resolve(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

void Open(Loaded& l) {
  // RTLD_NOW binds the library's functions at once, so an unresolved one fails here and not in a
  // later call. RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded afterwards.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // dlerror clears its message when read, so it is called once and kept. It may return null,
    // which must not be added to a string.
    const char* why = dlerror();
    l.err = errs::New(std::string("load libcurl: ") + (why ? why : "unknown error"));
    return;
  }
  Api& a = l.api;
  const char* missing = nullptr;
// After the first absent function the rest are skipped, so a library without curl_multi_poll gives
// "load libcurl: no curl_multi_poll". One absence fails the whole load, and no caller gets a table
// with null entries.
#define CORVANE_RESOLVE(field, name) \
  if (!missing && !Resolve(lib, name, a.field)) missing = name;
  CORVANE_RESOLVE(global_init, "curl_global_init")
  CORVANE_RESOLVE(easy_init, "curl_easy_init")
  CORVANE_RESOLVE(easy_cleanup, "curl_easy_cleanup")
  CORVANE_RESOLVE(easy_reset, "curl_easy_reset")
  CORVANE_RESOLVE(easy_setopt, "curl_easy_setopt")
  CORVANE_RESOLVE(easy_getinfo, "curl_easy_getinfo")
  CORVANE_RESOLVE(easy_perform, "curl_easy_perform")
  CORVANE_RESOLVE(easy_strerror, "curl_easy_strerror")
  CORVANE_RESOLVE(multi_init, "curl_multi_init")
  CORVANE_RESOLVE(multi_cleanup, "curl_multi_cleanup")
  CORVANE_RESOLVE(multi_add_handle, "curl_multi_add_handle")
  CORVANE_RESOLVE(multi_remove_handle, "curl_multi_remove_handle")
  CORVANE_RESOLVE(multi_perform, "curl_multi_perform")
  CORVANE_RESOLVE(multi_poll, "curl_multi_poll")
  CORVANE_RESOLVE(multi_info_read, "curl_multi_info_read")
  CORVANE_RESOLVE(multi_strerror, "curl_multi_strerror")
  CORVANE_RESOLVE(slist_append, "curl_slist_append")
  CORVANE_RESOLVE(slist_free_all, "curl_slist_free_all")
  CORVANE_RESOLVE(free, "curl_free")
  CORVANE_RESOLVE(url, "curl_url")
  CORVANE_RESOLVE(url_cleanup, "curl_url_cleanup")
  CORVANE_RESOLVE(url_get, "curl_url_get")
  CORVANE_RESOLVE(url_set, "curl_url_set")
#undef CORVANE_RESOLVE
  if (missing) {
    l.err = errs::New(std::string("load libcurl: no ") + missing);
    return;  // the library stays open: harmless, and it may be in use
  }
  // Once per process, before any other call, as libcurl asks.
  if (CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    // Goes through the table, not the forwarder: that would call Get, and so enter the once call
    // that is still running.
    l.err = errs::New(std::string("load libcurl: ") + a.easy_strerror(rc));
    return;
  }
  // Set last, once the table is full and libcurl is initialised, because Get hands out the table
  // on this flag alone.
  l.ok = true;
}

// Concurrent first callers wait until Open has finished. Open reports failure by returning
// normally, so the once call counts as done and a failed load is not tried again.
const Api* Get() {
  Loaded& l = State();
  std::call_once(l.once, [&l] { Open(l); });
  return l.ok ? &l.api : nullptr;
}

// Serves for any error code when there is no library. Like libcurl's own texts it is static and
// must not be freed.
constexpr char kUnavailable[] = "libcurl is not available";

}  // namespace

// Get comes first so that err is settled before it is read. Later calls return the same result.
errs::Error Load() {
  Get();
  return State().err;
}

}  // namespace corvane::libcurl

using corvane::libcurl::Get;

// The forwarders, with libcurl's own names and types. curl_global_init is
// done by Load, so a caller's own call only loads.
extern "C" {

// The flags are ignored, since Open has already initialised with CURL_GLOBAL_DEFAULT.
CURLcode curl_global_init(long) { return Get() ? CURLE_OK : CURLE_FAILED_INIT; }

CURL* curl_easy_init() {
  const auto* a = Get();
  return a ? a->easy_init() : nullptr;
}

// Without the library curl_easy_init has returned null, so there is no handle to release.
void curl_easy_cleanup(CURL* h) {
  if (const auto* a = Get()) a->easy_cleanup(h);
}

void curl_easy_reset(CURL* h) {
  if (const auto* a = Get()) a->easy_reset(h);
}

// The enum before "..." is int-sized, so va_start is sound; clang warns
// about any enum there.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// libcurl reads exactly one argument after the option, its type given by
// the option's number range; so does the forwarder.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  const auto* a = Get();
  if (!a) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  // The type bases part the option numbers: CURLOPT_TIMEOUT_MS is 155 and reads a long,
  // CURLOPT_URL is 10002 and CURLOPT_WRITEFUNCTION 20011, both pointers. A caller must really pass
  // a long for the first range, as an int is not widened through "...".
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = a->easy_setopt(h, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // Object and function pointers alike.
    rc = a->easy_setopt(h, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    // curl_off_t has 64 bits even where long has 32, so it needs its own branch.
    rc = a->easy_setopt(h, option, va_arg(ap, curl_off_t));
  } else {
    // Blob options take a pointer to a struct curl_blob.
    rc = a->easy_setopt(h, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every kind of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  const auto* a = Get();
  // Returns before the argument is read, so the caller's variable keeps its old value.
  if (!a) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = a->easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLcode curl_easy_perform(CURL* h) {
  const auto* a = Get();
  return a ? a->easy_perform(h) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode rc) {
  const auto* a = Get();
  return a ? a->easy_strerror(rc) : corvane::libcurl::kUnavailable;
}

CURLM* curl_multi_init() {
  const auto* a = Get();
  return a ? a->multi_init() : nullptr;
}

// The multi functions have their own code type, so a failed load shows as CURLM_INTERNAL_ERROR
// here and not as CURLE_FAILED_INIT.
CURLMcode curl_multi_cleanup(CURLM* m) {
  const auto* a = Get();
  return a ? a->multi_cleanup(m) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  const auto* a = Get();
  return a ? a->multi_add_handle(m, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  const auto* a = Get();
  return a ? a->multi_remove_handle(m, h) : CURLM_INTERNAL_ERROR;
}

// Without the library *running is not written; look at the return code first.
CURLMcode curl_multi_perform(CURLM* m, int* running) {
  const auto* a = Get();
  return a ? a->multi_perform(m, running) : CURLM_INTERNAL_ERROR;
}

// Without the library this returns at once instead of waiting for timeout_ms, so a loop that
// ignores the code would spin.
CURLMcode curl_multi_poll(CURLM* m, struct curl_waitfd extra[], unsigned int n, int timeout_ms, int* ret) {
  const auto* a = Get();
  return a ? a->multi_poll(m, extra, n, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

// Null normally means that no message is left, and a failed load looks the same; *left is then not
// written.
CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  const auto* a = Get();
  return a ? a->multi_info_read(m, left) : nullptr;
}

const char* curl_multi_strerror(CURLMcode rc) {
  const auto* a = Get();
  return a ? a->multi_strerror(rc) : corvane::libcurl::kUnavailable;
}

// On null the old list is unchanged and still the caller's to free, so the result should not
// overwrite the only pointer to it.
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* s) {
  const auto* a = Get();
  return a ? a->slist_append(list, s) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (const auto* a = Get()) a->slist_free_all(list);
}

// Memory that libcurl hands out, such as the text from curl_url_get, must go back through the same
// library's allocator.
void curl_free(void* p) {
  if (const auto* a = Get()) a->free(p);
}

CURLU* curl_url() {
  const auto* a = Get();
  return a ? a->url() : nullptr;
}

void curl_url_cleanup(CURLU* u) {
  if (const auto* a = Get()) a->url_cleanup(u);
}

// CURLUE_OUT_OF_MEMORY may also mean that the library did not load; *part is then left unwritten.
CURLUcode curl_url_get(CURLU* u, CURLUPart what, char** part, unsigned int flags) {
  const auto* a = Get();
  return a ? a->url_get(u, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
  const auto* a = Get();
  return a ? a->url_set(u, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
