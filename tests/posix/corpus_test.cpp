// SPDX-License-Identifier: MIT
// The public BMP corpus in tests/corpus/bmpsuite (good, questionable and bad
// files that nobody here wrote): for every file, what the probe, the image
// information and the load give; for every file that loads, its pixels
// against an independent decoder (Pillow). The expected outcomes come from
// the files' header fields (tests/posix/corpus_outcomes.py lists them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "module_loader.h"
#include "temp_dir.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using zrtest::Bytes;
using zrtest::TempDir;
using zrtest::TestHost;

// ZR_BMP_CORPUS_DIR in the build's cache; a missing corpus fails the tests.
const char* const kCorpusDir = ZR_CORPUS_DIR;

// How the pixels of a file that loads are held against the decoder's.
enum class Pixels {
    // Also keeps the file out of the pixel tests, since loadedFiles drops entries with this value.
    None,         // the file does not load
    Colours,      // indices equal, and every pixel's colour through the module's palette
    // Some colour must even differ here, which shows that the stored table really is not black and
    // white.
    Indices,      // 1-bit files: the bits equal the decoder's indices; the module reads no 1-bit colours
    InTable,      // indices equal; colours only where the index lies inside the stored table
    // The module still loads the original file; the corrected copy goes to the decoder alone.
    FixedCopy,    // as Colours, decoding a copy whose biClrUsed names the entries before bfOffBits
};

struct CorpusFile {
    const char* name;
    // The three codes follow the order of the calls. In this table a file refused at one stage is
    // refused at the later ones as well.
    std::int32_t info;   // ZRF_GetFileInfo
    std::int32_t image;  // ZRF_GetImageInfo
    std::int32_t read;   // ZRF_ReadImage
    // Compared only when `image` is OK. For the other files they are zeros that no check reads.
    std::uint32_t kind, width, height, xDpi, yDpi;
    Pixels pixels;
    // Added to the trace of each test, so a failure names the property of the file that decides
    // its outcome.
    const char* why;
};

constexpr std::int32_t OK = RESULT_OK;
constexpr std::int32_t BAD = RESULT_BAD_FORMAT;
constexpr std::int32_t FILE_ERR = RESULT_FILE_ERROR;

// Refused by the probe: signature, header length or compression.
constexpr CorpusFile refused(const char* name, const char* why) {
    // All three calls must give the same code, and no size or kind is expected because none is
    // delivered.
    return {name, BAD, BAD, BAD, 0, 0, 0, 0, 0, Pixels::None, why};
}
// Passes the probe, refused by the header reader for its bit count.
constexpr CorpusFile badDepth(const char* name, const char* why) {
    // The probe does not look at the bit count, so these files count as holding one image, yet
    // neither their description nor their pixels can be had.
    return {name, OK, BAD, BAD, 0, 0, 0, 0, 0, Pixels::None, why};
}
// Entries made here go through both suites: the result codes first, then the pixels in the way
// that `pixels` names.
constexpr CorpusFile loads(const char* name, std::uint32_t kind, std::uint32_t width,
                           std::uint32_t height, std::uint32_t xDpi, std::uint32_t yDpi,
                           Pixels pixels, const char* why) {
    return {name, OK, OK, OK, kind, width, height, xDpi, yDpi, pixels, why};
}
// Described, but the load fails with `read`.
constexpr CorpusFile notLoaded(const char* name, std::int32_t read, std::uint32_t kind,
                               std::uint32_t width, std::uint32_t height, const char* why) {
    // The description succeeds, so kind, size and resolution are checked even though no pixels
    // follow. The resolution is fixed at 72, which has to be true of each file listed this way.
    return {name, OK, OK, read, kind, width, height, 72, 72, Pixels::None, why};
}

