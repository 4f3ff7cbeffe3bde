// The source list read as the server reads it: frames on one thread, audio on another, at the
// same time (ThreadSanitizer runs this with the label "threads").
#include <gtest/gtest.h>

#include <thread>

#include "NolSrcList.h"
#include "fake_importer.h"
#include "platform/text.h"

namespace {

using ::SourceClip;
using lumo::CNolSrcList;
using lumo_test::FakeFile;
using lumo_test::FakeJournal;
using lumo_test::ReadStamp;
using lumo_test::SampleAt;

// Checks that one source list gives the right pictures and samples while a video thread and an
// audio thread read it at once. Each clip is backed by a fake file entered in a shared journal,
// and its id comes back in the frame stamps and sample values. The list is opened once per length
// and rewound before each pass; both threads are joined before their results are compared.
SourceClip Clip(const std::string& path, int id, bool audio, uint64_t in, uint64_t out) {
    FakeFile f;
    f.id = id;
    f.audio = audio;
    f.frames = 100000;
    {
        // The journal is shared by all fake files, so the entry is made under its mutex; the inner
        // block releases the lock before the clip is built.
        std::lock_guard<std::mutex> g(FakeJournal::Get().m);
        FakeJournal::Get().files[path] = f;
    }
    SourceClip c;
    c.Clear();
    c.vid.frate = f.frate;
    c.vid.guid = lumo_test::CLSID_FakeImporter;
    c.vid.in_p = in;
    c.vid.out_p = out;
    SetClipPath(c.vid.path, &c.vid.name_ofs, Utf8ToUtf16(path).c_str(), path.size());
    static_cast<AudioInfo&>(c.aud) = AudioInfo{48000, 2, 4800000};
    // Positions go from 120,000 ticks to 48,000 samples a second: an in point of 5 frames is
    // 20,020 ticks, which gives sample 8008.
    c.aud.in_p = in * 48000 / 120000;
    c.aud.out_p = out * 48000 / 120000;
    return c;
}

// Three clips (the second without sound), and the same three again and again: a list longer
// than the importers each side keeps open, so that clips open and close while both sides read.
TEST(SourceListThreads, VideoAndAudioAreReadAtTheSameTime) {
    constexpr uint64_t kFrame = 4004;
    for (const int copies : {1, 4}) {
        SCOPED_TRACE(copies);
        auto list = MakeComObject<CNolSrcList>();
        for (int k = 0; k < copies; ++k) {
            const std::string n = std::to_string(k);
            list->AppendClip(Clip("t1-" + n + ".fake", 1, true, 0, 60 * kFrame));
            list->AppendClip(Clip("t2-" + n + ".fake", 2, false, 30 * kFrame, 90 * kFrame));
            list->AppendClip(Clip("t3-" + n + ".fake", 3, true, 5 * kFrame, 65 * kFrame));
        }
        ASSERT_EQ(list->Open(nullptr), S_OK);
        ASSERT_EQ(list->OpenVideo(), S_OK);
        ASSERT_EQ(list->OpenAudio(), S_OK);
        AudioInfo ainfo{};
        ASSERT_EQ(list->GetAudioInfo(&ainfo), S_OK);
        const int total = 180 * copies;

        for (int pass = 0; pass < 4; ++pass) {
            ASSERT_EQ(list->RewindVideo(), S_OK);
            ASSERT_EQ(list->RewindAudio(), S_OK);
            std::vector<std::pair<int, LONG>> frames;
            // Both buffers have their full size before the threads start, so the audio thread only
            // fills elements in place, and `frames` belongs to the video thread until the join.
            std::vector<short> left(ainfo.length), right(ainfo.length);
            std::thread video([&] {
                std::vector<unsigned char> buf(32 * 16 * 3);
                for (int n = 0; n < total; ++n) {
                    LONG key = 0;
                    if (list->GetFrame(buf.data(), &key) != S_OK) break;
                    frames.push_back(ReadStamp(buf.data()));
                }
            });
            std::thread audio([&] {
                for (ULONG at = 0; at < ainfo.length;) {
                    // 1601 does not divide a clip's 96,096 samples: the 61st read starts at 96,060
                    // and runs over into the second clip.
                    const LONG n = LONG(std::min<ULONG>(1601, ainfo.length - at));
                    if (list->GetAudio2(n, left.data() + at, right.data() + at) != S_OK) break;
                    at += ULONG(n);
                }
            });
            // Both joins come before any ASSERT, which returns on failure: destroying a thread
            // that is still joinable would end the process.
            video.join();
            audio.join();
            ASSERT_EQ(frames.size(), size_t(total));
            for (int k = 0; k < copies; ++k) {
                for (int n = 0; n < 60; ++n) {
                    EXPECT_EQ(frames[180 * k + n], std::make_pair(1, LONG(n)));
                    EXPECT_EQ(frames[180 * k + 60 + n], std::make_pair(2, LONG(30 + n)));
                    EXPECT_EQ(frames[180 * k + 120 + n], std::make_pair(3, LONG(5 + n)));
                }
            }
            const ULONG clip = 96096;  // 60 frames of 4,004 ticks at 48 kHz
            ASSERT_EQ(ainfo.length, 3 * clip * ULONG(copies));
            for (ULONG i = 0; i < ainfo.length; ++i) {
                const ULONG j = i % (3 * clip);
                // The silent second clip must still take up its 96,096 samples as zeros, or the
                // third clip's sound would come too early.
                const short want = j < clip       ? SampleAt(1, j)
                                   : j < 2 * clip ? short(0)
                                                  : SampleAt(3, 8008 + (j - 2 * clip));
                ASSERT_EQ(left[i], want) << i;
            }
        }
        list->Close();
    }
}

}  // namespace
