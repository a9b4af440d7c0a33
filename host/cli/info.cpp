// SPDX-License-Identifier: MIT
// zrhost info: a row per file, and the reasons of the refused ones.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bmp_look.h"
#include "cli.h"
#include "console.h"
#include "verb_support.h"

namespace zrhost::cli {

// Works in two passes: the first asks the module about every file and stores the cells, the second
// prints them, because a column's width is known only once its longest cell is. A refused file
// does not end the loop; it only turns the exit code into kExitFailed.
int runInfo(const Module& module, const Options& o) {
    const std::vector<std::string>& files = o.files;
    if (files.empty()) return usage("info needs at least one file", "info");
    constexpr int kColumns = 8;
    struct Row {
        std::string cells[kColumns];
    };
    std::vector<Row> rows;
    rows.push_back({{"FILE", "PROBE", "HEADER", "KIND", "WIDTH", "HEIGHT", "XDPI", "YDPI"}});
    std::vector<std::string> notes;
    bool refused = false;
    for (const std::string& file : files) {
        FileInfo fileInfo{};
        ImageInfo info{};
        const std::int32_t probe = module.fileInfo(file, fileInfo);
        const std::int32_t header = module.imageInfo(file, info);
        // The last five cells stay "-" unless the header call succeeds. Only that call decides
        // whether the file counts as refused; the probe result is just shown.
        Row row{{file, resultName(probe), resultName(header), "-", "-", "-", "-", "-"}};
        if (header == RESULT_OK) {
            row.cells[3] = std::to_string(info.kind) + " " + zrhost::kindName(info.kind);
            row.cells[4] = std::to_string(info.width);
            row.cells[5] = std::to_string(info.height);
            row.cells[6] = std::to_string(info.xDpi);
            row.cells[7] = std::to_string(info.yDpi);
            // The header reader reads no pixels: say when the rows are not all there.
            if (std::string why = zrhost::lookAtBmpFile(file).reason; !why.empty()) {
                notes.push_back(file + ": warning: " + why.append("; loading it will fail"));
            }
        } else {
            refused = true;
            const std::string why = reasonFor(file, header);
            notes.push_back(file + ": " + resultName(header) + " (" + std::to_string(header) + ")" +
                            (why.empty() ? "" : ": " + why));
        }
        rows.push_back(row);
    }
    std::size_t width[kColumns] = {};
    for (const Row& row : rows) {
        for (int c = 0; c < kColumns; ++c) width[c] = std::max(width[c], zrhost::displayWidth(row.cells[c]));
    }
    for (const Row& row : rows) {
        std::string line;
        for (int c = 0; c < kColumns; ++c) {
            const std::string& cell = row.cells[c];
            // The subtraction cannot wrap, since width[c] is the maximum over these same rows,
            // heading included.
            const std::string pad(width[c] - zrhost::displayWidth(cell), ' ');
            // The first four columns are text and align left, the numbers from WIDTH on align
            // right: under the 5-wide heading "WIDTH", 640 gets two spaces in front.
            line += c >= 4 ? pad + cell : cell + (c < kColumns - 1 ? pad : "");
            if (c < kColumns - 1) line += "  ";
        }
        (void)std::printf("%s\n", line.c_str());
    }
    (void)std::fflush(stdout);
    // Notes go to stderr after the table has been flushed, so that on a shared terminal they
    // follow it and redirected output holds the table alone.
    for (const std::string& note : notes) (void)std::fprintf(stderr, "zrhost: %s\n", note.c_str());
    return refused ? kExitFailed : 0;
}

}  // namespace zrhost::cli
