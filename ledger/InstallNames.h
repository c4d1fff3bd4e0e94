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
// What an installation could neither finish nor take back, and what it found
// in its way, is set aside under this prefix and the local date and time
// ("~autoupdate.set-aside-20261216-141503"); never removed by the updater.
inline constexpr char kKeptNamePrefix[] = "~autoupdate.set-aside-";
// Held open with no sharing while a run recovers or installs, in the client
// folder and in the folder of the partial downloads: a second updater (another
// session, another machine on a roaming profile) finds it held.
inline constexpr char kFolderLockFileName[] = "~autoupdate.lock";
// The package being fetched.
inline constexpr char kTempPackageFileName[] = "temp.zip";
