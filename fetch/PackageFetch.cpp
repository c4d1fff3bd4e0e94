#include "fetch/PackageFetch.h"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "BuildConfig.h"
#include "base/Charset.h"
#include "base/FileOps.h"
#include "base/LongPath.h"
#include "base/RunLog.h"
#include "fetch/DownloadBounds.h"
#include "net/HttpClient.h"
#include "net/RangePlan.h"
#include "net/RangeRules.h"
#include "net/UserAgent.h"

namespace {

constexpr long kStatusOk = 200;

bool FreeSpaceOf(const std::wstring& folder, uint64_t& nFree) {
    if (!FreeBytesOfVolume(LongFullPath(folder), nFree)) {
        const DWORD dwError = ::GetLastError();
        runlog::Printf("free space of %s unknown (error %lu): only the package size limit applies",
                       WideToUtf8(folder).c_str(), dwError);
        return false;
    }
    return true;
}

// The limit of this package, with the free space read now: each package that
// went before may have taken some. The download lands in downloadDir and is
// unpacked into clientDir; the tighter of the two volumes binds.
PackageLimit LimitOfPackage(const std::wstring& clientDir, const std::wstring& downloadDir, uint64_t nMaxPackageBytes,
                            uint64_t nKept) {
    uint64_t nFree = 0;
    const bool bKnown = FreeSpaceOf(clientDir, nFree);
    PackageLimit limit = PackageLimitFor(nMaxPackageBytes, bKnown, nFree, nKept);
    if (downloadDir.empty() || downloadDir == clientDir) return limit;
    uint64_t nDownloadFree = 0;
    if (!FreeSpaceOf(downloadDir, nDownloadFree)) return limit;
    PackageLimit download = PackageLimitFor(nMaxPackageBytes, true, nDownloadFree, nKept);
    if (download.nBytes >= limit.nBytes) return limit;
    download.bDownloadVolume = true;
    return download;
}

// Keeps the record of a download: a file that starts again loses the old
// record before its first byte is written, and gains one when the answer
// names a strong validator and the whole length; a download over ranges
// names the bytes that are done as they grow.
class PartialKeeper : public CDownloadStartCallback, public CRangeRecordCallback {
public:
    PartialKeeper(const PartialPaths& paths, const std::string& url) : m_paths(paths), m_url(url) {}

    // Whether a fresh download's 200 may be handed over to ranges.
    void AllowHandOver(bool bAllow) { m_bHandOver = bAllow; }

    bool OnDownloadStart(const DownloadAnswer& answer) override {
        if (m_paths.record.empty() || answer.bContinues) return true;
        if (!RemoveRecord()) return false;
        if (answer.bEncoded || answer.nTotal == 0) return true;
        PartialRecord record;
        record.url = m_url;
        record.validator = StrongValidator(answer.etag, answer.lastModified, answer.date);
        record.nLength = answer.nTotal;
        if (record.validator.empty()) return true;
        Write(record);
        return true;
    }

    // Whether the answer makes the file worth ranges, and whether they start
    // at once or after the first stream was found slow; the record of the
    // ranges is written once the first stream has stopped.
    HandOverChoice HandOver(const DownloadAnswer& answer, uint64_t nRoundTripMs) override {
        if (!m_bHandOver || m_paths.record.empty() || !WorthRanges(answer, build_config::kParallelMinBytes))
            return HandOverChoice::kNo;
        m_record = PartialRecord();
        m_record.url = m_url;
        m_record.validator = StrongValidator(answer.etag, answer.lastModified, answer.date);
        m_record.nLength = answer.nTotal;
        m_record.bRanges = true;
        m_nStreamBytes = 0;
        m_nStreamMs = 0;
        m_nRoundTripMs = nRoundTripMs;
        return RangesAtOnce(nRoundTripMs, Probe()) ? HandOverChoice::kAtOnce : HandOverChoice::kIfSlow;
    }

    // Judged as the first stream's bytes come: a stream that stays slow
    // hands the rest over.
    bool HandOverNow(uint64_t nBytes, uint64_t nElapsedMs) override {
        if (JudgeFirstStream(nBytes, nElapsedMs, m_record.nLength, Probe()) != StreamVerdict::kHandOver) return false;
        m_nStreamBytes = nBytes;
        m_nStreamMs = nElapsedMs;
        return true;
    }
    uint64_t StreamBytes() const { return m_nStreamBytes; }
    uint64_t StreamMs() const { return m_nStreamMs; }
    uint64_t RoundTripMs() const { return m_nRoundTripMs; }

