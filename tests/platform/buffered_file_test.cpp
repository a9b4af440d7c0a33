// SPDX-License-Identifier: MIT
// The buffered file on its own, over the scripted backend: which backend
// calls each sequence of reads, seeks and writes costs, that every byte
// delivered is the file's, and that a backend call failing at any point
// fails the request that needed it and nothing before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "platform/platform.h"

namespace platform = zr::platform;
using fakeos::Bytes;

namespace {

constexpr const char* kName = "file";

Bytes patternedFile(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return data;
}

// One request to a reading handle: a read of `value` bytes, a view of
// exactly `value` bytes, or a seek to `value`.
struct Step {
    enum Kind { Read, View, Seek } kind;
    std::uint32_t value;
};

Step rd(std::uint32_t count) { return {Step::Read, count}; }
Step vw(std::uint32_t count) { return {Step::View, count}; }
Step sk(std::uint32_t distance) { return {Step::Seek, distance}; }

struct ReadCase {
    const char* name;
    std::size_t fileSize;
    std::vector<Step> steps;
    std::vector<std::string> calls;  // the backend calls between open and close
};

// The window's sizes, as buffered_file.cpp sets them: a first fill of
// kFirstFill, later fills of kBufferSize, and of kLargeBuffer once a
// kBufferSize fill has come back full.
std::vector<ReadCase> readCases() {
    return {
        {"headers and colour table of a small file", 1078, {rd(14), rd(40), rd(1024)}, {"read@0+4096"}},
        {"seeks inside the window, back and forth", 5000,
         {rd(14), sk(54), rd(100), sk(0), rd(14), sk(4096), rd(0)}, {"read@0+4096"}},
        {"a short seek forward before the first read", 2000, {sk(14), rd(40), rd(1024)}, {"read@0+4096"}},
        {"a short seek forward past the window", 20000, {rd(14), sk(6000), rd(10)},
         {"read@0+4096", "read@4096+65536"}},
        {"reads across the window, which grows once a fill comes back full", 100000,
         {rd(14), sk(54), rd(4000), rd(100), rd(65536)},
         {"read@0+4096", "read@4096+65536", "read@69632+262144"}},
        {"a read as long as the grown window goes straight through", 700000,
         {rd(14), rd(65536), rd(300000), rd(10)},
         {"read@0+4096", "read@4096+65536", "read@69632+295918", "read@365550+262144"}},
        {"a large read goes straight into the caller's memory", 300000, {rd(14), rd(70000), rd(10)},
         {"read@0+4096", "read@4096+65918", "read@70014+65536"}},
        {"a seek outside the window", 200000, {rd(14), sk(150000), rd(10), sk(150004), rd(4)},
         {"read@0+4096", "seek 150000", "read@150000+65536"}},
        {"a seek back before the window", 200000, {rd(14), sk(150000), rd(10), sk(20), rd(4)},
         {"read@0+4096", "seek 150000", "read@150000+65536", "seek 20", "read@20+65536"}},
        {"seeks past the end", 100, {rd(14), sk(5000), rd(10), sk(5002), rd(10)},
         {"read@0+4096", "seek 5000", "read@5000+65536", "read@5000+65536"}},
        {"a short seek forward past the end", 100, {rd(14), sk(3000), rd(10)},
         {"read@0+4096", "read@100+65536"}},
        {"a file shorter than the request", 30, {rd(14), rd(40), rd(1)},
         {"read@0+4096", "read@30+65536", "read@30+65536"}},
        {"an empty file", 0, {rd(14)}, {"read@0+4096"}},
        {"a seek negative as a signed number is the backend's to refuse", 100,
         {sk(0x80000000u), rd(14)}, {"seek 2147483648", "read@0+4096"}},
        {"views inside the window cost no call", 5000, {rd(14), vw(40), vw(4000), vw(0)},
         {"read@0+4096"}},
        {"a view across the window, then views of the grown window", 200000,
         {rd(14), sk(54), vw(4000), vw(100), vw(65536), vw(12)},
         {"read@0+4096", "read@4096+65536", "read@69632+262144"}},
        {"a view as long as the window goes straight into the scratch block", 200000,
         {rd(14), vw(70000), vw(10)}, {"read@0+4096", "read@4096+65918", "read@70014+65536"}},
        {"a view past the end fails, and so does the next", 5000, {rd(14), sk(4990), vw(4), vw(8), vw(2)},
         {"read@0+4096", "read@4096+65536", "read@5000+65536", "read@5000+65536"}},
        {"a view of a file that ends inside it fails", 30, {rd(14), vw(20)},
         {"read@0+4096", "read@30+65536"}},
    };
}

// What a plain file delivers for the same steps: the expected results.
struct ReadOutcome {
    std::vector<bool> ok;
    std::vector<Bytes> delivered;
    std::vector<std::size_t> callsAfter;  // backend calls logged after each step
};

ReadOutcome model(const ReadCase& c, const Bytes& data) {
    ReadOutcome out;
    std::uint64_t position = 0;
    for (const Step& step : c.steps) {
        if (step.kind == Step::Seek) {
            const bool ok = static_cast<std::int32_t>(step.value) >= 0;
            if (ok) position = step.value;
            out.ok.push_back(ok);
            out.delivered.emplace_back();
            continue;
        }
        const std::uint64_t from = position < data.size() ? position : data.size();
        const std::uint64_t to = from + step.value < data.size() ? from + step.value : data.size();
        // A view is all or nothing: a short one fails and shows no bytes.
        const bool ok = step.kind == Step::Read || to - from == step.value;
        out.ok.push_back(ok);
        if (ok) {
            out.delivered.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(from),
                                       data.begin() + static_cast<std::ptrdiff_t>(to));
        } else {
            out.delivered.emplace_back();
        }
        position += to - from;
    }
    return out;
}

