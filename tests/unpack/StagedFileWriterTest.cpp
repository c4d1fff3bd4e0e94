// The staged-file writer's thread on real files: many files of every size
// arrive whole and in order with their time and attributes, a file given up
// or left unfinished is deleted even when pieces of it were already written,
// and a file that cannot be written stops the writer with its number, leaving
// no file half written.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/Handles.h"
#include "unpack/StagedFileWriter.h"
#include "lib/TempFolder.h"

namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string Content(size_t nFile, size_t nSize) {
    std::string data(nSize, '\0');
    for (size_t i = 0; i < nSize; ++i) data[i] = static_cast<char>((i * 31 + nFile * 7) & 0xFF);
    return data;
}

bool ReadWhole(const std::wstring& path, std::string& data) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.Get(), &size)) return false;
    data.assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD dwRead = 0;
    return data.empty() || (::ReadFile(file.Get(), &data[0], static_cast<DWORD>(data.size()), &dwRead, nullptr) &&
                            dwRead == data.size());
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class StagedFileWriterTest : public ::testing::Test {
protected:
    ~StagedFileWriterTest() override {
        // Read-only files would stay behind the folder's clean-up.
        for (const std::wstring& path : m_made) ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::wstring PathOf(const std::string& name) {
        m_made.push_back(Wide(m_folder.Path() + "\\" + name));
        return m_made.back();
    }
    // Gives the file in pieces of nStep bytes, as an archive reader does.
    static bool Give(CStagedFileWriter& writer, size_t nFile, const StagedFileInfo& output, const std::string& data,
                     size_t nStep) {
        if (!writer.Begin(nFile, output)) return false;
        for (size_t i = 0; i < data.size(); i += nStep) {
            if (!writer.Write(data.data() + i, std::min(nStep, data.size() - i))) return false;
        }
        return writer.End();
    }

    TempFolder m_folder;
    std::vector<std::wstring> m_made;
};

TEST_F(StagedFileWriterTest, FilesOfEverySizeArriveWholeWithTimeAndAttributes) {
    // Empty, small, exactly one and a half writing pieces, and larger than
    // what may wait for the thread, so that the unpacking side must wait too.
    const std::vector<size_t> sizes = {0, 1, 5000, 1 << 20, (1 << 20) + 1, 3 << 19, 9u << 20, 70, 0, 123457};
    FILETIME stored;
    stored.dwHighDateTime = 0x01DA3D1F;  // early 2024
    stored.dwLowDateTime = 0x12345670;
    std::vector<StagedFileInfo> outputs;
    CStagedFileWriter writer(true);
    ASSERT_TRUE(writer.Start());
    for (size_t i = 0; i < sizes.size(); ++i) {
        StagedFileInfo output;
        output.path = PathOf("f" + std::to_string(i));
        output.bHasTime = i % 2 == 0;
        output.ftModified = stored;
        output.dwAttributes = i == 3 ? FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN : 0;
        outputs.push_back(output);
        ASSERT_TRUE(Give(writer, i, output, Content(i, sizes[i]), i % 3 == 0 ? 65536 : 1 << 20)) << i;
    }
    size_t nFailed = 99;
    DWORD dwError = 0;
    ASSERT_TRUE(writer.Finish(&nFailed, &dwError));
    EXPECT_EQ(nFailed, 99u);
    EXPECT_LE(writer.PeakQueuedBytes(), 5u << 20);

    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string data;
        ASSERT_TRUE(ReadWhole(outputs[i].path, data)) << i;
        EXPECT_TRUE(data == Content(i, sizes[i])) << "file " << i << " differs";
        WIN32_FILE_ATTRIBUTE_DATA info{};
        ASSERT_TRUE(::GetFileAttributesExW(outputs[i].path.c_str(), GetFileExInfoStandard, &info));
        if (outputs[i].bHasTime) {
            EXPECT_EQ(info.ftLastWriteTime.dwHighDateTime, stored.dwHighDateTime) << i;
            EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime / 10000000, stored.dwLowDateTime / 10000000) << i;
        }
        EXPECT_EQ(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY, i == 3 ? FILE_ATTRIBUTE_READONLY : 0u) << i;
    }
}

