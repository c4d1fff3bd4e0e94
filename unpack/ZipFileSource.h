// A read-only libzip source over a file that is read in large blocks.
#pragma once

#include <zip.h>

#include <string>

// libzip reads compressed data a few kilobytes at a time and seeks before
// every read; each would be a system call of its own. This source serves them
// from one block buffer instead. Null (with error set) when the file cannot
// be opened.
zip_source_t* CreateBufferedFileSource(const std::wstring& strPath, zip_error_t* lpError);
