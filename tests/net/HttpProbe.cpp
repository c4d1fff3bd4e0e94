// Runs HttpClient transfers listed in a JSON file and writes one JSON line per
// transfer: result, libcurl code, time taken, response, reports received,
// the route the system's proxy settings gave it.
//   http_probe.exe CASES.json RESULTS.jsonl [RUN-LOG-FOLDER]
// A case is an object with "op" (get, post, download, ranges, move_file,
// post_null, get_null) and the op's arguments; see tests/net/http_client.py
// and tests/net/range_download.py.
#include <windows.h>

#include <curl/curl.h>
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/Charset.h"
#include "base/RunLog.h"
#include "fetch/RangeEventLog.h"
#include "net/HttpClient.h"

namespace {

// Gives two lowercase digits per byte, high half first, so a line feed becomes "0a". The loop
// variable is unsigned because a negative char would shift to a negative index into the digit
// table.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0f];
    }
    return out;
}

// Reads digits in pairs and drops a lone last one: "abc" gives the single byte 0xab. Writing the
// bound as i + 1 < size keeps an empty string from wrapping around, which size() - 1 would do.
// std::stoi throws on a pair that holds no hex number, so a case has to carry plain hex.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Keeps every failure report, and progress reports with consecutive repeats folded.
// With nThrowFrom > 0 it throws std::bad_alloc from that report on, as a
// receiver that cannot allocate would.
class CRecorder : public CHttpClientCallback {
public:
    void OnProgress(const char* lpUrl, double dTotal, double dNow) override {
        // m_nCalls moves only when throwing is asked for, because && stops at the first test
        // otherwise. With m_nThrowFrom at 3, calls 1 and 2 are recorded, while call 3 and those
        // after it throw before anything is stored and are counted in m_nThrown.
        if (m_nThrowFrom > 0 && ++m_nCalls >= m_nThrowFrom) {
            ++m_nThrown;
            throw std::bad_alloc();
        }
        // A URL marks a failure report. It is kept unfolded and returns here, so it adds nothing
        // to the progress count.
        if (lpUrl) {
            Json::Value report(Json::arrayValue);
            report.append(lpUrl);
            report.append(dTotal);
            report.append(dNow);
            m_failures.append(report);
            return;
        }
        // Counted before folding, so the count can exceed the list: (100, 10), (100, 10), (100,
        // 20) give a count of 3 and two entries. Just the last entry is compared, so a pair that
        // comes back after a different one is listed again.
        ++m_nProgressCount;
        if (m_progress.size() > 0) {
            const Json::Value& last = m_progress[m_progress.size() - 1];
            if (last[0].asDouble() == dTotal && last[1].asDouble() == dNow) return;
        }
        Json::Value report(Json::arrayValue);
        report.append(dTotal);
        report.append(dNow);
        m_progress.append(report);
    }

    Json::Value m_failures{Json::arrayValue};
    Json::Value m_progress{Json::arrayValue};
    int m_nProgressCount = 0;
    int m_nThrowFrom = 0;
    int m_nCalls = 0;
    int m_nThrown = 0;
};

// Every record a download over ranges would write: how many, and the last.
class CRangeRecorder : public CRangeRecordCallback {
public:
    // Each call rebuilds m_last from the set it is given, so after a transfer it shows the newest
    // record and not a sum of them. Ends are exclusive: the first hundred bytes appear as [0,
    // 100].
    void OnRangesDone(const CByteRanges& done) override {
        ++m_nCalls;
        m_last = Json::Value(Json::arrayValue);
        for (const ByteRange& r : done.Ranges()) {
            Json::Value range(Json::arrayValue);
            range.append(static_cast<Json::UInt64>(r.nFirst));
            range.append(static_cast<Json::UInt64>(r.nEnd));
            m_last.append(range);
        }
    }

    int m_nCalls = 0;
    Json::Value m_last{Json::arrayValue};
};

