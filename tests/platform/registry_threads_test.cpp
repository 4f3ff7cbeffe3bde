// The registry store used from several threads at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/registry.h"
#include "test_util.h"

namespace {

// Checks that registry writes from four threads at once are not lost. Each thread gets its own Job
// and writes, reads back and opens twenty keys under its own T parent, counting mismatches in that
// Job. The test waits for the threads, checks the counts, then resets the cache and lists the keys
// again.
struct Job {
    int index;
    // A plain int is enough: one thread writes it, and the test reads it after the wait.
    int failures = 0;
};

DWORD WriteKeys(void* arg) {
    auto* job = static_cast<Job*>(arg);
    for (int k = 0; k < 20; ++k) {
        char key_text[32];
        std::snprintf(key_text, sizeof key_text, "T%d\\K%d", job->index, k);
        const std::string key = key_text;
        if (RegSetDword(HKEY_CURRENT_USER, key.c_str(), "n", static_cast<DWORD>(k)) !=
            ERROR_SUCCESS)
            ++job->failures;
        DWORD back = 0;
        if (RegGetDword(HKEY_CURRENT_USER, key.c_str(), "n", &back) != ERROR_SUCCESS ||
            back != static_cast<DWORD>(k))
            ++job->failures;
        HKEY h = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
            ++job->failures;
        else
            RegCloseKey(h);
    }
    return 0;
}

TEST(RegistryThreads, ConcurrentThreadsLoseNoWrites) {
    ScopedRegistryDir dir;
    // Sized up front because the threads hold pointers into the vector, and growing it would move
    // the elements.
    std::vector<Job> jobs(4);
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i) {
        jobs[i].index = i;
        threads.push_back(CreateThread(WriteKeys, &jobs[i], 0, nullptr));
    }
    ASSERT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE h : threads) CloseHandle(h);
    for (const Job& j : jobs) EXPECT_EQ(j.failures, 0);
    RegResetCache();
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> keys;
        char key[16];
        std::snprintf(key, sizeof key, "T%d", i);
        ASSERT_EQ(RegListSubKeys(HKEY_CURRENT_USER, key, &keys), ERROR_SUCCESS);
        EXPECT_EQ(keys.size(), 20u);
    }
}

}  // namespace
