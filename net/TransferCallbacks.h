// What a download tells its caller while it runs: progress, the start of the
// body, and, for a download over ranges, the bytes that are in the file.
#pragma once

#include <cstdint>

#include "net/ByteRanges.h"
#include "net/DownloadAnswer.h"

// Told before the first byte of a 200 answer, or of a 206 that continues the
// kept bytes, reaches the file (for a body-less answer, when it ends). False
// stops the transfer.
class CDownloadStartCallback {
public:
    virtual bool OnDownloadStart(const DownloadAnswer& answer) = 0;
    // Asked when the headers of a fresh download's 200 are in, before any of
    // its body is taken (answer: status, total length, validators, Accept-
    // Ranges; nRoundTripMs: the round trip to the server, as this transfer
    // measured it).
    // kAtOnce: the file is fetched otherwise (over ranges) and this transfer
    // stops with TransferRefusal::kHandedOver; kIfSlow: its body comes, and
    // HandOverNow is asked as it does.
    enum class HandOverChoice { kNo, kAtOnce, kIfSlow };
    virtual HandOverChoice HandOver(const DownloadAnswer&, uint64_t /*nRoundTripMs*/) { return HandOverChoice::kNo; }
    // Asked after each piece of the body of a download HandOver chose kIfSlow
    // for: nBytes have reached the file in nElapsedMs since the first of them.
    // True: this transfer stops with TransferRefusal::kHandedOver, its bytes
    // kept in the file, and the rest is fetched otherwise.
    virtual bool HandOverNow(uint64_t /*nBytes*/, uint64_t /*nElapsedMs*/) { return false; }

protected:
    ~CDownloadStartCallback() = default;
};

// Receives download progress (lpUrl null) and failures (the URL, -1.0, -1.0).
class CHttpClientCallback {
public:
    virtual void OnProgress(const char* lpUrl, double dTotal, double dNow) = 0;

protected:
    ~CHttpClientCallback() = default;
};

// Told, while a download over ranges runs, which bytes of its file are
// written: as they grow, at most every few hundred milliseconds, and once
// more when it ends. Only bytes the file has taken are named.
class CRangeRecordCallback {
public:
    virtual void OnRangesDone(const CByteRanges& done) = 0;

protected:
    ~CRangeRecordCallback() = default;
};
