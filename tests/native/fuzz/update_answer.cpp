// The update check's answer texts over arbitrary bytes: the server-time
// reader, the update-answer reader and the outcome. A rejected text leaves
// what it would have filled as it was; an accepted one has an ask type and
// decides one of the three outcomes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ledger/PackageNames.h"
#include "check/UpdateAnswer.h"

namespace {

[[noreturn]] void Fail(const char* lpWhat) {
    std::fprintf(stderr, "answer rule broken: %s\n", lpWhat);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The readers take the answer as a NUL-terminated text, as it arrives.
    const std::string text(reinterpret_cast<const char*>(data), size);

    int64_t ts = 12345;
    if (!ReadCodeAndTsText(text.c_str(), ts) && ts != 12345) Fail("a rejected time answer changed ts");

    const UpdateAnswerData before{"a", "b", "c", "d"};
    UpdateAnswerData answer = before;
    if (!ReadUpdateAnswer(text.c_str(), answer)) {
        if (answer.askType != before.askType || answer.askTip != before.askTip ||
            answer.lastVersion != before.lastVersion || answer.sections != before.sections) {
            Fail("a rejected update answer changed the data");
        }
        return 0;
    }
    if (answer.askType.empty()) Fail("an accepted answer without ask type");

    // The packages come from the answer's own sections, against no ledger.
    std::vector<std::string> packages;
    SelectFromLedger(answer.sections, {}, packages);
    for (bool bHavePackages : {false, !packages.empty()}) {
        std::string askType = answer.askType;
        int32_t status = kStatusLaunch;
        const bool bFetch = DecideOutcome(askType, bHavePackages, status);
        if (answer.askType == kAskTypeNotice) {
            if (bFetch || status != kStatusNotice || askType != kAskTypeNotice) Fail("a notice decided otherwise");
        } else {
            if (status != kStatusLaunch) Fail("a launch turned into a notice");
            if (bFetch != bHavePackages) Fail("fetching without packages, or packages left");
            if (askType != (bHavePackages ? kAskTypeUpdate : kAskTypeNothing)) Fail("ask type not 0 or 2");
        }
    }
    return 0;
}