// Runs the steps through the buffered file; a failed open gives no steps.
ReadOutcome run(const ReadCase& c, bool* opened) {
    ReadOutcome out;
    platform::FileHandle file = platform::openForRead(kName);
    *opened = file != nullptr;
    if (file == nullptr) return out;
    for (const Step& step : c.steps) {
        if (step.kind == Step::Seek) {
            out.ok.push_back(platform::seekFromStart(file, step.value));
            out.delivered.emplace_back();
        } else if (step.kind == Step::View) {
            Bytes scratch(step.value + 1);
            const std::uint8_t* at = platform::readView(file, scratch.data(), step.value);
            out.ok.push_back(at != nullptr);
            out.delivered.push_back(at != nullptr ? Bytes(at, at + step.value) : Bytes());
        } else {
            Bytes got(step.value);
            std::uint32_t delivered = 0xDEAD;
            const bool ok = platform::readBlock(file, got.data(), step.value, &delivered);
            out.ok.push_back(ok);
            got.resize(ok ? delivered : 0);
            out.delivered.push_back(got);
        }
        out.callsAfter.push_back(fakeos::backend().calls.size());
    }
    platform::closeFile(file);
    return out;
}

// The backend calls of a handle's life: its open or create, `calls`, close.
std::vector<std::string> framed(const char* opening, const std::vector<std::string>& calls) {
    std::vector<std::string> all = {opening};
    all.insert(all.end(), calls.begin(), calls.end());
    all.emplace_back("close");
    return all;
}

std::vector<std::string> withOpenAndClose(const std::vector<std::string>& calls) {
    return framed("open", calls);
}