// Turns a case into a job. jsoncpp reads a missing member of a const object as null, so a case
// without "total" or "kept" gives a total of 0 and no kept bytes. Each setting passes its own
// current value as the fallback, so what the case leaves out keeps the RangeSettings default.
RangeJob JobOf(const Json::Value& c) {
    RangeJob job;
    job.nTotal = c["total"].asUInt64();
    job.validator = c.get("validator", "").asString();
    for (const Json::Value& r : c["kept"]) job.kept.Add(r[0].asUInt64(), r[1].asUInt64());
    RangeSettings& s = job.settings;
    s.nConnections = c.get("connections", s.nConnections).asUInt();
    s.nMinPieceBytes = c.get("min_piece", static_cast<Json::UInt64>(s.nMinPieceBytes)).asUInt64();
    s.nMaxPieceBytes = c.get("max_piece", static_cast<Json::UInt64>(s.nMaxPieceBytes)).asUInt64();
    s.nMinSplitBytes = c.get("min_split", static_cast<Json::UInt64>(s.nMinSplitBytes)).asUInt64();
    s.nSplitAfterMs = c.get("split_after_ms", static_cast<Json::UInt64>(s.nSplitAfterMs)).asUInt64();
    s.nStuckMs = c.get("stuck_ms", static_cast<Json::UInt64>(s.nStuckMs)).asUInt64();
    return job;
}

// A setting the case leaves out causes no call, so nothing here resets a client carried over from
// an earlier case. A case that needs a clean start has to ask for a new client.
void Configure(HttpClient& client, const Json::Value& c) {
    if (c.get("form_header", false).asBool()) client.SetFormHeader();
    if (c.isMember("user_agent")) client.SetUserAgent(c["user_agent"].asCString());
    if (c.isMember("timeout")) client.SetTimeout(c["timeout"].asInt());
    if (c.isMember("connect_timeout")) client.SetConnectTimeout(c["connect_timeout"].asInt());
    if (c.isMember("connect_timeout_ms")) client.SetConnectTimeoutMs(c["connect_timeout_ms"].asInt());
    if (c.isMember("low_speed")) {
        client.SetLowSpeedLimit(c["low_speed"][0].asInt(), c["low_speed"][1].asInt());
    }
}

// The case's own bounds, and where its reports go.
TransferOptions OptionsOf(const Json::Value& c, CRecorder& recorder) {
    TransferOptions options;
    if (c.isMember("download_limit")) options.nLimitBytes = c["download_limit"].asUInt64();
    if (c.isMember("timeout_ms")) options.nTimeoutMs = c["timeout_ms"].asInt();
    // The options hold a bare pointer, so the recorder must outlive the transfer; RunCase keeps it
    // on its stack for that long. With "callback" false the recorder is not attached and its lists
    // stay empty.
    if (c.get("callback", true).asBool()) options.pProgress = &recorder;
    return options;
}

// There is no default label, so a compiler can warn when an enumerator is added and not handled.
// kNone leaves the switch and shares the empty string with values outside the enum.
const char* HandOverName(HandOver handOver) {
    switch (handOver) {
    case HandOver::kToRanges:
        return "ranges";
    case HandOver::kToOneStream:
        return "one stream";
    case HandOver::kNone:
        break;
    }
    return "";
}

