// SPDX-License-Identifier: MIT
// Walks every fault point of a probe, a header read, a load, a save and a
// delete: each call is first made clean to count the system calls it makes
// below the buffered file, then made once more for every kind of call and
// every N up to that count with the Nth call of that kind failing. After each fault the
// call must give its failure code, leave its out-parameters as they were,
// give a host image back exactly when one had been allocated, and leave no
// file handle, row buffer or partial file behind.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "format_plugin.h"
#include "platform/variants/faults/fault_injection.h"
#include "temp_dir.h"
#include "test_host.h"

namespace faults = zr::platform::faults;
using faults::Op;
using namespace zrtest;

namespace {

constexpr std::array kOps = {Op::Open,  Op::Create, Op::Read,  Op::Seek, Op::Write,
                             Op::Close, Op::Delete, Op::Alloc, Op::Look};

const char* opName(Op op) {
    switch (op) {
        case Op::Open: return "open";
        case Op::Create: return "create";
        case Op::Read: return "read";
        case Op::Seek: return "seek";
        case Op::Write: return "write";
        case Op::Close: return "close";
        case Op::Delete: return "delete";
        case Op::Alloc: return "alloc";
        case Op::Look: return "look";
        case Op::Count: break;
    }
    return "?";
}

// One injected failure; `alsoFailDelete` makes the clean-up delete fail too.
struct Fault {
    Op op;
    std::uint64_t nth;
    bool alsoFailDelete = false;
};

using Counts = std::array<std::uint64_t, static_cast<unsigned>(Op::Count)>;

Counts currentCounts() {
    Counts c{};
    for (Op op : kOps) c[static_cast<unsigned>(op)] = faults::calls(op);
    return c;
}

std::uint64_t countOf(const Counts& c, Op op) { return c[static_cast<unsigned>(op)]; }

// Fault points walked by this process, over every test.
std::uint64_t gFaultPoints = 0;
std::uint64_t gScenarios = 0;

class TotalReport : public ::testing::Environment {
public:
    void TearDown() override {
        if (gScenarios == 0) return;
        std::printf("[fault walk] %llu fault points injected over %llu scenarios\n",
                    static_cast<unsigned long long>(gFaultPoints),
                    static_cast<unsigned long long>(gScenarios));
    }
};
// NOLINTNEXTLINE(cert-err58-cpp): registered once at start-up, as gtest does
[[maybe_unused]] ::testing::Environment* const kTotalReport =
    ::testing::AddGlobalTestEnvironment(new TotalReport);

// Runs `attempt` clean, then once per fault point (every operation but
// close, which cannot fail, and every N up to its clean count). With
// `deleteTwice`, every fault for which `deletes` is true is walked again
// with the clean-up delete failing as well. Checks the seam's bookkeeping
// after every run and returns the number of fault points walked.
std::uint64_t walk(const std::string& label, const std::function<void(const std::optional<Fault>&)>& attempt,
                   const std::function<bool(const Fault&)>& deletes = {}) {
    faults::reset();
    {
        SCOPED_TRACE(label + ", clean");
        attempt(std::nullopt);
    }
    const Counts clean = currentCounts();
    EXPECT_EQ(faults::openFiles(), 0);
    EXPECT_EQ(faults::liveRowBuffers(), 0);

    std::uint64_t points = 0;
    auto runOne = [&](const Fault& fault) {
        faults::reset();
        faults::failNth(fault.op, fault.nth);
        if (fault.alsoFailDelete) faults::failNth(Op::Delete, 1);
        SCOPED_TRACE(label + ", " + opName(fault.op) + " #" + std::to_string(fault.nth) +
                     (fault.alsoFailDelete ? " and the delete" : ""));
        attempt(fault);
        EXPECT_EQ(faults::openFiles(), 0) << "a file handle was left open";
        EXPECT_EQ(faults::liveRowBuffers(), 0) << "a row buffer was left allocated";
        if (fault.op != Op::Close) ++points;
    };
    for (Op op : kOps) {
        for (std::uint64_t n = 1; n <= countOf(clean, op); ++n) {
            runOne(Fault{op, n});
            if (deletes && op != Op::Delete && deletes(Fault{op, n})) {
                runOne(Fault{op, n, true});
            }
        }
    }
    faults::reset();
    gFaultPoints += points;
    ++gScenarios;
    std::printf("[fault walk] %s: %llu fault points\n", label.c_str(),
                static_cast<unsigned long long>(points));
    return points;
}

bool isInjected(const std::optional<Fault>& fault) {
    return fault.has_value() && fault->op != Op::Close;
}

template <typename T>
T patterned() {
    T value;
    std::memset(&value, 0xA5, sizeof value);
    return value;
}

template <typename T>
bool samePattern(const T& value) {
    const T pattern = patterned<T>();
    return std::memcmp(&value, &pattern, sizeof value) == 0;
}

// What *image holds before a load; a failed load must leave it so.
ImageHandle gUntouched{};
ImageHandle* const kUntouchedHandle = &gUntouched;

// The files a walk reads. A small file comes whole with the first read of
// each open; a larger one takes more reads for its rows, and one whose
// pixel data lies far from its headers takes a seek.
struct FileCase {
    const char* name;
    BmpSpec spec;
    std::uint32_t kind;
    bool small;
    std::uint64_t loadSeeks;
};

std::vector<FileCase> fileCases() {
    std::vector<FileCase> cases;
    {
        BmpSpec s;
        s.bitCount = 1;
        s.width = 13;
        s.height = 3;
        s.colourTable = colourTable({0x000000, 0xFFFFFF});
        s.pixelData = makeRows(1, 13, 3, [](std::uint32_t x, std::uint32_t y) { return (x + y) % 3 == 0; });
        cases.push_back({"bilevel", s, KIND_BILEVEL, true, 0});
    }
    {
        BmpSpec s;
        s.bitCount = 4;
        s.width = 5;
        s.height = 4;
        std::vector<std::uint32_t> colours;
        for (std::uint32_t i = 0; i < 16; ++i) colours.push_back(0x100000u * i + 0x0301u * (15 - i));
        s.colourTable = colourTable(colours);
        s.pixelData = makeRows(4, 5, 4, [](std::uint32_t x, std::uint32_t y) { return (3 * x + y) % 16; });
        cases.push_back({"palette4", s, KIND_PALETTE4, true, 0});
    }
    {
        BmpSpec s;
        s.bitCount = 8;
        s.width = 3;
        s.height = 2;
        s.colourTable = grayRamp(256);
        s.pixelData = makeRows(8, 3, 2, [](std::uint32_t x, std::uint32_t y) { return 40 * x + 7 * y; });
        cases.push_back({"gray8", s, KIND_GRAY8, true, 0});
    }
    {
        BmpSpec s;
        s.bitCount = 24;
        s.width = 3;
        s.height = -3;  // top row first
        s.pixelData = makeRows(24, 3, 3, [](std::uint32_t x, std::uint32_t y) { return 0x010203u * (x + 1) + 0x400000u * y; });
        cases.push_back({"rgb24-top-down", s, KIND_RGB24, true, 0});
    }
    {
        BmpSpec s;
        s.bitCount = 8;
        s.width = 4;
        s.height = 0;
        std::vector<std::uint32_t> colours(256);
        for (std::uint32_t i = 0; i < 256; ++i) colours[i] = i * 0x010101u ^ 0x800000u;
        s.colourTable = colourTable(colours);
        cases.push_back({"height0-palette8", s, KIND_PALETTE8, true, 0});
    }
    {
        BmpSpec s;
        s.width = 200;
        s.height = 150;
        s.pixelData = makeRows(24, 200, 150, [](std::uint32_t x, std::uint32_t y) { return 0x030201u * x + 0x10000u * y; });
        cases.push_back({"rgb24-many-fills", s, KIND_RGB24, false, 0});
    }
    {
        BmpSpec s;
        s.width = 40;
        s.height = 9;
        // Not read at 24 bits: a gap before the pixels, and a file larger
        // than the window, which a first read does not take whole.
        s.colourTable = Bytes(70000, 0xEE);
        s.autoOffBits = false;
        s.offBits = 54 + 70000;
        s.pixelData = makeRows(24, 40, 9, [](std::uint32_t x, std::uint32_t y) { return 0x0F0E0Du * x + y; });
        cases.push_back({"rgb24-pixels-far-from-headers", s, KIND_RGB24, false, 1});
    }
    return cases;
}

std::uint32_t heightOf(const FileCase& c) {
    return static_cast<std::uint32_t>(c.spec.height < 0 ? -c.spec.height : c.spec.height);
}

// Reads before the reader asks for the image: one for each of the probe,
// the header reader and the reader's file header.
constexpr std::uint64_t kReadsBeforeAlloc = 3;

TEST(FaultWalk, ProbeAndHeaderReader) {
    TempDir dir;
    for (const FileCase& c : fileCases()) {
        const std::string path = dir.write(std::string(c.name) + ".bmp", buildBmp(c.spec));

        walk(std::string("probe ") + c.name, [&](const std::optional<Fault>& fault) {
            FileInfo info = patterned<FileInfo>();
            const std::int32_t result = ZRF_GetFileInfo(path.c_str(), &info);
            if (isInjected(fault)) {
                EXPECT_EQ(result, RESULT_FILE_ERROR);
                EXPECT_TRUE(samePattern(info)) << "FileInfo written on failure";
            } else {
                EXPECT_EQ(result, RESULT_OK);
                EXPECT_EQ(info.imageCount, 1u);
                EXPECT_EQ(info.reserved, 0u);
                EXPECT_EQ(faults::calls(Op::Open), 1u);
                EXPECT_EQ(faults::calls(Op::Read), 1u);
            }
        });

        walk(std::string("image info ") + c.name, [&](const std::optional<Fault>& fault) {
            ImageInfo info = patterned<ImageInfo>();
            const std::int32_t result = ZRF_GetImageInfo(path.c_str(), 0, &info);
            if (isInjected(fault)) {
                EXPECT_EQ(result, RESULT_FILE_ERROR);
                EXPECT_TRUE(samePattern(info)) << "ImageInfo written on failure";
            } else {
                EXPECT_EQ(result, RESULT_OK);
                EXPECT_EQ(info.kind, c.kind);
                EXPECT_EQ(info.width, static_cast<std::uint32_t>(c.spec.width));
                EXPECT_EQ(info.height, heightOf(c));
                EXPECT_EQ(info.xDpi, 72u);
                EXPECT_EQ(faults::calls(Op::Open), 2u);
                EXPECT_EQ(faults::calls(Op::Seek), 0u);
                EXPECT_EQ(faults::calls(Op::Read), 2u);
            }
        });
    }
}

struct LoadLayout {
    const char* name;
    std::uint32_t flags;
};

TEST(FaultWalk, Load) {
    TempDir dir;
    const LoadLayout layouts[] = {
        {"direct rows", FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER},
        {"packed, top-down, rgb order", 0},
    };
    for (const FileCase& c : fileCases()) {
        const std::string path = dir.write(std::string(c.name) + ".bmp", buildBmp(c.spec));
        const std::uint32_t height = heightOf(c);
        for (const LoadLayout& layout : layouts) {
            std::vector<std::uint8_t> cleanPixels;
            walk(std::string("load ") + c.name + ", " + layout.name, [&](const std::optional<Fault>& fault) {
                TestHost host;
                host.flags = layout.flags;
                ImageHandle* image = kUntouchedHandle;
                const std::int32_t result = host.read(ZRF_ReadImage, &image, path.c_str(), 0x11, 0x22, true, 0x33);

                const bool allocExpected = !isInjected(fault) || fault->op == Op::Alloc ||
                                           fault->op == Op::Look ||
                                           (fault->op == Op::Read && fault->nth > kReadsBeforeAlloc);
                const bool okExpected = !isInjected(fault) || (fault->op == Op::Alloc && height == 0);
                ASSERT_EQ(host.allocs.size(), allocExpected ? 1u : 0u);

                if (okExpected) {
                    ASSERT_EQ(result, RESULT_OK);
                    ASSERT_NE(host.lastImage(), nullptr);
                    EXPECT_EQ(image, host.lastImage()->handle());
                    EXPECT_TRUE(host.freed.empty());
                    EXPECT_EQ(host.progress.size(), height);
                    const std::vector<std::uint8_t> pixels(
                        host.lastImage()->pixels(), host.lastImage()->pixels() + host.lastImage()->pixelBytes());
                    if (!fault) {
                        cleanPixels = pixels;
                        EXPECT_EQ(faults::calls(Op::Open), 3u);
                        EXPECT_EQ(faults::calls(Op::Seek), c.loadSeeks);
                        if (c.small) {
                            EXPECT_EQ(faults::calls(Op::Read), kReadsBeforeAlloc);
                        } else {
                            EXPECT_GT(faults::calls(Op::Read), kReadsBeforeAlloc);
                        }
                        EXPECT_EQ(faults::calls(Op::Alloc), 1u);
                    } else {
                        EXPECT_EQ(pixels, cleanPixels);
                    }
                    return;
                }

                EXPECT_EQ(result, RESULT_FILE_ERROR);
                EXPECT_EQ(image, kUntouchedHandle) << "*image written on failure";
                if (allocExpected) {
                    ASSERT_EQ(host.freed.size(), 1u) << "freeImage must be called exactly once";
                    EXPECT_EQ(host.freed[0], host.lastImage()->handle());
                    EXPECT_EQ(host.events.back(), Event::Free);
                    // A read that fails leaves rows undelivered, and no
                    // progress is reported for them; the last look at the
                    // file comes after every row.
                    if (fault->op == Op::Look) {
                        EXPECT_EQ(host.progress.size(), height);
                    } else if (fault->op == Op::Read) {
                        EXPECT_LT(host.progress.size(), height);
                    } else {
                        EXPECT_TRUE(host.progress.empty());
                    }
                } else {
                    EXPECT_TRUE(host.freed.empty()) << "freeImage without an image";
                    EXPECT_TRUE(host.progress.empty());
                }
            });
        }
    }
}

// An image to save, with every byte of its record set, and a copy of the
// record to show that the save leaves it as it was.
struct SaveCase {
    const char* name;
    std::uint32_t kind;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t flags;
};

std::uint32_t strideFor(const SaveCase& c) {
    if ((c.flags & FLAG_DWORD_ROWS) != 0) return bmpRowBytes(c.kind, c.width);
    return (c.width * kindBits(c.kind) + 7) / 8;  // packed, no padding
}

void fillImage(OwnedImage& image) {
    ImageRecord& r = image.record();
    for (std::uint32_t i = 0; i < ZRF_PALETTE_ENTRIES; ++i) {
        r.palette[i] = RgbQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i * 7), 0};
    }
    for (std::size_t i = 0; i < image.pixelBytes(); ++i) {
        image.pixels()[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
}

std::vector<std::uint8_t> recordBytes(OwnedImage& image) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&image.record());
    return {p, p + ZRF_PIXELS_OFFSET + image.pixelBytes()};
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class FaultWalkSave : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CapabilityRecord caps{};
        ASSERT_NE(ZRF_GetCapability(1, 0, &caps), nullptr);
    }

    // Walks a save of `c` to a fresh name, or over an existing file.
    void walkSave(const SaveCase& c, bool overExisting) {
        TempDir dir;
        const std::string path = dir.path("out.bmp");
        const Bytes oldBytes = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
        const bool direct = (c.flags & (FLAG_DWORD_ROWS | FLAG_BOTTOM_UP)) == (FLAG_DWORD_ROWS | FLAG_BOTTOM_UP) &&
                            (c.kind != KIND_RGB24 || (c.flags & FLAG_BGR_ORDER) != 0);
        OwnedImage image(c.kind, c.width, c.height, strideFor(c), c.flags);
        fillImage(image);
        const std::vector<std::uint8_t> before = recordBytes(image);
        Bytes cleanBytes;

        auto attempt = [&](const std::optional<Fault>& fault) {
            if (overExisting) {
                dir.write("out.bmp", oldBytes);
            } else {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
            }
            TestHost host;
            std::uint32_t written = 0xA5A5A5A5u;
            const std::uint64_t deletesBefore = faults::calls(Op::Delete);
            const std::int32_t result = saveWith(host, ZRF_SaveImage, path.c_str(), &written, image.handle(), true, 9);
            const std::uint64_t deletes = faults::calls(Op::Delete) - deletesBefore;
            EXPECT_EQ(recordBytes(image), before) << "the save changed the host's image";

            if (!isInjected(fault)) {
                ASSERT_EQ(result, RESULT_OK);
                EXPECT_EQ(written, 1u);
                EXPECT_EQ(deletes, 0u);
                EXPECT_EQ(host.progress.size(), c.height);
                const Bytes bytes = readFile(path);
                if (!fault) {
                    cleanBytes = bytes;
                    EXPECT_EQ(bytes.size(), 54u + kindTableBytes(c.kind) +
                                                static_cast<std::size_t>(c.height) * bmpRowBytes(c.kind, c.width));
                    EXPECT_EQ(faults::calls(Op::Create), 1u);
                    EXPECT_EQ(faults::calls(Op::Alloc), direct ? 0u : 1u);
                } else {
                    EXPECT_EQ(bytes, cleanBytes);
                }
                return;
            }

            EXPECT_EQ(written, 0xA5A5A5A5u) << "imagesWritten set on failure";
            switch (fault->op) {
                case Op::Create:
                    EXPECT_EQ(result, RESULT_FILE_ERROR);
                    EXPECT_EQ(deletes, 0u) << "nothing was created, so nothing is deleted";
                    EXPECT_TRUE(host.progress.empty());
                    if (overExisting) {
                        EXPECT_EQ(readFile(path), oldBytes) << "a failed create changed the old file";
                    } else {
                        EXPECT_FALSE(fileExists(path));
                    }
                    return;
                case Op::Write: EXPECT_EQ(result, RESULT_FILE_ERROR); break;
                case Op::Alloc:
                    EXPECT_EQ(result, RESULT_NO_MEMORY);
                    EXPECT_TRUE(host.progress.empty()) << "a row went out without a row buffer";
                    break;
                default: ADD_FAILURE() << "a save should not use " << opName(fault->op); return;
            }
            EXPECT_EQ(deletes, 1u) << "a save that created its file deletes it once on failure";
            if (fault->alsoFailDelete) {
                ASSERT_TRUE(fileExists(path)) << "a failed delete must leave the file";
                const Bytes left = readFile(path);
                EXPECT_TRUE(isPrefix(left, cleanBytes)) << "the file left holds other bytes than the save's";
                EXPECT_GE(left.size(), fault->op == Op::Alloc ? 54u + kindTableBytes(c.kind) : 0u);
            } else {
                EXPECT_FALSE(fileExists(path)) << "a failed save left its file";
            }
        };

        const std::uint64_t points =
            walk(std::string("save ") + c.name + (overExisting ? " over an existing file" : ""), attempt,
                 [](const Fault& f) { return f.op == Op::Write || f.op == Op::Alloc; });
        EXPECT_GT(points, 0u);
    }
};

