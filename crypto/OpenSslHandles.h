// Owners of OpenSSL libcrypto's objects.
#pragma once

#include <openssl/evp.h>

#include "base/UniqueResource.h"

struct EvpMdCtxTraits {
    static EVP_MD_CTX* Invalid() noexcept { return nullptr; }
    static bool IsValid(EVP_MD_CTX* p) noexcept { return p != nullptr; }
    static void Close(EVP_MD_CTX* p) noexcept { EVP_MD_CTX_free(p); }
};
using UniqueEvpMdCtx = UniqueResource<EVP_MD_CTX*, EvpMdCtxTraits>;

struct EvpPkeyTraits {
    static EVP_PKEY* Invalid() noexcept { return nullptr; }
    static bool IsValid(EVP_PKEY* p) noexcept { return p != nullptr; }
    static void Close(EVP_PKEY* p) noexcept { EVP_PKEY_free(p); }
};
using UniqueEvpPkey = UniqueResource<EVP_PKEY*, EvpPkeyTraits>;

struct EvpPkeyCtxTraits {
    static EVP_PKEY_CTX* Invalid() noexcept { return nullptr; }
    static bool IsValid(EVP_PKEY_CTX* p) noexcept { return p != nullptr; }
    static void Close(EVP_PKEY_CTX* p) noexcept { EVP_PKEY_CTX_free(p); }
};
using UniqueEvpPkeyCtx = UniqueResource<EVP_PKEY_CTX*, EvpPkeyCtxTraits>;
