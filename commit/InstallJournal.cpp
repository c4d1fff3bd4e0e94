#include "commit/InstallJournal.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Version 3 has the lines of version 2, and says that its writer marks the
// commit point in the staging folder. Version 2 lists backups. Version 1, the
// previous release's, lists no backups, asides or created folders: it is read
// for its way forward only.
constexpr char kFirstLine[] = "autoupdate-journal 3";
constexpr char kUnmarkedFirstLine[] = "autoupdate-journal 2";
constexpr char kForwardOnlyFirstLine[] = "autoupdate-journal 1";
constexpr size_t kForwardOnlyFileFields = 5;
constexpr char kRecordTag[] = "record";
constexpr char kAsideTag[] = "aside";
constexpr char kCreatedTag[] = "created";
constexpr char kFolderTag[] = "folder";
constexpr char kFileTag[] = "file";
constexpr char kEndTag[] = "end";

uint32_t TextCrc(const std::string& text) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt at a time.
    const unsigned char* lpData = reinterpret_cast<const unsigned char*>(text.data());
    size_t nLeft = text.size();
    while (nLeft > 0) {
        const uInt nPart = nLeft > 0x40000000u ? 0x40000000u : static_cast<uInt>(nLeft);
        crc = crc32(crc, lpData, nPart);
        lpData += nPart;
        nLeft -= nPart;
    }
    return static_cast<uint32_t>(crc);
}

bool MustEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