TEST(BufferedFile, ReadsAndSeeks) {
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        fakeos::reset();
        const Bytes data = patternedFile(c.fileSize);
        fakeos::backend().files[kName] = data;
        bool opened = false;
        const ReadOutcome got = run(c, &opened);
        ASSERT_TRUE(opened);
        const ReadOutcome want = model(c, data);
        EXPECT_EQ(got.ok, want.ok);
        for (std::size_t i = 0; i < want.delivered.size() && i < got.delivered.size(); ++i) {
            EXPECT_EQ(got.delivered[i], want.delivered[i]) << "step " << i;
        }
        EXPECT_EQ(fakeos::backend().calls, withOpenAndClose(c.calls));
        EXPECT_EQ(fakeos::backend().openHandles, 0);
    }
}

// Where the open tells the file's size (the POSIX backend's fstat), no
// fill asks for more than the file holds, and a file the window holds in
// full comes whole with its first read; a fill at the end reads on, for a
// file that grew or a caller that needs more than the file has.
std::vector<ReadCase> sizedReadCases() {
    return {
        {"a small file comes whole with one read", 12342, {rd(14), rd(40), sk(54), rd(12288)},
         {"read@0+12342"}},
        {"a file as large as the window comes whole too", 65536, {rd(14), sk(54), rd(65482)},
         {"read@0+65536"}},
        {"a larger file: a first fill of the headers, the last fill to its end", 100000,
         {rd(14), sk(54), rd(4000), rd(100), rd(65536)},
         {"read@0+4096", "read@4096+65536", "read@69632+30368"}},
        {"a read past the end of a small file reads on once", 30, {rd(14), rd(40), rd(1)},
         {"read@0+30", "read@30+65536", "read@30+65536"}},
        {"an empty file", 0, {rd(14)}, {"read@0+65536"}},
    };
}

TEST(BufferedFile, AKnownSizeBoundsEveryFill) {
    for (const ReadCase& c : sizedReadCases()) {
        SCOPED_TRACE(c.name);
        fakeos::reset();
        fakeos::backend().reportsSizes = true;
        const Bytes data = patternedFile(c.fileSize);
        fakeos::backend().files[kName] = data;
        bool opened = false;
        const ReadOutcome got = run(c, &opened);
        ASSERT_TRUE(opened);
        const ReadOutcome want = model(c, data);
        EXPECT_EQ(got.ok, want.ok);
        EXPECT_EQ(got.delivered, want.delivered);
        EXPECT_EQ(fakeos::backend().calls, withOpenAndClose(c.calls));
        EXPECT_EQ(fakeos::backend().openHandles, 0);
    }
}

