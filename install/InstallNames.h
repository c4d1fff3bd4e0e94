// The names the installation keeps for itself in the client folder. Package
// entries under them are refused.
#pragma once

// Each package is unpacked here first; only a whole one is moved into place.
inline constexpr char kStagingFolderName[] = "~autoupdate.staging";
// What moves where, written whole before the first move.
inline constexpr char kJournalFileName[] = "~autoupdate.journal";
// The journal while it is written; renamed to kJournalFileName when whole.
inline constexpr char kJournalTempFileName[] = "~autoupdate.journal.tmp";
// The package being fetched.
inline constexpr char kTempPackageFileName[] = "temp.zip";