const SaveCase kSaveCases[] = {
    {"bilevel direct", KIND_BILEVEL, 13, 3, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP},
    {"bilevel buffered", KIND_BILEVEL, 13, 3, 0},
    {"gray4 buffered", KIND_GRAY4, 5, 4, FLAG_BOTTOM_UP},
    {"palette4 direct", KIND_PALETTE4, 5, 4, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP},
    {"gray8 buffered", KIND_GRAY8, 3, 2, FLAG_DWORD_ROWS},
    {"palette8 direct", KIND_PALETTE8, 3, 2, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP},
    {"rgb24 direct", KIND_RGB24, 3, 3, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER},
    {"rgb24 buffered, channels swapped", KIND_RGB24, 3, 3, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP},
    {"rgb24 buffered, top-down", KIND_RGB24, 3, 3, FLAG_BGR_ORDER},
    {"palette8 height 0 buffered", KIND_PALETTE8, 4, 0, 0},
    {"rgb24 height 0 direct", KIND_RGB24, 4, 0, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER},
    // Larger than the write-behind buffer: blocks go out before the end.
    {"rgb24 several blocks direct", KIND_RGB24, 300, 160, FLAG_DWORD_ROWS | FLAG_BOTTOM_UP | FLAG_BGR_ORDER},
    {"rgb24 several blocks buffered", KIND_RGB24, 300, 160, 0},
};

