// The AVI header parser and index builders on hand-built files: refusals with their messages,
// the three kinds of index, OpenDML frame counts and 64-bit offsets, files of 4 GiB and more
// (a sparse source), and hostile indexes.

#include <gtest/gtest.h>

#include <map>

#include "avi_format.h"
#include "avi_test_support.h"

using namespace avitest;
using nolavi::AviHeaders;
using nolavi::AviIndex;
using nolavi::MemorySource;

namespace {

// The outcome of one parse: result code, message and headers together, so that a test can check
// the exact refusal text as well as the code. The source lives only inside Parse, so a test that
// also needs to read the file makes its own source.
struct Parsed {
    HRESULT hr;
    std::string message;
    AviHeaders h;
};

Parsed Parse(const std::vector<uint8_t>& file) {
    MemorySource src(file.data(), file.size());
    Parsed p{};
    p.hr = nolavi::ParseAviHeaders(src, &p.h, &p.message);
    return p;
}

// The layout most tests start from and then change in one or two fields. A frame is 96 bytes,
// which is what an 8 x 4 picture of 24 bits takes (8 * 3 * 4). The fill values differ so that a
// comparison of bytes shows which frame an entry names, and the middle frame is not a key frame so
// that both flag values occur.
AviLayout ThreeFrames(AviIndexKind index) {
    AviLayout s;
    s.index = index;
    s.frames = {Flat(96, 1), Flat(96, 2), Flat(96, 3)};
    s.key = {true, false, true};
    return s;
}

// Builds the index of the video (or audio) stream of a file.
HRESULT Index(const std::vector<uint8_t>& file, bool video, AviIndex* out,
              std::string* message = nullptr) {
    MemorySource src(file.data(), file.size());
    AviHeaders h;
    std::string m;
    HRESULT hr = nolavi::ParseAviHeaders(src, &h, &m);
    // A header failure returns before *message is written: the caller's string keeps its old
    // contents and *out is not touched. Only the message of BuildIndex reaches the caller.
    if (FAILED(hr)) return hr;
    hr = nolavi::BuildIndex(src, h, video, out, &m);
    if (message) *message = m;
    return hr;
}

// The bytes each entry names.
std::vector<std::vector<uint8_t>> Chunks(const std::vector<uint8_t>& file, const AviIndex& idx) {
    std::vector<std::vector<uint8_t>> out;
    // The ranges are used unchecked, so offset + size of every entry must lie within the file. An
    // entry of size 0 gives an empty vector.
    for (auto& e : idx.entries)
        out.emplace_back(file.begin() + ptrdiff_t(e.offset),
                         file.begin() + ptrdiff_t(e.offset + e.size));
    return out;
}

// One row of the refusal table. make is a function pointer, so the file is built when its test
// runs, not while the tests are being registered.
struct Refusal {
    const char* name;
    std::vector<uint8_t> (*make)();
    const char* message;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in its reports
// instead of a dump of the struct's bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

std::vector<uint8_t> NotAvi() {
    std::vector<uint8_t> f = BuildAvi(ThreeFrames(AviIndexKind::kIdx1Relative));
    // Offset 8 follows the "RIFF" tag and its four-byte size, so this is the first letter of the
    // form type.
    f[8] = 'W';  // "WVI "
    return f;
}
// The tag and one byte of the size: the input ends inside the 12-byte RIFF header.
std::vector<uint8_t> TooShort() { return {'R', 'I', 'F', 'F', 0}; }
std::vector<uint8_t> NoHeaderList() {
    std::vector<uint8_t> f = BuildAvi(ThreeFrames(AviIndexKind::kIdx1Relative));
    // The RIFF header takes 12 bytes and the tag and size of the first list another 8, so offset
    // 20 is the first letter of that list's type, "hdrl".
    f[20] = 'x';
    return f;
}
std::vector<uint8_t> NoAviHeader() {
    std::vector<uint8_t> f = BuildAvi(ThreeFrames(AviIndexKind::kIdx1Relative));
    // The first chunk inside the header list starts at offset 24, right after the list type; this
    // spoils its "avih" tag while the list itself stays intact.
    f[24] = 'x';
    return f;
}
std::vector<uint8_t> AudioOnly() {
    AviLayout s = ThreeFrames(AviIndexKind::kIdx1Relative);
    s.frames.clear();
    return BuildAvi(s);
}
std::vector<uint8_t> FillerBeforeStreams() {
    AviLayout s = ThreeFrames(AviIndexKind::kIdx1Relative);
    // The same layout parses without the filler, so the refusal comes from where the filler stands
    // and not from absent frames.
    s.junk_before_streams = true;
    return BuildAvi(s);
}
std::vector<uint8_t> FrameCountBeyondFile() {
    AviLayout s = ThreeFrames(AviIndexKind::kIdx1Relative);
    // About 1.07 billion declared frames against three stored. The declared count sets the number
    // of index entries, so it has to be refused while parsing, before an index is built. A count
    // that is only slightly too high is accepted: see ShortIdx1LeavesTheRestEmpty.
    s.video_length = 0x40000000;
    return BuildAvi(s);
}

class AviRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(AviRefusals, GiveTheirMessage) {
    Parsed p = Parse(GetParam().make());
    EXPECT_EQ(p.hr, E_FAIL);
    EXPECT_EQ(p.message, GetParam().message);
}

// The last argument turns each row's name into the test's name, so the names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Headers, AviRefusals,
    ::testing::Values(Refusal{"NotAvi", NotAvi, "This is not an AVI file."},
                      Refusal{"TooShort", TooShort, "This is not an AVI file."},
                      Refusal{"NoHeaderList", NoHeaderList, "Can't find header list."},
                      Refusal{"NoAviHeader", NoAviHeader, "Can't find AVI header."},
                      Refusal{"AudioOnly", AudioOnly, "couldn't find video data."},
                      Refusal{"FillerBeforeStreams", FillerBeforeStreams,
                              "couldn't find video data."},
                      Refusal{"FrameCountBeyondFile", FrameCountBeyondFile,
                              "The frame count of the file is larger than the file can hold."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AviHeaders, StreamsFormatsAndIds) {
    AviLayout s = ThreeFrames(AviIndexKind::kIdx1Relative);
    s.audio_format = WaveFormat(1, 2, 48000, 16);
    s.audio_rate = 48000;
    // Counted in sample blocks: 16 bytes at 4 bytes per block (2 channels of 16 bits) make 4.
    s.audio_length = 4;
    s.audio_chunks = {Flat(16, 7)};
    Parsed p = Parse(BuildAvi(s));
    ASSERT_EQ(p.hr, S_OK) << p.message;
    EXPECT_EQ(p.h.frame_count, 3u);
    // A stream's id is the two digits that begin its chunk tags, read as a little-endian 16-bit
    // value: "00" gives 0x3030 and "01" gives 0x3130.
    EXPECT_EQ(p.h.video.id, uint16_t('0' | ('0' << 8)));
    EXPECT_EQ(p.h.audio.id, uint16_t('0' | ('1' << 8)));
    EXPECT_EQ(p.h.video_format.bmi.biWidth, 8);
    EXPECT_EQ(p.h.video_format.bmi.biBitCount, 24);
    EXPECT_EQ(p.h.audio_format.wfx.nSamplesPerSec, 48000u);
    EXPECT_EQ(p.h.audio.header.dwRate, 48000u);
}

TEST(AviHeaders, NegativeHeightIsStoredAbsolute) {
    AviLayout s = ThreeFrames(AviIndexKind::kIdx1Relative);
    // In a BITMAPINFOHEADER a negative height means that the rows are stored top-down. The parsed
    // header keeps only the size, so biHeight can't tell the row order afterwards.
    s.video_format = BitmapHeader(8, -4, 24, 0);
    Parsed p = Parse(BuildAvi(s));
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.h.video_format.bmi.biHeight, 4);
}

TEST(AviHeaders, InterleavedDvMakesUpTheVideoFormat) {
    // The suggested buffer size selects the picture height: 144000 bytes is a DV frame of 576
    // lines, 120000 one of 480.
    for (uint32_t suggested : {120000u, 144000u}) {
        AviLayout s = ThreeFrames(AviIndexKind::kIdx1Relative);
        s.iavs = true;
        s.suggested = suggested;
        Parsed p = Parse(BuildAvi(s));
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.h.video_format.bmi.biWidth, 720);
        EXPECT_EQ(p.h.video_format.bmi.biHeight, suggested == 144000 ? 576 : 480);
        EXPECT_EQ(p.h.video_format.bmi.biCompression, FourCC("dvsd"));
        // Picture and sound share the chunks of a single stream, so both ids must select the same
        // chunks.
        EXPECT_EQ(p.h.video.id, p.h.audio.id);
        EXPECT_TRUE(p.h.has_dvinfo);
    }
}

TEST(AviHeaders, WideCdvcIsReported720Wide) {
    // 856 and 1024 are reported as 720, while 960 comes through unchanged, which shows that not
    // every width above 720 is replaced.
    for (int32_t w : {856, 1024, 960}) {
        AviLayout s = ThreeFrames(AviIndexKind::kIdx1Relative);
        s.video_format = BitmapHeader(w, 480, 24, FourCC("CDVC"));
        Parsed p = Parse(BuildAvi(s));
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.h.video_format.bmi.biWidth, w == 960 ? 960 : 720);
    }
}

