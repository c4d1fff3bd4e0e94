#include "tests/tools/faulttool/FaultOps.h"

#include <tlhelp32.h>

#include <cwchar>
#include <vector>

namespace {

std::vector<DWORD> ProcessesNamed(const std::wstring& name) {
    std::vector<DWORD> ids;
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return ids;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more;
         more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

long long MicrosecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    return (now.QuadPart - start.QuadPart) * 1000000LL / frequency.QuadPart;
}

}  // namespace

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void Touch(const std::wstring& path) {
    UniqueHandle h(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
}

KillTrigger ParseTrigger(const std::wstring& text) {
    KillTrigger trigger;
    if (text == L"-") return trigger;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find(L'|', start);
        std::wstring step = text.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
        TriggerStep parsed;
        parsed.bGoes = !step.empty() && step[0] == L'!';
        parsed.path = parsed.bGoes ? step.substr(1) : step;
        trigger.push_back(parsed);
        if (bar == std::wstring::npos) break;
        start = bar + 1;
    }
    return trigger;
}

KillOutcome KillWhen(const std::wstring& exeName, const KillTrigger& trigger, long long delayUs,
                     ULONGLONG timeoutMs, const std::atomic<bool>* pStop) {
    const ULONGLONG start = ::GetTickCount64();
    // The handles are opened as soon as the processes appear, so the kill
    // itself is one call.
    std::vector<UniqueHandle> handles;
    bool bSeen = false;
    size_t nStep = 0;        // the step of the chain waited for
    bool bPathSeen = false;  // its path seen there, for a "gone" step
    KillOutcome outcome;
    ULONGLONG lastLook = 0;
    while (::GetTickCount64() - start < timeoutMs && !(pStop && pStop->load())) {
        const ULONGLONG now = ::GetTickCount64();
        if (handles.empty() || now - lastLook >= 50) {
            lastLook = now;
            std::vector<DWORD> ids = ProcessesNamed(exeName);
            if (!ids.empty()) bSeen = true;
            if (ids.empty() && bSeen) break;  // it ended before the trigger
            handles.clear();
            for (DWORD id : ids) {
                UniqueHandle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
                if (h) handles.push_back(std::move(h));
            }
        }
        // Every step met at once moves on, so a chain can land in one look.
        while (!handles.empty() && nStep < trigger.size()) {
            const TriggerStep& step = trigger[nStep];
            const bool bThere = Exists(step.path);
            bPathSeen = bPathSeen || bThere;
            if (step.bGoes ? !(bPathSeen && !bThere) : !bThere) break;
            ++nStep;
            bPathSeen = false;
        }
        if (!handles.empty() && nStep == trigger.size()) {
            outcome.bTrigger = true;
            break;
        }
        ::Sleep(handles.empty() ? 20 : 0);
    }
    if (!outcome.bTrigger) return outcome;
    LARGE_INTEGER t0;
    ::QueryPerformanceCounter(&t0);
    while ((outcome.waitedUs = MicrosecondsSince(t0)) < delayUs) {
        if (delayUs - outcome.waitedUs > 2000) ::Sleep(1);
    }
    for (UniqueHandle& h : handles) outcome.nKilled += ::TerminateProcess(h.Get(), 9) ? 1 : 0;
    for (UniqueHandle& h : handles) ::WaitForSingleObject(h.Get(), 10000);
    return outcome;
}

UniqueHandle OpenUnshared(const std::wstring& path, bool bCreate) {
    return UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ | (bCreate ? GENERIC_WRITE : 0), 0, nullptr,
                                      bCreate ? OPEN_ALWAYS : OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

UniqueHandle SquatMutex(const std::wstring& name, bool bDeny, DWORD& dwError) {
    SECURITY_DESCRIPTOR sd;
    ACL acl;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, FALSE};
    if (bDeny) {
        // An empty DACL (not a null one) grants no access to anyone; the
        // creator's own handle still has all it asked for.
        ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        ::InitializeAcl(&acl, sizeof(acl), ACL_REVISION);
        ::SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE);
        sa.lpSecurityDescriptor = &sd;
    }
    UniqueHandle h(::CreateMutexW(&sa, FALSE, name.c_str()));
    dwError = ::GetLastError();
    if (h && dwError == ERROR_ALREADY_EXISTS) return UniqueHandle();
    return h;
}
