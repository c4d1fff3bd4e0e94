// What the package pipeline tells the download window about the run's
// packages: how many there are, which one is on its way, and that one
// failed. The bytes of a transfer reach the window from the transfer itself
// (CHttpClientCallback); everything else about a package comes through here,
// from the pipeline alone. Called on the download thread.
#pragma once

#include <cstdint>

class CPackageReport {
public:
    virtual void OnPackageCount(int32_t nCount) = 0;
    // nIndex counts from 0; the reports that follow are about this package.
    virtual void OnPackageStart(int32_t nIndex) = 0;
    // The package failed; the window shows it like a failed transfer.
    virtual void OnPackageFailed(const char* lpUrl) = 0;

protected:
    ~CPackageReport() = default;
};