// clang-format off
constexpr CorpusFile kFiles[] = {
    // g/: good files.
    loads("g/pal1.bmp", KIND_BILEVEL, 127, 64, 72, 72, Pixels::Colours, "black and white table, as kind 0 means"),
    loads("g/pal1bg.bmp", KIND_BILEVEL, 127, 64, 72, 72, Pixels::Indices, "blue and green table, not read at 1 bit"),
    loads("g/pal1wb.bmp", KIND_BILEVEL, 127, 64, 72, 72, Pixels::Indices, "white-then-black table, not read: bit 0 stays black"),
    loads("g/pal4.bmp", KIND_PALETTE4, 127, 64, 72, 72, Pixels::Colours, "12 stored entries; entries 12-15 are pixel bytes"),
    loads("g/pal4gs.bmp", KIND_PALETTE4, 127, 64, 72, 72, Pixels::Colours, "12 gray entries, but the 64 bytes at 54 take in pixel bytes that are not gray"),
    refused("g/pal4rle.bmp", "RLE4 (compression 2)"),
    loads("g/pal8-0.bmp", KIND_PALETTE8, 127, 64, 0, 0, Pixels::Colours, "biClrUsed 0, full table; no resolution"),
    loads("g/pal8.bmp", KIND_PALETTE8, 127, 64, 72, 72, Pixels::Colours, "252 entries; 253-255 are pixel bytes"),
    loads("g/pal8gs.bmp", KIND_PALETTE8, 127, 64, 72, 72, Pixels::Colours, "252 gray entries, but the 1024 bytes at 54 take in pixel bytes that are not gray"),
    loads("g/pal8nonsquare.bmp", KIND_PALETTE8, 127, 32, 72, 36, Pixels::Colours, "different x and y resolution"),
    refused("g/pal8os2.bmp", "12-byte core header"),
    refused("g/pal8rle.bmp", "RLE8 (compression 1)"),
    loads("g/pal8topdown.bmp", KIND_PALETTE8, 127, 64, 72, 72, Pixels::Colours, "top row first (biHeight -64)"),
    refused("g/pal8v4.bmp", "108-byte header"),
    refused("g/pal8v5.bmp", "124-byte header"),
    loads("g/pal8w124.bmp", KIND_PALETTE8, 124, 61, 72, 72, Pixels::Colours, "rows without padding"),
    loads("g/pal8w125.bmp", KIND_PALETTE8, 125, 62, 72, 72, Pixels::Colours, "3 padding bytes per row"),
    loads("g/pal8w126.bmp", KIND_PALETTE8, 126, 63, 72, 72, Pixels::Colours, "2 padding bytes per row"),
    refused("g/rgb16-565.bmp", "bit fields (compression 3)"),
    refused("g/rgb16-565pal.bmp", "bit fields (compression 3)"),
    badDepth("g/rgb16.bmp", "16 bits per pixel"),
    refused("g/rgb16bfdef.bmp", "bit fields (compression 3)"),
    loads("g/rgb24.bmp", KIND_RGB24, 127, 64, 72, 72, Pixels::Colours, "plain 24-bit"),
    loads("g/rgb24pal.bmp", KIND_RGB24, 127, 64, 72, 72, Pixels::Colours, "a 256-entry table that a 24-bit file does not need; pixels at bfOffBits 1078"),
    badDepth("g/rgb32.bmp", "32 bits per pixel"),
    refused("g/rgb32bf.bmp", "bit fields (compression 3)"),
    refused("g/rgb32bfdef.bmp", "bit fields (compression 3)"),

    // q/: questionable files.
    refused("q/pal1huffmsb.bmp", "64-byte OS/2 header"),
    loads("q/pal1p1.bmp", KIND_BILEVEL, 127, 64, 72, 72, Pixels::Indices, "a one-entry table, not read at 1 bit"),
    badDepth("q/pal2.bmp", "2 bits per pixel"),
    badDepth("q/pal2color.bmp", "2 bits per pixel"),
    refused("q/pal4rlecut.bmp", "RLE4 (compression 2)"),
    refused("q/pal4rletrns.bmp", "RLE4 (compression 2)"),
    loads("q/pal8offs.bmp", KIND_PALETTE8, 127, 64, 72, 72, Pixels::Colours, "a gap before bfOffBits 1162; the rows are read from bfOffBits"),
    refused("q/pal8os2-hs.bmp", "12-byte core header"),
    refused("q/pal8os2-sz.bmp", "12-byte core header"),
    refused("q/pal8os2sp.bmp", "12-byte core header"),
    refused("q/pal8os2v2-16.bmp", "16-byte OS/2 header"),
    loads("q/pal8os2v2-40sz.bmp", KIND_PALETTE8, 127, 64, 72, 72, Pixels::Colours, "an OS/2 2.x file whose header is 40 bytes: read as a 40-byte header"),
    refused("q/pal8os2v2-sz.bmp", "64-byte OS/2 header"),
    refused("q/pal8os2v2.bmp", "64-byte OS/2 header"),
    loads("q/pal8oversizepal.bmp", KIND_PALETTE8, 127, 64, 72, 72, Pixels::FixedCopy, "biClrUsed 300 > 256; the module reads the first 256; decoders refuse the file"),
    refused("q/pal8rlecut.bmp", "RLE8 (compression 1)"),
    refused("q/pal8rletrns.bmp", "RLE8 (compression 1)"),
    refused("q/rgb16-231.bmp", "bit fields (compression 3)"),
    refused("q/rgb16-3103.bmp", "bit fields (compression 3)"),
    badDepth("q/rgb16faketrns.bmp", "16 bits per pixel"),
    refused("q/rgb24jpeg.bmp", "124-byte header (embedded JPEG)"),
    loads("q/rgb24largepal.bmp", KIND_RGB24, 127, 64, 72, 72, Pixels::Colours, "a 300-entry table before the rows, ignored at 24 bits"),
    refused("q/rgb24lprof.bmp", "124-byte header"),
    refused("q/rgb24png.bmp", "124-byte header (embedded PNG)"),
    refused("q/rgb24rle24.bmp", "64-byte OS/2 header"),
    refused("q/rgb32-111110.bmp", "bit fields (compression 3)"),
    refused("q/rgb32-7187.bmp", "bit fields (compression 3)"),
    refused("q/rgb32-xbgr.bmp", "124-byte header"),
    badDepth("q/rgb32fakealpha.bmp", "32 bits per pixel"),
    refused("q/rgb32h52.bmp", "52-byte header"),
    refused("q/rgba16-1924.bmp", "124-byte header"),
    refused("q/rgba16-4444.bmp", "124-byte header"),
    refused("q/rgba16-5551.bmp", "124-byte header"),
    refused("q/rgba32-1.bmp", "124-byte header"),
    refused("q/rgba32-1010102.bmp", "124-byte header"),
    refused("q/rgba32-2.bmp", "124-byte header"),
    refused("q/rgba32-61754.bmp", "124-byte header"),
    refused("q/rgba32-81284.bmp", "124-byte header"),
    refused("q/rgba32abf.bmp", "alpha bit fields (compression 6)"),
    refused("q/rgba32h56.bmp", "56-byte header"),
    badDepth("q/rgba64.bmp", "64 bits per pixel"),

    // b/: bad files.
    badDepth("b/badbitcount.bmp", "bit count 30000"),
    loads("b/badbitssize.bmp", KIND_BILEVEL, 127, 64, 72, 72, Pixels::Colours, "wrong biSizeImage, never read"),
    loads("b/baddens1.bmp", KIND_BILEVEL, 127, 64, 762000, 0, Pixels::Colours, "absurd resolution, converted as stored"),
    loads("b/baddens2.bmp", KIND_BILEVEL, 127, 64, 0, 762000, Pixels::Colours, "absurd resolution, converted as stored"),
    loads("b/badfilesize.bmp", KIND_BILEVEL, 127, 64, 72, 72, Pixels::Colours, "wrong bfSize, never read"),
    refused("b/badheadersize.bmp", "66-byte header"),
    loads("b/badpalettesize.bmp", KIND_PALETTE8, 127, 64, 72, 72, Pixels::FixedCopy, "biClrUsed 305402420, never read; decoders refuse the file"),
    loads("b/badplanes.bmp", KIND_BILEVEL, 127, 64, 72, 72, Pixels::Colours, "biPlanes 30000, never read"),
    refused("b/badrle.bmp", "RLE8 (compression 1)"),
    refused("b/badrle4.bmp", "RLE4 (compression 2)"),
    refused("b/badrle4bis.bmp", "RLE4 (compression 2)"),
    refused("b/badrle4ter.bmp", "RLE4 (compression 2)"),
    refused("b/badrlebis.bmp", "RLE8 (compression 1)"),
    refused("b/badrleter.bmp", "RLE8 (compression 1)"),
    notLoaded("b/badwidth.bmp", RESULT_NO_MEMORY, KIND_BILEVEL, 4294967169u, 64, "biWidth -127 arrives as 4294967169: the host cannot supply a 32 GiB image"),
    loads("b/pal8badindex.bmp", KIND_PALETTE8, 127, 64, 72, 72, Pixels::InTable, "indices past the 101 stored entries meet pixel bytes in the module's table"),
    notLoaded("b/reallybig.bmp", RESULT_NO_MEMORY, KIND_RGB24, 3000000, 2000000, "3000000 x 2000000: the host cannot supply the image"),
    refused("b/rgb16-880.bmp", "bit fields (compression 3)"),
    refused("b/rletopdown.bmp", "RLE8 (compression 1)"),
    notLoaded("b/shortfile.bmp", FILE_ERR, KIND_BILEVEL, 127, 64, "cut short in its rows: the image goes back through freeImage"),

    // x/: related formats.
    refused("x/ba-bm.bmp", "OS/2 bitmap array, signature BA"),
};
// clang-format on

