/*
 * Turns the facts a stopped transfer left behind into at most one run-log line, chosen by the kind
 * of refusal and, for some kinds, by which facts are filled in. The two hand-over functions write
 * one line each for a download that goes on another way. Nothing is kept between calls, and url is
 * printed as passed, so the caller must have cut its query off.
 */
#include "net/TransferRefusal.h"

#include "base/RunLog.h"

void LogTransferRefusal(const char* lpMethod, const std::string& url, const RefusalFacts& facts) {
    // There is no default, so a new TransferRefusal value without a case here would log nothing.
    switch (facts.refusal) {
    case TransferRefusal::kNone:
        return;
    case TransferRefusal::kProtocol:
        // A redirect is named only when one was counted and its target is known; nRedirects 1 with
        // an empty redirectTarget gets the second line, with the request's protocols.
        if (facts.nRedirects > 0 && !facts.redirectTarget.empty()) {
            runlog::Printf("%s %s: refused, redirect to %s (allowed: %s)", lpMethod, url.c_str(),
                           facts.redirectTarget.c_str(), facts.lpRedirectProtocols);
        } else {
            runlog::Printf("%s %s: refused, protocol not allowed (allowed: %s)", lpMethod, url.c_str(),
                           facts.lpRequestProtocols);
        }
        return;
    case TransferRefusal::kAnswerTooLarge:
        if (facts.bHeadersTooLarge) {
            runlog::Printf("%s %s: refused, the answer's headers passed %zu bytes", lpMethod, url.c_str(),
                           kMaxAnswerHeaderBytes);
        } else {
            runlog::Printf("%s %s: refused, the answer passed %zu bytes", lpMethod, url.c_str(), kMaxAnswerBytes);
        }
        return;
    case TransferRefusal::kDownloadTooLarge:
        // Tells a length refused up front from one passed while receiving: with a limit of 100,
        // 150 announced gives the first line, 0 announced the second.
        if (facts.nAnnounced > facts.nDownloadLimit) {
            // Variadic arguments are not converted to fit the format, so the casts make them match
            // %llu whatever type uint64_t is.
            runlog::Printf("%s %s: refused, %llu bytes announced, more than the limit of %llu bytes", lpMethod,
                           url.c_str(), static_cast<unsigned long long>(facts.nAnnounced),
                           static_cast<unsigned long long>(facts.nDownloadLimit));
        } else {
            runlog::Printf("%s %s: refused, more than the limit of %llu bytes received", lpMethod, url.c_str(),
                           static_cast<unsigned long long>(facts.nDownloadLimit));
        }
        return;
    case TransferRefusal::kReceiverFailed:
        runlog::Printf("%s %s: stopped, the receiver of the bytes failed", lpMethod, url.c_str());
        return;
    case TransferRefusal::kTargetFile:
        return;
    case TransferRefusal::kRangeMismatch:
        runlog::Printf("%s %s: refused, status %ld with Content-Range \"%s\" does not continue byte %llu of %llu",
                       lpMethod, url.c_str(), facts.nStatus, facts.contentRange.c_str(),
                       static_cast<unsigned long long>(facts.nResumeOffset),
                       static_cast<unsigned long long>(facts.nResumeTotal));
        return;
    }
}

void LogHandOverToRanges(const std::string& url, uint64_t nTotal, const std::string& validator) {
    runlog::Printf("GET %s: %llu bytes with the validator %s and ranges accepted: fetched over parallel ranges",
                   url.c_str(), static_cast<unsigned long long>(nTotal), validator.c_str());
}

void LogHandOverToOneStream(const std::string& url, const std::string& validator, long nStatus,
                            const std::string& answerValidator) {
    // An empty answerValidator is printed as "none", so the line still shows that the answer
    // carried no validator.
    runlog::Printf("GET %s: a range asked with the validator %s was answered with status %ld (validator %s): "
                   "one stream fetches the file",
                   url.c_str(), validator.c_str(), nStatus, answerValidator.empty() ? "none" : answerValidator.c_str());
}
