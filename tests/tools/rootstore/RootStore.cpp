// Puts a certificate into the Windows root store, or takes it out again, so
// that a driver script can run an updater that trusts the Windows
// certificate store (the release's configuration) against the test service.
//
//   rootstore add <certificate.pem>
//   rootstore remove <certificate.pem>
//   rootstore has <certificate.pem>
//
// The local machine's ROOT system store (its registry part): the current
// user's asks the user to confirm every addition on Windows. Exit code 0 on success ("has": present),
// 1 otherwise, with the Win32 error on stderr.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct StoreCloser {
    HCERTSTORE h;
    ~StoreCloser() {
        if (h) ::CertCloseStore(h, 0);
    }
};

struct ContextFreer {
    PCCERT_CONTEXT p;
    ~ContextFreer() {
        if (p) ::CertFreeCertificateContext(p);
    }
};

bool ReadDer(const char* lpPath, std::vector<BYTE>& der) {
    FILE* f = std::fopen(lpPath, "rb");
    if (!f) return false;
    std::string pem;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) pem.append(buffer, n);
    std::fclose(f);
    DWORD nDer = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &nDer, nullptr, nullptr))
        return false;
    der.resize(nDer);
    return ::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                  &nDer, nullptr, nullptr) != FALSE;
}

int Fail(const char* lpWhat) {
    std::fprintf(stderr, "rootstore: %s (error %lu)\n", lpWhat, ::GetLastError());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: rootstore add|remove|has <certificate.pem>\n");
        return 2;
    }
    std::vector<BYTE> der;
    if (!ReadDer(argv[2], der)) return Fail("the certificate cannot be read");
    // The store's registry part itself: Wine's ROOT system store is a
    // collection in which a deletion reports success and changes nothing.
    StoreCloser store{::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                                      L"ROOT")};
    if (!store.h) return Fail("the ROOT store cannot be opened");
    if (std::strcmp(argv[1], "add") == 0) {
        if (!::CertAddEncodedCertificateToStore(store.h, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            return Fail("the certificate cannot be added");
        return 0;
    }
    ContextFreer wanted{::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()))};
    if (!wanted.p) return Fail("the certificate cannot be decoded");
    PCCERT_CONTEXT found =
        ::CertFindCertificateInStore(store.h, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted.p, nullptr);
    if (std::strcmp(argv[1], "has") == 0) {
        if (found) ::CertFreeCertificateContext(found);
        return found ? 0 : 1;
    }
    if (std::strcmp(argv[1], "remove") == 0) {
        if (!found) return 0;
        // Frees the context it is given, whatever the outcome.
        if (!::CertDeleteCertificateFromStore(found)) return Fail("the certificate cannot be removed");
        return 0;
    }
    if (found) ::CertFreeCertificateContext(found);
    std::fprintf(stderr, "rootstore: unknown command %s\n", argv[1]);
    return 2;
}
