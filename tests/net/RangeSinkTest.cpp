// The file of a download over ranges and its in-order digest, on a real file:
// pieces written in any order, some held for the digest and some read back,
// kept bytes read back, against OpenSSL's MD5 of the whole.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "lib/TempFolder.h"
#include "net/RangeSink.h"

namespace {

// Offsets and sizes are uint64_t, so products with MiB stay 64 bits wide as the sink's arguments
// are.
constexpr uint64_t MiB = 1024 * 1024;

// A xorshift generator with a fixed seed: a run always gets the same bytes, and a longer result
// starts with the bytes of a shorter one. Random-looking content makes a piece written at a wrong
// offset show up in the digest and in the comparison.
std::vector<char> Bytes(size_t n) {
    std::vector<char> v(n);
    uint32_t x = 2463534242u;
    for (char& c : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return v;
}

// Lower-case hex with the high half of a byte first, so 0x0a becomes "0a"; MD5's 16 bytes give 32
// digits, the form FinalMd5Hex is compared with.
std::string Md5Hex(const std::vector<char>& v) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(v.data(), v.size(), d, &n, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 15];
    }
    return out;
}

// Binary mode keeps line ends and control bytes as they are on disk. A file that cannot be opened
// gives an empty vector, which then fails the comparison with the data.
std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pieces of a file, as offsets and sizes, in the order they are written.
struct Order {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
};

TEST(RangeSink, TheDigestIsTheWholeFilesWhateverOrderThePiecesCameIn) {
    // The odd 777 bytes make the file end in a short piece, whatever step it is cut by.
    const uint64_t kSize = 20 * MiB + 777;
    const std::vector<char> data = Bytes(kSize);
    // Cuts the file without gap or overlap, the last piece shortened to fit. A step of 512 KiB
    // gives 40 full pieces and a 41st of 777 bytes at offset 20 MiB.
    auto cut = [&](uint64_t step) {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (uint64_t at = 0; at < kSize; at += step) out.push_back({at, std::min(step, kSize - at)});
        return out;
    };
    std::vector<Order> orders;
    orders.push_back({"in order", cut(512 * 1024)});
    // The 777-byte tail now comes first and offset 0 last, so the digest cannot start before the
    // final write.
    auto backwards = cut(512 * 1024);
    std::reverse(backwards.begin(), backwards.end());
    // 20 MiB ahead of the prefix: more than the sink holds, so most is read back.
    orders.push_back({"backwards", backwards});
    // Four ranges advancing together, the first one last.
    std::vector<std::pair<uint64_t, uint64_t>> interleaved;
    const uint64_t step = 256 * 1024;
    // The quarter is rounded down before it is tripled: the bounds are 0, 5243074, 10486148,
    // 15729222 and 20972297, so the last range is one byte longer than the others and no inner
    // bound falls on a multiple of the step.
    const uint64_t bounds[5] = {0, kSize / 4, kSize / 2, 3 * (kSize / 4), kSize};
    for (uint64_t k = 0;; ++k) {
        bool bAny = false;
        // Within a round the three pieces further on are written before the front one, so they lie
        // ahead of the digest when they arrive.
        for (int r = 3; r >= 0; --r) {
            const uint64_t first = bounds[r] + k * step;
            if (first >= bounds[r + 1]) continue;
            bAny = true;
            interleaved.push_back({first, std::min(step, bounds[r + 1] - first)});
        }
        // A round that adds no piece means that all four ranges are used up. That is k = 21 here:
        // 20 full steps and a rest of 194 or 195 bytes per range.
        if (!bAny) break;
    }
    orders.push_back({"four ranges at once", interleaved});
    for (const Order& order : orders) {
        TempFolder folder;
        const std::string path = folder.Path() + "\\r.part";
        CRangeSink sink;
        // The path is widened char by char, which is right for ASCII paths. The empty ranges say
        // that nothing is kept from an earlier run.
        ASSERT_TRUE(sink.Open(std::wstring(path.begin(), path.end()).c_str(), kSize, CByteRanges())) << order.name;
        for (const auto& p : order.pieces) {
            std::vector<char> piece(data.begin() + p.first, data.begin() + p.first + p.second);
            ASSERT_TRUE(sink.Write(p.first, std::move(piece))) << order.name;
            // Digesting goes along with writing, as in a download; a piece is at most 512 KiB, so
            // 1 MiB a call can keep up when they come in order.
            ASSERT_TRUE(sink.Advance(1 * MiB)) << order.name;
        }
        // Coverage is about what is written, so it is complete before the rest has been digested.
        EXPECT_TRUE(sink.Written().Covers(0, kSize)) << order.name;
        // The largest amount lets the digest run to the end of the file, which FinalMd5Hex needs
        // before it has an answer.
        ASSERT_TRUE(sink.Advance(UINT64_MAX)) << order.name;
        EXPECT_EQ(sink.FinalMd5Hex(), Md5Hex(data)) << order.name;
        if (std::string(order.name) == "in order") {
            EXPECT_EQ(sink.ReadBack(), 0u) << "nothing read twice";
        } else if (std::string(order.name) == "backwards") {
            // A lower bound rather than an exact count, so that the amount the sink holds may
            // change without breaking the test.
            EXPECT_GT(sink.ReadBack(), 8 * MiB) << "past what it holds";
        }
        // Closed before FileBytes opens the same path through a stream of its own.
        sink.Close();
        EXPECT_EQ(FileBytes(path), data) << order.name;
    }
}

