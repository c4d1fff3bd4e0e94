// The update-check exchange as plain functions: the request texts, and the
// service's answers read into plain fields and turned into an outcome.
#pragma once

#include <cstdint>
#include <string>

// How a run ends: the service's notice instead of the client, or the client launch.
enum : int32_t { kStatusNotice = 3, kStatusLaunch = 4 };

// The answer's ask_type: nothing to fetch, a notice, packages to fetch.
inline constexpr char kAskTypeNothing[] = "0";
inline constexpr char kAskTypeNotice[] = "1";
inline constexpr char kAskTypeUpdate[] = "2";

// Error codes of the update check.
enum : int { kCheckErrorNone = 0, kCheckErrorRequestFailed = -1, kCheckErrorUnusableAnswer = -2 };

// Decimal text of a signed 64-bit value.
std::string Int64ToString(int64_t nValue);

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
