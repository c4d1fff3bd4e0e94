// The start of every run: finishes, takes back or clears what an interrupted
// run left in the client folder, before anything new is fetched.
#pragma once

#include <functional>
#include <string>

enum class RecoveryResult {
    kClean,          // nothing to finish (leftovers, if any, were removed or set aside)
    kRolledForward,  // an interrupted installation was finished and recorded
    kRolledBack,     // it was taken back as far as the folder allows, the package offered again
    kClientRunning,  // a journal waits but the client runs: nothing done
    kWaiting,        // a journal that cannot be read or finished now stays with its staging folder: the
                     // update check still runs, but nothing is installed this run
};

struct RecoveryOutcome {
    RecoveryResult result = RecoveryResult::kClean;
    // The client folder may be neither the old client nor the new one (what
    // could not go back was set aside, or a journal could not be resolved):
    // the package that mends it is offered again by the update check.
    bool bMixed = false;
};

// clientDir is the client folder the run holds; isClientRunning is asked only
// when a journal is to be resolved. Logs every finding and every action.
RecoveryOutcome RecoverInstallLeftovers(const std::wstring& clientDir, const std::function<bool()>& isClientRunning);
