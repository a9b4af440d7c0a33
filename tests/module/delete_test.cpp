// SPDX-License-Identifier: MIT
// ZRF_DeleteImage through the module's exported entry point: a missing file
// is a file error and a folder is left alone, whatever the index; any
// existing file is removed, and only that file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "bmp_builder.h"
#include "module_loader.h"
#include "temp_dir.h"

using namespace zrtest;

namespace {

TEST(DeleteImage, MissingFileIsAFileErrorForAnyIndex) {
    TempDir dir;
    const std::string missing = dir.path("missing.txt");
    for (std::uint32_t index : {0u, 1u, 7u, 0xFFFFFFFFu}) {
        EXPECT_EQ(module().deleteImage(missing.c_str(), index), RESULT_FILE_ERROR) << index;
    }
    EXPECT_EQ(module().deleteImage(dir.path("no-such-folder/x.bmp").c_str(), 0), RESULT_FILE_ERROR);
    EXPECT_EQ(module().deleteImage("", 0), RESULT_FILE_ERROR);
}

TEST(DeleteImage, AnExistingFileOfAnyContentIsRemovedForAnyIndex) {
    TempDir dir;
    for (std::uint32_t index : {0u, 1u, 7u, 0xFFFFFFFFu}) {
        const std::string text = dir.write("note" + std::to_string(index) + ".txt", Bytes{'h', 'i', '\n'});
        const std::string keep = dir.write("keep" + std::to_string(index) + ".txt", Bytes{'k'});
        ASSERT_TRUE(fileExists(text));
        EXPECT_EQ(module().deleteImage(text.c_str(), index), RESULT_OK) << index;
        EXPECT_FALSE(fileExists(text)) << index;
        EXPECT_TRUE(fileExists(keep)) << "deleting one file touched another, index " << index;
        // The second time the file is gone.
        EXPECT_EQ(module().deleteImage(text.c_str(), index), RESULT_FILE_ERROR) << index;
    }
    const std::string empty = dir.write("empty.bmp", Bytes{});
    EXPECT_EQ(module().deleteImage(empty.c_str(), 0), RESULT_OK);
    EXPECT_FALSE(fileExists(empty));
}

TEST(DeleteImage, AFolderIsNotDeleted) {
    TempDir dir;
    const std::string folder = dir.path("folder");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(module().deleteImage(folder.c_str(), 0), RESULT_FILE_ERROR);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
