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
#include "fetch/HandOverJudge.h"
#include "fetch/PartialRecordFile.h"
#include "fetch/RangeEventLog.h"
#include "net/HttpClient.h"
#include "net/HttpStatus.h"
#include "net/UserAgent.h"

namespace {

constexpr uint64_t kMsPerSecond = 1000;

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

// The states of one package's fetch, in the order they usually come.
enum class FetchState {
    kPlan,        // what is kept now, the package's limit, what is left of the budget
    kOneStream,   // one stream: from the first byte, or continuing the kept first bytes
    kHandedOver,  // the first stream handed the file over: the record of the ranges to come
    kRanges,      // the rest over parallel ranges
    kJudge,       // what the last transfer's end means for the next
    kBackOff,     // the pause before another attempt
    kDone,
};

const char* StateName(FetchState state) {
    switch (state) {
    case FetchState::kPlan:
        return "plan";
    case FetchState::kOneStream:
        return "one stream";
    case FetchState::kHandedOver:
        return "handed over";
    case FetchState::kRanges:
        return "ranges";
    case FetchState::kJudge:
        return "judge";
    case FetchState::kBackOff:
        return "back-off";
    case FetchState::kDone:
        break;
    }
    return "done";
}

// One package's transfers, one state at a time.
class CFetchRun {
public:
    CFetchRun(HttpClient& client, const FetchTarget& target, const PackageFetch& fetch)
        : m_client(client), m_target(target), m_fetch(fetch), m_file(target.paths), m_stream(m_file, target.url),
          m_ranges(m_file, target.url), m_rangeLog(target.logUrl),
          m_bRangesServed(build_config::kParallelRanges > 1 && !target.paths.record.empty()) {
        m_options.pProgress = fetch.pProgress;
        m_options.pTap = target.pTap;
    }

    FetchOutcome Run() {
        FetchState state = FetchState::kPlan;
        while (state != FetchState::kDone) {
            const FetchState next = Step(state);
            Transition(state, next);
            state = next;
        }
        m_outcome.nAnnounced = m_last.nAnnounced;
        m_outcome.bFileUseless = m_last.refusal == TransferRefusal::kReceiverFailed;
        if (m_outcome.result == FetchResult::kFetched) m_outcome.md5 = m_last.md5;
        return m_outcome;
    }

private:
    FetchState Step(FetchState state) {
        switch (state) {
        case FetchState::kPlan:
            return Plan();
        case FetchState::kOneStream:
            return OneStream();
        case FetchState::kHandedOver:
            return HandedOver();
        case FetchState::kRanges:
            return Ranges();
        case FetchState::kJudge:
            return Judge();
        case FetchState::kBackOff:
            ::Sleep(RetryPauseMs(m_nRetries));
            return FetchState::kPlan;
        case FetchState::kDone:
            break;
        }
        return FetchState::kDone;
    }

    // Every change of state passes here and is logged; the changes the run
    // log has always told of are said first, as they were.
    void Transition(FetchState from, FetchState to) {
        const char* lpUrl = m_target.logUrl.c_str();
        LogChange(from, to);
        runlog::Printf("package %s: fetch %s -> %s", lpUrl, StateName(from), StateName(to));
    }

    void LogChange(FetchState from, FetchState to) {
        const char* lpUrl = m_target.logUrl.c_str();
        if (from == FetchState::kPlan && to == FetchState::kRanges) {
            runlog::Printf("package %s: resuming over up to %u parallel ranges, %llu of %llu bytes kept in %zu range(s)",
                           lpUrl, build_config::kParallelRanges,
                           static_cast<unsigned long long>(m_plan.done.Bytes()),
                           static_cast<unsigned long long>(m_plan.nTotal), m_plan.done.Count());
        } else if (from == FetchState::kPlan && to == FetchState::kOneStream && Kept()) {
            runlog::Printf("package %s: resuming at byte %llu of %llu", lpUrl,
                           static_cast<unsigned long long>(m_plan.nOffset),
                           static_cast<unsigned long long>(m_plan.nTotal));
        } else if (from == FetchState::kHandedOver && to == FetchState::kRanges) {
            LogHandOver();
        } else if (to == FetchState::kBackOff) {
            runlog::Printf("package %s: retry %d of %d in %lu ms", lpUrl, m_nRetries, kMaxTransferRetries,
                           static_cast<unsigned long>(RetryPauseMs(m_nRetries)));
        }
    }