TEST(AviHeaders, Layer3GetsBlockAlignmentOne) {
    AviLayout s = ThreeFrames(AviIndexKind::kIdx1Relative);
    s.audio_format = WaveFormat(0x55, 2, 44100, 0);
    s.audio_format[12] = 0x20;  // nBlockAlign 0x120
    s.audio_rate = 44100;
    s.audio_chunks = {Flat(16, 7)};
    Parsed p = Parse(BuildAvi(s));
    ASSERT_EQ(p.hr, S_OK);
    // The low byte of the stored alignment is 0x20, so a 1 here can only have been put in by the
    // parser.
    EXPECT_EQ(p.h.audio_format.wfx.nBlockAlign, 1);
}

TEST(AviHeaders, OpenDmlFrameCountComesFromDmlh) {
    AviLayout s = ThreeFrames(AviIndexKind::kOpenDml);
    // The main header and the stream header of an OpenDML file may cover the first RIFF segment
    // only. With 2 here and 3 frames stored, the 3 expected below has to come from the OpenDML
    // header.
    s.video_length = 2;  // the first segment's length
    Parsed p = Parse(BuildAvi(s));
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.h.frame_count, 3u);
    // The file offset of the super index; 0 would mean that none was found.
    EXPECT_NE(p.h.video.indx, 0u);
}

