// The pulldown file's reader from two threads at once: the pass loop's rebuild, open and close on
// one thread while the client reads fields on another. Every reader operation holds the reader's
// lock, so no read meets a mapping being replaced (ThreadSanitizer and AddressSanitizer watch).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine_diag.h"
#include "engine_params.h"
#include "i32_file.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

TEST(PulldownFileThreads, RebuildAndReopenWhileTheClientReads) {
    const fs::path dir = nol_test::NewScratchFolder("nol_i32_threads");
    const std::string path = (dir / "shared.i32").string();
    char err[ENGINE_TEXT_SIZE] = "";
    ASSERT_EQ(i32_file_create(err, path.c_str()), 0) << err;
    for (int32_t n = 0; n < 200; ++n) {
        i32_field_record r[2] = {};
        for (int32_t k = 0; k < 2; ++k) {
            r[k].field_number = 2 * n + k;
            r[k].tc = TimeCode{uint8_t(n % 30), uint8_t(n / 30), 0, 1};
            r[k].prog_prev = r[k].prog_next = (n % 5) ? 1.0f : 0.0f;
        }
        ASSERT_EQ(i32_file_append(err, r), 0) << err;
    }
    ASSERT_EQ(i32_file_finish(err), 0) << err;
    engine_param_block* block = new engine_param_block;
    engine_default_params(block);
    std::snprintf(block->ve_i32_filename, sizeof block->ve_i32_filename, "%s", path.c_str());
    ASSERT_EQ(i32_file_open(err, block), 0) << err;

    std::atomic<bool> done{false};
    std::thread pass_loop([&] {
        std::vector<engine_i32_entry> table(ENGINE_I32_TABLE_SIZE);
        char text[ENGINE_TEXT_SIZE];
        for (int i = 0; i < 30; ++i) {
            i32_file_open(text, block);
            i32_file_rebuild(text, block, table.data(), 0.8f, 6.0f, 9.0f);
            if (i % 3 == 0) i32_file_close(text);
        }
        done = true;
    });
    int32_t reads = 0;
    char text[ENGINE_TEXT_SIZE];
    while (!done || reads == 0) {
        const int32_t n = i32_file_field_count();
        i32_field_info f{};
        if (n > 0 && i32_file_get_field(text, n - 1, &f) == 0) ++reads;
        i32_file_search(TimeCode{5, 0, 0, 1}, 1);
    }
    pass_loop.join();
    i32_file_close(text);
    delete block;
    fs::remove_all(dir);
    EXPECT_GT(reads, 0);
}

}  // namespace
