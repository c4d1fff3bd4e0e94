// What a download tells its caller while it runs, and asks it: progress, the
// start of the body, whether to hand over to ranges, and, for a download over
// ranges, the bytes that are in the file. No libcurl here: the window
// implements the progress receiver.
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

protected:
    ~CDownloadStartCallback() = default;
};

// Asked whether a fresh download's file is fetched otherwise (over ranges).
class CHandOverCallback {
public:
    // Asked when the headers of a fresh download's 200 are in, before any of
    // its body is taken (answer: status, total length, validators, Accept-
    // Ranges; nRoundTripMs: the round trip to the server, as this transfer
    // measured it).
    // kAtOnce: the file is fetched otherwise (over ranges) and this transfer
    // ends with HandOver::kToRanges; kIfSlow: its body comes, and
    // HandOverNow is asked as it does.
    enum class HandOverChoice { kNo, kAtOnce, kIfSlow };
    virtual HandOverChoice HandOver(const DownloadAnswer& answer, uint64_t nRoundTripMs) = 0;
    // Asked after each piece of the body of a download HandOver chose kIfSlow
    // for: nBytes have reached the file in nElapsedMs since the first of them.
    // True: this transfer ends with HandOver::kToRanges, its bytes kept in
    // the file, and the rest is fetched otherwise.
    virtual bool HandOverNow(uint64_t nBytes, uint64_t nElapsedMs) = 0;

protected:
    ~CHandOverCallback() = default;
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

// What a download over ranges came to, however it ended.
struct RangeStats {
    uint64_t nReceived = 0;  // body bytes taken
    unsigned nRequests = 0;
    unsigned nConnections = 0;
    unsigned nSplits = 0;    // ranges split or taken over
    uint64_t nReadBack = 0;  // bytes read back from the file for the digest
    uint64_t nElapsedMs = 0;
};

// Told how a download over ranges shares its work out as it runs, and what
// it came to, for the run log of whoever asked for the file.
class CRangeEventCallback {
public:
    // A slow range (asked) was split at nAt, nLeft bytes before it at nBytesPerSecond.
    virtual void OnSplit(const ByteRange& asked, uint64_t nAt, uint64_t nLeft, uint64_t nBytesPerSecond) = 0;
    // A range (asked) that brought nothing for nQuietMs went to another connection from nAt.
    virtual void OnTakenOver(const ByteRange& asked, uint64_t nAt, uint64_t nQuietMs) = 0;
    // A further connection was refused with nStatus; nGoOn connections carry on.
    virtual void OnConnectionRefused(long nStatus, unsigned nGoOn) = 0;
    // A connection failed nFailures times in a row, the last with curl code
    // nCode, and was given up; nGoOn connections carry on.
    virtual void OnConnectionGivenUp(int nFailures, int nCode, unsigned nGoOn) = 0;
    virtual void OnRangesEnd(const RangeStats& stats) = 0;

protected:
    ~CRangeEventCallback() = default;
};
