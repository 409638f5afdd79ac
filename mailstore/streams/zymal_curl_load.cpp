// libcurl, loaded when the library first speaks HTTP rather than with the library. A message backup
// starts the export program once per user, and most users have no message: libcurl and the thirty
// libraries it needs cost such a run more than all its own work. The calls the library makes keep
// their names (these definitions stay inside the library: its export list names none of them), and
// each goes to libcurl through the table below. Without libcurl every call fails as libcurl's own
// failures do (no handle, an error code), so a transfer fails and is counted; nothing stops the host.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

// curl.h names the argument before the variable ones with an enumeration (CURLoption, CURLINFO),
// whose values are ints: va_start after it is sound, though a compiler may warn.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace {

struct CurlCalls {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_pause) easy_pause = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
  bool loaded = false;
};

template <typename F>
bool Find(void* library, const char* name, F& call) {
  call = reinterpret_cast<F>(dlsym(library, name));
  return call != nullptr;
}

CurlCalls LoadCurl() {
  CurlCalls c;
  // Never closed: handles and callbacks may outlive any owner of ours.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return c;
  c.loaded = Find(library, "curl_global_init", c.global_init) && Find(library, "curl_easy_init", c.easy_init) &&
             Find(library, "curl_easy_cleanup", c.easy_cleanup) && Find(library, "curl_easy_setopt", c.easy_setopt) &&
             Find(library, "curl_easy_getinfo", c.easy_getinfo) && Find(library, "curl_easy_pause", c.easy_pause) &&
             Find(library, "curl_multi_init", c.multi_init) &&
             Find(library, "curl_multi_cleanup", c.multi_cleanup) &&
             Find(library, "curl_multi_add_handle", c.multi_add_handle) &&
             Find(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
             Find(library, "curl_multi_perform", c.multi_perform) &&
             Find(library, "curl_multi_info_read", c.multi_info_read) && Find(library, "curl_multi_poll", c.multi_poll) &&
             Find(library, "curl_slist_append", c.slist_append) &&
             Find(library, "curl_slist_free_all", c.slist_free_all) && Find(library, "curl_url", c.url) &&
             Find(library, "curl_url_set", c.url_set) && Find(library, "curl_url_get", c.url_get) &&
             Find(library, "curl_url_cleanup", c.url_cleanup) && Find(library, "curl_free", c.free);
  return c;
}

// Loaded once, by the first call of any thread.
const CurlCalls& Curl() {
  static const CurlCalls calls = LoadCurl();
  return calls;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return Curl().loaded ? Curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init(void) { return Curl().loaded ? Curl().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* easy) {
  if (Curl().loaded) Curl().easy_cleanup(easy);
}

// The one argument after the option is a long, a pointer, a function or a curl_off_t, by the option's
// number (curl.h's CURLOPTTYPE_* ranges); passed on as that type.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  if (!Curl().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = Curl().easy_setopt(easy, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = Curl().easy_setopt(easy, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Function = void (*)();
    rc = Curl().easy_setopt(easy, option, va_arg(args, Function));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = Curl().easy_setopt(easy, option, va_arg(args, curl_off_t));
  } else {
    rc = Curl().easy_setopt(easy, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

// Every piece of information is written through the one pointer after its number.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  if (!Curl().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return Curl().easy_getinfo(easy, info, out);
}

CURLcode curl_easy_pause(CURL* easy, int bitmask) {
  return Curl().loaded ? Curl().easy_pause(easy, bitmask) : CURLE_FAILED_INIT;
}

CURLM* curl_multi_init(void) { return Curl().loaded ? Curl().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* multi) { return Curl().loaded ? Curl().multi_cleanup(multi) : CURLM_BAD_HANDLE; }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  return Curl().loaded ? Curl().multi_add_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return Curl().loaded ? Curl().multi_remove_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return Curl().loaded ? Curl().multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return Curl().loaded ? Curl().multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready) {
  return Curl().loaded ? Curl().multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return Curl().loaded ? Curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (Curl().loaded) Curl().slist_free_all(list);
}

CURLU* curl_url(void) { return Curl().loaded ? Curl().url() : nullptr; }

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return Curl().loaded ? Curl().url_set(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  return Curl().loaded ? Curl().url_get(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

void curl_url_cleanup(CURLU* url) {
  if (Curl().loaded) Curl().url_cleanup(url);
}

void curl_free(void* p) {
  if (Curl().loaded) Curl().free(p);
}

}  // extern "C"