// Rows straight into memory: what the window holds first, then one
// scattered read of at most the window's size, each row to its place in
// either direction, the bytes past `keep` dropped; a file that ends inside
// a row delivers the whole rows before it.
TEST(BufferedFile, RowsGoStraightToTheirPlacesInOneReadAWindowAtATime) {
    struct RowsCase {
        const char* name;
        std::uint32_t rowLength, keep, rows;
        bool backwards;
        std::size_t fileSize;
        std::vector<std::string> calls;
        std::uint32_t asked, delivered;
    };
    const RowsCase cases[] = {
        {"rows in file order are one span", 4096, 4096, 10, false, 14 + 40960,
         {"read@0+4096", "readv@4096+36878/1"}, 10, 10},
        // Two spans a row; the window's 4082 bytes fill the first row's two.
        {"backwards, the last two bytes of each row dropped", 3000, 2998, 5, true, 14 + 15000,
         {"read@0+4096", "readv@4096+10918/8"}, 5, 5},
        // Two rows of 100000 bytes fit the large window; touching, they are one span.
        {"at most the window's size a read", 100000, 100000, 5, false, 14 + 500000,
         {"read@0+4096", "readv@4096+195918/1"}, 2, 2},
        // The window fills the first row's span: four are left.
        {"a file that ends inside the third row", 3000, 3000, 5, true, 14 + 8000,
         {"read@0+4096", "readv@4096+10918/4"}, 5, 2},
    };
    for (const RowsCase& c : cases) {
        SCOPED_TRACE(c.name);
        fakeos::reset();
        const Bytes data = patternedFile(c.fileSize);
        fakeos::backend().files[kName] = data;
        platform::FileHandle file = platform::openForRead(kName);
        ASSERT_NE(file, nullptr);
        Bytes header(14);
        ASSERT_TRUE(platform::readExactly(file, header.data(), 14));
        const std::size_t stride = c.keep + 5;
        Bytes memory(stride * c.rows, 0xA5);
        unsigned char* first = memory.data() + (c.backwards ? stride * (c.rows - 1) : 0);
        const std::ptrdiff_t step = c.backwards ? -static_cast<std::ptrdiff_t>(stride)
                                                : static_cast<std::ptrdiff_t>(stride);
        // In file order the rows touch: the stride is the row.
        const bool touching = !c.backwards && c.keep == c.rowLength;
        const std::size_t rowStride = touching ? c.rowLength : stride;
        Bytes laid(rowStride * c.rows, 0xA5);
        unsigned char* target = touching ? laid.data() : first;
        const platform::RowRun run{target, touching ? static_cast<std::ptrdiff_t>(c.rowLength) : step,
                                   c.keep, c.rowLength};
        std::uint32_t asked = 0, delivered = 0;
        ASSERT_TRUE(platform::readRowsInto(file, run, c.rows, &asked, &delivered));
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(delivered, c.delivered);
        const Bytes& seen = touching ? laid : memory;
        for (std::uint32_t r = 0; r < delivered; ++r) {
            const std::size_t at = touching ? r * rowStride
                                            : (c.backwards ? stride * (c.rows - 1 - r) : stride * r);
            const auto from = data.begin() + 14 + static_cast<std::ptrdiff_t>(r) * c.rowLength;
            EXPECT_EQ(Bytes(seen.begin() + static_cast<std::ptrdiff_t>(at),
                            seen.begin() + static_cast<std::ptrdiff_t>(at + c.keep)),
                      Bytes(from, from + c.keep))
                << "row " << r;
            if (!touching) {
                EXPECT_EQ(seen[at + c.keep], 0xA5) << "row " << r << " past its kept bytes";
            }
        }
        platform::closeFile(file);
        EXPECT_EQ(fakeos::backend().calls, withOpenAndClose(c.calls));
    }
}

// Each backend call of each case fails in turn: the step that needed it
// fails, every step before it is as in the clean run, and the handle closes.
TEST(BufferedFile, AFailingReadOrSeekFailsTheRequestThatMadeIt) {
    for (const ReadCase& c : readCases()) {
        const Bytes data = patternedFile(c.fileSize);
        const ReadOutcome want = model(c, data);
        const std::size_t callCount = withOpenAndClose(c.calls).size();
        for (std::size_t failAt = 1; failAt < callCount; ++failAt) {
            SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(failAt) + " fails");
            fakeos::reset();
            fakeos::backend().files[kName] = data;
            fakeos::backend().failAt = failAt;
            bool opened = false;
            const ReadOutcome got = run(c, &opened);
            if (failAt == 1) {
                EXPECT_FALSE(opened);
                EXPECT_EQ(fakeos::backend().openHandles, 0);
                continue;
            }
            ASSERT_TRUE(opened);
            std::size_t failed = 0;  // the step that made the failing call
            while (failed < got.callsAfter.size() && got.callsAfter[failed] < failAt) ++failed;
            ASSERT_LT(failed, got.ok.size());
            EXPECT_FALSE(got.ok[failed]) << "step " << failed << " hid the failure";
            for (std::size_t i = 0; i < failed; ++i) {
                EXPECT_EQ(got.ok[i], want.ok[i]) << "step " << i;
                EXPECT_EQ(got.delivered[i], want.delivered[i]) << "step " << i;
            }
            EXPECT_EQ(fakeos::backend().calls.back(), "close");
            EXPECT_EQ(fakeos::backend().openHandles, 0);
        }
    }
}

struct WriteCase {
    const char* name;
    std::vector<std::uint32_t> blocks;  // sizes of the blocks written in turn
    std::vector<std::string> calls;     // backend calls between create and close
};