// Every kind of index yields the same entries for the same chunks.
TEST(AviIndexes, Idx1RelativeAbsoluteAndOpenDmlAgree) {
    std::vector<std::vector<uint8_t>> expected = {Flat(96, 1), Flat(96, 2), Flat(96, 3)};
    for (AviIndexKind kind :
         {AviIndexKind::kIdx1Relative, AviIndexKind::kIdx1Absolute, AviIndexKind::kOpenDml}) {
        SCOPED_TRACE(int(kind));
        std::vector<uint8_t> file = BuildAvi(ThreeFrames(kind));
        AviIndex idx;
        ASSERT_EQ(Index(file, true, &idx), S_OK);
        ASSERT_EQ(idx.entries.size(), 3u);
        // The kinds count offsets from different places: the "movi" list, the start of the file,
        // or a base in the index. Equal bytes show that each was converted to an absolute offset
        // of the data, past the 8-byte chunk header.
        EXPECT_EQ(Chunks(file, idx), expected);
        // idx1 sets a bit on key frames, a standard index sets one on frames that are not. Both
        // have to end up as the same flag, with 0 for a key frame.
        EXPECT_EQ(idx.entries[0].flags, 0u);
        EXPECT_EQ(idx.entries[1].flags, nolavi::kNotKeyFrame);
        EXPECT_EQ(idx.entries[2].flags, 0u);
    }
}

TEST(AviIndexes, AudioEntriesOfEachKind) {
    for (AviIndexKind kind : {AviIndexKind::kIdx1Relative, AviIndexKind::kOpenDml}) {
        AviLayout s = ThreeFrames(kind);
        s.audio_format = WaveFormat(1, 2, 48000, 16);
        s.audio_rate = 48000;
        s.audio_chunks = {Flat(40, 7), Flat(80, 8)};
        std::vector<uint8_t> file = BuildAvi(s);
        AviIndex idx;
        ASSERT_EQ(Index(file, false, &idx), S_OK);
        EXPECT_EQ(Chunks(file, idx), (std::vector<std::vector<uint8_t>>{Flat(40, 7), Flat(80, 8)}));
        // The sum of the chunk sizes, 40 + 80, and below it the size of the biggest single chunk.
        EXPECT_EQ(idx.total_bytes, 120u);
        EXPECT_EQ(idx.largest, 80u);
    }
}

