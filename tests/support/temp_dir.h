// SPDX-License-Identifier: MIT
// A scratch folder of one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

#include "bmp_builder.h"

namespace zrtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The narrow path of `name` inside the folder, as the module takes it.
    std::string path(const std::string& name) const;
    // Writes `bytes` to `name` and returns its path.
    std::string write(const std::string& name, const Bytes& bytes) const;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// "stem" + n + ".bmp": a file name per case of a table.
std::string numberedName(const char* stem, unsigned long long n);

Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace zrtest