// The write-behind buffer: kBufferSize, then kLargeBuffer once it has filled.
std::vector<WriteCase> writeCases() {
    return {
        {"a small file goes out in one write", {14, 40, 1024, 8, 8, 8, 8}, {"write@0+1110"}},
        {"a full buffer goes out whole", std::vector<std::uint32_t>(1 + 100, 1000),
         {"write@0+65536", "write@65536+35464"}},
        {"the larger buffer, once the first has filled", std::vector<std::uint32_t>(400, 1000),
         {"write@0+65536", "write@65536+262144", "write@327680+72320"}},
        {"a large block goes out from the caller's memory", {54, 300000, 10},
         {"write@0+54", "write@54+300000", "write@300054+10"}},
        {"nothing written", {}, {}},
    };
}

Bytes blockBytes(std::size_t index, std::uint32_t size) {
    Bytes b(size);
    for (std::uint32_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(index * 31 + i);
    return b;
}

struct WriteOutcome {
    bool created = false;
    std::vector<bool> accepted;
    bool completed = false;
};

// Each block through writeBlock or, with `viaSpace`, filled into the room
// writeSpace gives where it gives any (and through writeBlock where not).
WriteOutcome runWrites(const WriteCase& c, bool complete, bool viaSpace = false) {
    WriteOutcome out;
    platform::FileHandle file = platform::createForWrite(kName);
    out.created = file != nullptr;
    if (file == nullptr) return out;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        const Bytes b = blockBytes(i, c.blocks[i]);
        std::uint8_t* room = viaSpace ? platform::writeSpace(file, c.blocks[i]) : nullptr;
        if (room != nullptr) {
            std::copy(b.begin(), b.end(), room);
            out.accepted.push_back(true);
        } else {
            out.accepted.push_back(platform::writeBlock(file, b.data(), c.blocks[i]));
        }
    }
    if (complete) out.completed = platform::completeWrites(file);
    platform::closeFile(file);
    return out;
}

Bytes wholeFile(const WriteCase& c) {
    Bytes all;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        const Bytes b = blockBytes(i, c.blocks[i]);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

std::vector<std::string> withCreateAndClose(const std::vector<std::string>& calls) {
    return framed("create", calls);
}

TEST(BufferedFile, Writes) {
    for (const WriteCase& c : writeCases()) {
        SCOPED_TRACE(c.name);
        for (bool complete : {true, false}) for (bool viaSpace : {false, true}) {
            SCOPED_TRACE(complete ? "completed" : "closed without completing");
            SCOPED_TRACE(viaSpace ? "into the buffer's room" : "through writeBlock");
            fakeos::reset();
            const WriteOutcome out = runWrites(c, complete, viaSpace);
            ASSERT_TRUE(out.created);
            EXPECT_EQ(out.accepted, std::vector<bool>(c.blocks.size(), true));
            EXPECT_EQ(out.completed, complete);
            // Closing sends out what completion would have.
            EXPECT_EQ(fakeos::backend().calls, withCreateAndClose(c.calls));
            EXPECT_EQ(fakeos::backend().files[kName], wholeFile(c));
            EXPECT_EQ(fakeos::backend().openHandles, 0);
        }
    }
}

// A write that fails wherever the buffer goes out fails the request that
// sent it, or the completion; every later write fails without a call, and
// what reached the file is the start of the clean file.
TEST(BufferedFile, AFailingWriteFailsItsRequestAndEveryLaterOne) {
    for (const WriteCase& c : writeCases()) {
        const Bytes clean = wholeFile(c);
        for (std::size_t point = 0; point < c.calls.size(); ++point) for (bool viaSpace : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", " + c.calls[point] + " fails");
            SCOPED_TRACE(viaSpace ? "into the buffer's room" : "through writeBlock");
            fakeos::reset();
            fakeos::backend().failAt = point + 2;  // after "create"
            const WriteOutcome out = runWrites(c, true, viaSpace);
            ASSERT_TRUE(out.created);
            EXPECT_FALSE(out.completed) << "the completion hid a failed write";
            std::size_t firstRefused = 0;
            while (firstRefused < out.accepted.size() && out.accepted[firstRefused]) ++firstRefused;
            for (std::size_t i = firstRefused; i < out.accepted.size(); ++i) {
                EXPECT_FALSE(out.accepted[i]) << "block " << i << " accepted after a failed write";
            }
            const std::vector<std::string> expected(c.calls.begin(),
                                                    c.calls.begin() + static_cast<std::ptrdiff_t>(point) + 1);
            EXPECT_EQ(fakeos::backend().calls, withCreateAndClose(expected));
            const Bytes& left = fakeos::backend().files[kName];
            EXPECT_LE(left.size(), clean.size());
            EXPECT_TRUE(std::equal(left.begin(), left.end(), clean.begin()));
            EXPECT_EQ(fakeos::backend().openHandles, 0);
        }
    }
}

