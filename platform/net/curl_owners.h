// Owners of libcurl's handles (platform/base/owner.h), each closed exactly once by its own call: an
// easy handle, a multi handle, a header list, a URL handle and a text libcurl allocated for the
// caller (curl_url_get, curl_easy_escape). Header-only: only the targets that link libcurl include it.
//
// libcurl asks that an easy handle leave its multi handle before either is cleaned up. A
// CurlMultiMember is that membership: declared after both handles, it goes first and removes the
// easy handle from the multi one.
#pragma once

#include <curl/curl.h>

#include "platform/base/owner.h"

namespace zy {

struct CurlEasyTraits {
  using Value = CURL*;
  static CURL* Invalid() noexcept { return nullptr; }
  static bool Valid(CURL* h) noexcept { return h != nullptr; }
  static void Close(CURL* h) noexcept { curl_easy_cleanup(h); }
};
using UniqueCurl = Owner<CurlEasyTraits>;

struct CurlMultiTraits {
  using Value = CURLM*;
  static CURLM* Invalid() noexcept { return nullptr; }
  static bool Valid(CURLM* h) noexcept { return h != nullptr; }
  static void Close(CURLM* h) noexcept { curl_multi_cleanup(h); }
};
using UniqueCurlMulti = Owner<CurlMultiTraits>;

struct CurlListTraits {
  using Value = curl_slist*;
  static curl_slist* Invalid() noexcept { return nullptr; }
  static bool Valid(curl_slist* l) noexcept { return l != nullptr; }
  static void Close(curl_slist* l) noexcept { curl_slist_free_all(l); }
};
using UniqueCurlList = Owner<CurlListTraits>;

// Adds a copy of `line` to the end of the list. False when libcurl could not: the list is kept as it
// was (curl_slist_append returns NULL then, and `list = curl_slist_append(list, ...)` would lose it).
inline bool AppendToCurlList(UniqueCurlList& list, const char* line) noexcept {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) return false;
  (void)list.release();  // the same list, one entry longer (a new one when it was empty)
  list.reset(grown);
  return true;
}

struct CurlUrlTraits {
  using Value = CURLU*;
  static CURLU* Invalid() noexcept { return nullptr; }
  static bool Valid(CURLU* u) noexcept { return u != nullptr; }
  static void Close(CURLU* u) noexcept { curl_url_cleanup(u); }
};
using UniqueCurlUrl = Owner<CurlUrlTraits>;

// curl_url_get(url, CURLUPART_HOST, host.put(), 0)
struct CurlTextTraits {
  using Value = char*;
  static char* Invalid() noexcept { return nullptr; }
  static bool Valid(char* t) noexcept { return t != nullptr; }
  static void Close(char* t) noexcept { curl_free(t); }
};
using CurlText = Owner<CurlTextTraits>;

// An easy handle added to a multi handle; removed from it when the owner goes.
struct CurlMembership {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};
struct CurlMemberTraits {
  using Value = CurlMembership;
  static CurlMembership Invalid() noexcept { return {}; }
  static bool Valid(CurlMembership m) noexcept { return m.multi != nullptr && m.easy != nullptr; }
  static void Close(CurlMembership m) noexcept { curl_multi_remove_handle(m.multi, m.easy); }
};
using CurlMultiMember = Owner<CurlMemberTraits>;

// Adds `easy` to `multi`; on success `member` holds the membership (and removes any it held).
inline CURLMcode AddToCurlMulti(CURLM* multi, CURL* easy, CurlMultiMember& member) noexcept {
  member.reset();
  const CURLMcode rc = curl_multi_add_handle(multi, easy);
  if (rc == CURLM_OK) member.reset(CurlMembership{multi, easy});
  return rc;
}

}  // namespace zy
