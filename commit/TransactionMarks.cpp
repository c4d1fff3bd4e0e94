#include "commit/TransactionMarks.h"

#include <string>
#include <vector>

#include "base/Charset.h"
#include "base/FileOps.h"
#include "commit/InstallFiles.h"

namespace {

constexpr char kMarkTempSuffix[] = ".tmp";

// "a12" or "k12": the letter and decimal digits.
bool IsNumberedName(const std::wstring& name, wchar_t letter) {
    if (name.size() < 2 || name[0] != letter) return false;
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9') return false;
    }
    return true;
}

}  // namespace

bool HasMark(const ClientFolder& folder, const char* lpName) { return PathExists(folder.InStaging(lpName)); }

StepResult WriteMark(const ClientFolder& folder, const char* lpName) {
    const std::wstring mark = folder.InStaging(lpName);
    const std::wstring temp = folder.InStaging(std::string(lpName) + kMarkTempSuffix);
    const std::string text = std::string(lpName) + "\n";
    return RetryWhileBusy([&] {
        if (const StepResult made = CreateFolderTree(folder.Staging()); !made) return made;
        return WriteFileWhole(mark, temp, text);
    });
}

bool StagingHoldsBackups(const ClientFolder& folder) {
    for (const std::wstring& name : NamesInFolder(folder.Staging())) {
        if (IsNumberedName(name, L'a')) return true;
        if (!IsNumberedName(name, L'b')) continue;
        for (const std::wstring& inner : NamesInFolder(folder.Staging() + L"\\" + name)) {
            if (IsNumberedName(inner, L'k')) return true;
        }
    }
    return false;
}

StepResult RemoveStaging(const ClientFolder& folder, const char* lpMarkLast) {
    const std::wstring staging = folder.Staging();
    const std::wstring mark = Utf8ToWide(lpMarkLast);
    return RetryWhileBusy([&] {
        // The first failure is the one to report.
        StepResult first;
        for (const std::wstring& name : NamesInFolder(staging)) {
            if (name == mark) continue;
            const StepResult removed = RemoveTree(staging + L"\\" + name);
            if (!removed && first) first = removed;
        }
        if (!first) return first;
        return RemoveTree(staging);
    });
}
