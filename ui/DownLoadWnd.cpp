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
    if (!m_reports.Push(std::move(*report))) return;
    HWND hWnd = m_hReportWindow.load(std::memory_order_acquire);
    if (!hWnd || !::PostMessageW(hWnd, kReportsWaitingMessage, 0, 0)) m_reports.TakeAll();
}

LRESULT CDownLoadWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    m_hReportWindow.store(nullptr, std::memory_order_release);
    if (m_bApplyTimer) ::KillTimer(GetHWND(), kApplyTimerId);
    m_bApplyTimer = false;
    m_reports.TakeAll();
    bHandled = FALSE;
    return 0;
}

LRESULT CDownLoadWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (uMsg == kReportsWaitingMessage) {
        OnReportsWaiting();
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
    bHandled = FALSE;
    return 0;
}

void CDownLoadWnd::OnReportsWaiting() {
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
    // behind counts: the last report's text (a failure text included) and
    // the last value any report of the batch carried.
    std::vector<DownloadReport> reports = m_reports.TakeAll();
    if (reports.empty()) return;
    if (m_pDownLoadText) m_pDownLoadText->SetText(reports.back().text);
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
        if (it->hasValue) {
            if (m_pProgress) m_pProgress->SetValue(it->value);
            break;
        }
    }
}