    // The record of the ranges to come, before the first of them is asked:
    // the first stream's bytes are done. The part is cut to them first (the
    // stream wrote no further), so the record names only bytes on disk.
    bool StartHandedOver() {
        if (!CutPartial(m_paths.part, m_nStreamBytes)) {
            const DWORD dwError = ::GetLastError();
            runlog::Printf("partial download %s: not cut to its first %llu bytes (error %lu)",
                           WideToUtf8(m_paths.part).c_str(), static_cast<unsigned long long>(m_nStreamBytes), dwError);
            return false;
        }
        // A last batch that did not reach the file leaves it shorter.
        uint64_t nOnDisk = 0;
        if (!PartialFileBytes(m_paths.part, nOnDisk)) nOnDisk = 0;
        if (!RemoveRecord()) return false;
        m_record.done = CByteRanges();
        const uint64_t nDone = std::min({m_nStreamBytes, nOnDisk, m_record.nLength});
        if (nDone > 0) m_record.done.Add(0, nDone);
        Write(m_record);
        return true;
    }

    void OnRangesDone(const CByteRanges& done) override {
        m_record.done = done;
        Write(m_record);
    }

    // The record a download over ranges starts from.
    void StartRanges(const PartialRecord& record) {
        m_record = record;
        m_record.bRanges = true;
    }
    const PartialRecord& Ranges() const { return m_record; }

    // One stream continues the part's first nOffset bytes: its record says
    // so, without ranges. The rest is cut off first, or a kill, or a part
    // another program holds, would leave a record that names the gaps between
    // the ranges as done. A part that cannot be cut keeps the record of its
    // ranges, which stays true of it.
    void ContinueOneStream(const ResumePlan& plan) {
        if (!CutPartial(m_paths.part, plan.nOffset)) {
            const DWORD dwError = ::GetLastError();
            runlog::Printf("partial download %s: not cut to its first %llu bytes (error %lu)",
                           WideToUtf8(m_paths.part).c_str(), static_cast<unsigned long long>(plan.nOffset), dwError);
            return;
        }
        PartialRecord record;
        record.url = m_url;
        record.validator = plan.validator;
        record.nLength = plan.nTotal;
        Write(record);
    }

private:
    static StreamProbe Probe() {
        StreamProbe probe;
        probe.nAtOnceRoundTripMs = build_config::kParallelAtOnceRoundTripMs;
        probe.nProbeMs = build_config::kParallelProbeMs;
        probe.nEnoughBytesPerSecond = build_config::kParallelEnoughBytesPerSecond;
        probe.nMinRestBytes = build_config::kParallelMinBytes;
        return probe;
    }

