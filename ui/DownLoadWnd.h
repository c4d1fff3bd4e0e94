// The download progress window: a status line and a bar, fed by download
// reports from the download thread and updated on the window's own thread,
// which also tells screen readers about them (ui/AnnouncePacer.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "net/TransferCallbacks.h"
#include "toolkit/Label.h"
#include "toolkit/WindowImplBase.h"
#include "ui/AnnouncePacer.h"
#include "ui/PackageReport.h"
#include "ui/ReportMailbox.h"

class CDownLoadWnd : public WindowImplBase, public CHttpClientCallback, public CPackageReport {
public:
    CDownLoadWnd() = default;
    ~CDownLoadWnd() override = default;

    LPCWSTR GetWindowClassName() const override { return L"DownLoadWnd"; }
    void InitWindow() override;
    std::wstring GetSkinFile() override { return L"DownLoad.xml"; }
    // Enter and Escape do nothing; the system close command is refused.
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    // Called on the download thread: the text and value are worked out here,
    // from the values of this moment, and shown by the window's thread.
    void OnProgress(const char* lpUrl, double dTotal, double dNow) override;
    void OnPackageCount(int32_t nCount) override { m_nPackageCount = nCount; }
    void OnPackageStart(int32_t nIndex) override { m_nPackageIndex = nIndex; }
    // Shown as a transfer's failure report: the URL with -1 for both numbers.
    void OnPackageFailed(const char* lpUrl) override { OnProgress(lpUrl, -1.0, -1.0); }

    CProgressUI* m_pProgress = nullptr;    // "progress"; owned by the layout
    CControlUI* m_pDownLoadText = nullptr;  // "downloadtext"; owned by the layout
    // Written by the download thread before the reports they describe.
    int32_t m_nPackageCount = 0;
    int32_t m_nPackageIndex = 0;

    // Reports are shown at most this often; the last one always is. Each
    // redraw of the layered window costs the download real time under load,
    // and a bar moving five times a second still reads as smooth.
    static constexpr ULONGLONG kApplyIntervalMs = 200;
    static constexpr UINT kReportsWaitingMessage = WM_APP + 0x40;
    // kReportsWaitingMessage's wParam for a batch with a failure in it: it
    // is shown, and announced, at once.
    static constexpr WPARAM kApplyNow = 1;

protected:
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    void OnReportsWaiting(bool bNow);
    void ApplyReports();
    // After a batch is shown: what screen readers hear of it.
    void Announce(bool bFailure);
    void AnnounceProgress();
    void ScheduleAnnouncement();
    int ShownValue() const;

    static constexpr UINT_PTR kApplyTimerId = 1;
    static constexpr UINT_PTR kAnnounceTimerId = 2;

    CReportMailbox m_reports;
    // The window reports are posted to; null before InitWindow and once the
    // window is being destroyed, after which reports are dropped.
    std::atomic<HWND> m_hReportWindow{nullptr};
    ULONGLONG m_ullLastApply = 0;
    bool m_bApplyTimer = false;
    CAnnouncePacer m_pacer;
    bool m_bAnnounceTimer = false;
    // The text shows a failure (announced already when it was shown).
    bool m_bFailureShown = false;
};
