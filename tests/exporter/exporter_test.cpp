// Tests of the output file writer: files byte-exact and of exact length for many commit
// sequences, the header written by Close2, argument and call-order checks, failures to create
// or to write a file (a full disk simulated with RLIMIT_FSIZE in a child process), and the
// object created by class identifier.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "NolExp.h"
#include "NolServer.h"
#include "platform/com.h"
#include "platform/comobj.h"
#include "platform/kernel.h"

namespace {

using nol::exporter::CNolExp;
using ::testing::HasSubstr;

// ---- Helpers ----

// A tracer that keeps every line it is given.
class RecordingTracer final : public ComObject<RecordingTracer, INolTrace> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR str) override { return Keep(&errors_, str); }
    HRESULT STDMETHODCALLTYPE Warning(BSTR str) override { return Keep(&errors_, str); }
    HRESULT STDMETHODCALLTYPE Trace(int level, BSTR str) override {
        return Keep(&traces_, str, level);
    }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override {
        *level = 1;
        return S_OK;
    }

    std::vector<std::string> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    std::vector<std::string> traces() {
        std::lock_guard<std::mutex> lock(mutex_);
        return traces_;
    }

  private:
    HRESULT Keep(std::vector<std::string>* to, BSTR str, int level = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        to->push_back((level ? std::to_string(level) + ":" : std::string()) + BstrToUtf8(str));
        return S_OK;
    }
    std::mutex mutex_;
    std::vector<std::string> errors_;
    std::vector<std::string> traces_;
};

// The byte at stream offset i (not periodic in any ring or packet size used here).
unsigned char StreamByte(int64_t i) {
    const uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
    return static_cast<unsigned char>((x >> 29) ^ (x >> 47) ^ static_cast<uint64_t>(i));
}

std::vector<unsigned char> StreamBytes(int64_t n) {
    std::vector<unsigned char> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = StreamByte(i);
    return v;
}

std::vector<unsigned char> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// A producer as the engine is one: allocate a block, fill it, commit some or all of it.
struct Producer {
    INolExp* writer;
    int64_t pos = 0;

    // Allocates `alloc` bytes and commits the first `commit` of them, filled with stream bytes.
    HRESULT Put(LONG commit, LONG alloc) {
        unsigned char* p = nullptr;
        HRESULT hr = writer->Allocate(alloc, &p);
        if (hr != S_OK) return hr;
        if (!p) return E_POINTER;
        for (LONG i = 0; i < commit; ++i) p[i] = StreamByte(pos + i);
        hr = writer->Commit(commit);
        if (hr == S_OK) pos += commit;
        return hr;
    }
    HRESULT Put(LONG commit) { return Put(commit, commit); }
};

class ExporterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nolexp.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string PathOf(const char* name) const { return dir_ + "/" + name; }

    // A writer created directly, reporting to the recording tracer.
    ComPtr<INolExp> NewWriter() {
        ComPtr<INolExp> w = MakeComObject<CNolExp>();
        EXPECT_EQ(w->SetTracer(tracer_.get()), S_OK);
        return w;
    }
    HRESULT OpenFile(INolExp* w, const std::string& path, LONG pkt, LONG alc, LONG buf,
                     LONG cpu = -1) {
        Bstr p(path);
        return w->Open(p.get(), pkt, alc, buf, cpu, THREAD_PRIORITY_NORMAL, 0);
    }

    std::string dir_;
    ComPtr<RecordingTracer> tracer_ = MakeComObject<RecordingTracer>();
};

// ---- Commit sequences give byte-exact files of exact length ----

