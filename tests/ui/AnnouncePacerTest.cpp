// When the progress window announces its text and bar, and the value a bar
// gives accessibility clients. Built into ui_logic_test and natively.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "toolkit/AccessibleValue.h"
#include "ui/AnnouncePacer.h"

namespace {

using Action = CAnnouncePacer::Action;

struct Step {
    bool timer;  // the deferred announcement's timer, else a report shown
    uint64_t ms;
    int value;
    Action expected;
};

TEST(AnnouncePacer, Steps) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the first value is announced at once, even 0, and the same tenth is not again",
         {{false, 5000, 0, Action::kNow}, {false, 9000, 9, Action::kNone}, {false, 9500, 3, Action::kNone}}},
        {"a new tenth a second after the last announcement is announced at once",
         {{false, 0, 5, Action::kNow}, {false, 1000, 10, Action::kNow}, {false, 2500, 25, Action::kNow}}},
        {"a new tenth within the second waits for its timer; an early timer waits again",
         {{false, 100, 0, Action::kNow},
          {false, 400, 30, Action::kLater},
          {false, 600, 35, Action::kLater},
          {true, 1050, 36, Action::kLater},
          {true, 1100, 37, Action::kNow},
          {true, 1200, 37, Action::kNone}}},
        {"reports of the tenth announced keep the wait going",
         {{false, 0, 50, Action::kNow}, {false, 200, 61, Action::kLater}, {false, 300, 51, Action::kLater}}},
        {"a bar back at the tenth announced when the timer comes says nothing new",
         {{false, 0, 40, Action::kNow}, {false, 500, 50, Action::kLater}, {true, 1000, 45, Action::kNone}}},
        {"the next package's bar going back is a new step",
         {{false, 0, 100, Action::kNow}, {false, 3000, 0, Action::kNow}, {false, 3500, 4, Action::kNone}}},
        {"a timer without a wait does nothing", {{true, 0, 50, Action::kNone}, {false, 10, 50, Action::kNow}}},
        {"a clock that went back does not hold an announcement",
         {{false, 5000, 10, Action::kNow}, {false, 4000, 20, Action::kNow}}},
    };
    for (const Case& c : cases) {
        CAnnouncePacer pacer;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const Action got = s.timer ? pacer.OnTimer(s.ms, s.value) : pacer.OnProgress(s.ms, s.value);
            EXPECT_EQ(got, s.expected) << c.what << ", step " << i;
        }
    }
}

// A download shown as the window shows it: a report every reportMs, and
// the timer run when it is due. The announcements' times and values.
struct Heard {
    uint64_t ms;
    int value;
};

std::vector<Heard> Follow(uint64_t durationMs, uint64_t reportMs) {
    CAnnouncePacer pacer;
    std::vector<Heard> heard;
    int value = 0;
    for (uint64_t t = 0; t <= durationMs + 2000; ++t) {
        if (t <= durationMs && t % reportMs == 0) {
            value = static_cast<int>(t * 100 / durationMs);
            if (pacer.OnProgress(t, value) == Action::kNow) heard.push_back({t, value});
        } else if (pacer.IsWaiting() && t >= pacer.DueAt()) {
            if (pacer.OnTimer(t, value) == Action::kNow) heard.push_back({t, value});
        }
    }
    return heard;
}

TEST(AnnouncePacer, AFastBarIsHeardOnceASecondUpToItsEnd) {
    const std::vector<Heard> heard = Follow(2500, 10);
    ASSERT_FALSE(heard.empty());
    EXPECT_LE(heard.size(), 4u);
    for (size_t i = 1; i < heard.size(); ++i) EXPECT_GE(heard[i].ms - heard[i - 1].ms, CAnnouncePacer::kMinIntervalMs);
    // The full bar is not lost for coming within the second.
    EXPECT_EQ(heard.back().value, 100);
}

TEST(AnnouncePacer, ASlowBarIsHeardAtEachTenth) {
    const std::vector<Heard> heard = Follow(100000, 200);
    std::vector<int> values;
    for (const Heard& h : heard) values.push_back(h.value);
    EXPECT_EQ(values, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST(AccessibleValue, PercentOfTheRangeAsAProgressControlGivesIt) {
    struct Case {
        int min, max, value;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, 100, 0, L"0%"},     {0, 100, 50, L"50%"},
        {0, 100, 100, L"100%"}, {0, 100, 28, L"28%"},
        {0, 100, 140, L"100%"}, {0, 100, -5, L"0%"},
        {0, 200, 101, L"51%"},  {0, 200, 99, L"50%"},
        {10, 20, 15, L"50%"},   {0, 3, 1, L"33%"},
        {0, 3, 2, L"67%"},      {50, 50, 50, L"0%"},
        {100, 0, 50, L"0%"},    {-2147483647 - 1, 2147483647, 0, L"50%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toolkit::ProgressPercentText(c.min, c.max, c.value), c.text)
            << c.min << ".." << c.max << " at " << c.value;
    }
}

}  // namespace
