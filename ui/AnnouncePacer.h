// How often the progress window tells screen readers about its text and
// bar. A person cannot follow a bar that speaks at every report: progress
// is announced when the bar reaches a new tenth (or goes back, as the next
// package starts, or shows its first value), and at most once a second; an
// announcement that has to wait is made when its second is up, so the bar's
// last step is not lost. A failure text is announced at once, whatever the
// pacing. Plain C++ over plain data: tested natively too.
#pragma once

#include <cstdint>

class CAnnouncePacer {
public:
    static constexpr uint64_t kMinIntervalMs = 1000;
    // A tenth of the bar's 0..100.
    static constexpr int kStepPercent = 10;

    enum class Action {
        kNone,   // nothing to announce
        kNow,    // announce the text and the bar now
        kLater,  // announce at DueAt() (a timer), if still worth it then
    };

    // The window shows the bar at nValue (and the progress text with it) at
    // ullNowMs.
    Action OnProgress(uint64_t ullNowMs, int nValue);
    // The deferred announcement's time is up (or the timer came late): kNow
    // when the bar, at nValue now, is still worth announcing, else kNone.
    Action OnTimer(uint64_t ullNowMs, int nValue);
    // When a deferred announcement is due; meaningful while one waits.
    uint64_t DueAt() const { return m_ullLastMs + kMinIntervalMs; }
    bool IsWaiting() const { return m_bWaiting; }

private:
    bool IsNewStep(int nValue) const;
    Action AnnounceAt(uint64_t ullNowMs, int nValue);

    bool m_bAnnounced = false;  // nothing announced yet
    int m_nAnnouncedValue = 0;
    uint64_t m_ullLastMs = 0;
    bool m_bWaiting = false;
};