TEST_F(FaultWalkSave, EveryKindAndPath) {
    for (const SaveCase& c : kSaveCases) walkSave(c, false);
}

TEST_F(FaultWalkSave, OverAnExistingFile) {
    for (const SaveCase& c : kSaveCases) walkSave(c, true);
}

TEST(FaultWalk, DeleteImage) {
    TempDir dir;
    const Bytes content = {'k', 'e', 'e', 'p'};
    const std::string path = dir.path("victim.txt");
    walk("delete", [&](const std::optional<Fault>& fault) {
        dir.write("victim.txt", content);
        const std::int32_t result = ZRF_DeleteImage(path.c_str(), 0);
        if (isInjected(fault)) {
            EXPECT_EQ(result, RESULT_FILE_ERROR);
            EXPECT_EQ(readFile(path), content) << "a failed delete touched the file";
        } else {
            EXPECT_EQ(result, RESULT_OK);
            EXPECT_FALSE(fileExists(path));
            EXPECT_EQ(faults::calls(Op::Delete), 1u);
            EXPECT_EQ(faults::calls(Op::Open) + faults::calls(Op::Create), 0u) << "delete opens nothing";
        }
    });
}

// The seam itself: a planned failure hits exactly the Nth call and only it.
TEST(FaultWalk, SeamFailsOnlyTheNthCall) {
    TempDir dir;
    BmpSpec s;
    s.pixelData = makeRows(24, 1, 1, [](std::uint32_t, std::uint32_t) { return 0x123456u; });
    const std::string path = dir.write("one.bmp", buildBmp(s));
    FileInfo info{};
    faults::reset();
    faults::failNth(Op::Open, 2);
    EXPECT_EQ(ZRF_GetFileInfo(path.c_str(), &info), RESULT_OK);
    EXPECT_EQ(ZRF_GetFileInfo(path.c_str(), &info), RESULT_FILE_ERROR);
    EXPECT_EQ(ZRF_GetFileInfo(path.c_str(), &info), RESULT_OK);
    EXPECT_EQ(faults::calls(Op::Open), 3u);
    faults::failNth(Op::Open, 0);
    EXPECT_EQ(ZRF_GetFileInfo(path.c_str(), &info), RESULT_OK);
    faults::reset();
    EXPECT_EQ(faults::calls(Op::Open), 0u);
}

}  // namespace
