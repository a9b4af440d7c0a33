// SPDX-License-Identifier: MIT
// The probe's and the header reader's system calls, counted and failed one
// at a time through the fault seam of the test build: each open of a file
// whose headers and colour table lie in its first few KiB costs one read and
// no seek.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "bmp/probe.h"
#include "bmp_builder.h"
#include "platform/variants/faults/fault_injection.h"
#include "temp_dir.h"

using namespace zrtest;
namespace faults = zr::platform::faults;
using faults::Op;

namespace {

class ProbeSequence : public testing::Test {
protected:
    void SetUp() override {
        BmpSpec gray;
        gray.bitCount = 8;
        gray.colourTable = grayRamp(256);
        gray.pixelData = Bytes(4, 7);
        gray8_ = dir_.write("gray8.bmp", buildBmp(gray));
        BmpSpec rgb;
        rgb.pixelData = Bytes(4, 7);
        rgb24_ = dir_.write("rgb24.bmp", buildBmp(rgb));
        foreign_ = dir_.write("foreign.bmp", Bytes(100, 'x'));
        BmpSpec deep = rgb;
        deep.bitCount = 32;
        deep.pixelData = Bytes(2000, 7);
        deep32_ = dir_.write("deep32.bmp", buildBmp(deep));
        faults::reset();
    }
    void TearDown() override { faults::reset(); }

    static std::int32_t header(const std::string& path) {
        std::uint8_t info[40];
        std::uint8_t palette[1024];
        return zr::bmp::readBmpHeader(path.c_str(), info, palette);
    }

    TempDir dir_;
    std::string gray8_, rgb24_, foreign_, deep32_;
};

TEST_F(ProbeSequence, ProbeOpensOnceReadsOnceAndNeverSeeks) {
    FileInfo info{};
    ASSERT_EQ(zr::bmp::getFileInfo(gray8_.c_str(), &info), RESULT_OK);
    EXPECT_EQ(faults::calls(Op::Open), 1u);
    EXPECT_EQ(faults::calls(Op::Read), 1u);
    EXPECT_EQ(faults::calls(Op::Seek), 0u);
    EXPECT_EQ(faults::calls(Op::Close), 1u);
    EXPECT_EQ(faults::openFiles(), 0);
    EXPECT_EQ(faults::calls(Op::Create) + faults::calls(Op::Write) + faults::calls(Op::Delete) +
                  faults::calls(Op::Alloc),
              0u);
}

TEST_F(ProbeSequence, HeaderReaderOpensTwiceAndNeverSeeks) {
    // The go to byte 14 lies inside the first fill of the second open.
    for (const std::string* path : {&gray8_, &rgb24_}) {
        faults::reset();
        ASSERT_EQ(header(*path), RESULT_OK) << *path;
        EXPECT_EQ(faults::calls(Op::Open), 2u) << *path;
        EXPECT_EQ(faults::calls(Op::Seek), 0u) << *path;
        EXPECT_EQ(faults::calls(Op::Read), 2u) << *path;
        EXPECT_EQ(faults::calls(Op::Close), 2u) << *path;
        EXPECT_EQ(faults::openFiles(), 0) << *path;
    }
}

TEST_F(ProbeSequence, AFailedOperationIsAFileError) {
    struct Case {
        const char* what;
        const std::string* path;
        Op op;
        std::uint64_t nth;
        std::int32_t probe;   // from getFileInfo
        std::int32_t header;  // from readBmpHeader
    };
    const Case cases[] = {
        {"first open", &gray8_, Op::Open, 1, RESULT_FILE_ERROR, RESULT_FILE_ERROR},
        {"second open", &gray8_, Op::Open, 2, RESULT_OK, RESULT_FILE_ERROR},
        {"the probe's read", &gray8_, Op::Read, 1, RESULT_FILE_ERROR, RESULT_FILE_ERROR},
        {"the header reader's read", &gray8_, Op::Read, 2, RESULT_OK, RESULT_FILE_ERROR},
        {"24 bits, the header reader's read", &rgb24_, Op::Read, 2, RESULT_OK, RESULT_FILE_ERROR},
        // A failed read comes before the format test: a file error, not a format error.
        {"foreign, the probe's read", &foreign_, Op::Read, 1, RESULT_FILE_ERROR, RESULT_FILE_ERROR},
        {"foreign, second open", &foreign_, Op::Open, 2, RESULT_BAD_FORMAT, RESULT_BAD_FORMAT},
        // The bit count is tested once the info header has come.
        {"32 bits, the header reader's read", &deep32_, Op::Read, 2, RESULT_OK, RESULT_FILE_ERROR},
        {"32 bits, a third read", &deep32_, Op::Read, 3, RESULT_OK, RESULT_BAD_FORMAT},
        {"24 bits, a third read", &rgb24_, Op::Read, 3, RESULT_OK, RESULT_OK},
    };
    for (const Case& c : cases) {
        FileInfo info{7, 7};
        faults::reset();
        faults::failNth(c.op, c.nth);
        EXPECT_EQ(zr::bmp::getFileInfo(c.path->c_str(), &info), c.probe) << c.what;
        if (c.probe != RESULT_OK) {
            EXPECT_EQ(info.imageCount, 7u) << c.what;
        }
        EXPECT_EQ(faults::openFiles(), 0) << c.what;

        faults::reset();
        faults::failNth(c.op, c.nth);
        EXPECT_EQ(header(*c.path), c.header) << c.what;
        EXPECT_EQ(faults::openFiles(), 0) << c.what;
        // Every handle opened was closed; an open that failed left none.
        const bool openFailed = c.op == Op::Open && faults::calls(Op::Open) >= c.nth;
        EXPECT_EQ(faults::calls(Op::Close), faults::calls(Op::Open) - (openFailed ? 1u : 0u)) << c.what;
    }
}

TEST_F(ProbeSequence, ImageInfoIsWrittenOnlyWhenTheHeaderReaderSucceeds) {
    faults::reset();
    ImageInfo clean{};
    ASSERT_EQ(zr::bmp::getImageInfo(gray8_.c_str(), &clean), RESULT_OK);
    EXPECT_EQ(clean.kind, KIND_GRAY8);
    const std::uint64_t reads = faults::calls(Op::Read);
    ASSERT_GT(reads, 0u);
    for (std::uint64_t nth = 1; nth <= reads; ++nth) {
        ImageInfo info;
        std::memset(&info, 0x5A, sizeof info);
        ImageInfo before = info;
        faults::reset();
        faults::failNth(Op::Read, nth);
        EXPECT_EQ(zr::bmp::getImageInfo(gray8_.c_str(), &info), RESULT_FILE_ERROR) << nth;
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << nth;
    }
}

}  // namespace