struct SequenceCase {
    const char* name;
    LONG pkt, alc, buf;
    std::vector<LONG> commits;  // sizes committed in turn (repeated `repeat` times)
    int repeat;
    bool allocate_whole_block;  // allocate alc bytes each time (else exactly the commit size)
    std::vector<unsigned char> header;  // Close2 header (empty: Close)
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class ExporterSequences : public ExporterTest,
                          public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ExporterSequences, FileHoldsExactlyTheCommittedBytes) {
    const SequenceCase& c = GetParam();
    ComPtr<INolExp> w = NewWriter();
    const std::string path = PathOf("out.bin");
    ASSERT_EQ(OpenFile(w.get(), path, c.pkt, c.alc, c.buf), S_OK);
    Producer prod{w.get()};
    for (int r = 0; r < c.repeat; ++r) {
        for (LONG size : c.commits)
            ASSERT_EQ(prod.Put(size, c.allocate_whole_block ? c.alc : size), S_OK)
                << "at stream offset " << prod.pos;
    }
    std::vector<unsigned char> header = c.header;
    if (header.empty()) {
        ASSERT_EQ(w->Close(), S_OK);
    } else {
        ASSERT_EQ(w->Close2(header.data(), static_cast<LONG>(header.size())), S_OK);
    }
    EXPECT_THAT(tracer_->errors(), ::testing::IsEmpty());

    std::vector<unsigned char> expected = StreamBytes(prod.pos);
    std::copy(header.begin(), header.end(), expected.begin());
    const std::vector<unsigned char> got = ReadWholeFile(path);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "file content differs";
}

std::vector<LONG> RandomSizes(size_t n, LONG max, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<LONG> d(1, max);
    std::vector<LONG> v(n);
    for (LONG& x : v) x = d(rng);
    return v;
}