TEST(RangeSink, KeptBytesAreReadBackAndWhatIsPastTheWholeCutOff) {
    const uint64_t kSize = 3 * MiB;
    const std::vector<char> data = Bytes(kSize);
    TempFolder folder;
    const std::string path = folder.Path() + "\\r.part";
    {
        // A part with two kept ranges, garbage elsewhere, and more than the whole.
        std::vector<char> part = Bytes(kSize + 1000);
        // Bytes starts from the same seed, so without the reversal the first 3 MiB would already
        // equal the data, and a wrongly kept range would go unnoticed.
        std::reverse(part.begin(), part.end());
        std::copy(data.begin(), data.begin() + MiB, part.begin());
        std::copy(data.begin() + 2 * MiB, data.begin() + 2 * MiB + 100, part.begin() + 2 * MiB);
        // The temporary stream is flushed and closed at the end of this statement, before the sink
        // opens the file.
        std::ofstream(path, std::ios::binary).write(part.data(), static_cast<std::streamsize>(part.size()));
    }
    // Ends are exclusive: the kept ranges are the first MiB and the 100 bytes from 2 MiB on, just
    // what was copied from the data above.
    CByteRanges kept(0, MiB);
    kept.Add(2 * MiB, 2 * MiB + 100);
    CRangeSink sink;
    ASSERT_TRUE(sink.Open(std::wstring(path.begin(), path.end()).c_str(), kSize, kept));
    EXPECT_EQ(sink.Written(), kept);
    // The tail is written before the gap at 1 MiB, so the digest has to go through kept, new, kept
    // and new bytes in turn.
    ASSERT_TRUE(sink.Write(2 * MiB + 100, std::vector<char>(data.begin() + 2 * MiB + 100, data.end())));
    ASSERT_TRUE(sink.Write(MiB, std::vector<char>(data.begin() + MiB, data.begin() + 2 * MiB)));
    // All bytes are in the file by now, but Advance has not been called; an empty string stands
    // for an unfinished digest.
    EXPECT_EQ(sink.FinalMd5Hex(), "") << "not every byte digested yet";
    ASSERT_TRUE(sink.Advance(UINT64_MAX));
    EXPECT_EQ(sink.FinalMd5Hex(), Md5Hex(data));
    sink.Close();
    // Vectors of different sizes are unequal, so this also proves that the 1000 bytes past the
    // whole are gone.
    EXPECT_EQ(FileBytes(path), data);
}

}  // namespace