void PrintTo(const CorpusFile& f, std::ostream* os) { *os << f.name; }

// Names in the table carry their subdirectory, so joining them to the corpus directory is enough.
std::string path(const CorpusFile& f) { return std::string(kCorpusDir) + "/" + f.name; }

// Looks for the first subdirectory only; whether each listed file is there is the business of
// NamesEveryFileOnce.
bool corpusPresent() { return fs::is_directory(std::string(kCorpusDir) + "/g"); }

// A host declines images it cannot hold; this one, above 256 MiB.
bool hostDeclines(const ImageInfo& info) {
    // The row is rounded up to whole bytes, and the arithmetic is done in 64 bits because the
    // product can pass 32. A bilevel width of 4294967169 gives 536870897 bytes a row, times 64
    // rows about 32 GiB, so it is declined; 127 x 64 at 24 bits is 381 x 64 = 24384 bytes and is
    // accepted.
    const std::uint64_t row = (static_cast<std::uint64_t>(info.width) * zrtest::kindBits(info.kind) + 7) / 8;
    return row * info.height > (256ull << 20);
}

std::string testName(const testing::TestParamInfo<CorpusFile>& info) {
    std::string name = info.param.name;
    // GoogleTest accepts only letters, digits and underscores in parameter names, so
    // "g/pal8-0.bmp" becomes "g_pal8_0_bmp". The results must stay distinct, so two files may not
    // differ in punctuation alone.
    for (char& c : name) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    }
    return name;
}

