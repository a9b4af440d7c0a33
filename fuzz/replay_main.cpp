// SPDX-License-Identifier: MIT
// Runs a fuzz target over files instead of under libFuzzer: every regular
// file in each folder named on the command line (recursively, in name
// order), and each file named directly. A folder that does not exist is
// skipped with a note, so that optional corpora can always be named. A
// failed check aborts, which fails the run.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsOf(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code error;
    if (fs::is_regular_file(root, error)) {
        found.push_back(root);
    } else if (fs::is_directory(root, error)) {
        for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
            if (!entry.is_regular_file(error)) continue;
            if (entry.path().filename().string().rfind("README", 0) == 0) continue;
            found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
    } else {
        std::printf("skipping %s: not present\n", root.string().c_str());
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& input : inputsOf(argv[i])) {
            std::ifstream in(input, std::ios::binary);
            if (!in.is_open()) {
                (void)std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
                return 1;
            }
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
            (void)std::fprintf(stderr, "%s\n", input.string().c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