std::vector<unsigned char> Header(size_t n) {
    std::vector<unsigned char> h(n);
    for (size_t i = 0; i < n; ++i) h[i] = static_cast<unsigned char>(0xA0 + i);
    return h;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ExporterSequences,
    ::testing::Values(
        SequenceCase{"NoBytes", 4096, 8192, 16384, {}, 1, false, {}},
        SequenceCase{"OneByte", 4096, 8192, 16384, {1}, 1, false, {}},
        SequenceCase{"WholePacketsNoTail", 4096, 8192, 16384, {4096}, 9, false, {}},
        SequenceCase{
            "BlocksCrossTheRingEnd", 4096, 8192, 16384, {3000, 7000, 5000, 8192, 1}, 7, true, {}},
        // The largest block beside the largest part of a packet fills the ring exactly.
        SequenceCase{
            "LargestBlockBesideAPartialPacket", 1000, 2001, 3000, {1999, 2001}, 9, false, {}},
        SequenceCase{"LargestBlocksOnly", 4096, 12289, 16384, {12289}, 9, false, {}},
        // A packet that is not a multiple of 8,192 bytes and a tail near the ring's end.
        SequenceCase{"SmallOddPackets", 100, 200, 300, {200, 200, 37}, 3, false, {}},
        SequenceCase{"EngineSizes", 0x40000, 0x80000, 0x200000, {2324}, 3000, true, {}},
        SequenceCase{"RandomBlocks", 4096, 8192, 32768, RandomSizes(700, 8192, 11), 1, false, {}},
        SequenceCase{
            "Close2Header", 0x10000, 0x80000, 0x200000, {44, 4, 70000, 3}, 2, false, Header(44)},
        SequenceCase{"Close2HeaderOverWholePackets", 64, 128, 256, {64}, 4, false, Header(54)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExporterTest, Close2WithoutHeaderIsClose) {
    for (int variant = 0; variant < 2; ++variant) {
        ComPtr<INolExp> w = NewWriter();
        const std::string path = PathOf("plain.bin");
        ASSERT_EQ(OpenFile(w.get(), path, 512, 1024, 2048), S_OK);
        Producer prod{w.get()};
        ASSERT_EQ(prod.Put(700), S_OK);
        unsigned char hdr[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(variant == 0 ? w->Close2(nullptr, 8) : w->Close2(hdr, 0), S_OK);
        EXPECT_EQ(ReadWholeFile(path), StreamBytes(700)) << "variant " << variant;
    }
}

// ---- Arguments and call order ----

TEST_F(ExporterTest, BlockSizesAreCheckedAndTheWriterGoesOn) {
    ComPtr<INolExp> w = NewWriter();
    const std::string path = PathOf("sizes.bin");
    ASSERT_EQ(OpenFile(w.get(), path, 4096, 8192, 16384), S_OK);
    Producer prod{w.get()};

    unsigned char* p = reinterpret_cast<unsigned char*>(&prod);
    EXPECT_EQ(w->Allocate(0, &p), S_OK);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w->Commit(0), S_OK);
    EXPECT_EQ(prod.Put(8192), S_OK);  // a block of exactly the overhang size

    EXPECT_EQ(w->Commit(8193), E_INVALIDARG);
    EXPECT_EQ(w->Commit(-1), E_INVALIDARG);
    p = reinterpret_cast<unsigned char*>(&prod);
    EXPECT_EQ(w->Allocate(8193, &p), E_INVALIDARG);  // would run past the allocation
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w->Allocate(-5, &p), E_INVALIDARG);
    EXPECT_EQ(w->Allocate(16, nullptr), E_POINTER);
    ASSERT_EQ(prod.Put(10), S_OK);  // the refused calls changed nothing

    EXPECT_THAT(tracer_->errors(),
                ::testing::ElementsAre("File commit length 8193 is too large",
                                       "File commit length -1 is negative",
                                       "File allocation length 8193 is too large",
                                       "File allocation length -5 is negative"));
    ASSERT_EQ(w->Close(), S_OK);
    EXPECT_EQ(ReadWholeFile(path), StreamBytes(8202));
}

// Only the granted block is free: committing more would overwrite bytes not yet written.
TEST_F(ExporterTest, CommitsStayInsideTheAllocatedBlock) {
    ComPtr<INolExp> w = NewWriter();
    const std::string path = PathOf("over.bin");
    ASSERT_EQ(OpenFile(w.get(), path, 1024, 3072, 4096), S_OK);
    EXPECT_EQ(w->Commit(10), E_INVALIDARG);  // nothing allocated yet
    unsigned char* p = nullptr;
    ASSERT_EQ(w->Allocate(100, &p), S_OK);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) p[i] = StreamByte(i);
    EXPECT_EQ(w->Commit(101), E_INVALIDARG);
    EXPECT_EQ(w->Commit(60), S_OK);  // a block may be handed over in parts
    EXPECT_EQ(w->Commit(40), S_OK);
    EXPECT_EQ(w->Commit(1), E_INVALIDARG);
    EXPECT_THAT(tracer_->errors(),
                ::testing::ElementsAre("File commit length 10 is larger than the allocated block",
                                       "File commit length 101 is larger than the allocated block",
                                       "File commit length 1 is larger than the allocated block"));
    ASSERT_EQ(w->Close(), S_OK);
    EXPECT_EQ(ReadWholeFile(path), StreamBytes(100));
}

TEST_F(ExporterTest, OpenRefusesUnsoundSizes) {
    struct Case {
        LONG pkt, alc, buf;
    };
    const Case bad[] = {
        {0, 8192, 16384},
        {-4096, 8192, 16384},
        {4096, 8192, 0},
        {4096, 8192, -16384},
        {4096, 8192, 10000},  // the ring is not a whole number of packets
        {4096, 0, 16384},
        {4096, -1, 16384},
        {4096, 16385, 16384},  // a block could be
                               // larger than the ring
        {4096, 12290, 16384},  // ... or not fit beside a partial packet
        {4096, 4096, 4096},
    };
    for (const Case& c : bad) {
        ComPtr<INolExp> w = NewWriter();
        const std::string path = PathOf("bad.bin");
        EXPECT_EQ(OpenFile(w.get(), path, c.pkt, c.alc, c.buf), E_INVALIDARG)
            << c.pkt << " " << c.alc << " " << c.buf;
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(w->Close(), S_OK);
    }
    EXPECT_EQ(tracer_->errors().size(), std::size(bad));
    EXPECT_EQ(tracer_->errors().front(),
              "Invalid file buffer sizes: packet 0, block 8192, buffer 16384");
}

