// The start of every run: finishes, takes back or clears what an interrupted
// run left in the client folder, before anything new is fetched.
#pragma once

#include <functional>
#include <string>

enum class RecoveryResult {
    kClean,          // nothing to finish (leftovers, if any, were removed or set aside)
    kRolledForward,  // an interrupted installation was finished and recorded
    kRolledBack,     // it was taken back: every file as before, the package offered again
    kClientRunning,  // a journal waits but the client runs: nothing done
    kWaiting,        // a journal that cannot be read or resolved now stays with its staging folder: nothing is
                     // installed this run
};

// clientDir is the ANSI path the run holds; isClientRunning is asked only
// when a journal is to be resolved. Logs every action.
RecoveryResult RecoverInstallLeftovers(const std::string& clientDir, const std::function<bool()>& isClientRunning);