TEST(AviIndexes, ShortIdx1LeavesTheRestEmpty) {
    AviLayout s = ThreeFrames(AviIndexKind::kIdx1Relative);
    // Five frames declared, three in idx1. The index gets its length from the declared count, so
    // entries 3 and 4 exist but name no data.
    s.video_length = 5;
    std::vector<uint8_t> file = BuildAvi(s);
    AviIndex idx;
    ASSERT_EQ(Index(file, true, &idx), S_OK);
    ASSERT_EQ(idx.entries.size(), 5u);
    EXPECT_EQ(idx.entries[4].size, 0u);
    EXPECT_EQ(idx.entries[4].offset, 0u);
}

TEST(AviIndexes, EntryOutsideTheFileIsRefused) {
    for (AviIndexKind kind : {AviIndexKind::kIdx1Relative, AviIndexKind::kOpenDml}) {
        std::vector<uint8_t> file = BuildAvi(ThreeFrames(kind));
        // Make the second chunk claim far more than the file holds, in the index itself.
        AviIndex good;
        ASSERT_EQ(Index(file, true, &good), S_OK);
        const uint32_t size = good.entries[1].size;
        bool patched = false;
        for (size_t i = 0; i + 4 <= file.size(); ++i) {
            uint32_t v = uint32_t(file[i]) | (uint32_t(file[i + 1]) << 8) |
                         (uint32_t(file[i + 2]) << 16) | (uint32_t(file[i + 3]) << 24);
            // The value 96 also occurs as a size in the chunk headers in "movi". idx1 entries take
            // 16 bytes and stand at the end, so the search is limited to the last 3 * 16 = 48
            // bytes.
            bool idx1 = kind != AviIndexKind::kOpenDml && v == size && i > file.size() - 48;
            // In a standard index, bit 31 of the size marks a frame that is not a key frame. Only
            // the second frame has it, so 0x80000060 identifies its entry.
            bool odml = kind == AviIndexKind::kOpenDml && v == (size | 0x80000000u);
            if (idx1 || odml) {
                // Changes the third byte of a little-endian value: 0x00000060 becomes 0x00FF0060,
                // nearly 16 MiB, and bit 31 of an OpenDML size stays as it was.
                file[i + 2] = 0xFF;
                patched = true;
                break;
            }
        }
        ASSERT_TRUE(patched);
        AviIndex idx;
        std::string message;
        EXPECT_EQ(Index(file, true, &idx, &message), E_FAIL);
        EXPECT_EQ(message, "An index entry points outside the file.");
    }
}

// A source that is all zeros except for the pieces written into it (a sparse file).
class SparseSource final : public nolavi::ByteSource {
  public:
    explicit SparseSource(uint64_t size) : size_(size) {}
    // Copies the bytes. A second piece at the same offset replaces the first; where pieces
    // overlap, the one that starts later wins, because ReadAt applies them in ascending order.
    void Put(uint64_t at, const std::vector<uint8_t>& bytes) { pieces_[at] = bytes; }
    DWORD ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) override {
        *got = 0;
        // Reading at or past the end is no error: it succeeds with *got at 0.
        if (offset >= size_) return ERROR_SUCCESS;
        // The minimum is taken in 64 bits and narrowed afterwards. Narrowing first would turn 5
        // GiB of remaining bytes into 1 GiB, and exactly 4 GiB into 0.
        uint32_t k = uint32_t(std::min<uint64_t>(n, size_ - offset));
        auto* out = static_cast<uint8_t*>(buf);
        std::fill(out, out + k, 0);
        for (auto& [at, bytes] : pieces_) {
            // Each read goes through every byte of every piece and keeps those inside [offset,
            // offset + k). That is quick enough for the few small pieces used here, but not for
            // large ones.
            for (size_t i = 0; i < bytes.size(); ++i) {
                uint64_t p = at + i;
                if (p >= offset && p < offset + k) out[p - offset] = bytes[i];
            }
        }
        *got = k;
        return ERROR_SUCCESS;
    }
    uint64_t Size() const override { return size_; }

  private:
    uint64_t size_;
    std::map<uint64_t, std::vector<uint8_t>> pieces_;
};

