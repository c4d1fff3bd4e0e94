// The install journal: what moves from the staging folder to where, where
// each replaced target is kept meanwhile, and the ledger entry to write once
// everything is in place. It holds what both directions need: the moves to
// finish, and the backups to put back. Plain text over plain data; the files
// are the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct JournalFile {
    std::string staged;  // file name in the staging folder
    std::string target;  // UTF-8 path below the client folder, "/" or "\" separated
    uint64_t nSize = 0;
    uint32_t nCrc = 0;  // CRC-32 of the whole file, as ZIP archives store it
    std::string backup;  // where the target it replaces is kept, in the staging folder; empty: no target was there
};

// A file that stood where the package needs a folder: kept in the staging
// folder until the package is recorded.
struct JournalAside {
    std::string path;    // UTF-8 path below the client folder
    std::string backup;  // name in the staging folder
};

struct InstallJournal {
    // The previous release's format: no backups, so a way forward only. Such
    // a journal has no asides, no created folders and no file backups.
    bool bForwardOnly = false;
    // Written by a release that marks its commit point in the staging folder
    // before the ledger write (this one). A journal of a release without the
    // mark (bCommitMarked false, the same lines otherwise) is past its commit
    // point only when the ledger says so.
    bool bCommitMarked = true;
    bool bRecord = false;              // a package whose file name gives no ledger entry is not recorded
    std::string section;               // the ledger section (the package name)
    std::string digest;                // its "MD5" value
    std::vector<JournalAside> asides;  // moved aside first, put back last
    std::vector<std::string> created;  // the topmost folders that did not exist: all below them is the package's
    std::vector<std::string> folders;  // created, in order, before the files move
    std::vector<JournalFile> files;    // moved, in order
};

// The largest journal a package within the entry caps can need: each entry
// gives at most one file or folder line and one line each of "created" and
// "aside", each field escaped at most threefold. The writer refuses a larger
// journal, and the reader takes a larger file for a damaged one.
uint64_t JournalByteCap(uint64_t nMaxEntries, uint64_t nMaxEntryNameBytes);

// The journal's text: a first line naming the format, one line per item, and
// a last line with the number of lines before it and the CRC-32 of their
// bytes, so that a journal cut short or damaged anywhere is told apart from a
// whole one. Fields are tab-separated; tabs, line ends, other control
// characters and "%" inside a field are written as %XX.
std::string FormatJournal(const InstallJournal& journal);

// False for anything but a whole journal in the format FormatJournal writes,
// in the format before commit marks (read with bCommitMarked false), or in
// the previous release's format (read with bForwardOnly).
bool ParseJournal(const std::string& text, InstallJournal& journal);
