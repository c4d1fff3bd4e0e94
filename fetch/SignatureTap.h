// The signature's digest of a package, fed by the download as its bytes
// arrive (and by the read of a kept whole package), and the check of it
// against the build's keys. The SHA-256 runs on a thread of its own: on the
// download thread it would add its whole time to the TLS decryption and the
// MD5, while beside them it costs a copy of the bytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/Ed25519.h"
#include "net/DownloadTap.h"
#include "verify/PackageSignature.h"

class CSignatureTap : public CDownloadTap {
public:
    CSignatureTap();
    ~CSignatureTap();
    CSignatureTap(const CSignatureTap&) = delete;
    CSignatureTap& operator=(const CSignatureTap&) = delete;

    void RestartTap() override;
    void Tap(const void* lpData, size_t nSize) override;
    // The verdict on what went through since the last restart, once the
    // digest has caught up; the tap starts again afterwards.
    SignatureCheck Check(const std::string& packageName, const std::vector<Ed25519PublicKey>& keys);

private:
    enum class StepKind { kData, kRestart, kFinish, kStop };
    struct Step {
        StepKind kind = StepKind::kData;
        std::vector<unsigned char> data;
    };

    void Push(Step step);
    void FlushBatch();
    void Run();
    void Apply(Step& step);
    void ApplyFailed(StepKind kind);

    CPackageSignatureDigest m_digest;
    // The digest itself ran out of memory since the last restart (its
    // thread's, like m_digest).
    bool m_bDigestFailed = false;
    // Bytes gathered on the download thread until a batch is worth a hand-over.
    std::vector<unsigned char> m_batch;
    // Memory ran out or the thread could not start: the check refuses.
    bool m_bBroken = false;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Step> m_steps;  // in order: data, restarts and the finish
    // Batches the digest is done with, for the download to fill again: a
    // fresh megabyte is fresh pages, and under Wine each first touch of a
    // page costs more than hashing it.
    std::vector<std::vector<unsigned char>> m_spare;
    size_t m_nQueuedBytes = 0;
    bool m_bFinished = false;
    PackageDigestResult m_result;
    bool m_bResultBroken = false;  // the finish came from a digest that failed
    std::thread m_thread;  // not joinable: every step is applied on the caller's thread
};

// The run log's words for a verdict, with the key id when there is one:
// "unknown key (key 0123456789abcdef)".
std::string DescribeSignatureCheck(const SignatureCheck& check);