TEST_F(ExporterTest, CallsOnAClosedWriter) {
    ComPtr<INolExp> w = NewWriter();
    EXPECT_EQ(w->Close(), S_OK);
    EXPECT_EQ(w->Close2(nullptr, 0), S_OK);
    unsigned char* p = nullptr;
    EXPECT_EQ(w->Allocate(16, &p), E_UNEXPECTED);
    EXPECT_EQ(w->Commit(16), E_UNEXPECTED);
    EXPECT_EQ(w->MarkClose(), S_OK);

    // After a Close the ring is gone: a late producer must not get a block of it.
    const std::string path = PathOf("closed.bin");
    ASSERT_EQ(OpenFile(w.get(), path, 512, 1024, 2048), S_OK);
    Producer prod{w.get()};
    ASSERT_EQ(prod.Put(100), S_OK);
    ASSERT_EQ(w->Close(), S_OK);
    EXPECT_EQ(w->Allocate(16, &p), E_UNEXPECTED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w->Commit(16), E_UNEXPECTED);
    EXPECT_EQ(w->Commit2(16, 1, 2), E_UNEXPECTED);
    EXPECT_EQ(ReadWholeFile(path), StreamBytes(100));
}

TEST_F(ExporterTest, OpenTwiceIsRefusedAndReopenAfterCloseWorks) {
    ComPtr<INolExp> w = NewWriter();
    ASSERT_EQ(OpenFile(w.get(), PathOf("a.bin"), 512, 1024, 2048), S_OK);
    EXPECT_EQ(OpenFile(w.get(), PathOf("b.bin"), 512, 1024, 2048), E_UNEXPECTED);
    Producer a{w.get()};
    ASSERT_EQ(a.Put(1000), S_OK);
    ASSERT_EQ(w->Close(), S_OK);
    ASSERT_EQ(OpenFile(w.get(), PathOf("b.bin"), 1024, 3072, 4096), S_OK);
    Producer b{w.get()};
    ASSERT_EQ(b.Put(3000), S_OK);
    ASSERT_EQ(b.Put(3000), S_OK);
    ASSERT_EQ(w->Close(), S_OK);
    EXPECT_EQ(ReadWholeFile(PathOf("a.bin")), StreamBytes(1000));
    EXPECT_EQ(ReadWholeFile(PathOf("b.bin")), StreamBytes(6000));
}

