#include "ui/ReportMailbox.h"

#include <algorithm>
#include <memory>

CReportMailbox::~CReportMailbox() {
    TakeAll();
}

bool CReportMailbox::Push(DownloadReport report) {
    auto* node = new Node{std::move(report), m_pHead.load(std::memory_order_relaxed)};
    while (!m_pHead.compare_exchange_weak(node->pNext, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return node->pNext == nullptr;
}

std::vector<DownloadReport> CReportMailbox::TakeAll() {
    // The list is newest first; taking it whole avoids any ABA trouble.
    std::unique_ptr<Node> node(m_pHead.exchange(nullptr, std::memory_order_acquire));
    std::vector<DownloadReport> reports;
    while (node) {
        reports.push_back(std::move(node->report));
        node.reset(node->pNext);
    }
    std::reverse(reports.begin(), reports.end());
    return reports;
}
