#include "ui/DownLoadWnd.h"

#include "toolkit/ControlBinding.h"
#include "toolkit/Dpi.h"
#include "ui/Messages.h"

void CDownLoadWnd::InitWindow() {
    BIND_CONTROL(m_pm, m_pProgress);
    BIND_CONTROL(m_pm, m_pDownLoadText);
    if (m_pDownLoadText) m_pDownLoadText->SetText(InitialDownloadText(CurrentLanguage()));
    m_pm.SetDPI(CDPI::GetMainMonitorDPI());
    CenterWindow();
    m_hReportWindow.store(GetHWND(), std::memory_order_release);
}

LRESULT CDownLoadWnd::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) return 1;
    // Closing would only hide the downloads, which go on and cannot be
    // stopped; the download thread closes the window when they are done.
    if (uMsg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        bHandled = TRUE;
        return 0;
    }
    return 0;
}

void CDownLoadWnd::OnProgress(const char* lpUrl, double dTotal, double dNow) {
    // Without a window nothing would show the report: do not keep it.
    if (!m_hReportWindow.load(std::memory_order_acquire)) return;
    std::optional<DownloadReport> report =
        MakeDownloadReport(CurrentLanguage(), lpUrl, dTotal, dNow, m_nPackageCount, m_nPackageIndex);
    if (!report) return;
    // One wake-up per batch: later reports join the batch already announced.
    // A failure wakes the window again, to be shown without the wait.
    const bool bFailure = report->failure;
    const bool bFirst = m_reports.Push(std::move(*report));
    if (!bFirst && !bFailure) return;
    HWND hWnd = m_hReportWindow.load(std::memory_order_acquire);
    const bool bPosted = hWnd && ::PostMessageW(hWnd, kReportsWaitingMessage, bFailure ? kApplyNow : 0, 0);
    // Without the wake-up nobody would take this batch.
    if (!bPosted && bFirst) m_reports.TakeAll();
}

LRESULT CDownLoadWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    m_hReportWindow.store(nullptr, std::memory_order_release);
    if (m_bApplyTimer) ::KillTimer(GetHWND(), kApplyTimerId);
    m_bApplyTimer = false;
    if (m_bAnnounceTimer) ::KillTimer(GetHWND(), kAnnounceTimerId);
    m_bAnnounceTimer = false;
    m_reports.TakeAll();
    bHandled = FALSE;
    return 0;
}

LRESULT CDownLoadWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (uMsg == kReportsWaitingMessage) {
        OnReportsWaiting(wParam == kApplyNow);
        bHandled = TRUE;
        return 0;
    }
    if (uMsg == WM_TIMER && wParam == kApplyTimerId) {
        ::KillTimer(GetHWND(), kApplyTimerId);
        m_bApplyTimer = false;
        ApplyReports();
        bHandled = TRUE;
        return 0;
    }
    if (uMsg == WM_TIMER && wParam == kAnnounceTimerId) {
        ::KillTimer(GetHWND(), kAnnounceTimerId);
        m_bAnnounceTimer = false;
        CAnnouncePacer::Action action = m_pacer.OnTimer(::GetTickCount64(), ShownValue());
        if (action == CAnnouncePacer::Action::kNow) AnnounceProgress();
        if (action == CAnnouncePacer::Action::kLater) ScheduleAnnouncement();
        bHandled = TRUE;
        return 0;
    }
    bHandled = FALSE;
    return 0;
}

void CDownLoadWnd::OnReportsWaiting(bool bNow) {
    if (bNow) {
        if (m_bApplyTimer) ::KillTimer(GetHWND(), kApplyTimerId);
        m_bApplyTimer = false;
        ApplyReports();
        return;
    }
    if (m_bApplyTimer) return;  // the timer takes this batch too
    ULONGLONG elapsed = ::GetTickCount64() - m_ullLastApply;
    if (elapsed >= kApplyIntervalMs) {
        ApplyReports();
        return;
    }
    if (::SetTimer(GetHWND(), kApplyTimerId, static_cast<UINT>(kApplyIntervalMs - elapsed), nullptr)) {
        m_bApplyTimer = true;
    } else {
        ApplyReports();
    }
}

void CDownLoadWnd::ApplyReports() {
    m_ullLastApply = ::GetTickCount64();
    // The window redraws once per batch, so only what the batch leaves
    // behind counts: the last report's text and the last value any report
    // of the batch carried. A failure in the batch is the text, though: a
    // report of the next package right behind it must not hide it unseen.
    std::vector<DownloadReport> reports = m_reports.TakeAll();
    if (reports.empty()) return;
    const DownloadReport* pShown = &reports.back();
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
        if (it->failure) {
            pShown = &*it;
            break;
        }
    }
    if (m_pDownLoadText) m_pDownLoadText->SetText(pShown->text);
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
        if (it->hasValue) {
            if (m_pProgress) m_pProgress->SetValue(it->value);
            break;
        }
    }
    Announce(pShown->failure);
}

int CDownLoadWnd::ShownValue() const {
    return m_pProgress ? m_pProgress->GetValue() : 0;
}

void CDownLoadWnd::Announce(bool bFailure) {
    m_bFailureShown = bFailure;
    if (bFailure) {
        if (m_pDownLoadText) NotifyAccessibleEvent(EVENT_OBJECT_NAMECHANGE, m_pDownLoadText);
        return;
    }
    switch (m_pacer.OnProgress(::GetTickCount64(), ShownValue())) {
    case CAnnouncePacer::Action::kNow: AnnounceProgress(); break;
    case CAnnouncePacer::Action::kLater: ScheduleAnnouncement(); break;
    case CAnnouncePacer::Action::kNone: break;
    }
}

void CDownLoadWnd::AnnounceProgress() {
    // A failure text on show was announced when it came.
    if (m_pDownLoadText && !m_bFailureShown) NotifyAccessibleEvent(EVENT_OBJECT_NAMECHANGE, m_pDownLoadText);
    if (m_pProgress) NotifyAccessibleEvent(EVENT_OBJECT_VALUECHANGE, m_pProgress);
}

void CDownLoadWnd::ScheduleAnnouncement() {
    if (m_bAnnounceTimer) return;
    const ULONGLONG now = ::GetTickCount64();
    const ULONGLONG due = m_pacer.DueAt();
    const UINT delay = due > now ? static_cast<UINT>(due - now) : USER_TIMER_MINIMUM;
    m_bAnnounceTimer = ::SetTimer(GetHWND(), kAnnounceTimerId, delay, nullptr) != 0;
}
