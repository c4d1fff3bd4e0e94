// Why the client itself stopped a transfer, and the run-log line that says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Answers of Post and Get are held in memory, so they are bounded: the body
// after content decoding (an endless answer or a small gzip stream that
// inflates to gigabytes must not grow the process) ...
inline constexpr size_t kMaxAnswerBytes = 1024 * 1024;
// ... and, for Post, the header blocks kept in front of it (every block of a
// redirect chain; libcurl bounds each response's headers, not their sum).
inline constexpr size_t kMaxAnswerHeaderBytes = 64 * 1024;

// Why the client itself stopped a transfer, if it did.
enum class TransferRefusal {
    kNone,
    kProtocol,          // the URL's or a redirect's protocol is not allowed
    kAnswerTooLarge,    // Post or Get: the answer passed its bound
    kDownloadTooLarge,  // DownloadFile: announced or received more than the limit
    kReceiverFailed,    // the file or the progress receiver threw; nothing escapes libcurl
    kRangeMismatch,     // DownloadFile resuming: a 206 for another range or another whole file, or one whose
                        // validator differs from the one the kept bytes came with
    kTargetFile,        // DownloadFile: the target file could not be created or continued; nothing was asked
};

// What the log line of a refusal names.
struct RefusalFacts {
    TransferRefusal refusal = TransferRefusal::kNone;
    const char* lpRequestProtocols = "";
    const char* lpRedirectProtocols = "";
    long nRedirects = 0;
    std::string redirectTarget;     // kProtocol: where the last redirect led, without its query
    bool bHeadersTooLarge = false;  // kAnswerTooLarge: the headers, not the body, passed their bound
    uint64_t nAnnounced = 0;        // kDownloadTooLarge
    uint64_t nDownloadLimit = 0;
    long nStatus = 0;               // kRangeMismatch
    std::string contentRange;
    uint64_t nResumeOffset = 0;
    uint64_t nResumeTotal = 0;
};

// Writes the refusal's line for lpMethod and url (without its query); nothing
// for kNone and kTargetFile, which is logged where the file failed.
void LogTransferRefusal(const char* lpMethod, const std::string& url, const RefusalFacts& facts);

// The line of a download that hands its file over to ranges: the whole
// length and the validator the ranges are asked with.
void LogHandOverToRanges(const std::string& url, uint64_t nTotal, const std::string& validator);
// The line of a download over ranges whose range came back whole: one stream
// fetches the file. answerValidator: the 200's own ETag, or its Last-Modified.
void LogHandOverToOneStream(const std::string& url, const std::string& validator, long nStatus,
                            const std::string& answerValidator);
