// The install journal: what moves from the staging folder to where, and the
// ledger entry to write once everything is in place. Plain text over plain
// data; the files are the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct JournalFile {
    std::string staged;  // file name in the staging folder
    std::string target;  // UTF-8 path below the client folder, "/" or "\" separated
    uint64_t nSize = 0;
    uint32_t nCrc = 0;  // CRC-32 of the whole file, as ZIP archives store it
};

struct InstallJournal {
    bool bRecord = false;              // a package whose file name gives no ledger entry is not recorded
    std::string section;               // the ledger section (the package name)
    std::string digest;                // its "MD5" value
    std::vector<std::string> folders;  // created, in order, before the files move
    std::vector<JournalFile> files;    // moved, in order
};

// The journal's text: a first line naming the format, one line per item, and
// a last line with the number of lines before it and the CRC-32 of their
// bytes, so that a journal cut short or damaged anywhere is told apart from a
// whole one. Fields are tab-separated; tabs, line ends, other control
// characters and "%" inside a field are written as %XX.
std::string FormatJournal(const InstallJournal& journal);

// False for anything but a whole journal in the format FormatJournal writes.
bool ParseJournal(const std::string& text, InstallJournal& journal);