    // The old record must not outlive the bytes it described: if it cannot
    // be removed, the transfer stops rather than splice.
    bool RemoveRecord() {
        if (!::DeleteFileW(m_paths.record.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            const DWORD dwError = ::GetLastError();
            runlog::Printf("partial download %s: the old record cannot be removed (error %lu)",
                           WideToUtf8(m_paths.record).c_str(), dwError);
            return false;
        }
        return true;
    }

    void Write(const PartialRecord& record) {
        if (WritePartialRecord(m_paths.record, record)) return;
        // Said once per package: a record that cannot be written every few
        // hundred milliseconds would fill the log.
        if (m_bWriteFailed) return;
        m_bWriteFailed = true;
        const DWORD dwError = ::GetLastError();
        runlog::Printf("partial download %s: the record cannot be written (error %lu); not resumable",
                       WideToUtf8(m_paths.record).c_str(), dwError);
    }

    const PartialPaths& m_paths;
    const std::string& m_url;
    bool m_bHandOver = false;
    bool m_bWriteFailed = false;
    uint64_t m_nStreamBytes = 0;  // what the first stream brought before it handed over
    uint64_t m_nStreamMs = 0;
    uint64_t m_nRoundTripMs = 0;  // as the first request saw it
    PartialRecord m_record;
};

bool FetchRanges(HttpClient& client, const FetchTarget& target, PartialKeeper& keeper) {
    const PartialRecord& record = keeper.Ranges();
    RangeJob job;
    job.nTotal = record.nLength;
    job.validator = record.validator;
    job.kept = record.done;
    job.settings.nConnections = build_config::kParallelRanges;
    return client.DownloadRanges(target.url.c_str(), target.paths.part.c_str(), job, &keeper);
}

}  // namespace

ResumePlan PlanFromDisk(const PartialPaths& paths, const std::string& url, bool bCheckable) {
    if (paths.record.empty()) return ResumePlan();
    PartialRecord record;
    const bool bRecord = ReadPartialRecord(paths.record, record);
    uint64_t nPart = 0;
    const bool bPart = PartialFileBytes(paths.part, nPart);
    return PlanResume(url, bCheckable, bRecord ? &record : nullptr, bPart, nPart);
}

namespace {

FetchResult FetchPackageInto(HttpClient& client, const FetchTarget& target, const PackageFetch& fetch,
                             PackageLimit& limit) {
    const std::string& url = target.url;
    const std::string& logUrl = target.logUrl;
    const PartialPaths& paths = target.paths;
    PartialKeeper keeper(paths, url);
    // The client outlives the keeper: it hears of it only during this call.
    struct KeeperScope {
        HttpClient& client;
        ~KeeperScope() { client.SetDownloadStartCallback(nullptr); }
    } scope{client};
    client.SetDownloadStartCallback(&keeper);
    // Until the server shows it cannot serve them.
    bool bRanges = build_config::kParallelRanges > 1 && !paths.record.empty();
    int nRetries = 0;
    // Each transfer may take what is left of the stage's budget when it
    // starts; false when nothing is.
    const auto BoundByBudget = [&client, &fetch, &logUrl]() {
        const uint64_t nLeftMs = BudgetLeftMs(fetch.nDeadlineMs, ::GetTickCount64());
        if (nLeftMs == 0) {
            runlog::Printf("package %s: not fetched, the download stage's time budget is spent", logUrl.c_str());
            return false;
        }
        client.SetTimeoutMs(static_cast<long>(std::min<uint64_t>(nLeftMs, LONG_MAX)));
        return true;
    };
    for (;;) {
        const ResumePlan plan = PlanFromDisk(paths, url, target.bCheckable);
        if (plan.kind != ResumeKind::kResume) RemovePartial(paths);
        const bool bKept = plan.kind == ResumeKind::kResume;
        const uint64_t nKept = bKept ? plan.done.Bytes() : 0;
        limit = LimitOfPackage(target.clientDir, target.downloadDir, target.nMaxPackageBytes, nKept);
        client.SetDownloadLimit(limit.nBytes);
        if (!BoundByBudget()) return FetchResult::kDropped;
        bool bFetched = false;
        uint64_t nAsked = 0;  // kept bytes the transfer asked the server to continue
        // Bytes kept by one stream continue over one stream: its server did
        // not say it serves ranges (or an earlier release fetched them).
        if (bRanges && bKept && plan.bRanges && plan.nTotal > build_config::kParallelMinBytes) {
            runlog::Printf("package %s: resuming over up to %u parallel ranges, %llu of %llu bytes kept in %zu range(s)",
                           logUrl.c_str(), build_config::kParallelRanges, static_cast<unsigned long long>(nKept),
                           static_cast<unsigned long long>(plan.nTotal), plan.done.Count());
            PartialRecord record;
            record.url = url;
            record.validator = plan.validator;
            record.nLength = plan.nTotal;
            record.done = plan.done;
            keeper.StartRanges(record);
            nAsked = nKept;
            bFetched = FetchRanges(client, target, keeper);
        } else {
            DownloadResume resume;
            if (bKept) {
                resume.nOffset = plan.nOffset;
                resume.nTotal = plan.nTotal;
                resume.ifRange = plan.validator;
                nAsked = plan.nOffset;
                runlog::Printf("package %s: resuming at byte %llu of %llu", logUrl.c_str(),
                               static_cast<unsigned long long>(plan.nOffset),
                               static_cast<unsigned long long>(plan.nTotal));
                // One stream's record from here: the part's length says what
                // is done, and bytes done past the first run are cut off.
                if (plan.bRanges) keeper.ContinueOneStream(plan);
            }
            keeper.AllowHandOver(bRanges && !bKept);
            bFetched = client.DownloadFile(url.c_str(), paths.part.c_str(), &resume);
            client.CloseFile();
            if (!bFetched && client.GetRefusal() == TransferRefusal::kHandedOver) {
                nAsked = 0;
                // An old record that cannot be removed, or a part that cannot
                // be cut: one stream, which stops on it too and says so.
                if (!keeper.StartHandedOver()) {
                    bRanges = false;
                    continue;
                }
                // Said once the ranges are sure to come: from the headers on
                // (a distant line), or after a first stream judged slow.
                const uint64_t nStreamMs = std::max<uint64_t>(keeper.StreamMs(), 1);
                if (keeper.StreamMs() == 0)
                    runlog::Printf("package %s: a round trip of %llu ms, a distant line: over up to %u parallel ranges "
                                   "from its headers on",
                                   logUrl.c_str(), static_cast<unsigned long long>(keeper.RoundTripMs()),
                                   build_config::kParallelRanges);
                else
                    runlog::Printf("package %s: one stream brought %llu bytes in %llu ms (%llu bytes/s), "
                                   "the rest over up to %u parallel ranges",
                                   logUrl.c_str(), static_cast<unsigned long long>(keeper.StreamBytes()),
                                   static_cast<unsigned long long>(keeper.StreamMs()),
                                   static_cast<unsigned long long>(keeper.StreamBytes() * 1000 / nStreamMs),
                                   build_config::kParallelRanges);
                // Not the first request's time again: the ranges have what
                // is left after it.
                if (!BoundByBudget()) return FetchResult::kDropped;
                bFetched = FetchRanges(client, target, keeper);
            }
        }
        if (bFetched) return FetchResult::kFetched;
        const TransferRefusal refusal = client.GetRefusal();
        // The validator changed or ranges are not served after all: the file
        // again from its first byte, over one stream, at once.
        if (refusal == TransferRefusal::kOneStream) {
            bRanges = false;
            RemovePartial(paths);
            continue;
        }
        if (refusal == TransferRefusal::kDownloadTooLarge) return FetchResult::kTooLarge;
        // A wrong range, or any answer but 200 and 206 to a range request:
        // the kept part is of no use, and the package starts over, over one
        // stream. (A status counts only when this transfer got one: a target
        // file that could not be opened asked nothing.)
        const bool bRangeRefused =
            refusal == TransferRefusal::kRangeMismatch ||
            (nAsked > 0 && refusal == TransferRefusal::kNone && client.GetLastCode() == 0 &&
             client.GetLastStatus() != kStatusOk);
        if (bRangeRefused) {
            runlog::Printf("package %s: the kept %llu bytes are discarded, the server did not continue them",
                           logUrl.c_str(), static_cast<unsigned long long>(nAsked));
            RemovePartial(paths);
            bRanges = false;
        }
        const bool bDropped = client.WasDropped();
        if (!(bDropped || bRangeRefused)) return FetchResult::kFailed;
        if (!MayRetry(nRetries, BudgetLeftMs(fetch.nDeadlineMs, ::GetTickCount64())))
            return bDropped ? FetchResult::kDropped : FetchResult::kFailed;
        ++nRetries;
        runlog::Printf("package %s: retry %d of %d in %lu ms", logUrl.c_str(), nRetries, kMaxTransferRetries,
                       static_cast<unsigned long>(RetryPauseMs(nRetries)));
        ::Sleep(RetryPauseMs(nRetries));
    }
}

}  // namespace

void ConfigurePackageClient(HttpClient& client, const std::string& curVersion, CHttpClientCallback* pCallback) {
    // The same user agent as the update check's requests.
    const std::string userAgent = UpdateUserAgent(curVersion);
    client.SetUserAgent(userAgent.c_str());
    // A server that stops sending must not hold the run for ever: the
    // connection and a stalled body are bounded, a slow but moving one by the
    // download stage's budget.
    client.SetConnectTimeout(build_config::kConnectTimeoutSeconds);
    client.SetLowSpeedLimit(build_config::kLowSpeedLimitBytes, build_config::kLowSpeedTimeSeconds);
    client.SetProgressUrl(nullptr);
    client.SetCallback(pCallback);
}

FetchOutcome FetchPackage(HttpClient& client, const FetchTarget& target, const PackageFetch& fetch) {
    // The client outlives the tap: it hears of it only during this call.
    struct TapScope {
        HttpClient& client;
        ~TapScope() { client.SetDownloadTap(nullptr); }
    } tapScope{client};
    client.SetDownloadTap(target.pTap);
    FetchOutcome outcome;
    outcome.result = FetchPackageInto(client, target, fetch, outcome.limit);
    outcome.nAnnounced = client.GetAnnouncedBytes();
    outcome.bFileUseless = client.GetRefusal() == TransferRefusal::kReceiverFailed;
    if (outcome.result == FetchResult::kFetched) outcome.md5 = client.GetDownloadMd5();
    return outcome;
}
