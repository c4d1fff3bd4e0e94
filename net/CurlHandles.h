// Owners of libcurl's handles.
#pragma once

#include <curl/curl.h>

#include "base/UniqueResource.h"

// Null stands for no handle, and it is also what curl_easy_init returns when it fails.
struct CurlEasyTraits {
    static CURL* Invalid() noexcept { return nullptr; }
    static bool IsValid(CURL* p) noexcept { return p != nullptr; }
    static void Close(CURL* p) noexcept { curl_easy_cleanup(p); }
};
using UniqueCurl = UniqueResource<CURL*, CurlEasyTraits>;

// Freeing the head frees the whole list, so one owner holds the head and none may hold a later
// node. libcurl does not copy a list it is given: the owner must outlive the transfers that use
// it.
struct CurlSlistTraits {
    static curl_slist* Invalid() noexcept { return nullptr; }
    static bool IsValid(curl_slist* p) noexcept { return p != nullptr; }
    static void Close(curl_slist* p) noexcept { curl_slist_free_all(p); }
};
using UniqueCurlSlist = UniqueResource<curl_slist*, CurlSlistTraits>;

// curl_multi_cleanup does not free the easy handles added to it; they are removed first and closed
// by their own owners.
struct CurlMultiTraits {
    static CURLM* Invalid() noexcept { return nullptr; }
    static bool IsValid(CURLM* p) noexcept { return p != nullptr; }
    static void Close(CURLM* p) noexcept { curl_multi_cleanup(p); }
};
using UniqueCurlMulti = UniqueResource<CURLM*, CurlMultiTraits>;

// libcurl refuses to free a share that an easy handle still uses, and Close drops that result, so
// those handles go first.
struct CurlShareTraits {
    static CURLSH* Invalid() noexcept { return nullptr; }
    static bool IsValid(CURLSH* p) noexcept { return p != nullptr; }
    static void Close(CURLSH* p) noexcept { curl_share_cleanup(p); }
};
using UniqueCurlShare = UniqueResource<CURLSH*, CurlShareTraits>;
