#include "commit/TargetCheck.h"

#include <unordered_map>
#include <vector>

#include "base/Handles.h"
#include "base/FileOps.h"
#include "commit/InstallPlan.h"
#include "unpack/EntryPlan.h"
#include "base/LoggedName.h"
#include "base/WindowsNameFold.h"

namespace {

// What a folder the package needs is now.
enum class FolderState { kPresent, kMissing, kFileInTheWay };

class Checker {
public:
    Checker(const ClientFolder& folder, InstallJournal& journal, std::string& detail)
        : m_folder(folder), m_journal(journal), m_detail(detail) {}

    TargetProblem Run() {
        m_bVolumeKnown = VolumeSerialOf(m_folder.Path(), m_nVolume);
        for (const std::string& folder : m_journal.folders) {
            TargetProblem problem = CheckLimits(folder);
            if (problem == TargetProblem::kNone) problem = NeedFolders(folder, true);
            if (problem != TargetProblem::kNone) return problem;
        }
        for (JournalFile& file : m_journal.files) {
            TargetProblem problem = CheckLimits(file.target);
            if (problem == TargetProblem::kNone) problem = NeedFolders(file.target, false);
            if (problem == TargetProblem::kNone) problem = CheckFile(file);
            if (problem != TargetProblem::kNone) return problem;
        }
        return TargetProblem::kNone;
    }

private:
    TargetProblem Fail(TargetProblem problem, const std::string& target, DWORD dwError) {
        m_detail = ShortenedForLog(target);
        if (dwError != 0) m_detail += " (Win32 error " + std::to_string(dwError) + ")";
        return problem;
    }

    TargetProblem CheckLimits(const std::string& target) {
        switch (CheckPathLimits(m_folder.Path().size(), target)) {
        case PathLimit::kFits:
            return TargetProblem::kNone;
        case PathLimit::kSegmentTooLong:
            return Fail(TargetProblem::kSegmentTooLong, target, 0);
        case PathLimit::kPathTooLong:
            break;
        }
        return Fail(TargetProblem::kPathTooLong, target, 0);
    }

    static bool VolumeSerialOf(const std::wstring& path, DWORD& nSerial) {
        // Opening follows a junction, mount point or link, so the serial is
        // the volume the path's contents are on (under Wine a link out of
        // the drive's folder shows as another drive's serial).
        UniqueHandle handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!handle || !::GetFileInformationByHandle(handle.Get(), &info)) return false;
        nSerial = info.dwVolumeSerialNumber;
        return true;
    }

    // A rename over or away from an existing target needs DELETE access
    // with every other opener sharing it.
    static bool CanBeMoved(const std::wstring& path) {
        return RetryWhileBusy([&] {
            UniqueHandle handle(::CreateFileW(path.c_str(), DELETE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                              nullptr));
            return static_cast<bool>(handle);
        });
    }

    // Every folder above the target (and the target itself for a folder
    // entry), each looked at once per package.
    TargetProblem NeedFolders(const std::string& target, bool bIncludeLast) {
        const std::string folded = FoldedTargetName(target, WindowsNameFold());
        std::vector<size_t> ends;
        for (size_t i = 0; i < folded.size(); ++i) {
            if (folded[i] == '/') ends.push_back(i);
        }
        if (bIncludeLast) ends.push_back(folded.size());
        m_bParentMissing = false;
        for (size_t nEnd : ends) {
            const std::string key = folded.substr(0, nEnd);
            auto found = m_folders.find(key);
            if (found == m_folders.end()) {
                const FolderState state = m_bParentMissing ? FolderState::kMissing : LookAtFolder(target, key);
                if (m_bFailed) return m_failure;
                found = m_folders.emplace(key, state).first;
            }
            if (found->second != FolderState::kPresent) m_bParentMissing = true;
        }
        return TargetProblem::kNone;
    }

