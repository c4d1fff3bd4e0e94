// The single-instance mutex of a client path the code page spells names the
// same kernel object an earlier updater made with CreateMutexA, in the
// double-byte code pages too, where a character's second byte may be 0x5C
// and goes with the backslashes. Run under code pages 950 and 936.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "app/ContextPaths.h"
#include "base/Charset.h"
#include "base/Handles.h"

TEST(MutexName, SpellablePathsShareTheObjectOfEarlierUpdaters) {
    // Big5 spells 許功蓋 with a second byte 0x5C, GBK 乗圽. What follows the
    // removed byte decides which character the lead byte then starts: a
    // letter, a digit or "." (no second byte in either code page), a space,
    // another such character, or the next folder after the backslash.
    const wchar_t* const characters[] = {L"\u8a31", L"\u529f", L"\u84cb", L"\u4e57", L"\u573d"};
    const wchar_t* const followers[] = {L"", L"1", L".", L" ", L"A", L"\u8a31", L"\u4e57"};
    int nWithTrailBackslash = 0;
    for (const wchar_t* c : characters) {
        for (const wchar_t* f : followers) {
            const std::wstring path = std::wstring(L"C:\\users\\") + c + f +
                                      L"\\AppData\\Roaming\\Corvalindeth_KbMarovistEdition7\\Corvalindeth.exe";
            std::string ansi;
            if (!AnsiSpells(path, &ansi)) continue;
            if (std::count(ansi.begin(), ansi.end(), '\\') > std::count(path.begin(), path.end(), L'\\'))
                ++nWithTrailBackslash;
            // What every earlier updater did: the ANSI path without its
            // backslash bytes, to CreateMutexA.
            ansi.erase(std::remove(ansi.begin(), ansi.end(), '\\'), ansi.end());
            const UniqueHandle earlier(::CreateMutexA(nullptr, FALSE, ansi.c_str()));
            ASSERT_TRUE(earlier) << WideToUtf8(path);
            const UniqueHandle ours(::CreateMutexW(nullptr, FALSE, MutexNameOfClientPath(path).c_str()));
            const DWORD dwError = ::GetLastError();
            ASSERT_TRUE(ours) << WideToUtf8(path);
            EXPECT_EQ(dwError, static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << WideToUtf8(path);
        }
    }
    // The cases prove nothing unless the code page gave such bytes.
    EXPECT_GT(nWithTrailBackslash, 0) << "code page " << ::GetACP();
}
