// A fake importer for the source list tests: frames and samples that name their clip and
// position, a journal of the calls that matter, a count of live objects, and optional
// INolImpEx / INolImpEx2. Its class lives in a module of its own (NolLumoFakeImporter),
// registered by the build, so that the source list creates it by class identifier as it does
// real importers; the tests link that module to reach the journal.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "NolServer.h"
#include "platform/comobj.h"
#include "platform/text.h"

namespace lumo_test {

// What one fake file holds, found by its path.
struct FakeFile {
    int id = 1;         // written into every frame and sample
    LONG frames = 100;  // frames before GetFrame answers S_FALSE
    Frac32u frate{30000, 1001};
    LONG width = 32, height = 16;
    PixelFormat format = PF_RGB24;
    bool audio = true;
    LONG rate = 48000;  // the file's own sampling rate
    LONG channels = 2;
    ULONG length = 480000;  // sample frames
    bool ex = false;        // answers INolImpEx (TimeToFrame rounds to the nearest frame)
    bool ex2 = false;       // answers INolImpEx2
    HRESULT open_result = S_OK;
};

// The journal of every fake importer of the process.
struct FakeJournal {
    std::mutex m;
    std::vector<std::string> calls;
    std::map<std::string, FakeFile> files;
    std::atomic<int> live{0};
    std::atomic<int> writers_live{0};  // FakeOnceWriter objects alive
    std::atomic<int> writers_made{0};
    void Add(const std::string& s) {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(s);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> g(m);
        return std::exchange(calls, {});
    }
    // The one journal, kept by the module that holds the fake importer class.
    static FakeJournal& Get();
};

// A frame's first bytes: its file id and frame number (little-endian 32-bit each).
inline void StampFrame(unsigned char* buf, int id, LONG frame) {
    std::memcpy(buf, &id, 4);
    std::memcpy(buf + 4, &frame, 4);
}
inline std::pair<int, LONG> ReadStamp(const unsigned char* buf) {
    int id;
    LONG frame;
    std::memcpy(&id, buf, 4);
    std::memcpy(&frame, buf + 4, 4);
    return {id, frame};
}
// A sample's value: the file id in the high bits and the position (modulo 1000) in the low.
inline short SampleAt(int id, int64_t position) { return short(id * 1000 + position % 1000); }

// {F00DFACE-0000-4000-8000-000000000001}
inline constexpr CLSID CLSID_FakeImporter = {
    0xF00DFACE, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

// {F00DFACE-0000-4000-8000-000000000002}: an output writer class whose factory makes one
// object per process and refuses every later one.
inline constexpr CLSID CLSID_FakeOnceWriter = {
    0xF00DFACE, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};

}  // namespace lumo_test
