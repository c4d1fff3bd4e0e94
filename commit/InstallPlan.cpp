#include "commit/InstallPlan.h"

FileStep DecideFileStep(const FileFinding& finding) {
    if (!finding.bMatches) return FileStep::kDamaged;
    return finding.bStaged ? FileStep::kMove : FileStep::kInPlace;
}

Direction DecideDirection(bool bUndoMark, bool bEveryFileWhole) {
    return !bUndoMark && bEveryFileWhole ? Direction::kForward : Direction::kBack;
}

CommitState DecideCommit(const CommitFinding& finding) {
    if (finding.bCommitMark) return CommitState::kCommitted;
    if (finding.bRecord && finding.bLedgerHoldsEntry) return CommitState::kCommitted;
    // The mark comes before the ledger write: without it the ledger was not written.
    if (finding.bCommitMarked) return CommitState::kOpen;
    if (finding.bRecord) return finding.bLedgerReadable ? CommitState::kOpen : CommitState::kUnknown;
    return !finding.bUndoMark && !finding.bAnyStaged ? CommitState::kCommitted : CommitState::kOpen;
}

UndoSteps DecideUndo(const UndoFinding& finding) {
    UndoSteps steps;
    // The old file and its backup both gone: nothing of it is left to put back.
    steps.bOldLost = finding.bBackupListed && !finding.bBackup && finding.target == TargetContent::kNone;
    if (finding.target == TargetContent::kNone) return steps;
    if (finding.bStaged) {
        // The new file never reached the target (or went back already). What
        // stands there is the old file, unless the old one was moved aside:
        // then someone put this there since (set aside, unless it is held).
        steps.bSetAsideFound = finding.bBackup && finding.target != TargetContent::kUnreadable;
        steps.bStays = finding.bBackup && finding.target == TargetContent::kUnreadable;
        return steps;
    }
    switch (finding.target) {
    case TargetContent::kNew:
        // The move happened. With its backup listed but gone (the staging
        // folder harmed), nothing can take the new file's place: it stays.
        steps.bTakeBackNew = !finding.bBackupListed || finding.bBackup;
        steps.bStays = !steps.bTakeBackNew;
        steps.bOldLost = steps.bStays;
        break;
    case TargetContent::kOther:
        // Neither the new file nor, when its backup is there, the old one:
        // the client or another program wrote it since the move. With the
        // backup listed but gone it may be the old file itself, never moved:
        // it stays.
        steps.bSetAsideFound = finding.bBackup || !finding.bBackupListed;
        break;
    case TargetContent::kUnreadable:
        // Held: it can neither be told nor moved. Its old file cannot go back.
        steps.bStays = true;
        break;
    case TargetContent::kNone:
        break;
    }
    return steps;
}

OldFileStep DecideOldFile(bool bBackup, bool bPlaceFree) {
    if (!bBackup) return OldFileStep::kNone;
    return bPlaceFree ? OldFileStep::kPutBack : OldFileStep::kSetAside;
}

RecoveryPlan PlanRecovery(const InstallLeftovers& found) {
    RecoveryPlan plan;
    switch (found.journal) {
    case JournalState::kWhole:
        plan.journal = JournalAction::kResolve;
        break;
    case JournalState::kUnreadable:
        plan.journal = JournalAction::kWait;
        break;
    case JournalState::kDamaged:
        plan.journal = JournalAction::kSetAside;
        break;
    case JournalState::kNone:
        break;
    }
    // Only staged files that no journal lists may go: a journal's staging
    // folder holds the backups, the only copies of the files it replaced.
    // Without its journal, a staging folder's backups are the only copies of
    // old files (someone deleted the journal in the middle of the swaps):
    // they are set aside. Once committed, or with no backups at all, nothing
    // in it is needed.
    const bool bOrphan = found.bStaging && found.journal == JournalState::kNone;
    const bool bNeeded = found.bStagingBackups && !found.bStagingCommitMark;
    if (bOrphan) plan.staging = bNeeded ? StagingAction::kKeep : StagingAction::kDiscard;
    plan.bRemoveJournalTemp = found.bJournalTemp;
    plan.bRemoveLedgerCopy = found.bLedgerCopy;
    plan.bRemoveTempPackage = found.bTempPackage;
    return plan;
}
