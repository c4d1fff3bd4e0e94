// The start of every run: finishes or clears what an interrupted run left in
// the client folder, before anything new is fetched.
#pragma once

#include <functional>
#include <string>

enum class RecoveryResult {
    kClean,          // nothing to finish (leftovers, if any, were removed)
    kRolledForward,  // an interrupted installation was finished and recorded
    kNotRecorded,    // it was finished, but a file differed: not recorded, fetched again
    kClientRunning,  // a roll-forward is needed but the client runs: nothing done
    kUnfinished,     // a roll-forward could not be finished: the journal stays
};

// clientDir is the ANSI path the run holds; isClientRunning is asked only
// when files are still to move. Logs every action.
RecoveryResult RecoverInstallLeftovers(const std::string& clientDir, const std::function<bool()>& isClientRunning);