// A 5 GiB AVI 1.0 file without an index: the chunks are found by walking the lists, and every
// frame counts as a key frame.
TEST(AviIndexes, FileOver4GiBWithoutIndexIsWalked) {
    // Two frames in the small file's "movi"; behind it two filler chunks reach past 4 GiB, where
    // a second "movi" list holds the third frame.
    AviLayout s = ThreeFrames(AviIndexKind::kNone);
    s.frames = {Flat(96, 1), Flat(96, 2)};
    s.video_length = 3;
    std::vector<uint8_t> small = BuildAvi(s);
    uint64_t at = small.size();
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pieces = {{0, small}};
    // A chunk size has 32 bits, so it takes two fillers to pass 4 GiB: 0xF0000000 + 0x20000000 =
    // 0x110000000, or 4.25 GiB. Only their 8-byte headers are stored; the bodies read as zeros.
    for (uint32_t junk : {0xF0000000u, 0x20000000u}) {
        std::vector<uint8_t> filler;
        PutTag(filler, "JUNK");
        PutLe32(filler, junk);
        pieces.push_back({at, filler});
        at += 8 + uint64_t(junk);
    }
    std::vector<uint8_t> movi;
    PutChunk(movi, "00db", Flat(96, 0x44));
    PutChunk(movi, "01wb", Flat(10, 0x55));
    pieces.push_back({at, List("movi", movi)});
    // Leaves room for the last list and a short tail of zeros behind it.
    SparseSource src(at + 4096);
    for (auto& [where, bytes] : pieces) src.Put(where, bytes);
    AviHeaders h;
    std::string message;
    ASSERT_EQ(nolavi::ParseAviHeaders(src, &h, &message), S_OK) << message;
    AviIndex idx;
    ASSERT_EQ(nolavi::BuildIndex(src, h, true, &idx, &message), S_OK) << message;
    ASSERT_EQ(idx.entries.size(), 3u);
    // An offset cut to 32 bits anywhere on the way would fail here.
    EXPECT_GT(idx.entries[2].offset, uint64_t(1) << 32);
    EXPECT_EQ(idx.entries[2].size, 96u);
    for (auto& e : idx.entries) EXPECT_EQ(e.flags, 0u);
    uint8_t b = 0;
    ASSERT_EQ(src.ReadExact(idx.entries[2].offset, &b, 1), S_OK);
    // The fill byte of the third frame. An offset that named the chunk header would read '0'
    // (0x30) instead.
    EXPECT_EQ(b, 0x44);
}

