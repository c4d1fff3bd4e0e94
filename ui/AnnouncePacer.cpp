#include "ui/AnnouncePacer.h"

bool CAnnouncePacer::IsNewStep(int nValue) const {
    if (!m_bAnnounced) return true;
    // Values are 0..100; a negative one (never shown) counts as 0.
    const int step = (nValue < 0 ? 0 : nValue) / kStepPercent;
    const int announced = (m_nAnnouncedValue < 0 ? 0 : m_nAnnouncedValue) / kStepPercent;
    return step != announced;
}

CAnnouncePacer::Action CAnnouncePacer::AnnounceAt(uint64_t ullNowMs, int nValue) {
    m_bAnnounced = true;
    m_nAnnouncedValue = nValue;
    m_ullLastMs = ullNowMs;
    m_bWaiting = false;
    return Action::kNow;
}

CAnnouncePacer::Action CAnnouncePacer::OnProgress(uint64_t ullNowMs, int nValue) {
    if (!IsNewStep(nValue)) return m_bWaiting ? Action::kLater : Action::kNone;
    // A clock that went back (it does not, but) must not hold announcements.
    if (!m_bAnnounced || ullNowMs < m_ullLastMs || ullNowMs - m_ullLastMs >= kMinIntervalMs) {
        return AnnounceAt(ullNowMs, nValue);
    }
    m_bWaiting = true;
    return Action::kLater;
}

CAnnouncePacer::Action CAnnouncePacer::OnTimer(uint64_t ullNowMs, int nValue) {
    if (!m_bWaiting) return Action::kNone;
    if (ullNowMs >= m_ullLastMs && ullNowMs - m_ullLastMs < kMinIntervalMs) return Action::kLater;
    m_bWaiting = false;
    // The bar may have gone back to the step last announced in the meantime.
    return IsNewStep(nValue) ? AnnounceAt(ullNowMs, nValue) : Action::kNone;
}