    // Said once the ranges are sure to come: from the headers on (a distant
    // line), or after a first stream judged slow.
    void LogHandOver() {
        const char* lpUrl = m_target.logUrl.c_str();
        const uint64_t nStreamMs = std::max<uint64_t>(m_judge.StreamMs(), 1);
        if (m_judge.StreamMs() == 0)
            runlog::Printf("package %s: a round trip of %llu ms, a distant line: over up to %u parallel ranges "
                           "from its headers on",
                           lpUrl, static_cast<unsigned long long>(m_judge.RoundTripMs()),
                           build_config::kParallelRanges);
        else
            runlog::Printf("package %s: one stream brought %llu bytes in %llu ms (%llu bytes/s), "
                           "the rest over up to %u parallel ranges",
                           lpUrl, static_cast<unsigned long long>(m_judge.StreamBytes()),
                           static_cast<unsigned long long>(m_judge.StreamMs()),
                           static_cast<unsigned long long>(m_judge.StreamBytes() * kMsPerSecond / nStreamMs),
                           build_config::kParallelRanges);
    }

    bool Kept() const { return m_plan.kind == ResumeKind::kResume; }

    FetchState Done(FetchResult result) {
        m_outcome.result = result;
        return FetchState::kDone;
    }

    // Each transfer may take what is left of the stage's budget when it
    // starts; false when nothing is.
    bool BoundByBudget() {
        const uint64_t nLeftMs = BudgetLeftMs(m_fetch.nDeadlineMs, ::GetTickCount64());
        if (nLeftMs == 0) {
            runlog::Printf("package %s: not fetched, the download stage's time budget is spent",
                           m_target.logUrl.c_str());
            return false;
        }
        m_options.nTimeoutMs = static_cast<long>(std::min<uint64_t>(nLeftMs, LONG_MAX));
        return true;
    }

    FetchState Plan() {
        m_plan = PlanFromDisk(m_target.paths, m_target.url, m_target.bCheckable);
        if (!Kept()) RemovePartial(m_target.paths);
        const uint64_t nKept = Kept() ? m_plan.done.Bytes() : 0;
        m_outcome.limit = LimitOfPackage(m_target.clientDir, m_target.downloadDir, m_target.nMaxPackageBytes, nKept);
        m_options.nLimitBytes = m_outcome.limit.nBytes;
        if (!BoundByBudget()) return Done(FetchResult::kDropped);
        m_nAsked = 0;
        // Bytes kept by one stream continue over one stream: its server did
        // not say it serves ranges (or an earlier release fetched them).
        if (m_bRangesServed && Kept() && m_plan.bRanges && m_plan.nTotal > build_config::kParallelMinBytes)
            return FetchState::kRanges;
        return FetchState::kOneStream;
    }

    FetchState OneStream() {
        TransferOptions options = m_options;
        if (Kept()) {
            options.resume.nOffset = m_plan.nOffset;
            options.resume.nTotal = m_plan.nTotal;
            options.resume.ifRange = m_plan.validator;
            m_nAsked = m_plan.nOffset;
            // One stream's record from here: the part's length says what
            // is done, and bytes done past the first run are cut off.
            if (m_plan.bRanges) m_stream.ContinueOneStream(m_plan);
        }
        m_judge.Allow(m_bRangesServed && !Kept());
        options.pStart = &m_stream;
        options.pHandOver = &m_judge;
        m_last = m_client.DownloadFile(m_target.url.c_str(), m_target.paths.part.c_str(), options);
        return m_last.handOver == HandOver::kToRanges ? FetchState::kHandedOver : FetchState::kJudge;
    }

    FetchState HandedOver() {
        m_nAsked = 0;
        // An old record that cannot be removed, or a part that cannot be
        // cut: one stream, which stops on it too and says so.
        if (!m_ranges.StartHandedOver(m_judge.Validator(), m_judge.Length(), m_judge.StreamBytes())) {
            m_bRangesServed = false;
            return FetchState::kPlan;
        }
        m_bAfterHandOver = true;
        return FetchState::kRanges;
    }

