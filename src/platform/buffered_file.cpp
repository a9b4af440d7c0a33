// SPDX-License-Identifier: MIT
// The file layer the codec reads and writes through, the same on every
// platform: a read-ahead window over reading handles and a write-behind
// buffer over writing handles, above the thin operating-system backend.
// That backend is the one of this build's variant (chosen_backend.h, which
// CMake finds in the variant's folder of variants/): the system's own in the
// module, with faults injected in the test builds, with the benchmark's
// switch in a benchmark tree.
//
// Reading: the window holds the file bytes just before the backend's file
// position. A seek inside it costs no call, and so does a short seek forward,
// which the next fill reads over; the first fill of a handle is small, since
// the probe and the header reader need no more than the headers; later fills
// are large (and larger still once a fill has come back full), and a request
// that finds the window empty and is at least as long as the buffer goes
// straight into the caller's memory.
//
// Writing: accepted blocks gather in a buffer that goes out whole when full
// (and grows once, after its first trip, since large writes cost less per
// byte), and in completeWrites(). A write that fails is remembered: every
// later write and the completion fail too.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "chosen_backend.h"
#include "platform/copy_bytes.h"
#include "platform/os_backend.h"
#include "platform/platform.h"

namespace zr::platform {

constexpr std::uint32_t kBufferSize = 64 * 1024;
// The larger block a handle moves on to once its buffer has filled: the
// system takes large reads and writes at a much lower cost per byte.
constexpr std::uint32_t kLargeBuffer = 256 * 1024;
// The first fill of a reading handle: the headers and colour table of any
// file the module reads lie within it.
constexpr std::uint32_t kFirstFill = 4 * 1024;
// Buffers start on a page boundary: the system copies into and out of such
// memory several times faster than into memory a few bytes past one.
constexpr std::uintptr_t kPage = 4096;

unsigned char* pageAligned(void* block) noexcept {
    auto* at = static_cast<unsigned char*>(block);
    const std::uintptr_t past = reinterpret_cast<std::uintptr_t>(at) % kPage;
    return past == 0 ? at : at + (kPage - past);
}

// Reading: the window (the handle's ReadWindow) holds in bytes[0, end) the
// file bytes just before `osPosition`, and `cursor` is the next one to
// deliver. After a short seek forward the window is empty and the next fill
// drops its first `skip` bytes. The window's bytes are the file's own buffer
// or, once a fill has filled it, the larger block that `large` holds.
struct ReadState {
    void* large = nullptr;
    std::uint32_t capacity = 0;
    std::uint64_t osPosition = 0;
    // The file as the open saw it: a fill asks for no more than its size
    // (os::kUnknownSize where the open did not learn it), so that no read
    // goes past the end, and the load's last look compares it with now.
    os::FileState opened;
    std::uint32_t skip = 0;
    bool filled = false;
};

// Writing: the room (the handle's WriteRoom) holds in out[0, end) accepted
// data not yet handed to the backend; `out` is the file's own buffer or,
// once that has filled, the larger block that `large` holds. A failed write
// sets `failed` and closes the room.
struct WriteState {
    void* large = nullptr;
    bool failed = false;
};

// One allocation holds the state and, at the next page boundary, the buffer.
// The window and the write room come first: the inline reads and writes of
// platform.h find them there.
struct OpenFile {
    FileFront front;
    os::Handle handle = os::kNoFile;
    bool writing = false;
    ReadState reading;
    WriteState written;
    unsigned char* buffer = nullptr;
};

static_assert(std::is_standard_layout_v<OpenFile> && offsetof(OpenFile, front) == 0,
              "windowOf() and roomOf() find them at the start of the handle");

namespace {

// The state of a new handle, before the backend is asked for it; its pages
// are touched only as far as data reaches them.
OpenFile* newFile(bool writing) noexcept {
    void* block = std::malloc(sizeof(OpenFile) + kPage + kBufferSize);
    if (block == nullptr) return nullptr;
    auto* file = static_cast<OpenFile*>(block);
    file->handle = os::kNoFile;
    file->writing = writing;
    file->front.window = ReadWindow{};
    file->reading = ReadState{};
    file->front.room = WriteRoom{};
    file->written = WriteState{};
    file->buffer = pageAligned(file + 1);
    if (writing) {
        file->front.room.out = file->buffer;
        file->front.room.capacity = kBufferSize;
        file->front.room.accepting = true;
    } else {
        file->front.window.bytes = file->buffer;
        file->reading.capacity = kBufferSize;
    }
    return file;
}

FileHandle adopt(OpenFile* file, os::Handle handle) noexcept {
    if (handle == os::kNoFile) {
        std::free(file);
        return nullptr;
    }
    file->handle = handle;
    return file;
}

// One fill of the window with up to `size` bytes from the backend's
// position, dropping the bytes a short seek went past. False when the read
// fails; an empty window after a fill is the end of the file.
bool fill(OpenFile* file, std::uint32_t size) noexcept {
    ReadState& r = file->reading;
    ReadWindow& v = file->front.window;
    r.filled = true;
    v.cursor = v.end = 0;
    // No more than the file holds, when the open said how much that is; a
    // fill that starts at or past that size reads on, should the file have
    // grown or the caller need bytes it lacks.
    if (r.opened.size != os::kUnknownSize && r.osPosition < r.opened.size &&
        r.opened.size - r.osPosition < size) {
        size = static_cast<std::uint32_t>(r.opened.size - r.osPosition);
    }
    std::uint32_t got = 0;
    if (!backend::read(file->handle, v.bytes, size, &got)) return false;
    r.osPosition += got;
    const std::uint32_t dropped = r.skip < got ? r.skip : got;
    r.skip -= dropped;
    v.cursor = dropped;
    v.end = got;
    // The file ended before the sought position: nothing is left to deliver.
    if (r.skip != 0) v.cursor = v.end;
    if (got == kBufferSize && r.large == nullptr) {
        r.large = std::malloc(kPage + kLargeBuffer);
        if (r.large != nullptr) {
            // The next fill goes into the larger block; this one's bytes move along.
            unsigned char* larger = pageAligned(r.large);
            std::memcpy(larger, v.bytes, got);
            v.bytes = larger;
            r.capacity = kLargeBuffer;
        }
    }
    return true;
}

// A read the window does not hold in full: what it holds, then fills or,
// for a large rest, straight into the caller's memory.
bool readThrough(OpenFile* file, unsigned char* to, std::uint32_t count,
                             std::uint32_t* delivered) noexcept {
    if (file->writing) return false;
    ReadState& r = file->reading;
    ReadWindow& v = file->front.window;
    std::uint32_t done = v.end - v.cursor;
    copyBytes(to, v.bytes + v.cursor, done);
    v.cursor = v.end;
    while (done < count) {
        const std::uint32_t want = count - done;
        if (want >= r.capacity && r.skip == 0) {
            std::uint32_t got = 0;
            v.cursor = v.end = 0;
            if (!backend::read(file->handle, to + done, want, &got)) return false;
            r.osPosition += got;
            done += got;
            break;
        }
        // The first fill is small (the headers), unless the whole file fits
        // the window: then it comes with one read.
        const bool wholeFile = r.opened.size <= r.capacity;
        const bool small = !r.filled && want + r.skip <= kFirstFill && !wholeFile;
        if (!fill(file, small ? kFirstFill : r.capacity)) return false;
        const std::uint32_t held = v.end - v.cursor;
        if (held == 0) {
            if (v.end == 0 || r.skip != 0) break;  // end of file
            continue;  // the fill held only bytes a seek went past
        }
        const std::uint32_t take = held < want ? held : want;
        copyBytes(to + done, v.bytes + v.cursor, take);
        v.cursor += take;
        done += take;
    }
    *delivered = done;
    return true;
}

// The most spans one direct read of rows names: two a row where part of
// each row is dropped, so at least 128 rows (a run in file order is one).
constexpr std::uint32_t kMaxSpans = 256;

// The spans of `rows` rows of `run`, the rows in memory order merged where
// they touch; `discard` takes the dropped bytes of every row.
std::uint32_t spansOf(const RowRun& run, std::uint32_t rows, unsigned char* discard,
                      os::Span* spans) noexcept {
    std::uint32_t n = 0;
    unsigned char* row = run.first;
    const std::uint32_t dropped = run.rowLength - run.keep;
    for (std::uint32_t i = 0; i < rows; ++i, row += run.step) {
        if (n > 0 && static_cast<unsigned char*>(spans[n - 1].to) + spans[n - 1].count == row &&
            spans[n - 1].to != discard) {
            spans[n - 1].count += run.keep;
        } else if (run.keep > 0) {
            spans[n++] = os::Span{row, run.keep};
        }
        if (dropped > 0) spans[n++] = os::Span{discard, dropped};
    }
    return n;
}

// Fills the spans from `count` bytes at `bytes`, front first, and returns
// the index of the first span not filled in full; a span filled in part is
// shortened to the bytes it still lacks.
std::uint32_t fillSpans(os::Span* spans, std::uint32_t n, const unsigned char* bytes,
                        std::uint32_t count) noexcept {
    std::uint32_t i = 0;
    while (count > 0 && i < n) {
        const std::uint32_t take = spans[i].count < count ? spans[i].count : count;
        std::memcpy(spans[i].to, bytes, take);
        bytes += take;
        count -= take;
        if (take == spans[i].count) {
            ++i;
        } else {
            spans[i].to = static_cast<unsigned char*>(spans[i].to) + take;
            spans[i].count -= take;
        }
    }
    return i;
}

void fail(WriteState& w, WriteRoom& o) noexcept {
    w.failed = true;
    o.accepting = false;
}

// Hands what the buffer holds to the backend.
bool flushWrites(OpenFile* file) noexcept {
    WriteState& w = file->written;
    WriteRoom& o = file->front.room;
    if (o.end > 0) {
        if (!backend::write(file->handle, o.out, o.end)) fail(w, o);
        o.end = 0;
    }
    return !w.failed;
}

// A write the buffer has no room for.
[[gnu::noinline]] bool writeThrough(OpenFile* file, const unsigned char* from,
                                    std::uint32_t count) noexcept {
    if (!file->writing) return false;
    WriteState& w = file->written;
    WriteRoom& o = file->front.room;
    if (count >= o.capacity) {  // large blocks bypass the buffer
        if (!flushWrites(file)) return false;
        if (!backend::write(file->handle, from, count)) fail(w, o);
        return !w.failed;
    }
    // Top the buffer up, send it out whole, keep the rest of the block.
    const std::uint32_t first = o.capacity - o.end;
    std::memcpy(o.out + o.end, from, first);
    o.end = o.capacity;
    if (!flushWrites(file)) return false;
    if (w.large == nullptr) {
        w.large = std::malloc(kPage + kLargeBuffer);
        if (w.large != nullptr) {
            o.out = pageAligned(w.large);
            o.capacity = kLargeBuffer;
        }
    }
    std::memcpy(o.out, from + first, count - first);
    o.end = count - first;
    return true;
}

}  // namespace

FileHandle openForRead(const char* fileName) noexcept {
    OpenFile* file = newFile(false);
    if (file == nullptr) return nullptr;
    const os::Handle handle = backend::openRead(fileName, &file->reading.opened);
    return adopt(file, handle);
}

bool unchangedSinceOpen(FileHandle file) noexcept {
    return !file->writing && backend::unchangedSince(file->handle, file->reading.opened);
}

FileHandle createForWrite(const char* fileName) noexcept {
    OpenFile* file = newFile(true);
    if (file == nullptr) return nullptr;
    return adopt(file, backend::createWrite(fileName));
}

bool readBlockThrough(FileHandle file, unsigned char* to, std::uint32_t count,
                      std::uint32_t* delivered) noexcept {
    return readThrough(file, to, count, delivered);
}

// A view the window cannot give: the bytes go into the scratch block.
const unsigned char* readViewThrough(FileHandle file, unsigned char* scratch,
                                     std::uint32_t count) noexcept {
    std::uint32_t delivered = 0;
    return readThrough(file, scratch, count, &delivered) && delivered == count ? scratch : nullptr;
}

std::uint32_t directRowsFrom(bool fileOrder) noexcept { return backend::directRowsFrom(fileOrder); }

bool readRowsInto(FileHandle file, const RowRun& run, std::uint64_t most, std::uint32_t* asked,
                  std::uint32_t* delivered) noexcept {
    *asked = *delivered = 0;
    if (file->writing || run.rowLength == 0 || run.keep > run.rowLength ||
        run.rowLength - run.keep > kRowDiscardBytes) {
        return false;
    }
    ReadState& r = file->reading;
    ReadWindow& v = file->front.window;
    // After a short seek forward the window is empty and its next fill
    // drops the bytes the seek went past: that fill comes first.
    if (r.skip != 0) {
        if (!fill(file, r.capacity)) return false;
    }
    const bool oneBlock = run.keep == run.rowLength && run.step == static_cast<std::ptrdiff_t>(run.rowLength);
    std::uint64_t rows = kLargeBuffer / run.rowLength;
    if (!oneBlock) {
        const std::uint64_t spansPerRow = run.keep == run.rowLength ? 1 : 2;
        if (rows > kMaxSpans / spansPerRow) rows = kMaxSpans / spansPerRow;
    }
    if (rows == 0) rows = 1;
    if (rows > most) rows = most;
    const auto count = static_cast<std::uint32_t>(rows);

    unsigned char discard[kRowDiscardBytes];
    os::Span spans[kMaxSpans];
    // A run in file order is one block of memory, one span, without a walk
    // over its rows (of which a window holds up to 65,536).
    std::uint32_t n = 1;
    if (oneBlock) {
        spans[0] = os::Span{run.first, run.rowLength * count};
    } else {
        n = spansOf(run, count, discard, spans);
    }
    // What the window holds (less than one row, or the reader would have
    // taken it from there), then one read for the rest.
    const std::uint64_t total = static_cast<std::uint64_t>(run.rowLength) * count;
    std::uint32_t held = v.end - v.cursor;
    if (held > total) held = static_cast<std::uint32_t>(total);
    const std::uint32_t from = fillSpans(spans, n, v.bytes + v.cursor, held);
    v.cursor += held;
    std::uint64_t got = held;
    if (got < total) {
        std::uint32_t read = 0;
        v.cursor = v.end = 0;
        if (!backend::readSpans(file->handle, spans + from, n - from, &read)) return false;
        r.osPosition += read;
        got += read;
    }
    *asked = count;
    *delivered = static_cast<std::uint32_t>(got / run.rowLength);
    return true;
}

bool seekFromStart(FileHandle file, std::uint32_t distance) noexcept {
    if (file->writing) {
        return flushWrites(file) && backend::seek(file->handle, distance);
    }
    ReadState& r = file->reading;
    ReadWindow& v = file->front.window;
    // A distance negative as a signed number is the backend's to refuse.
    if (static_cast<std::int32_t>(distance) >= 0) {
        const std::uint64_t target = distance;
        const std::uint64_t windowStart = r.osPosition - v.end;
        if (r.skip == 0 && target >= windowStart && target <= r.osPosition) {
            v.cursor = static_cast<std::uint32_t>(target - windowStart);
            return true;
        }
        if (target >= r.osPosition && target - r.osPosition < kFirstFill) {
            v.cursor = v.end = 0;
            r.skip = static_cast<std::uint32_t>(target - r.osPosition);
            return true;
        }
    }
    if (!backend::seek(file->handle, distance)) return false;
    r.osPosition = distance;
    v.cursor = v.end = r.skip = 0;
    return true;
}

bool writeBlockThrough(FileHandle file, const unsigned char* from, std::uint32_t count) noexcept {
    if (!file->writing || file->written.failed) return false;
    return writeThrough(file, from, count);
}

bool completeWrites(FileHandle file) noexcept { return file->writing && flushWrites(file); }

namespace {

void release(OpenFile* file) noexcept {
    std::free(file->reading.large);
    std::free(file->written.large);
    std::free(file);
}

}  // namespace

void closeFile(FileHandle file) noexcept {
    if (file->writing) flushWrites(file);
    backend::close(file->handle);
    release(file);
}

void discardFile(FileHandle file, const char* fileName) noexcept {
    if (backend::discard(file->handle, fileName) == os::Discarded::Refused) {
        closeFile(file);
        return;
    }
    release(file);
}

bool deleteFile(const char* fileName) noexcept { return backend::remove(fileName); }

bool fileSizeAllowed(std::uint64_t bytes) noexcept { return backend::sizeAllowed(bytes); }

void* allocRowBuffer(std::uint32_t size) noexcept { return backend::allocBlock(size); }

void freeRowBuffer(void* block) noexcept { backend::freeBlock(block); }

}  // namespace zr::platform
