#include "check/UpdateAnswer.h"

#include <json/json.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "BuildConfig.h"

namespace {

// Parses the text up to its terminating NUL. The reader throws on some inputs
// (nesting too deep); such a text counts as not JSON.
bool ParseJson(const char* lpText, Json::Value& root) {
    if (lpText == nullptr) return false;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return reader->parse(lpText, lpText + std::strlen(lpText), &root, &errors);
    } catch (const Json::Exception&) {
        return false;
    }
}

// Reads a member written as a JSON integer that fits in 64 bits signed.
// Anything else (missing, null, a boolean, a number with a fraction or an
// exponent, text, an array, an object, or an integer out of range) is false:
// jsoncpp's own conversions would throw on some of these, and would round or
// truncate others.
bool ReadInt64(const Json::Value& value, int64_t& out) {
    if (value.type() != Json::intValue && value.type() != Json::uintValue) return false;
    if (!value.isInt64()) return false;
    out = value.asInt64();
    return true;
}

// A "data" member as text: a string as it is, a boolean as "true"/"false",
// missing or null as empty. Numbers, arrays and objects make the answer unusable.
bool ReadText(const Json::Value& value, std::string& out) {
    switch (value.type()) {
        case Json::nullValue:
            out.clear();
            return true;
        case Json::stringValue:
            out = value.asString();
            return true;
        case Json::booleanValue:
            out = value.asBool() ? "true" : "false";
            return true;
        default:
            return false;
    }
}

// The root object with a "code" of 0.
bool ReadCodeZero(const char* lpText, Json::Value& root) {
    if (!ParseJson(lpText, root) || !root.isObject()) return false;
    int64_t code = 0;
    return ReadInt64(root["code"], code) && code == 0;
}

}  // namespace

std::string Int64ToString(int64_t nValue) {
    return std::to_string(nValue);
}

std::string UpdateParamText(const std::string& appKey, int64_t timestamp, const std::string& version) {
    return "appkey=" + appKey + "&client_id=" + build_config::kEditionId +
           "&timestamp=" + Int64ToString(timestamp) + "&version=" + version;
}

bool ReadCodeAndTsText(const char* lpText, int64_t& ts) {
    Json::Value root;
    if (!ReadCodeZero(lpText, root)) return false;
    int64_t value = 0;
    if (!ReadInt64(root["ts"], value)) return false;
    ts = value;
    return true;
}

bool ReadUpdateAnswer(const char* lpText, UpdateAnswerData& data) {
    Json::Value root;
    if (!ReadCodeZero(lpText, root)) return false;
    const Json::Value& members = root["data"];
    if (!members.isObject()) return false;

    // Every member is checked before anything is handed back.
    UpdateAnswerData read;
    if (!ReadText(members["ask_type"], read.askType) || !ReadText(members["ask_tip"], read.askTip) ||
        !ReadText(members["last_version"], read.lastVersion) ||
        !ReadText(members["sections"], read.sections)) {
        return false;
    }
    if (read.askType.empty()) return false;
    data = std::move(read);
    return true;
}

bool DecideOutcome(std::string& askType, bool bHavePackages, int32_t& nStatus) {
    if (askType == kAskTypeNotice) {
        nStatus = kStatusNotice;
        return false;
    }
    askType = bHavePackages ? kAskTypeUpdate : kAskTypeNothing;
    return bHavePackages;
}