// Standard index chunks and data past 4 GiB, named by 64-bit offsets.
TEST(AviIndexes, OpenDmlOffsetsPast4GiB) {
    std::vector<uint8_t> file = BuildAvi(ThreeFrames(AviIndexKind::kOpenDml));
    // The headers are parsed from the small file and then used with the sparse source. That works
    // because its start is a copy of this file in which only the super index entry differs, so the
    // offsets in h still hold.
    MemorySource mem(file.data(), file.size());
    AviHeaders h;
    std::string message;
    ASSERT_EQ(nolavi::ParseAviHeaders(mem, &h, &message), S_OK);
    // Move the standard index to 5 GiB, with a base offset past 4 GiB.
    const uint64_t far = uint64_t(5) << 30;
    SparseSource src(far + (1 << 20));
    std::vector<uint8_t> copy = file;
    // h.video.indx is where the data of the super index chunk starts. 24 bytes of fixed fields
    // come first, then the first entry, which begins with the 64-bit offset of its standard index.
    const uint64_t super_entry = h.video.indx + 24;
    for (int i = 0; i < 8; ++i) copy[super_entry + i] = uint8_t(far >> (8 * i));
    src.Put(0, copy);
    std::vector<uint8_t> ix;
    PutTag(ix, "ix00");
    // The chunk size: 24 bytes of fixed fields and three entries of 8 bytes.
    PutLe32(ix, 24 + 8 * 3);
    // Each entry is two 32-bit words, offset and size. The two bytes after this are the index
    // subtype, 0, and the index type, 1 for an index of chunks.
    PutLe16(ix, 2);
    ix.push_back(0);
    ix.push_back(1);
    PutLe32(ix, 3);
    PutTag(ix, "00db");
    // The base to which the 32-bit offsets of the entries are added; this is how small offsets
    // reach data past 4 GiB.
    PutLe64(ix, far + 4096);
    PutLe32(ix, 0);
    for (uint32_t i = 0; i < 3; ++i) {
        // Offsets in a standard index name the data, not the chunk header, hence the 8. The
        // entries hold 8, 208 and 408, so the second frame lies at far + 4096 + 208.
        PutLe32(ix, 8 + i * 200);
        PutLe32(ix, 96 | (i == 1 ? 0x80000000u : 0));
    }
    src.Put(far, ix);
    // Only the frame data is written. The places of the chunk headers stay zero, so the index has
    // to be built from the entries alone.
    for (uint32_t i = 0; i < 3; ++i) src.Put(far + 4096 + 8 + i * 200, Flat(96, uint8_t(0x60 + i)));
    AviIndex idx;
    ASSERT_EQ(nolavi::BuildIndex(src, h, true, &idx, &message), S_OK) << message;
    ASSERT_EQ(idx.entries.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(idx.entries[i].offset, far + 4096 + 8 + i * 200);
        uint8_t b = 0;
        ASSERT_EQ(src.ReadExact(idx.entries[i].offset, &b, 1), S_OK);
        EXPECT_EQ(b, 0x60 + i);
    }
    EXPECT_EQ(idx.entries[1].flags, nolavi::kNotKeyFrame);
}

// A super index whose every entry names the same standard index: the audio index stays within
// what the file can hold, the video index within the frame count.
TEST(AviIndexes, LoopingSuperIndexIsBounded) {
    AviLayout s = ThreeFrames(AviIndexKind::kOpenDml);
    s.audio_format = WaveFormat(1, 2, 48000, 16);
    s.audio_rate = 48000;
    s.audio_chunks = {Flat(40, 7)};
    std::vector<uint8_t> file = BuildAvi(s);
    MemorySource mem(file.data(), file.size());
    AviHeaders h;
    std::string message;
    ASSERT_EQ(nolavi::ParseAviHeaders(mem, &h, &message), S_OK);
    for (uint64_t indx : {h.video.indx, h.audio.indx}) {
        // nEntriesInUse = as many 16-byte entries as the file could hold, all the same.
        const uint32_t n = uint32_t(file.size() / 16);
        // The entry count is a little-endian 32-bit field at offset 4 of the super index data.
        for (int i = 0; i < 4; ++i) file[indx + 4 + i] = uint8_t(n >> (8 * i));
    }
    AviIndex idx;
    HRESULT video = Index(file, true, &idx, &message);
    // Refusing the file and indexing it are both accepted; what matters is that the call ends and
    // the number of entries stays bounded.
    EXPECT_TRUE(video == S_OK || FAILED(video));
    EXPECT_LE(idx.entries.size(), 3u);
    HRESULT audio = Index(file, false, &idx, &message);
    if (SUCCEEDED(audio)) {
        // Audio has no frame count to limit it. A chunk takes at least its 8-byte header, so a
        // file can't hold more than size / 8 of them.
        EXPECT_LE(idx.entries.size() * 8, file.size());
    }
}

