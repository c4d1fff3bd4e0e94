// The names the installation keeps for itself in the client folder. Package
// entries under them are refused.
#pragma once

// Each package is unpacked here first; only a whole one is moved into place.
inline constexpr char kStagingFolderName[] = "~autoupdate.staging";
// What moves where, written whole before the first move.
inline constexpr char kJournalFileName[] = "~autoupdate.journal";
// The journal while it is written; renamed to kJournalFileName when whole.
inline constexpr char kJournalTempFileName[] = "~autoupdate.journal.tmp";
// A damaged journal and its staging folder are set aside for support under
// this prefix and the local date and time ("~autoupdate.damaged-20261216-141503").
inline constexpr char kSetAsideNamePrefix[] = "~autoupdate.damaged-";
// The package being fetched.
inline constexpr char kTempPackageFileName[] = "temp.zip";
