// The update-check exchange as plain functions: the request texts, and the
// service's answers read into plain fields and turned into an outcome.
#pragma once

#include <cstdint>
#include <string>

class CUpdateContext;

// Decimal text of a signed 64-bit value.
std::string Int64ToString(int64_t nValue);

// Product name and edition without a separator, a space, then the version.
std::string UpdateUserAgent(const std::string& version);

// The signed parameter text: appkey, client_id, timestamp, version, with the
// values inserted as they are (no escaping).
std::string UpdateParamText(const std::string& appKey, int64_t timestamp, const std::string& version);

// params + "&sign=" + the MD5 hex of the UTF-8 form of params + secret.
std::string SignedUpdateBody(const std::string& params, const std::string& secret);

// Whole seconds since 1970-01-01 UTC by the local clock.
int64_t LocalTimestamp();

// Reads a {"code": 0, "ts": n} answer; false when it is not valid JSON, not an
// object, or code/ts are missing, null, of another type or out of range.
bool ReadCodeAndTsText(const char* lpText, int64_t& ts);

// The four "data" members of an update answer.
struct UpdateAnswerData {
    std::string askType;
    std::string askTip;
    std::string lastVersion;
    std::string sections;
};

// Reads an update answer: code 0, "data" an object whose four members are
// strings, booleans ("true"/"false") or missing/null (empty), and a non-empty
// ask_type. False rejects the answer, and data is then left as it was.
bool ReadUpdateAnswer(const char* lpText, UpdateAnswerData& data);

// The outcome once the answer is stored: ask type "1" is a notice (status 3);
// any other ask type becomes "2" with packages to fetch, "0" without.
// True exactly when packages are to be fetched.
bool DecideOutcome(std::string& askType, bool bHavePackages, int32_t& nStatus);

// Everything after the update POST: the transfer result and the raw response
// (headers, then the body) decide the context's fields, the result and the
// error code (-1 failed request, -2 unusable answer; untouched otherwise).
bool ApplyUpdateResponse(CUpdateContext& context, bool bPosted, const std::string& response,
                         long nHeaderSize, int* pnError);