// A run of zero chunk headers (a tail filled with zeros, a sparse copy) is damage: each walk stops
// where the run starts and says so with the offset, instead of stepping eight bytes at a time
// through the rest of the file. A short run of zeros (padding) is walked over.
TEST(AviIndexes, ARunOfZeroChunkHeadersIsDamageAtItsStart) {
    auto find = [](const std::vector<uint8_t>& f, const char* tag) {
        const std::string bytes(f.begin(), f.end());
        const size_t at = bytes.find(tag);
        EXPECT_NE(at, std::string::npos) << tag;
        return uint64_t(at);
    };
    // Only the beginning of the message, up to the hexadecimal form of the offset. The checks
    // below use rfind(prefix, 0) == 0, which means "starts with".
    auto damaged_at = [](uint64_t offset) {
        return "The file is damaged at offset " + std::to_string(offset) + " (0x";
    };
    struct Case {
        const char* name;
        AviLayout layout;
        uint64_t size;        // of the source: the built file, then zeros
        uint64_t keep;        // bytes of the built file kept (0: all of it)
        bool headers_fail;    // the stream list walk meets the zeros
        uint64_t zeros_from;  // where the run starts
    };
    AviLayout no_index = ThreeFrames(AviIndexKind::kNone);
    const std::vector<uint8_t> small = BuildAvi(no_index);
    AviLayout fewer = no_index;  // three frames declared, two stored, the rest zeros
    fewer.frames = {Flat(96, 1), Flat(96, 2)};
    fewer.video_length = 3;
    const std::vector<uint8_t> two = BuildAvi(fewer);
    // Just past the list type, where the first chunk header of the stream list belongs.
    const uint64_t strl = find(small, "strl") + 4;
    // In the first case all declared frames are present and the zeros are met behind them; in the
    // second a frame is missing, so the walk goes on beyond the built file; in the third the file
    // is cut inside its headers.
    const Case cases[] = {
        {"no idx1 before the zeros", no_index, small.size() + (64u << 20), 0, false, small.size()},
        {"a walk past 4 GiB", fewer, 5ull << 30, 0, false, two.size()},
        {"inside the stream list", no_index, 64u << 20, strl, true, strl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = BuildAvi(c.layout);
        // What is cut off here reads as zeros from the source, whose size stays c.size.
        if (c.keep) file.resize(c.keep);
        SparseSource src(c.size);
        src.Put(0, file);
        AviHeaders h;
        std::string message;
        const HRESULT parsed = nolavi::ParseAviHeaders(src, &h, &message);
        if (c.headers_fail) {
            EXPECT_EQ(parsed, E_FAIL);
            EXPECT_EQ(message.rfind(damaged_at(c.zeros_from), 0), 0u) << message;
            // Without parsed headers there is no index to build.
            continue;
        }
        ASSERT_EQ(parsed, S_OK) << message;
        AviIndex idx;
        EXPECT_EQ(nolavi::BuildIndex(src, h, true, &idx, &message), E_FAIL);
        EXPECT_EQ(message.rfind(damaged_at(c.zeros_from), 0), 0u) << message;
        EXPECT_NE(message.find("zero bytes where its chunks belong"), std::string::npos);
    }

    // Padding: 64 zero bytes before the index are walked over.
    std::vector<uint8_t> file = BuildAvi(ThreeFrames(AviIndexKind::kIdx1Relative));
    // Eight empty chunk headers' worth of zeros. They go in behind the frame data, so the offsets
    // stored in idx1 remain right.
    file.insert(file.begin() + ptrdiff_t(find(file, "idx1")), 64, 0);
    AviIndex idx;
    std::string message;
    ASSERT_EQ(Index(file, true, &idx, &message), S_OK) << message;
    EXPECT_EQ(Chunks(file, idx),
              (std::vector<std::vector<uint8_t>>{Flat(96, 1), Flat(96, 2), Flat(96, 3)}));
}

// Every truncation of valid files parses and indexes to a clear result.
TEST(AviIndexes, TruncatedFilesNeverReadOutside) {
    for (AviIndexKind kind :
         {AviIndexKind::kIdx1Relative, AviIndexKind::kOpenDml, AviIndexKind::kNone}) {
        AviLayout s = ThreeFrames(kind);
        s.audio_format = WaveFormat(1, 2, 48000, 16);
        s.audio_rate = 48000;
        s.audio_chunks = {Flat(40, 7)};
        std::vector<uint8_t> file = BuildAvi(s);
        // Runs from the empty file up to and including the complete one.
        for (size_t n = 0; n <= file.size(); ++n) {
            // Each length gets a vector of its own, so a read past n leaves the vector's contents
            // instead of finding the rest of the valid file there.
            std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(n));
            for (bool video : {true, false}) {
                AviIndex idx;
                HRESULT hr = Index(cut, video, &idx);
                // A refusal is a valid result for a cut file. If the index is accepted, each entry
                // must end within the n bytes that are left; an empty entry at offset 0 passes
                // even for n = 0.
                if (SUCCEEDED(hr)) {
                    for (auto& e : idx.entries) EXPECT_LE(e.offset + e.size, n);
                }
            }
        }
    }
}

}  // namespace
