// SPDX-License-Identifier: MIT
#include "console.h"

#include <cstdio>
#include <cstdlib>

#include "platform/signals.h"

namespace zrhost {
namespace {

// Reports the progress of one load or save on stderr, passes a stop request to the module, and
// measures how many columns UTF-8 text takes. startProgress stores the plan and clears the rest of
// the shared state, the module then calls onProgress through the pointer from progressCallback,
// and finishProgress erases the bar and tells whether a stop was asked for. That state is a single
// unlocked object, so operations that report progress must run one after another.
struct Progress {
    ProgressPlan plan;
    bool stopped = false;
    int drawn = -1;  // the percentage on screen, -1 for none
};
Progress current;

void draw(std::uint32_t totalRows, std::uint32_t row) {
    // The product is taken in 64 bits because row * 100 would wrap 32 bits above row 42,949,672.
    // Zero rows count as finished, which avoids a division by zero.
    const int percent = totalRows == 0 ? 100 : static_cast<int>(std::uint64_t{row} * 100 / totalRows);
    // Many rows share one percentage, so the terminal is written to only when the number changes.
    if (percent == current.drawn) return;
    current.drawn = percent;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    // Integer division rounds down: 50 percent fills 20 cells, 99 percent fills 39, and the last
    // cell waits for 100.
    for (int i = 0; i < kWidth; ++i) bar[i] = i < percent * kWidth / 100 ? '#' : '.';
    bar[kWidth] = '\0';
    (void)std::fprintf(stderr, "\r%s [%s] %3d%%", current.plan.label.c_str(), bar, percent);
    (void)std::fflush(stderr);
}

std::int32_t ZRF_CALL onProgress(std::uint32_t totalRows, std::uint32_t row, ZRF_HostValue) {
    if (interrupted() || (current.plan.cancelAtRow != 0 && row == current.plan.cancelAtRow)) {
        // Remembered here because finishProgress could not otherwise tell that the planned row was
        // reached.
        current.stopped = true;
        return 0;
    }
    if (current.plan.bar && totalRows >= kProgressBarMinRows) draw(totalRows, row);
    return 1;
}

}  // namespace

void startProgress(const ProgressPlan& plan) {
    current.plan = plan;
    current.stopped = false;
    current.drawn = -1;
}

bool finishProgress() {
    // The 48 blanks beyond the label cover " [", 40 cells, "] " and the four characters of the
    // percentage.
    if (current.drawn >= 0) {
        (void)std::fprintf(stderr, "\r%*s\r", static_cast<int>(current.plan.label.size()) + 48, "");
        (void)std::fflush(stderr);
    }
    current.drawn = -1;
    return current.stopped || interrupted();
}

std::size_t displayWidth(const std::string& text) {
    struct Range {
        std::uint32_t first, last;
    };
    // Zero-width: combining marks, zero-width spaces and joiners, variation selectors.
    static const Range zero[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                                 {0x064B, 0x065F}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
                                 {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF}};
    // Wide: Hangul Jamo, CJK, Hangul syllables, full-width forms, emoji.
    static const Range wide[] = {{0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
                                 {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
                                 {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
                                 {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
    auto in = [](const Range* ranges, std::size_t count, std::uint32_t c) {
        for (std::size_t i = 0; i < count; ++i) {
            if (c >= ranges[i].first && c <= ranges[i].last) return true;
        }
        return false;
    };
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length; 0 marks a continuation byte or
        // another byte that cannot start a sequence.
        const std::size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        std::uint32_t c = length == 1 ? b : length == 2 ? b & 0x1Fu : length == 3 ? b & 0x0Fu : b & 0x07u;
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next >> 6) == 2;
            // Each continuation byte adds six bits: E4 B8 AD gives 0x4, 0x138, then 0x4E2D, which
            // is in a wide range and counts 2.
            c = (c << 6) | (next & 0x3Fu);
        }
        if (!valid) {
            ++columns;  // a stray byte shows as one replacement character
            ++i;
            continue;
        }
        i += length;
        if (in(zero, sizeof zero / sizeof zero[0], c)) continue;
        columns += in(wide, sizeof wide / sizeof wide[0], c) ? 2 : 1;
    }
    return columns;
}

ProgressCallback progressCallback() { return onProgress; }

}  // namespace zrhost
