// The floor of an HTTPS download under Wine, for scripts/bench.sh: OpenSSL
// used directly on a blocking socket, read-ahead with a large read buffer,
// SSL_read into 1 MiB, WriteFile every 512 KiB, and the EVP MD5 of the
// bytes. No HTTP library, no progress, no window: what is left is the cost
// that any download must pay.
//   tls_floor <host> <port> <path> <CA file> <output file>
//   -> "ok=1 seconds=.. bytes=.. md5=.."
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A TLS record carries at most 16 KiB of data, so one socket read can take in about fifteen full
// records. The size has its effect through the read-ahead set below.
constexpr size_t kReadBufferBytes = 256 * 1024;
constexpr size_t kReadBytes = 1024 * 1024;
// A threshold, not a block size: whatever has gathered when it is reached goes out in one write.
constexpr size_t kWriteBytes = 512 * 1024;

// Seconds from an arbitrary start, so just the difference of two calls has a meaning.
double Now() {
    LARGE_INTEGER t, f;
    ::QueryPerformanceCounter(&t);
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

// Prints a line of the same ok= form as a success, so the calling script can read both alike, and
// returns the exit code for main to pass on.
int Fail(const char* lpWhat) {
    std::printf("ok=0 failed=%s\n", lpWhat);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The program's own name and its five arguments.
    if (argc != 6) return Fail("usage");
    const char* host = argv[1];
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Fail("wsastartup");
    addrinfo hints{};
    // IPv4 addresses, to match the AF_INET socket they are used with.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(host, argv[2], &hints, &addresses) != 0) return Fail("resolve");
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET || ::connect(s, addresses->ai_addr, static_cast<int>(addresses->ai_addrlen)) != 0)
        return Fail("connect");
    ::freeaddrinfo(addresses);

    // Name lookup and the TCP connect are already done, so they are not in the measured time;
    // loading the CA file and the handshake are.
    const double start = Now();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // With this the handshake fails on a certificate that does not lead to the given CA file.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx, argv[4], nullptr) != 1) return Fail("ca");
    // Set on the context before SSL_new, because a connection takes over its context's settings
    // when it is made.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, kReadBufferBytes);
    SSL* ssl = SSL_new(ctx);
    // This sends the name so that the server can pick its certificate; the next call is what makes
    // the handshake check the certificate against it.
    SSL_set_tlsext_host_name(ssl, host);
    SSL_set1_host(ssl, host);
    SSL_set_fd(ssl, static_cast<int>(s));
    if (SSL_connect(ssl) != 1) return Fail("handshake");

    // "Connection: close" lets the end of the connection mark the end of the body, so the loop
    // below needs no Content-Length.
    const std::string request = std::string("GET ") + argv[3] + " HTTP/1.1\r\nHost: " + host +
                                "\r\nConnection: close\r\n\r\n";
    if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0) return Fail("request");

    HANDLE file = ::CreateFileA(argv[5], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("file");
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md5, EVP_md5(), nullptr);

    std::vector<char> buffer(kReadBytes);
    std::vector<char> pending;
    // Less than kWriteBytes is pending before a read is added, so twice that leaves room for a
    // further 512 KiB without growing.
    pending.reserve(kWriteBytes * 2);
    std::string head;
    bool bInBody = false;
    unsigned long long nBody = 0;
    for (;;) {
        const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) break;
        const char* p = buffer.data();
        size_t len = static_cast<size_t>(n);
        if (!bInBody) {
            // The header is gathered over reads, since the blank line may be split: one read can
            // end in "\r\n\r" and the next begin with "\n".
            head.append(p, len);
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            bInBody = true;
            // The 4 skips the blank line itself. What follows it in the same read is already body
            // and must be written, digested and counted; it may be empty.
            const std::string rest = head.substr(end + 4);
            pending.insert(pending.end(), rest.begin(), rest.end());
            EVP_DigestUpdate(md5, rest.data(), rest.size());
            nBody += rest.size();
        } else {
            pending.insert(pending.end(), p, p + len);
            // Digested as it arrives, not when it is written, so the digest does not depend on how
            // writes are grouped.
            EVP_DigestUpdate(md5, p, len);
            nBody += len;
        }
        if (pending.size() >= kWriteBytes) {
            DWORD written = 0;
            ::WriteFile(file, pending.data(), static_cast<DWORD>(pending.size()), &written, nullptr);
            // Clearing keeps the reserved memory for the next round.
            pending.clear();
        }
    }
    // The tail of the body that stayed below the threshold.
    if (!pending.empty()) {
        DWORD written = 0;
        ::WriteFile(file, pending.data(), static_cast<DWORD>(pending.size()), &written, nullptr);
    }
    ::CloseHandle(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    EVP_DigestFinal_ex(md5, digest, &nDigest);
    // Taken after the file is closed and the digest finished, so both count in the time.
    const double seconds = Now() - start;
    // ok tells whether the end of the header was found; the exit code below says the same.
    std::printf("ok=%d seconds=%.3f bytes=%llu md5=", bInBody ? 1 : 0, seconds, nBody);
    for (unsigned int i = 0; i < nDigest; ++i) std::printf("%02x", digest[i]);
    std::printf("\n");
    EVP_MD_CTX_free(md5);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::closesocket(s);
    return bInBody ? 0 : 1;
}
