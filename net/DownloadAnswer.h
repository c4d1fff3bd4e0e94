// The final answer of a download, over plain data: the few headers it keeps,
// and what its body does to a file whose first bytes an earlier attempt kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where a download continues a file already partly received.
struct DownloadResume {
    uint64_t nOffset = 0;  // bytes kept at the start of the file; 0: a fresh download
    uint64_t nTotal = 0;   // the whole file's length those bytes belong to
    std::string ifRange;   // the validator they were received under
};

// The final answer of a download as its body starts.
struct DownloadAnswer {
    long nStatus = 0;
    bool bContinues = false;  // a 206 continuing the kept bytes; else the file starts at 0
    bool bEncoded = false;    // the answer carries a Content-Encoding
    bool bAcceptsRanges = false;  // Accept-Ranges names the byte unit
    uint64_t nTotal = 0;      // the whole file's length; 0 when unknown
    uint64_t nLength = 0;     // the Content-Length header's value; 0 when absent or unreadable
    std::string etag;         // the header values, empty when absent
    std::string lastModified;
    std::string date;
};

// "Name: value" when the header line's name is lpName (lower case; the line's
// in any case); value without the line break or surrounding blanks.
bool HeaderValue(const char* pData, size_t nBytes, const char* lpName, std::string& value);

// Keeps what one header line of a download says about the body (ETag,
// Last-Modified, Date, Content-Range, Content-Encoding, Accept-Ranges,
// Content-Length); each new status line (a redirect's, an interim one) starts
// over with its status code.
void KeepDownloadHeader(const char* pData, size_t nBytes, DownloadAnswer& answer, std::string& contentRange);

// True for the empty line that ends a header block.
bool IsEndOfHeaders(const char* pData, size_t nBytes);

// What the final answer's body does to the file.
enum class BodyStart {
    kFresh,      // a 200 for a fresh file: the body is the file
    kFreshOther, // any other status for a fresh file: written, but the download fails
    kContinue,   // a 206 for exactly the rest of the kept bytes' file: the body follows them
    kFromStart,  // a 200 to a range request: the file again from its first byte
    kMismatch,   // a 206 for another range, another whole, or from another file: stop
    kDiscard,    // any other answer to a range request: the kept bytes stay as they are
};

// The decision for the answer (status, encoding and validators as received,
// contentRange the header's value) to a download that kept resume.nOffset
// bytes. A server that honours Range but ignores If-Range would splice a
// changed file: a 206 whose validators name another file is a mismatch.
BodyStart DecideBodyStart(const DownloadResume& resume, const DownloadAnswer& answer,
                          const std::string& contentRange);