// Runs one case and returns its result line. The client comes in as a reference to the owning
// pointer, so one made here survives the call and a later case can go on with it.
Json::Value RunCase(const Json::Value& c, std::unique_ptr<HttpClient>& client) {
    Json::Value out;
    out["name"] = c["name"];
    const std::string op = c["op"].asString();
    // Answered before the client is touched, so a file can be moved between two transfers that
    // share one client. The line then holds just the name and "ok".
    if (op == "move_file") {
        out["ok"] = MoveFileExA(c["from"].asCString(), c["to"].asCString(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        return out;
    }
    // The first transfer gets a client even when its case asks to reuse one. After that, "client"
    // with a value other than "new" keeps the one in hand.
    if (!client || c.get("client", "new").asString() == "new") {
        client = std::make_unique<HttpClient>();
    }
    Configure(*client, c);
    CRecorder recorder;
    recorder.m_nThrowFrom = c.get("throw_from", 0).asInt();
    const TransferOptions options = OptionsOf(c, recorder);

    const std::string url = c.get("url", "").asString();
    const std::string data = c.isMember("data_hex") ? Unhex(c["data_hex"].asString()) : c.get("data", "").asString();
    // Read after the client is built and configured, so neither counts in the elapsed time. The
    // tick count is 32 bits and wraps after about 49.7 days; the unsigned subtraction below still
    // gives the right difference across one wrap.
    const DWORD nStart = GetTickCount();
    TransferResult result;
    if (op == "get") {
        result = client->Get(url.c_str(), options);
    } else if (op == "post") {
        result = client->Post(url.c_str(), data.c_str(), options);
        if (c.get("header_size", true).asBool()) out["header_size"] = static_cast<Json::Int>(result.nHeaderBytes);
    } else if (op == "download") {
        result = client->DownloadFile(url.c_str(), Utf8ToWide(c["path"].asString()).c_str(), options);
        out["md5"] = result.md5;
    } else if (op == "ranges") {
        CRangeRecorder records;
        // The lines a package's fetch writes of its ranges.
        CRangeEventLog events(runlog::UrlWithoutQuery(url));
        // A copy, because options is const. It keeps the case's limits and recorder and adds the
        // event log, which like records lives until this branch ends, after the transfer has
        // returned.
        TransferOptions ranged = options;
        ranged.pRangeEvents = &events;
        result = client->DownloadRanges(url.c_str(), Utf8ToWide(c["path"].asString()).c_str(), JobOf(c), ranged,
                                        &records);
        out["md5"] = result.md5;
        out["records"] = records.m_nCalls;
        out["recorded"] = records.m_last;
        out["status"] = static_cast<Json::Int>(result.nStatus);
        out["dropped"] = result.bDropped;
    } else if (op == "post_null") {
        // The result is dropped, so the fields written below come from a default TransferResult.
        // What the line does show is that the call returned, and which reports the recorder
        // received.
        client->Post(url.c_str(), nullptr, options);
    } else if (op == "get_null") {
        client->Get(nullptr, options);
    } else {
        out["error"] = "unknown op " + op;
        return out;
    }
    out["elapsed_ms"] = static_cast<Json::UInt>(GetTickCount() - nStart);
    out["ok"] = result.bOk;
    out["last_code"] = result.nCurlCode;
    out["refusal"] = static_cast<int>(result.refusal);
    out["hand_over"] = HandOverName(result.handOver);
    out["could_not_connect"] = result.bNoConnection;
    out["announced"] = static_cast<Json::UInt64>(result.nAnnounced);
    out["thrown"] = recorder.m_nThrown;
    // Hex lets a body with bytes that are not valid text pass through JSON unchanged. The two
    // operations that write to a path give "md5" instead.
    if (op != "download" && op != "ranges") out["response_hex"] = Hex(result.body);
    out["failures"] = recorder.m_failures;
    out["progress"] = recorder.m_progress;
    out["progress_count"] = recorder.m_nProgressCount;
    out["proxy"] = result.route.strProxy;
    out["connect_code"] = static_cast<Json::Int>(result.route.nConnectCode);
    out["proxy_auth_refused"] = result.route.bAuthRefused;
    out["redirect_refused"] = result.route.bRedirectRefused;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: http_probe CASES.json RESULTS.jsonl [RUN-LOG-FOLDER]\n");
        return 2;
    }
    if (argc == 4) {
        // With -1 as the length the count includes the terminator: "abc" gives 4, the string gets
        // 3 characters, and the second call writes its zero over the string's own. A failed
        // conversion gives 0 and an empty folder name.
        const int nChars = MultiByteToWideChar(CP_ACP, 0, argv[3], -1, nullptr, 0);
        std::wstring folder(nChars > 0 ? nChars - 1 : 0, L'\0');
        if (nChars > 1) MultiByteToWideChar(CP_ACP, 0, argv[3], -1, &folder[0], nChars);
        runlog::Open(folder);
    }
    Json::Value cases;
    {
        std::ifstream in(argv[1], std::ios::binary);
        Json::CharReaderBuilder reader;
        std::string strError;
        if (!Json::parseFromStream(reader, in, &cases, &strError)) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[1], strError.c_str());
            return 2;
        }
    }
    std::ofstream results(argv[2], std::ios::binary | std::ios::trunc);
    Json::StreamWriterBuilder writer;
    // No indentation keeps a value on one line, which the one-line-per-transfer output depends on.
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    curl_global_init(CURL_GLOBAL_ALL);
    {
        // The inner block destroys the last client before curl_global_cleanup runs, since libcurl
        // handles must not outlive its global state.
        std::unique_ptr<HttpClient> client;
        for (const Json::Value& c : cases) {
            results << Json::writeString(writer, RunCase(c, client)) << "\n";
            // Flushed after each case, so if a later one crashes or hangs the finished lines are
            // already in the file.
            results.flush();
        }
    }
    curl_global_cleanup();
    runlog::Close();
    return 0;
}