std::string Escape(const std::string& field) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(field.size());
    for (unsigned char c : field) {
        if (MustEscape(c)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Upper case only, as written: one text per value.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(const std::string& field, std::string& out) {
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c != '%') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (i + 2 >= field.size()) return false;
        const int hi = HexValue(field[i + 1]);
        const int lo = HexValue(field[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t nStart = 0;
    for (;;) {
        const size_t nTab = line.find('\t', nStart);
        fields.push_back(line.substr(nStart, nTab == std::string::npos ? std::string::npos : nTab - nStart));
        if (nTab == std::string::npos) return fields;
        nStart = nTab + 1;
    }
}

// Decimal digits only, no sign, no leading zero (one text per value), no overflow.
bool ParseDecimal(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool ParseHex32(const std::string& text, uint32_t& value) {
    if (text.size() != 8) return false;
    value = 0;
    for (char c : text) {
        const int digit = HexValue(c);
        if (digit < 0) return false;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return true;
}

std::string Hex32(uint32_t value) {
    char buffer[9];
    std::snprintf(buffer, sizeof(buffer), "%08X", static_cast<unsigned>(value));
    return buffer;
}

bool ParseItem(const std::vector<std::string>& fields, InstallJournal& journal) {
    const std::string& tag = fields[0];
    if (tag == kRecordTag && fields.size() == 3) {
        if (journal.bRecord) return false;
        journal.bRecord = true;
        return Unescape(fields[1], journal.section) && Unescape(fields[2], journal.digest);
    }
    if (journal.bForwardOnly && (tag == kCreatedTag || tag == kAsideTag)) return false;
    if ((tag == kFolderTag || tag == kCreatedTag) && fields.size() == 2) {
        std::string folder;
        if (!Unescape(fields[1], folder) || folder.empty()) return false;
        (tag == kFolderTag ? journal.folders : journal.created).push_back(folder);
        return true;
    }
    if (tag == kAsideTag && fields.size() == 3) {
        JournalAside aside;
        if (!Unescape(fields[1], aside.path) || !Unescape(fields[2], aside.backup) || aside.path.empty() ||
            aside.backup.empty()) {
            return false;
        }
        journal.asides.push_back(aside);
        return true;
    }
    if (tag == kFileTag && fields.size() == (journal.bForwardOnly ? kForwardOnlyFileFields : 6)) {
        JournalFile file;
        if (!ParseDecimal(fields[1], file.nSize) || !ParseHex32(fields[2], file.nCrc) ||
            !Unescape(fields[3], file.staged) || !Unescape(fields[4], file.target) ||
            (!journal.bForwardOnly && !Unescape(fields[5], file.backup)) || file.staged.empty() ||
            file.target.empty()) {
            return false;
        }
        journal.files.push_back(file);
        return true;
    }
    return false;
}

// Everything of a line but its escaped names: tag, tabs, size, CRC, the
// staging folder's own short names ("b<n>/f<n>", "b<n>/k<n>", "a<n>"), line end.
constexpr uint64_t kLineOverheadBytes = 160;
// The first line, the record line (a package name from a URL) and the end line.
constexpr uint64_t kFixedJournalBytes = 64 * 1024;
// An escaped byte takes three.
constexpr uint64_t kEscapeFactor = 3;
// A target may appear as a file or folder line, a "created" line and an "aside" line.
constexpr uint64_t kLinesPerEntry = 3;

}  // namespace

uint64_t JournalByteCap(uint64_t nMaxEntries, uint64_t nMaxEntryNameBytes) {
    return kFixedJournalBytes + kLinesPerEntry * (nMaxEntries * kLineOverheadBytes + kEscapeFactor * nMaxEntryNameBytes);
}

std::string FormatJournal(const InstallJournal& journal) {
    // The earlier format is written only so that what was read reads back the same.
    const bool bForwardOnly = journal.bForwardOnly;
    const char* lpFirstLine = bForwardOnly ? kForwardOnlyFirstLine : journal.bCommitMarked ? kFirstLine : kUnmarkedFirstLine;
    std::string text = std::string(lpFirstLine) + "\n";
    uint64_t nLines = 1;
    if (journal.bRecord) {
        text += std::string(kRecordTag) + "\t" + Escape(journal.section) + "\t" + Escape(journal.digest) + "\n";
        ++nLines;
    }
    for (const JournalAside& aside : journal.asides) {
        if (bForwardOnly) break;
        text += std::string(kAsideTag) + "\t" + Escape(aside.path) + "\t" + Escape(aside.backup) + "\n";
        ++nLines;
    }
    for (const std::string& folder : journal.created) {
        if (bForwardOnly) break;
        text += std::string(kCreatedTag) + "\t" + Escape(folder) + "\n";
        ++nLines;
    }
    for (const std::string& folder : journal.folders) {
        text += std::string(kFolderTag) + "\t" + Escape(folder) + "\n";
        ++nLines;
    }
    for (const JournalFile& file : journal.files) {
        text += std::string(kFileTag) + "\t" + std::to_string(file.nSize) + "\t" + Hex32(file.nCrc) + "\t" +
                Escape(file.staged) + "\t" + Escape(file.target) + (bForwardOnly ? "" : "\t" + Escape(file.backup)) +
                "\n";
        ++nLines;
    }
    const uint32_t nCrc = TextCrc(text);
    text += std::string(kEndTag) + "\t" + std::to_string(nLines) + "\t" + Hex32(nCrc) + "\n";
    return text;
}

bool ParseJournal(const std::string& text, InstallJournal& journal) {
    journal = InstallJournal();
    // The last line is the end line, and the text ends with its line end.
    if (text.empty() || text.back() != '\n') return false;
    const size_t nEndStart = text.rfind('\n', text.size() - 2);
    if (nEndStart == std::string::npos) return false;
    const std::string body = text.substr(0, nEndStart + 1);
    const std::vector<std::string> end = SplitTabs(text.substr(nEndStart + 1, text.size() - nEndStart - 2));
    uint64_t nLines = 0;
    uint32_t nCrc = 0;
    if (end.size() != 3 || end[0] != kEndTag || !ParseDecimal(end[1], nLines) || !ParseHex32(end[2], nCrc) ||
        nCrc != TextCrc(body)) {
        return false;
    }

    uint64_t nSeen = 0;
    size_t nStart = 0;
    while (nStart < body.size()) {
        const size_t nLineEnd = body.find('\n', nStart);
        const std::string line = body.substr(nStart, nLineEnd - nStart);
        nStart = nLineEnd + 1;
        if (nSeen++ == 0) {
            journal.bForwardOnly = line == kForwardOnlyFirstLine;
            journal.bCommitMarked = line == kFirstLine;
            if (!journal.bCommitMarked && !journal.bForwardOnly && line != kUnmarkedFirstLine) return false;
            continue;
        }
        if (!ParseItem(SplitTabs(line), journal)) return false;
    }
    return nSeen == nLines;
}
