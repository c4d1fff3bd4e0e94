// The signed update check: the service's clock, the update request, and what
// the answer decides, as functions over plain data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/UpdateAnswer.h"

// The check's share of a run's state, as the service's answer leaves it.
struct UpdateCheckState {
    int32_t nStatus = kStatusLaunch;
    std::string strAskType = kAskTypeNothing;
    std::string strAskTip;
    std::string strLastVersion;
    std::vector<std::string> vecPackages;
};

// What the server-time request learnt of the service.
enum class ServerTime {
    kAnswered,     // ts holds the service's time
    kLocalClock,   // the service was reached but gave no usable time: ts stays
    kUnreachable,  // nothing answered at all within the wait (ts stays): an
                   // update request would only wait as long again
};

// GET /client_api/v1/ts; ts is changed only when the service answered with a
// usable time. Finding the route (the system proxy's automatic
// configuration) and connecting share one wait of the connect limit, so a
// network that does not answer costs that limit once.
ServerTime FetchServerTime(const std::string& curVersion, int64_t& ts);

// The update POST as it came back: the transfer result, and every header
// block received followed by the body.
struct UpdateResponse {
    bool bPosted = false;
    std::string strText;
    long nHeaderSize = 0;
};

// POSTs the signed body to /client_api/v1/update.
UpdateResponse PostUpdateRequest(const std::string& curVersion, const std::string& body);

// Everything after the update POST: the response decides the state, the
// result (true exactly when packages are to be fetched) and the error code
// (kCheckErrorRequestFailed, kCheckErrorUnusableAnswer; untouched otherwise).
// The packages still to fetch are chosen against clientDir's ledger.
bool ApplyUpdateResponse(UpdateCheckState& state, const std::wstring& clientDir, const UpdateResponse& response,
                         int* pnError);

// Reads a server-time answer ({"code": 0, "ts": n}).
bool ReadServerTime(const char* lpText, int64_t* pTs);