TEST_F(StagedFileWriterTest, AFileGivenUpIsDeletedAfterItsFirstPiecesWereWritten) {
    CStagedFileWriter writer(false);
    ASSERT_TRUE(writer.Start());
    StagedFileInfo before, given_up, after;
    before.path = PathOf("before");
    given_up.path = PathOf("given-up");
    after.path = PathOf("after");
    ASSERT_TRUE(Give(writer, 0, before, Content(0, 100), 100));
    // Three full pieces reach the thread before the reader finds the damage.
    ASSERT_TRUE(writer.Begin(1, given_up));
    const std::string big = Content(1, 3 << 20);
    ASSERT_TRUE(writer.Write(big.data(), big.size()));
    writer.Abort();
    ASSERT_TRUE(Give(writer, 2, after, Content(2, 10), 10));
    ASSERT_TRUE(writer.Finish(nullptr, nullptr));
    EXPECT_TRUE(Exists(before.path));
    EXPECT_FALSE(Exists(given_up.path));
    EXPECT_TRUE(Exists(after.path));
}

TEST_F(StagedFileWriterTest, AWriterLeftUnfinishedDeletesTheFileItWasWriting) {
    StagedFileInfo output;
    output.path = PathOf("unfinished");
    {
        CStagedFileWriter writer(true);
        ASSERT_TRUE(writer.Start());
        ASSERT_TRUE(writer.Begin(0, output));
        const std::string big = Content(0, 6 << 20);
        ASSERT_TRUE(writer.Write(big.data(), big.size()));
        // No End, no Finish: the owner gives up, as an exception would.
    }
    EXPECT_FALSE(Exists(output.path));
}

TEST_F(StagedFileWriterTest, AFileThatCannotBeWrittenStopsTheWriterWithItsNumber) {
    CStagedFileWriter writer(true);
    ASSERT_TRUE(writer.Start());
    StagedFileInfo good, bad;
    good.path = PathOf("good");
    bad.path = PathOf("missing-folder\\bad");
    ASSERT_TRUE(Give(writer, 7, good, Content(7, 2000), 2000));
    Give(writer, 8, bad, Content(8, 2000), 2000);
    // The failure reaches the unpacking side at the latest with a later file.
    std::vector<size_t> given = {7};
    bool bRefused = false;
    for (size_t i = 9; i < 80 && !bRefused; ++i) {
        StagedFileInfo later;
        later.path = PathOf("f" + std::to_string(i));
        bRefused = !Give(writer, i, later, Content(i, 1 << 20), 1 << 20);
        given.push_back(i);
    }
    EXPECT_TRUE(bRefused);
    size_t nFailed = 0;
    DWORD dwError = 0;
    EXPECT_FALSE(writer.Finish(&nFailed, &dwError));
    EXPECT_EQ(nFailed, 8u);
    EXPECT_EQ(dwError, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // Files of other threads may or may not have been written when the writer
    // stopped (the caller discards them all), but none is left half written.
    for (size_t i : given) {
        const std::wstring path = i == 7 ? good.path : Wide(m_folder.Path() + "\\f" + std::to_string(i));
        std::string data;
        if (Exists(path)) {
            ASSERT_TRUE(ReadWhole(path, data)) << i;
            EXPECT_TRUE(data == Content(i, i == 7 ? 2000 : 1 << 20)) << "file " << i << " is not whole";
        }
    }
}

TEST_F(StagedFileWriterTest, AFailureOfTheLastFileIsReportedByFinish) {
    // Nothing is given after the bad file: only Finish can tell.
    CStagedFileWriter writer(true);
    ASSERT_TRUE(writer.Start());
    StagedFileInfo bad;
    bad.path = PathOf("missing-folder\\last");
    ASSERT_TRUE(writer.Begin(3, bad));
    ASSERT_TRUE(writer.Write("x", 1));
    writer.End();
    size_t nFailed = 0;
    DWORD dwError = 0;
    EXPECT_FALSE(writer.Finish(&nFailed, &dwError));
    EXPECT_EQ(nFailed, 3u);
    EXPECT_EQ(dwError, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(StagedFileWriterStart, AWriterNotStartedTakesNoFile) {
    CStagedFileWriter writer(false);
    StagedFileInfo output;
    output.path = L"never";
    EXPECT_FALSE(writer.Begin(0, output));
}

}  // namespace
