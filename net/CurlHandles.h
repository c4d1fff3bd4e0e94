// Owners of libcurl's handles.
#pragma once

#include <curl/curl.h>

#include "base/UniqueResource.h"

struct CurlEasyTraits {
    static CURL* Invalid() noexcept { return nullptr; }
    static bool IsValid(CURL* p) noexcept { return p != nullptr; }
    static void Close(CURL* p) noexcept { curl_easy_cleanup(p); }
};
using UniqueCurl = UniqueResource<CURL*, CurlEasyTraits>;

struct CurlSlistTraits {
    static curl_slist* Invalid() noexcept { return nullptr; }
    static bool IsValid(curl_slist* p) noexcept { return p != nullptr; }
    static void Close(curl_slist* p) noexcept { curl_slist_free_all(p); }
};
using UniqueCurlSlist = UniqueResource<curl_slist*, CurlSlistTraits>;