    // The segments of the original name that match the folded prefix.
    static std::string OriginalPrefix(const std::string& target, size_t nSegments) {
        size_t nSeen = 0;
        bool bInSegment = false;
        for (size_t i = 0; i < target.size(); ++i) {
            const bool bSeparator = target[i] == '/' || target[i] == '\\';
            if (bSeparator && bInSegment && ++nSeen == nSegments) return target.substr(0, i);
            bInSegment = !bSeparator;
        }
        return target;
    }

    FolderState LookAtFolder(const std::string& target, const std::string& folded) {
        size_t nSegments = 1;
        for (char c : folded) nSegments += c == '/';
        const std::string name = OriginalPrefix(target, nSegments);
        const std::wstring path = m_folder.Join(name);
        const DWORD dwAttributes = ::GetFileAttributesW(path.c_str());
        if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
            // The topmost missing one: all below it will be the package's.
            m_journal.created.push_back(name);
            return FolderState::kMissing;
        }
        if (!(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (!CanBeMoved(path)) {
                Failure(TargetProblem::kNotReplaceable, name, ::GetLastError());
                return FolderState::kFileInTheWay;
            }
            m_journal.asides.push_back({name, "a" + std::to_string(m_journal.asides.size())});
            m_journal.created.push_back(name);
            return FolderState::kFileInTheWay;
        }
        DWORD nSerial = 0;
        if (m_bVolumeKnown && (!VolumeSerialOf(path, nSerial) || nSerial != m_nVolume)) {
            Failure(TargetProblem::kOtherVolume, name, 0);
        }
        return FolderState::kPresent;
    }

    void Failure(TargetProblem problem, const std::string& name, DWORD dwError) {
        m_bFailed = true;
        m_failure = Fail(problem, name, dwError);
    }

    TargetProblem CheckFile(JournalFile& file) {
        file.backup.clear();
        // Below a folder that is not there yet, nothing is in the way.
        if (m_bParentMissing) return TargetProblem::kNone;
        const std::wstring path = m_folder.Join(file.target);
        const DWORD dwAttributes = ::GetFileAttributesW(path.c_str());
        if (dwAttributes == INVALID_FILE_ATTRIBUTES) return TargetProblem::kNone;
        if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !IsEmptyFolder(path)) {
            return Fail(TargetProblem::kFolderInTheWay, file.target, 0);
        }
        if (!CanBeMoved(path)) return Fail(TargetProblem::kNotReplaceable, file.target, ::GetLastError());
        // The backup sits beside the staged file: "b3/f200" keeps "b3/k200".
        const size_t nSlash = file.staged.rfind('/');
        const size_t nName = nSlash == std::string::npos ? 0 : nSlash + 1;
        file.backup = file.staged.substr(0, nName) + "k" + file.staged.substr(nName + 1);
        return TargetProblem::kNone;
    }

    const ClientFolder& m_folder;
    InstallJournal& m_journal;
    std::string& m_detail;
    bool m_bVolumeKnown = false;
    DWORD m_nVolume = 0;
    bool m_bParentMissing = false;
    bool m_bFailed = false;
    TargetProblem m_failure = TargetProblem::kNone;
    std::unordered_map<std::string, FolderState> m_folders;
};

}  // namespace

const char* TargetProblemText(TargetProblem problem) {
    switch (problem) {
    case TargetProblem::kNone:
        return "every target can be placed";
    case TargetProblem::kSegmentTooLong:
        return "a path segment longer than Windows allows";
    case TargetProblem::kPathTooLong:
        return "a path longer than Windows allows";
    case TargetProblem::kOtherVolume:
        return "a folder on another volume (a junction, mount point or link)";
    case TargetProblem::kNotReplaceable:
        return "a file that cannot be replaced (in use or access denied)";
    case TargetProblem::kFolderInTheWay:
        return "a folder that is not empty where the package holds a file";
    }
    return "unknown";
}

TargetProblem CheckTargets(const ClientFolder& folder, InstallJournal& journal, std::string& detail) {
    journal.asides.clear();
    journal.created.clear();
    return Checker(folder, journal, detail).Run();
}
