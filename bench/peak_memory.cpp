// SPDX-License-Identifier: MIT
// Peak memory of one load or save, in a process of its own: the growth of
// the resident set's high-water mark over what the process held before the
// call (the host's image is allocated and touched beforehand, so the
// figure is what the call itself adds). Prints one line: the KiB added.
//
//   zr_bench_peak OPERATION SHAPE
//   OPERATION: load_bottomup_bgr load_topdown_rgb save_direct save_buffered,
//              and PEER_load PEER_save for each library of peers.h (stb,
//              gdkpixbuf, sdl, opencv, magick)
//
// For a library, the line is a word when there is no figure: not_built
// (left out at configure time), refuses (it does not load the file), or
// n/a (it writes another bit count than the file's, or compresses, so its
// save is not the same work).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_common.h"
#include "peers.h"

using namespace zrbench;

namespace {

long peakKiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long residentKiB() {
    // "size resident ...", in pages; read with nothing allocated on the way
    // but the stream's own buffer, as before the call.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    char line[128] = {};
    long resident = 0;
    if (statm != nullptr) {
        if (std::fgets(line, sizeof line, statm) != nullptr) {
            char* end = nullptr;
            (void)std::strtol(line, &end, 10);
            resident = std::strtol(end, nullptr, 10);
        }
        (void)std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long startKiB() { return residentKiB() > peakKiB() ? residentKiB() : peakKiB(); }

// Sets the high-water mark back to what the process holds now (Linux's
// clear_refs, value 5), so that what a library's earlier load left as its
// peak does not hide what the call after it adds.
void resetPeak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w"); f != nullptr) {
        (void)std::fputs("5", f);
        (void)std::fclose(f);
    }
}

// One load or save of another library. Its first call of a process sets
// the library up (its BMP module, its configuration), which a host pays
// once and not for each file: a load, and before a save a save too, of the
// smallest file comes first, outside the measure.
int peerPeak(const PeerEntry& entry, const std::string& op, const BenchShape& s,
             const std::string& in, const std::string& out, const std::string& dir) {
    if (entry.peer == nullptr) {
        std::printf("not_built\n");
        return 0;
    }
    const Peer& peer = *entry.peer;
    std::string error;
    const std::string warmOut = dir + "/peak_warm_" + entry.name + ".bmp";
    const BenchShape& smallest = *std::min_element(
        shapes().begin(), shapes().end(),
        [](const BenchShape& a, const BenchShape& b) { return fileBytes(a) < fileBytes(b); });
    const std::string small = ensureFile(dir, smallest);
    if (std::unique_ptr<PeerImage> warm = peer.load(small, error); warm != nullptr && op == "save") {
        (void)peer.save(*warm, warmOut, error);
        (void)std::remove(warmOut.c_str());
    }
    std::unique_ptr<PeerImage> image;
    if (op == "save") {
        image = peer.load(in, error);
        if (image == nullptr) {
            std::printf("refuses\n");
            return 0;
        }
        (void)std::remove(out.c_str());
    }

    resetPeak();
    const long before = startKiB();
    (void)access("/zr-bench-mark/begin", F_OK);
    bool ok = false;
    if (op == "load") {
        std::unique_ptr<PeerImage> got = peer.load(in, error);
        ok = got != nullptr;
    } else {
        ok = peer.save(*image, out, error);
    }
    (void)access("/zr-bench-mark/end", F_OK);
    const long after = peakKiB();
    if (!ok) {
        std::printf("refuses\n");
        return 0;
    }
    if (op == "save" && !otherBmp(s, out).empty()) {
        std::printf("n/a\n");
        return 0;
    }
    // The kernel's resident counters lag by a few pages a thread: a call
    // that adds nothing can show a small negative growth.
    std::printf("%ld\n", after > before ? after - before : 0L);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || findShape(argv[2]) == nullptr) {
        (void)std::fprintf(stderr, "usage: %s OPERATION SHAPE\n", argv[0]);
        return 2;
    }
    const std::string op = argv[1];
    const BenchShape& s = *findShape(argv[2]);
    const std::string dir = benchDir();
    const std::string in = ensureFile(dir, s);
    const std::string out = dir + "/peak_" + s.name + ".bmp";
    const char* module = std::getenv("ZR_MODULE");
    const FormatFunctionTable& table =
        moduleTable(module != nullptr && *module != '\0' ? module : ZR_MODULE_PATH);

    if (const std::size_t cut = op.rfind('_'); cut != std::string::npos) {
        const std::string what = op.substr(cut + 1);
        if (const PeerEntry* peer = findPeer(op.substr(0, cut));
            peer != nullptr && (what == "load" || what == "save")) {
            return peerPeak(*peer, what, s, in, out, dir);
        }
    }

    const HostLayout layout =
        op == "load_topdown_rgb" || op == "save_buffered" ? kTopDownRgb : kFileLayout;
    HostImage image(s, layout);
    useImage(&image);
    if (op.rfind("save_", 0) == 0) {
        ImageHandle* got = nullptr;
        if (table.readImage(&got, hostTable(), in.c_str(), 0, 0, 0, nullptr, 0) != RESULT_OK) {
            (void)std::fprintf(stderr, "load failed\n");
            return 1;
        }
    }

    const long before = startKiB();
    bool ok = true;
    std::uint32_t written = 0;
    ImageHandle* got = nullptr;
    // Marks for a system-call count (scripts/bench.sh runs this under
    // strace and counts the calls between them): two calls that fail and
    // do nothing else.
    (void)access("/zr-bench-mark/begin", F_OK);
    if (op == "load_bottomup_bgr" || op == "load_topdown_rgb") {
        ok = table.readImage(&got, hostTable(), in.c_str(), 0, 0, 0, hostProgress(), 0) == RESULT_OK;
    } else if (op == "save_direct" || op == "save_buffered") {
        ok = table.saveImage(out.c_str(), &written, image.handle(), hostProgress(), 0) == RESULT_OK;
    } else {
        (void)std::fprintf(stderr, "unknown operation %s\n", op.c_str());
        return 2;
    }
    (void)access("/zr-bench-mark/end", F_OK);
    const long after = peakKiB();
    if (!ok) {
        (void)std::fprintf(stderr, "%s %s failed\n", op.c_str(), s.name);
        return 1;
    }
    std::printf("%ld\n", after - before);
    return 0;
}