    FetchState Ranges() {
        if (m_bAfterHandOver) {
            m_bAfterHandOver = false;
            // Not the first request's time again: the ranges have what is
            // left after it.
            if (!BoundByBudget()) return Done(FetchResult::kDropped);
        } else {
            m_ranges.StartFrom(m_plan);
            m_nAsked = m_plan.done.Bytes();
        }
        const PartialRecord& record = m_ranges.Record();
        RangeJob job;
        job.nTotal = record.nLength;
        job.validator = record.validator;
        job.kept = record.done;
        job.settings.nConnections = build_config::kParallelRanges;
        TransferOptions options = m_options;
        options.pRangeEvents = &m_rangeLog;
        m_last = m_client.DownloadRanges(m_target.url.c_str(), m_target.paths.part.c_str(), job, options, &m_ranges);
        return FetchState::kJudge;
    }

    FetchState Judge() {
        if (m_last.bOk) return Done(FetchResult::kFetched);
        // The validator changed or ranges are not served after all: the file
        // again from its first byte, over one stream, at once.
        if (m_last.handOver == HandOver::kToOneStream) {
            m_bRangesServed = false;
            RemovePartial(m_target.paths);
            return FetchState::kPlan;
        }
        const TransferRefusal refusal = m_last.refusal;
        if (refusal == TransferRefusal::kDownloadTooLarge) return Done(FetchResult::kTooLarge);
        // A wrong range, or any answer but 200 and 206 to a range request:
        // the kept part is of no use, and the package starts over, over one
        // stream. (A status counts only when this transfer got one: a target
        // file that could not be opened asked nothing.)
        const bool bRangeRefused = refusal == TransferRefusal::kRangeMismatch ||
                                   (m_nAsked > 0 && refusal == TransferRefusal::kNone && m_last.nCurlCode == 0 &&
                                    m_last.nStatus != kStatusOk);
        if (bRangeRefused) {
            runlog::Printf("package %s: the kept %llu bytes are discarded, the server did not continue them",
                           m_target.logUrl.c_str(), static_cast<unsigned long long>(m_nAsked));
            RemovePartial(m_target.paths);
            m_bRangesServed = false;
        }
        const bool bDropped = m_last.bDropped;
        if (!(bDropped || bRangeRefused)) return Done(FetchResult::kFailed);
        if (!MayRetry(m_nRetries, BudgetLeftMs(m_fetch.nDeadlineMs, ::GetTickCount64())))
            return Done(bDropped ? FetchResult::kDropped : FetchResult::kFailed);
        ++m_nRetries;
        return FetchState::kBackOff;
    }

    HttpClient& m_client;
    const FetchTarget& m_target;
    const PackageFetch& m_fetch;
    CPartialRecordFile m_file;
    CStreamRecord m_stream;
    CRangesRecord m_ranges;
    CHandOverJudge m_judge;
    CRangeEventLog m_rangeLog;
    // Until the server shows it cannot serve them.
    bool m_bRangesServed;
    bool m_bAfterHandOver = false;  // kRanges takes over from a first stream
    TransferOptions m_options;      // the progress, the tap, the limit and the time bound
    ResumePlan m_plan;
    TransferResult m_last;
    uint64_t m_nAsked = 0;  // kept bytes the transfer asked the server to continue
    int m_nRetries = 0;
    FetchOutcome m_outcome;
};

}  // namespace

ResumePlan PlanFromDisk(const PartialPaths& paths, const std::string& url, bool bCheckable) {
    if (paths.record.empty()) return ResumePlan();
    PartialRecord record;
    const bool bRecord = ReadPartialRecord(paths.record, record);
    uint64_t nPart = 0;
    const bool bPart = PartialFileBytes(paths.part, nPart);
    return PlanResume(url, bCheckable, bRecord ? &record : nullptr, bPart, nPart);
}

void ConfigurePackageClient(HttpClient& client, const std::string& curVersion) {
    // The same user agent as the update check's requests.
    const std::string userAgent = UpdateUserAgent(curVersion);
    client.SetUserAgent(userAgent.c_str());
    // A server that stops sending must not hold the run for ever: the
    // connection and a stalled body are bounded, a slow but moving one by the
    // download stage's budget.
    client.SetConnectTimeout(build_config::kConnectTimeoutSeconds);
    client.SetLowSpeedLimit(build_config::kLowSpeedLimitBytes, build_config::kLowSpeedTimeSeconds);
}

FetchOutcome FetchPackage(HttpClient& client, const FetchTarget& target, const PackageFetch& fetch) {
    return CFetchRun(client, target, fetch).Run();
}