TEST_F(ExporterTest, OpenOnAPathThatCannotBeCreated) {
    ComPtr<INolExp> w = NewWriter();
    const std::string path = PathOf("missing/folder/out.bin");
    EXPECT_EQ(OpenFile(w.get(), path, 512, 1024, 2048), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_THAT(tracer_->errors(),
                ::testing::ElementsAre("*** Could not create the file <" + path +
                                       "> ***\nThe system cannot find the path specified.\n"
                                       "[Windows error code:\t0x3 3]"));
    // The writer stays closed, refuses blocks, and opens the next file normally.
    EXPECT_EQ(w->Close(), S_OK);
    unsigned char* p = nullptr;
    EXPECT_NE(w->Allocate(16, &p), S_OK);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(OpenFile(w.get(), PathOf("next.bin"), 512, 1024, 2048), S_OK);
    Producer prod{w.get()};
    ASSERT_EQ(prod.Put(600), S_OK);
    ASSERT_EQ(w->Close(), S_OK);
    EXPECT_EQ(ReadWholeFile(PathOf("next.bin")), StreamBytes(600));
}

// A device is written as it is: no zeros ahead of the stream, no cut at Close (which a device
// refuses), and no temporary name.
TEST_F(ExporterTest, ADeviceIsWrittenAsItIs) {
    ComPtr<INolExp> w = NewWriter();
    ASSERT_EQ(OpenFile(w.get(), "/dev/null", 512, 1024, 2048), S_OK);
    Producer prod{w.get()};
    ASSERT_EQ(prod.Put(1000), S_OK);
    EXPECT_EQ(w->Close(), S_OK);
    EXPECT_THAT(tracer_->errors(), ::testing::IsEmpty());
}

// Two writers never write one file: the second is refused while the first has it open, and an
// earlier file of the name holds its old bytes until the first closes.
TEST_F(ExporterTest, ASecondWriterOnAnOpenFileIsRefused) {
    const std::string path = PathOf("shared.m2v");
    std::ofstream(path) << "earlier";
    ComPtr<INolExp> first = NewWriter(), second = NewWriter();
    ASSERT_EQ(OpenFile(first.get(), path, 512, 1024, 2048), S_OK);
    Producer prod{first.get()};
    ASSERT_EQ(prod.Put(700), S_OK);
    EXPECT_EQ(OpenFile(second.get(), path, 512, 1024, 2048), E_ACCESSDENIED);
    EXPECT_THAT(
        tracer_->errors(),
        ::testing::ElementsAre(HasSubstr("<" + path + "> is being written by another run")));
    const std::string earlier = "earlier";
    EXPECT_EQ(ReadWholeFile(path), std::vector<unsigned char>(earlier.begin(), earlier.end()));
    ASSERT_EQ(first->Close(), S_OK);
    EXPECT_EQ(ReadWholeFile(path), StreamBytes(700));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

TEST_F(ExporterTest, TracerReplacementAndProcessorLine) {
    ComPtr<INolExp> w = MakeComObject<CNolExp>();
    ComPtr<RecordingTracer> first = MakeComObject<RecordingTracer>();
    ComPtr<RecordingTracer> second = MakeComObject<RecordingTracer>();
    ASSERT_EQ(w->SetTracer(first.get()), S_OK);
    EXPECT_EQ(first->RefCount(), 2u);  // ours and the writer's
    ASSERT_EQ(w->SetTracer(first.get()), S_OK);
    EXPECT_EQ(first->RefCount(), 2u);
    ASSERT_EQ(w->SetTracer(nullptr), S_OK);  // keeps the current tracer
    EXPECT_EQ(first->RefCount(), 2u);
    ASSERT_EQ(w->SetTracer(second.get()), S_OK);
    EXPECT_EQ(first->RefCount(), 1u);
    EXPECT_EQ(second->RefCount(), 2u);

    Bstr path(PathOf("cpu.bin"));
    ASSERT_EQ(w->Open(path.get(), 512, 1024, 2048, 0, THREAD_PRIORITY_BELOW_NORMAL, 0), S_OK);
    ASSERT_EQ(w->Close(), S_OK);
    ASSERT_EQ(second->traces().size(), 1u);
    EXPECT_THAT(second->traces()[0], ::testing::MatchesRegex("1:exp processor: -?[0-9]+ -> 0"));
    EXPECT_TRUE(first->traces().empty());

    ASSERT_EQ(w->Open(path.get(), 512, 1024, 2048, -1, THREAD_PRIORITY_NORMAL, 0), S_OK);
    ASSERT_EQ(w->Close(), S_OK);
    EXPECT_EQ(second->traces().size(), 1u);  // no processor asked for, no line
    w.reset();
    EXPECT_EQ(second->RefCount(), 1u);
}

// ---- Threads: a small ring that the producer fills over and over ----

TEST_F(ExporterTest, ProducerAndWriterThreadShareASmallRing) {
    ComPtr<INolExp> w = NewWriter();
    const std::string path = PathOf("ring.bin");
    ASSERT_EQ(OpenFile(w.get(), path, 512, 1024, 2048), S_OK);
    Producer prod{w.get()};
    std::mt19937 rng(5);
    std::uniform_int_distribution<LONG> size(1, 1024);
    for (int i = 0; i < 6000; ++i) {
        const LONG n = size(rng);
        ASSERT_EQ(prod.Put(n, std::max<LONG>(n, size(rng))), S_OK) << "block " << i;
    }
    ASSERT_EQ(w->Close(), S_OK);
    EXPECT_EQ(ReadWholeFile(path), StreamBytes(prod.pos));
}

// Two writers of one run are independent objects with a thread each.
TEST_F(ExporterTest, TwoWritersFromTwoProducerThreads) {
    ComPtr<INolExp> a = NewWriter();
    ComPtr<INolExp> b = NewWriter();
    ASSERT_EQ(OpenFile(a.get(), PathOf("video.bin"), 0x4000, 0x8000, 0x10000), S_OK);
    ASSERT_EQ(OpenFile(b.get(), PathOf("audio.bin"), 0x1000, 0x8000, 0x10000), S_OK);
    struct Job {
        INolExp* w;
        LONG block;
        int count;
        HRESULT result = S_OK;
        int64_t length = 0;
    };
    Job jobs[2] = {{a.get(), 2324, 2000}, {b.get(), 4608, 700}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = CreateThread(
            [](void* arg) -> DWORD {
                Job* j = static_cast<Job*>(arg);
                Producer prod{j->w};
                for (int k = 0; k < j->count && j->result == S_OK; ++k)
                    j->result = prod.Put(j->block);
                j->length = prod.pos;
                return 0;
            },
            &jobs[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    for (HANDLE t : threads) {
        EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
        CloseHandle(t);
    }
    EXPECT_EQ(jobs[0].result, S_OK);
    EXPECT_EQ(jobs[1].result, S_OK);
    ASSERT_EQ(a->Close(), S_OK);
    ASSERT_EQ(b->Close(), S_OK);
    EXPECT_EQ(ReadWholeFile(PathOf("video.bin")), StreamBytes(jobs[0].length));
    EXPECT_EQ(ReadWholeFile(PathOf("audio.bin")), StreamBytes(jobs[1].length));
}

// ---- A full disk ----

// The child process writes under a file-size limit (SIGXFSZ ignored, so writes past it fail
// with EFBIG as on a full disk) and reports through its exit code.
struct FullDiskCase {
    const char* name;
    rlim_t limit;          // bytes the file may hold
    LONG block;            // bytes per Allocate/Commit pair
    int64_t stream;        // bytes the producer tries to commit
    bool with_header;      // close with a Close2 header
    int64_t file_length;   // the file's length after Close: the bytes that reached it
    bool fails_in_stream;  // Allocate or Commit see the failure (else only Close does)
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class ExporterFullDisk : public ExporterTest, public ::testing::WithParamInterface<FullDiskCase> {};

enum ChildFailure {
    kChildOk = 0,
    kOpenFailed = 1,
    kStreamNeverFailed = 2,
    kStreamFailedWrongly = 3,
    kCloseSucceeded = 4,
    kNoMessage = 5,
    kStreamFailedUnexpectedly = 6,
    kWrongCloseResult = 7,
};

int RunFullDiskChild(const FullDiskCase& c, const std::string& path) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {c.limit, c.limit};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 100;
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    ComPtr<INolExp> w = MakeComObject<CNolExp>();
    w->SetTracer(tracer.get());
    Bstr p(path);
    if (w->Open(p.get(), 4096, 8192, 16384, -1, THREAD_PRIORITY_NORMAL, 0) != S_OK)
        return kOpenFailed;
    Producer prod{w.get()};
    HRESULT hr = S_OK;
    while (prod.pos < c.stream && hr == S_OK) {
        hr = prod.Put(static_cast<LONG>(std::min<int64_t>(c.block, c.stream - prod.pos)));
        // Give the writer thread the chance to meet the limit while the producer still runs.
        if (c.fails_in_stream) Sleep(1);
    }
    if (c.fails_in_stream) {
        if (hr == S_OK) return kStreamNeverFailed;
        if (hr != E_FAIL) return kStreamFailedWrongly;
        // Every later block is refused too.
        unsigned char* b = nullptr;
        if (w->Allocate(16, &b) != E_FAIL || b != nullptr || w->Commit(16) != E_FAIL)
            return kStreamFailedWrongly;
    } else if (hr != S_OK) {
        return kStreamFailedUnexpectedly;
    }
    unsigned char hdr[44];
    for (int i = 0; i < 44; ++i) hdr[i] = 0xEE;
    const HRESULT closed = c.with_header ? w->Close2(hdr, 44) : w->Close();
    if (SUCCEEDED(closed)) return kCloseSucceeded;
    if (closed != HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)) return kWrongCloseResult;
    bool reported = false, kept = false;
    for (const std::string& e : tracer->errors()) {
        if (e.find("*** Could not write to the file <" + path + "> ***") == 0) reported = true;
        if (e.find("are kept in <" + path + ".part>; the earlier <" + path + "> was left") !=
            std::string::npos)
            kept = true;
    }
    return reported && kept ? kChildOk : kNoMessage;
}

TEST_P(ExporterFullDisk, FailureIsNeverASuccessAndTheFileKeepsOnlyWrittenBytes) {
    const FullDiskCase& c = GetParam();
    const std::string path = PathOf("full.bin");
    std::ofstream(path) << "an earlier good file";
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(RunFullDiskChild(c, path));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), kChildOk);
    // The failed file is kept apart under its temporary name, a clean prefix of the stream:
    // every byte that reached the disk, no header over it, no zeros where data was lost. The
    // earlier file of the name is left as it was.
    EXPECT_EQ(ReadWholeFile(path + ".part"), StreamBytes(c.file_length));
    const std::string earlier = "an earlier good file";
    EXPECT_EQ(ReadWholeFile(path), std::vector<unsigned char>(earlier.begin(), earlier.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ExporterFullDisk,
    ::testing::Values(
        // Packets 1 to 12 fit under 50,000 bytes; the 13th fails in the writer thread.
        FullDiskCase{"PacketWriteFails", 50000, 4096, 400000, false, 12 * 4096, true},
        FullDiskCase{"PacketWriteFailsBeforeHeader", 50000, 2324, 400000, true, 12 * 4096, true},
        // Every packet fits, the tail does not: only Close can tell.
        FullDiskCase{"TailWriteFails", 50000, 1000, 50500, false, 12 * 4096, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The module ----

TEST(ExporterModule, CreatedByClassIdentifierAndProgId) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID("NolExporter.NolExp.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CNolExp);
    ASSERT_EQ(CLSIDFromProgID("NolExporter.NolExp", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CNolExp);

    ComPtr<INolExp> w;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CNolExp, nullptr, CLSCTX_INPROC_SERVER, IID_INolExp, w.put_void()),
        S_OK);
    ComPtr<IUnknown> unk = w.As<IUnknown>(IID_IUnknown);
    EXPECT_TRUE(unk);
    EXPECT_FALSE(w.As<INolTrace>(IID_INolTrace));

    char tmpl[] = "/tmp/nolexpmod.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/m.bin";
    Bstr p(path);
    ASSERT_EQ(w->Open(p.get(), 0x10000, 0x80000, 0x200000, -1, THREAD_PRIORITY_NORMAL, 0), S_OK);
    Producer prod{w.get()};
    for (int i = 0; i < 100; ++i) ASSERT_EQ(prod.Put(4608), S_OK);
    unsigned char hdr[4] = {'R', 'I', 'F', 'F'};
    ASSERT_EQ(w->Close2(hdr, 4), S_OK);
    std::vector<unsigned char> expected = StreamBytes(prod.pos);
    std::copy(std::begin(hdr), std::end(hdr), expected.begin());
    EXPECT_EQ(ReadWholeFile(path), expected);
    std::filesystem::remove_all(tmpl);
}

}  // namespace
