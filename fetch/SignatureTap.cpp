#include "fetch/SignatureTap.h"

#include <exception>
#include <utility>

namespace {

// Handed over to the digest thread in batches of about this size: one
// wake-up (a round trip to Wine's server) per batch, not per TLS record.
constexpr size_t kBatchBytes = 1024 * 1024;
// The download waits once this much is queued: memory stays bounded when the
// digest falls behind.
constexpr size_t kMaxQueuedBytes = 8 * 1024 * 1024;
constexpr size_t kMaxSpareBatches = kMaxQueuedBytes / kBatchBytes + 2;

}  // namespace

CSignatureTap::CSignatureTap() {
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        // No thread: every step is applied where it is made, as before.
    }
}

CSignatureTap::~CSignatureTap() {
    if (!m_thread.joinable()) return;
    Step stop;
    stop.kind = StepKind::kStop;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps.push_back(std::move(stop));
    }
    m_changed.notify_all();
    m_thread.join();
}

void CSignatureTap::Apply(Step& step) {
    switch (step.kind) {
    case StepKind::kData:
        if (!m_bDigestFailed) m_digest.Update(step.data.data(), step.data.size());
        break;
    case StepKind::kRestart:
        m_digest.Restart();
        m_bDigestFailed = false;
        break;
    case StepKind::kFinish: {
        PackageDigestResult result;
        if (!m_bDigestFailed) result = m_digest.Finish();
        const bool bFailed = m_bDigestFailed;
        m_digest.Restart();
        m_bDigestFailed = false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = std::move(result);
        m_bResultBroken = bFailed;
        m_bFinished = true;
        break;
    }
    case StepKind::kStop:
        break;
    }
}

void CSignatureTap::ApplyFailed(StepKind kind) {
    m_bDigestFailed = true;
    if (kind != StepKind::kFinish) return;
    // The digest is of no use now: the check refuses, and the next package
    // starts from a restart.
    m_digest.Restart();
    m_bDigestFailed = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = PackageDigestResult();
    m_bResultBroken = true;
    m_bFinished = true;
}

void CSignatureTap::Run() {
    for (;;) {
        Step step;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_steps.empty(); });
            step = std::move(m_steps.front());
            m_steps.pop_front();
            m_nQueuedBytes -= step.data.size();
        }
        // Wakes a download waiting for room, or a check waiting for the finish.
        m_changed.notify_all();
        if (step.kind == StepKind::kStop) return;
        try {
            Apply(step);
        } catch (...) {
            // Memory ran out in the digest: nothing may leave the thread, and
            // a check waiting for the finish must still get its answer.
            ApplyFailed(step.kind);
        }
        if (step.kind == StepKind::kFinish) m_changed.notify_all();
        if (step.kind == StepKind::kData) {
            step.data.clear();
            std::lock_guard<std::mutex> lock(m_mutex);
            try {
                if (m_spare.size() < kMaxSpareBatches) m_spare.push_back(std::move(step.data));
            } catch (...) {
                // Not kept for reuse: the next batch is allocated afresh.
            }
        }
    }
}

void CSignatureTap::Push(Step step) {
    if (!m_thread.joinable()) {
        Apply(step);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_nQueuedBytes < kMaxQueuedBytes; });
        // Counted once queued: a push that fails for want of memory leaves
        // the bound as it was.
        m_steps.push_back(std::move(step));
        m_nQueuedBytes += m_steps.back().data.size();
    }
    m_changed.notify_all();
}

void CSignatureTap::FlushBatch() {
    if (m_batch.empty()) return;
    Step step;
    step.data.swap(m_batch);
    Push(std::move(step));
}

void CSignatureTap::RestartTap() {
    m_batch.clear();
    m_bBroken = false;
    Step step;
    step.kind = StepKind::kRestart;
    try {
        Push(std::move(step));
    } catch (...) {
        m_bBroken = true;
    }
}

void CSignatureTap::Tap(const void* lpData, size_t nSize) {
    // Called from libcurl's write callback: nothing may escape.
    try {
        const unsigned char* p = static_cast<const unsigned char*>(lpData);
        if (m_batch.capacity() < kBatchBytes) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_spare.empty()) {
                    m_batch.swap(m_spare.back());
                    m_spare.pop_back();
                }
            }
            m_batch.reserve(kBatchBytes);
        }
        m_batch.insert(m_batch.end(), p, p + nSize);
        if (m_batch.size() >= kBatchBytes) FlushBatch();
    } catch (...) {
        m_bBroken = true;
    }
}

SignatureCheck CSignatureTap::Check(const std::string& packageName, const std::vector<Ed25519PublicKey>& keys) {
    PackageDigestResult digest;
    try {
        FlushBatch();
        Step finish;
        finish.kind = StepKind::kFinish;
        Push(std::move(finish));
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_bFinished; });
        m_bFinished = false;
        digest = std::move(m_result);
        if (m_bResultBroken) m_bBroken = true;
        m_bResultBroken = false;
    } catch (...) {
        m_bBroken = true;
    }
    SignatureCheck check = CheckPackageSignature(packageName, digest, keys);
    // Bytes the digest never saw: no verdict but a refusal can stand.
    if (m_bBroken && check.verdict == SignatureVerdict::kValid) check.verdict = SignatureVerdict::kBadSignature;
    m_bBroken = false;
    return check;
}

std::string DescribeSignatureCheck(const SignatureCheck& check) {
    std::string text = SignatureVerdictText(check.verdict);
    if (!check.keyId.empty()) text += " (key " + check.keyId + ")";
    return text;
}