// The whole blocks the window holds, handed over with no call: as many as
// it holds (at most the number asked for), none when it holds less than
// one, which a view then reads on from; the bytes are the file's own.
TEST(BufferedFile, HeldBlocksAreTheWholeBlocksOfTheWindow) {
    struct Take {
        bool view;            // a readView of `count` bytes in place of held blocks
        std::uint32_t count;  // block length
        std::uint64_t most;
        std::uint32_t blocks;  // held blocks expected
    };
    const struct {
        const char* name;
        std::size_t fileSize;
        std::vector<Take> takes;
        std::vector<std::string> calls;
    } cases[] = {
        {"the first fill's blocks, then a view across its edge, then the next fill's", 200000,
         {{true, 14, 0, 0}, {false, 40, ~0ull, 102}, {false, 40, ~0ull, 0}, {true, 40, 0, 0},
          {false, 40, 5, 5}, {false, 40, ~0ull, 1632}, {false, 40, ~0ull, 0}},
         {"read@0+4096", "read@4096+65536"}},
        {"nothing held before the first read", 100, {{false, 4, ~0ull, 0}, {true, 4, 0, 0}},
         {"read@0+4096"}},
        {"blocks of no bytes: as many as asked for", 100,
         {{true, 14, 0, 0}, {false, 0, 7, 7}, {true, 4, 0, 0}}, {"read@0+4096"}},
        {"the end of a short file", 30,
         {{true, 14, 0, 0}, {false, 4, ~0ull, 4}, {false, 4, ~0ull, 0}}, {"read@0+4096"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeos::reset();
        const Bytes data = patternedFile(c.fileSize);
        fakeos::backend().files[kName] = data;
        platform::FileHandle file = platform::openForRead(kName);
        ASSERT_NE(file, nullptr);
        std::size_t position = 0;
        for (std::size_t i = 0; i < c.takes.size(); ++i) {
            SCOPED_TRACE("take " + std::to_string(i));
            const Take& t = c.takes[i];
            Bytes scratch(t.count + 1);
            std::uint32_t blocks = 1;
            const std::uint8_t* at =
                t.view ? platform::readView(file, scratch.data(), t.count)
                       : platform::viewHeldBlocks(file, t.count, t.most, &blocks);
            ASSERT_NE(at, nullptr);
            if (!t.view) {
                EXPECT_EQ(blocks, t.blocks);
            }
            const std::size_t length = static_cast<std::size_t>(blocks) * t.count;
            ASSERT_LE(position + length, data.size());
            EXPECT_TRUE(std::equal(at, at + length, data.begin() + static_cast<std::ptrdiff_t>(position)));
            position += length;
        }
        platform::closeFile(file);
        EXPECT_EQ(fakeos::backend().calls, withOpenAndClose(c.calls));
    }
    fakeos::reset();
    platform::FileHandle writer = platform::createForWrite(kName);
    ASSERT_NE(writer, nullptr);
    std::uint32_t blocks = 9;
    platform::viewHeldBlocks(writer, 4, 10, &blocks);
    EXPECT_EQ(blocks, 0u);
    platform::closeFile(writer);
}

TEST(BufferedFile, ReadingAndWritingStateAreApart) {
    fakeos::reset();
    fakeos::backend().files[kName] = patternedFile(100);
    platform::FileHandle reader = platform::openForRead(kName);
    ASSERT_NE(reader, nullptr);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_FALSE(platform::writeBlock(reader, bytes, 4));
    EXPECT_EQ(platform::writeSpace(reader, 4), nullptr);
    EXPECT_FALSE(platform::completeWrites(reader));
    std::uint8_t got[4] = {};
    std::uint32_t delivered = 0;
    EXPECT_TRUE(platform::readBlock(reader, got, 4, &delivered));
    EXPECT_EQ(delivered, 4u);
    platform::closeFile(reader);

    platform::FileHandle writer = platform::createForWrite("other");
    ASSERT_NE(writer, nullptr);
    EXPECT_TRUE(platform::writeBlock(writer, bytes, 4));
    EXPECT_FALSE(platform::readBlock(writer, got, 4, &delivered));
    EXPECT_TRUE(platform::completeWrites(writer));
    platform::closeFile(writer);
    EXPECT_EQ(fakeos::backend().files["other"], Bytes(bytes, bytes + 4));
    EXPECT_EQ(fakeos::backend().calls,
              (std::vector<std::string>{"open", "read@0+4096", "close", "create", "write@0+4", "close"}));
    EXPECT_EQ(fakeos::backend().openHandles, 0);
}

TEST(BufferedFile, ADiscardedFileGoesThroughItsHandleWithNothingSentOut) {
    // Whether the buffer holds bytes or has sent some out already, the
    // handle's file goes in one call, the close included, and nothing held
    // back is written first.
    for (const std::uint32_t count : {4u, 70000u}) {
        SCOPED_TRACE(count);
        fakeos::reset();
        platform::FileHandle writer = platform::createForWrite(kName);
        ASSERT_NE(writer, nullptr);
        const Bytes bytes = patternedFile(count + 4);
        EXPECT_TRUE(platform::writeBlock(writer, bytes.data(), count));
        EXPECT_TRUE(platform::writeBlock(writer, bytes.data() + count, 4));
        platform::discardFile(writer, kName);
        std::vector<std::string> expected{"create"};
        if (count >= 65536) expected.push_back("write@0+" + std::to_string(count));
        expected.push_back(std::string("discard ") + kName);
        EXPECT_EQ(fakeos::backend().calls, expected);
        EXPECT_EQ(fakeos::backend().files.count(kName), 0u);
        EXPECT_EQ(fakeos::backend().openHandles, 0);
    }
}

TEST(BufferedFile, AFailedCreateOrOpenHoldsNothing) {
    fakeos::reset();
    fakeos::backend().failAt = 1;
    EXPECT_EQ(platform::createForWrite(kName), nullptr);
    EXPECT_EQ(platform::openForRead("missing"), nullptr);
    EXPECT_EQ(fakeos::backend().calls, (std::vector<std::string>{"create", "open"}));
    EXPECT_EQ(fakeos::backend().openHandles, 0);
}

TEST(BufferedFile, RowBuffersAndDeletesGoStraightToTheBackend) {
    fakeos::reset();
    fakeos::backend().files[kName] = Bytes{1};
    void* block = platform::allocRowBuffer(40);
    ASSERT_NE(block, nullptr);
    platform::freeRowBuffer(block);
    EXPECT_TRUE(platform::deleteFile(kName));
    EXPECT_FALSE(platform::deleteFile(kName));
    EXPECT_EQ(fakeos::backend().calls,
              (std::vector<std::string>{"alloc 40", "free", "remove", "remove"}));
}

}  // namespace