class CorpusOutcome : public testing::TestWithParam<CorpusFile> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so a missing corpus gives
        // this one message for each file.
        if (!corpusPresent()) FAIL() << "no corpus at " << kCorpusDir << " (ZR_BMP_CORPUS_DIR)";
    }
};

// Compares table and directory in both directions, so that a file added to the corpus without an
// expected outcome fails, as does an entry whose file has gone.
TEST(CorpusTable, NamesEveryFileOnce) {
    if (!corpusPresent()) FAIL() << "no corpus at " << kCorpusDir << " (ZR_BMP_CORPUS_DIR)";
    std::set<std::string> listed;
    for (const CorpusFile& f : kFiles) {
        // `insert` reports false in its second member when the name was there already.
        EXPECT_TRUE(listed.insert(f.name).second) << f.name << " is listed twice";
        EXPECT_TRUE(fs::is_regular_file(path(f))) << f.name << " is listed but absent";
    }
    for (const char* sub : {"g", "q", "b", "x"}) {
        // Takes every entry of the subdirectory whatever its extension, so a stray file there
        // fails the test as well.
        for (const auto& entry : fs::directory_iterator(std::string(kCorpusDir) + "/" + sub)) {
            const std::string name = std::string(sub) + "/" + entry.path().filename().string();
            EXPECT_TRUE(listed.count(name) == 1) << name << " has no expected outcome";
        }
    }
}

