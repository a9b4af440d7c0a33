// SPDX-License-Identifier: MIT
// The opening of inputs, which takes regular files only (the Linux trees
// build the host's unit tests).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "bmp_look.h"
#include "picture.h"
#include "platform/input_files.h"

namespace {

// A FIFO without a writer is never opened (an open of it to read would wait
// for one), nor a device; a regular file opens, and a missing one leaves
// the system's reason in errno.
TEST(OpenInput, OpensRegularFilesOnly) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zrhost-input-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string fifo = folder + "/pipe.bmp";
    const std::string file = folder + "/file.bmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::FILE* made = std::fopen(file.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    ASSERT_GE(std::fputs("BM", made), 0);
    (void)std::fclose(made);
    const struct {
        std::string path;
        std::string why;
    } refused[] = {
        {fifo, "a FIFO, not a regular file"},
        {"/dev/zero", "a character device, not a regular file"},
        {folder, "a folder, not a file"},
    };
    for (const auto& c : refused) {
        std::string why = "left over";
        EXPECT_EQ(zrhost::openInput(c.path, why), nullptr) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
        EXPECT_EQ(zrhost::fileReason(c.path), c.why) << c.path;
    }
    std::string why = "left over";
    EXPECT_EQ(zrhost::openInput(folder + "/missing.bmp", why), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(why, "");
    std::FILE* f = zrhost::openInput(file, why);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(why, "");
    EXPECT_EQ(std::fgetc(f), 'B');
    (void)std::fclose(f);
    EXPECT_EQ(zrhost::fileSignature(fifo), zrhost::Signature::none);
    EXPECT_EQ(zrhost::fileSignature(file), zrhost::Signature::bmp);
    (void)unlink(fifo.c_str());
    (void)unlink(file.c_str());
    (void)rmdir(folder.c_str());
}

}  // namespace
