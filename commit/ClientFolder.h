// The client folder as one value: the path the run holds and its "\\?\"
// long-path form, made once, with the paths the installation keeps there and
// the steps it takes on them (join, move aside, put back, remove).
#pragma once

#include <windows.h>

#include <string>

#include "base/FileOps.h"  // RetryWhileBusy, which every step here uses

class ClientFolder {
public:
    // Empty (IsValid false) when the path cannot be resolved.
    static ClientFolder From(const std::wstring& dir);

    bool IsValid() const { return !m_path.empty(); }
    // The plain full path, as the profile functions take it.
    const std::wstring& Plain() const { return m_plain; }
    const std::wstring& Path() const { return m_path; }

    // A relative UTF-8 name whose segments were checked, below the folder.
    std::wstring Join(const std::string& utf8Relative) const;
    // One of the installation's own names (InstallNames.h) in the folder.
    std::wstring Own(const char* lpName) const;
    std::wstring Staging() const { return m_staging; }
    // A name in the staging folder ("b0/f12").
    std::wstring InStaging(const std::string& utf8Relative) const;

    // Renames what is at from to the free name to, waiting out a short-lived
    // lock; never replaces anything. False with the Win32 error left.
    bool MoveAside(const std::wstring& from, const std::wstring& to) const;
    // Moves a staged file to its target, which must be free by now.
    bool Place(const std::wstring& staged, const std::wstring& target) const { return MoveAside(staged, target); }
    // Renames a backup back to its place, replacing a file there.
    bool PutBack(const std::wstring& backup, const std::wstring& to) const;
    // Deletes a file, or a folder with all below it.
    StepResult Remove(const std::wstring& path) const;

private:
    std::wstring m_plain;
    std::wstring m_path;
    std::wstring m_staging;
};