// Takes one file through probe, description and load in turn. Each output starts with a
// recognisable filling, so that a refusal can be seen to have left it alone.
TEST_P(CorpusOutcome, EndsInItsResultCode) {
    const CorpusFile& f = GetParam();
    SCOPED_TRACE(f.why);
    const auto& m = zrtest::module();
    const std::string file = path(f);

    // Two different values, so a refused probe that wrote or exchanged the fields would be
    // noticed.
    FileInfo fileInfo{0xAAAA, 0xBBBB};
    ASSERT_EQ(m.getFileInfo(file.c_str(), &fileInfo), f.info);
    if (f.info == OK) {
        EXPECT_EQ(fileInfo.imageCount, 1u);
        EXPECT_EQ(fileInfo.reserved, 0u);
    } else {
        EXPECT_EQ(fileInfo.imageCount, 0xAAAAu);
        EXPECT_EQ(fileInfo.reserved, 0xBBBBu);
    }

    // Nine is no expected kind or width in the table, so a field still holding it was not written.
    ImageInfo info{9, 9, 9, 9, 9, 9};
    ASSERT_EQ(m.getImageInfo(file.c_str(), 0, &info), f.image);
    if (f.image == OK) {
        EXPECT_EQ(info.kind, f.kind);
        EXPECT_EQ(info.width, f.width);
        EXPECT_EQ(info.height, f.height);
        EXPECT_EQ(info.xDpi, f.xDpi);
        EXPECT_EQ(info.yDpi, f.yDpi);
    } else {
        EXPECT_EQ(info.kind, 9u);
        EXPECT_EQ(info.width, 9u);
    }

    TestHost host;
    host.flags = FLAG_DWORD_ROWS;
    // The description is valid only after an OK, so its code is tested first; otherwise the size
    // would be worked out from the nines.
    host.returnNull = f.image == OK && hostDeclines(info);
    // Some address that is neither null nor an image. It is only compared, never followed, and
    // shows that a failed load leaves the caller's pointer as it was.
    ImageHandle* const untouched = reinterpret_cast<ImageHandle*>(&host);
    ImageHandle* image = untouched;
    const std::int32_t read = host.read(m.readImage, &image, file.c_str());
    ASSERT_EQ(read, f.read);
    if (f.image != OK) {
        EXPECT_TRUE(host.allocs.empty()) << "an image was asked for a file the header reader refuses";
    } else {
        // The host records a request even when it answers with null, so exactly one is expected
        // for the oversized pictures too.
        ASSERT_EQ(host.allocs.size(), 1u);
        EXPECT_EQ(host.allocs[0].kind, f.kind);
        EXPECT_EQ(host.allocs[0].width, f.width);
        EXPECT_EQ(host.allocs[0].height, f.height);
    }
    if (read == OK) {
        EXPECT_EQ(image, host.lastImage()->handle());
        EXPECT_TRUE(host.freed.empty());
        // One progress call for each row, whatever the kind or the order of the rows in the file.
        EXPECT_EQ(host.progress.size(), f.height);
    } else {
        EXPECT_EQ(image, untouched);
        // freeImage exactly once for an image that was handed out, never otherwise.
        const bool handedOut = !host.allocs.empty() && !host.returnNull;
        // A declined request leaves nothing to free, as for b/badwidth.bmp. In b/shortfile.bmp the
        // rows run out after the image was supplied, so one call is expected.
        EXPECT_EQ(host.freed.size(), handedOut ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, CorpusOutcome, testing::ValuesIn(kFiles), testName);

// --- Pixels against the decoder -------------------------------------------

// What the decoder makes of a file: for paletted pictures the index of each
// pixel and the table (red, green, blue); otherwise red, green, blue per pixel.
struct Decoded {
    // `entries` is 0 for a picture without a palette, and that is how the test tells the two forms
    // of `data` apart.
    std::uint32_t width = 0, height = 0, entries = 0;
    Bytes palette;  // 3 x entries
    Bytes data;     // width x height indices, or 3 x width x height colours, top row first
};

// Writes one text line with width, height and number of palette entries, then the palette and the
// pixels as raw bytes. A bilevel picture of 127 x 64 gives "127 64 2", 6 palette bytes and 8128
// indices. Mode "1" goes through "L" because its own bytes are packed eight pixels to one, and
// gray pictures get a table of 256 grays so that they can be compared like paletted ones.
constexpr const char* kDecoderScript = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
w, h = im.size
out = sys.stdout.buffer
if im.mode == "1":
    pal = bytes([0, 0, 0, 255, 255, 255])
    data = bytes(1 if v else 0 for v in im.convert("L").tobytes())
elif im.mode == "L":
    pal = bytes(v for i in range(256) for v in (i, i, i))
    data = im.tobytes()
elif im.mode == "P":
    pal = bytes(im.getpalette())
    data = im.tobytes()
else:
    pal = b""
    data = im.convert("RGB").tobytes()
out.write(b"%d %d %d\n" % (w, h, len(pal) // 3))
out.write(pal)
out.write(data)
)";

const char* kPython = "/usr/bin/python3";

bool decoderPresent() {
    // A static local is initialised once, so the interpreter is started a single time for this
    // question and every later test reuses the answer.
    static const bool present =
        std::system((std::string(kPython) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0;  // NOLINT(cert-env33-c)
    return present;
}

// Returns false when the decoder cannot be started, refuses the file or gives incomplete output up
// to the palette. The length of the pixel data is left to the caller, who knows the expected size.
bool decode(const TempDir& dir, const std::string& file, Decoded& out) {
    const std::string script = dir.path("decode.py");
    {
        // The inner block closes the stream, so the script is complete on disk before the
        // interpreter opens it.
        std::ofstream s(script);
        s << kDecoderScript;
    }
    // The single quotes keep spaces in the paths from splitting the arguments; the paths
    // themselves must contain no single quote.
    const std::string command = std::string(kPython) + " '" + script + "' '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): the decoder is its own program
    if (pipe == nullptr) return false;
    Bytes all;
    unsigned char chunk[65536];
    // Reads until the pipe ends, since one read may return only part of the output.
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        all.insert(all.end(), chunk, chunk + got);
    }
    // Waits for the decoder and gets its exit status. An exception in the script makes that
    // nonzero, so partial output is not taken for a picture.
    if (pclose(pipe) != 0) return false;
    // The first newline ends the text line. Later bytes of the same value belong to the palette or
    // the pixels.
    const auto newline = std::find(all.begin(), all.end(), '\n');
    if (newline == all.end()) return false;
    const std::string head(all.begin(), newline);
    std::istringstream fields(head);
    if (!(fields >> out.width >> out.height >> out.entries)) return false;
    const auto at = newline + 1;
    const auto paletteBytes = static_cast<std::ptrdiff_t>(3) * out.entries;
    // Checked before the iterators move, because stepping past the end of the buffer would be
    // undefined.
    if (all.end() - at < paletteBytes) return false;
    out.palette.assign(at, at + paletteBytes);
    out.data.assign(at + paletteBytes, all.end());
    return true;
}

// The index of pixel x in a row of the module's image.
std::uint32_t indexAt(const std::uint8_t* row, std::uint32_t kind, std::uint32_t x) {
    // The leftmost pixel sits in the highest bits. At 1 bit, pixel 10 is bit 5 of byte 1; at 4
    // bits, pixel 5 is the low half of byte 2.
    switch (zrtest::kindBits(kind)) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1u;
        case 4: return (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu;
        default: return row[x];
    }
}

// A load of the file in one layout, turned into top row first, red, green,
// blue pixels (kind 6) or indices (other kinds).
struct Loaded {
    std::uint32_t kind = 0;
    Bytes palette;  // the 1024 bytes handed to allocImage
    Bytes data;
};

// Returns nothing because the ASSERT macros need a void function. Pixels are appended, so `out`
// has to be fresh for each call.
void loadAs(const std::string& file, std::uint32_t flags, Loaded& out) {
    TestHost host;
    host.flags = flags;
    ImageHandle* image = nullptr;
    ASSERT_EQ(host.read(zrtest::module().readImage, &image, file.c_str()), OK);
    ASSERT_NE(image, nullptr);
    const ImageRecord& r = *image->record;
    out.kind = r.kind;
    // Taken from the host's record of the request, since the palette reaches the host as an
    // argument when the image is allocated.
    out.palette = host.allocs.at(0).palette;
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(&r) + ZRF_PIXELS_OFFSET;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        // Turns the picture's row into the row in memory: with 64 rows stored bottom up, the top
        // row 0 lies at 63.
        const std::uint32_t memoryRow = (flags & FLAG_BOTTOM_UP) != 0 ? r.height - 1 - y : y;
        // Steps by the image's own stride, so the same loop serves padded and packed rows.
        const std::uint8_t* row = pixels + static_cast<std::size_t>(memoryRow) * r.stride;
        for (std::uint32_t x = 0; x < r.width; ++x) {
            if (r.kind == KIND_RGB24) {
                const std::uint8_t* p = row + std::size_t{3} * x;
                const bool bgr = (flags & FLAG_BGR_ORDER) != 0;
                // Only red and blue trade places between the two orders; green is in the middle in
                // both.
                out.data.push_back(bgr ? p[2] : p[0]);
                out.data.push_back(p[1]);
                out.data.push_back(bgr ? p[0] : p[2]);
            } else {
                out.data.push_back(static_cast<std::uint8_t>(indexAt(row, r.kind, x)));
            }
        }
    }
}

// Red, green, blue of an index through the module's palette as a host
// expands it: black and white for kind 0, the table's entries otherwise.
void moduleColour(const Loaded& l, std::uint32_t index, std::uint8_t rgb[3]) {
    // The palette is not looked at for this kind, so a file with a blue and green table still
    // comes out black and white.
    if (l.kind == KIND_BILEVEL) {
        rgb[0] = rgb[1] = rgb[2] = index != 0 ? 255 : 0;
        return;
    }
    // Entries are four bytes long in the order blue, green, red and an unused byte: index 2 starts
    // at byte 8. An index of at most 255 stays within the 1024 bytes.
    const std::uint8_t* entry = l.palette.data() + std::size_t{4} * index;
    rgb[0] = entry[2];
    rgb[1] = entry[1];
    rgb[2] = entry[0];
}

class CorpusPixels : public testing::TestWithParam<CorpusFile> {
protected:
    void SetUp() override {
        if (!corpusPresent()) FAIL() << "no corpus at " << kCorpusDir << " (ZR_BMP_CORPUS_DIR)";
        // A missing decoder skips the test where a missing corpus fails it: the module cannot be
        // judged here without something to compare it with.
        if (!decoderPresent()) GTEST_SKIP() << "Pillow is not installed for " << kPython;
    }
};

TEST_P(CorpusPixels, MatchTheDecoder) {
    const CorpusFile& f = GetParam();
    SCOPED_TRACE(f.why);
    const std::string file = path(f);
    TempDir dir;

    std::string decodeFrom = file;
    if (f.pixels == Pixels::FixedCopy) {
        Bytes copy = zrtest::readFile(file);
        // The table starts at byte 54, after both headers, and has four bytes an entry. An offset
        // of 458 gives 101 entries, while 1254 gives 300, which is cut to 256, the most that 8-bit
        // indices can reach.
        const std::uint32_t stored = (zrtest::get32(copy, 10) - 54) / 4;
        zrtest::put32(copy, 46, stored < 256 ? stored : 256);
        decodeFrom = dir.write("fixed.bmp", copy);
    }
    Decoded d;
    // The sizes are compared first, because the pixel loop relies on both sides having the same
    // number of pixels.
    ASSERT_TRUE(decode(dir, decodeFrom, d)) << "the decoder cannot read " << decodeFrom;
    ASSERT_EQ(d.width, f.width);
    ASSERT_EQ(d.height, f.height);

    // Two layouts: top row first with red, green, blue; bottom row first,
    // rows of the packed length, blue, green, red. Both must give the picture.
    for (const std::uint32_t flags : {FLAG_DWORD_ROWS, FLAG_BOTTOM_UP | FLAG_BGR_ORDER}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        Loaded l;
        // A fatal failure inside the helper only leaves the helper; this wrapper ends the test
        // too, before a half-filled result is compared.
        ASSERT_NO_FATAL_FAILURE(loadAs(file, flags, l));
        ASSERT_EQ(l.kind, f.kind);
        const std::size_t count = static_cast<std::size_t>(f.width) * f.height;

        if (f.kind == KIND_RGB24) {
            ASSERT_EQ(d.entries, 0u);
            ASSERT_EQ(l.data.size(), d.data.size());
            // Compares inside EXPECT_TRUE so that a mismatch prints this message and not thousands
            // of byte values.
            EXPECT_TRUE(l.data == d.data) << "the colours differ from the decoder's";
            continue;
        }
        ASSERT_EQ(d.data.size(), count);
        ASSERT_EQ(l.data.size(), count);
        std::size_t indexDiffs = 0, colourDiffs = 0, pastTable = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t index = l.data[i];
            if (index != d.data[i]) ++indexDiffs;
            // The decoder has no colour for such an index, and looking one up would read past its
            // palette. The pixel is counted, and the file's mode decides below whether that is
            // allowed.
            if (index >= d.entries) {
                ++pastTable;
                continue;
            }
            std::uint8_t rgb[3];
            moduleColour(l, index, rgb);
            // Both sides hold red, green, blue here: moduleColour has already turned the module's
            // entry round.
            if (std::memcmp(rgb, d.palette.data() + std::size_t{3} * index, 3) != 0) ++colourDiffs;
        }
        EXPECT_EQ(indexDiffs, 0u);
        switch (f.pixels) {
            case Pixels::Colours:
            case Pixels::FixedCopy:
                EXPECT_EQ(pastTable, 0u);
                EXPECT_EQ(colourDiffs, 0u);
                break;
            case Pixels::InTable:
                // Makes sure that the file still shows the case it is listed for; without such an
                // index the entry belongs under Colours.
                EXPECT_GT(pastTable, 0u) << "no index lies past the stored table";
                EXPECT_EQ(colourDiffs, 0u);
                break;
            case Pixels::Indices:
                // The stored colours are not those of kind 0, so a host's
                // expansion (0 black, 1 white) must differ from the decoder's.
                EXPECT_GT(colourDiffs + pastTable, 0u);
                break;
            // Never reached, because loadedFiles leaves these entries out; it is there so that the
            // switch names every value.
            case Pixels::None: break;
        }
    }
}

// Picks the files by how their pixels are checked, so a new entry in the table joins the pixel
// tests without being listed again.
std::vector<CorpusFile> loadedFiles() {
    std::vector<CorpusFile> out;
    for (const CorpusFile& f : kFiles) {
        if (f.pixels != Pixels::None) out.push_back(f);
    }
    return out;
}

// Shares its prefix and the naming function with the other suite, so a file has the same name in
// both and one filter can select it.
INSTANTIATE_TEST_SUITE_P(BmpSuite, CorpusPixels, testing::ValuesIn(loadedFiles()), testName);

}  // namespace
