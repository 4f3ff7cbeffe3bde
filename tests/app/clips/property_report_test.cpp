// The property report of a three-clip item, line by line: a clip with its own audio file and
// two equal four-character codes, a clip whose importer gave no rate or length (printed as zero,
// never divided by), and a clip longer than 127 hours with two different codes and an origin
// outside the list; the destination half after the encode preparation the dialog runs.
#include <gtest/gtest.h>

#include "PropertyReport.h"
#include "model_test_util.h"
#include "platform/media.h"

namespace {

// Builds a GUID with constant middle groups, so a report line is told apart by its first and last
// digits: Guid(0x11, 1) prints as {00000011-ABCD-4EF0-0000-000000000001}. Data4[7] is the last
// printed byte; the other seven stay zero from the initializer.
GUID Guid(uint32_t first, uint8_t last) {
    GUID g{};
    g.Data1 = first;
    g.Data2 = 0xABCD;
    g.Data3 = 0x4EF0;
    g.Data4[7] = last;
    return g;
}

// Sets the path buffer and its name offset in one call, so the two agree. Taking the array by
// reference keeps its size in the type: a buffer of another length does not compile.
void Path(char16_t (&path)[kClipPathChars], int32_t* ofs, const std::u16string& text) {
    SetClipPath(path, ofs, text.data(), text.size());
}

// The constructor builds the item and its three clips. Googletest constructs a new fixture for
// each test, so what the destination test writes into the item cannot reach the source test.
class PropertyReport : public testing::Test {
  protected:
    PropertyReport() {
        auto* list = FakeClipList::Make();
        item.SetSourceList(list);
        SourceClip& a = list->Add();
        Path(a.vid.path, &a.vid.name_ofs, u"/media/a.avi");
        // A fraction in seconds: 1,001,000 / 30,000 is 33.367, printed as 00:00:33.367.
        a.vid.duration = {1000 * 1001, 30000};
        a.vid.frate = {30000, 1001};
        a.vid.width = 720;
        a.vid.height = 480;
        a.vid.step = 1440;
        // Equal codes give one FourCC line, the two unequal codes of the third clip give two, and
        // the unset codes of the second clip give none.
        a.vid.fcc0 = a.vid.fcc1 = MakeFourCC('d', 'v', 's', 'd');
        a.vid.origin = TopLeft;
        a.vid.format = PF_YUY2;
        a.vid.guid = Guid(0x11, 1);
        a.vid.guid2 = Guid(0x22, 2);
        // Points and offsets are ticks of 1/120000 s. A frame at 30000/1001 lasts 4004 of them, so
        // 4,004,000 is printed as frame 1000.
        a.vid.out_p = 4004000;
        a.aud.samples_per_sec = 48000;
        a.aud.channels = 2;
        a.aud.length = 1601600;
        a.aud.out_p = 1601600;
        // The Audio block is expected for this clip alone; the other two get no audio path, and
        // their text ends after the video lines.
        Path(a.aud.path, &a.aud.name_ofs, u"/media/voice.wav");
        a.aud.guid = Guid(0x33, 3);

        SourceClip& b = list->Add();  // its importer gave no rate and no length
        Path(b.vid.path, &b.vid.name_ofs, u"/media/b.mpg");
        b.vid.guid = Guid(0x44, 4);
        // Printed as frame 1000 although this clip has no rate: offsets and points are counted at
        // the item's source rate, set at the end of the constructor.
        b.vid.offset = 4004000;

        SourceClip& c = list->Add();
        Path(c.vid.path, &c.vid.name_ofs, u"/media/long.mov");
        c.vid.duration = {720000ull * 25 + 12, 25};  // 200 hours and 12 frames
        c.vid.frate = {25, 1};
        c.vid.width = 352;
        c.vid.height = 288;
        c.vid.step = 1056;
        c.vid.fcc0 = MakeFourCC('M', 'J', 'P', 'G');
        c.vid.fcc1 = MakeFourCC('m', 'j', 'p', 'g');
        // A value without a label leaves the line in place with nothing after the colon.
        c.vid.origin = static_cast<ImageOrigin>(7);
        c.vid.format = PF_RGB24;
        c.vid.guid = Guid(0x55, 5);
        c.vid.offset = 4004000;
        // At the item's 4004 ticks a frame these points are frames 30 and 330. At this clip's own
        // 25 fps, 4800 ticks a frame, In would come out as 25.
        c.vid.in_p = 120120;
        c.vid.out_p = 120120 + 1201200;
        SetItemSourceRate(item, list->Clips().front());  // `a` moved when the list grew
    }
    JobItem item;
};

TEST_F(PropertyReport, SourcesOfThreeClips) {
    const std::string expected =
        "<<< Clip 0 >>>\r\n"
        "\r\n"
        "*** Video ***\r\n"
        "Filename: /media/a.avi\r\n"
        "Duration: 00:00:33.367\r\n"
        "Frame rate: 29.970 (30000/1001) fps\r\n"
        "Frame size: (720, 480)\r\n"
        "Step: 1440\r\n"
        "FourCC: dvsd\r\n"
        "Image origin: TopLeft\r\n"
        "Pixel format: YUY2\r\n"
        "Importer: {00000011-ABCD-4EF0-0000-000000000001}\r\n"
        "Player: {00000022-ABCD-4EF0-0000-000000000002}\r\n"
        "Offset: 0\r\n"
        "In point: 0\r\n"
        "Out point: 1000\r\n"
        "\r\n"
        "*** Audio ***\r\n"
        "Audio filename: /media/voice.wav\r\n"
        "Importer: {00000033-ABCD-4EF0-0000-000000000003}\r\n"
        "Samples per sec: 48000\r\n"
        "Channels: 2\r\n"
        "Length: 1601600\r\n"
        "Offset: 0\r\n"
        "In point: 0\r\n"
        "Out point: 1601600\r\n"
        "\r\n"
        "<<< Clip 1 >>>\r\n"
        "\r\n"
        "*** Video ***\r\n"
        "Filename: /media/b.mpg\r\n"
        "Duration: 00:00:00.000\r\n"
        "Frame rate: 0.000 (0/0) fps\r\n"
        "Frame size: (0, 0)\r\n"
        "Step: 0\r\n"
        "Image origin: BottomLeft\r\n"
        "Pixel format: RGB24\r\n"
        "Importer: {00000044-ABCD-4EF0-0000-000000000004}\r\n"
        "Offset: 1000\r\n"
        "In point: 0\r\n"
        "Out point: 0\r\n"
        "\r\n"
        "<<< Clip 2 >>>\r\n"
        "\r\n"
        "*** Video ***\r\n"
        "Filename: /media/long.mov\r\n"
        "Duration: 200:00:00.480\r\n"
        "Frame rate: 25.000 (25/1) fps\r\n"
        "Frame size: (352, 288)\r\n"
        "Step: 1056\r\n"
        "FourCC: MJPG\r\n"
        "FourCC: mjpg\r\n"
        "Image origin: \r\n"
        "Pixel format: RGB24\r\n"
        "Importer: {00000055-ABCD-4EF0-0000-000000000005}\r\n"
        "Offset: 1000\r\n"
        "In point: 30\r\n"
        "Out point: 330\r\n"
        "\r\n";
    EXPECT_EQ(Utf16ToUtf8(clips::SourceReport(item)), expected);
}

TEST_F(PropertyReport, TheDestinationIsReadAfterTheEncodePreparation) {
    int prepared = 0;
    // The callback changes the item through its reference, so the text expected below depends on
    // the dialog running it before it composes the destination half.
    clips::Cprop dialog(item, [&](JobItem& prepared_item) {
        ++prepared;
        prepared_item.ve_frate_idx = 4;
        prepared_item.ve_w = 720;
        prepared_item.ve_h = 480;
        prepared_item.ve_src_roi = {0, 0, 720, 480};
        prepared_item.ve_dst_roi = {8, 0, 704, 480};
        prepared_item.xe_exec_mode = 1;
        prepared_item.ve_mpeg1 = 0;
        prepared_item.ve_exec_mode = 2;
        prepared_item.ve_VBR_pass = 3;
        prepared_item.ve_ASR = 2;
        prepared_item.ae_sample_freq = 48000;
        prepared_item.ae_exec_mode = 9;  // outside the list: the label stays bare
        prepared_item.ae_mpg_mode = 1;
        prepared_item.ae_extra_video_frames = 15;
        prepared_item.ae_mpg_brate = 224;
    });
    dialog.Begin(nullptr);
    EXPECT_EQ(prepared, 1);
    const std::string text = Utf16ToUtf8(dialog.Text(clips::kDestinationInfo));
    // 1,000 + 0 + 300 frames at 29.97: 5,205,200 ticks.
    const std::string expected =
        "*** Video ***\r\n"
        "Duration: 00:00:43.377 (00:00:43:10)\r\n"
        "Frame rate: 29.97 (30000/1001) fps\r\n"
        "Frame size: (720, 480)\r\n"
        "SrcROI: (0, 0), (720, 480)\r\n"
        "DstROI: (8, 0), (704, 480)\r\n"
        "Stream type: Program stream\r\n"
        "MPEG mode: MPEG-2 MP@ML\r\n"
        "Encode mode: Multipass VBR (3)\r\n"
        "Aspect ratio: 2\r\n"
        "\r\n"
        "*** Audio ***\r\n"
        "Samples per sec: 48000\r\n"
        "Format: \r\n"
        "Mode: Stereo\r\n"
        "Audio runout: 15 frames\r\n"
        "Bitrate: 224 kbps\r\n";
    EXPECT_EQ(text, expected);
    // Searching backwards from position 0 can match at the very start or not at all, which makes
    // this a starts-with check on the source half.
    EXPECT_EQ(Utf16ToUtf8(dialog.Text(clips::kSourceInfo)).rfind("<<< Clip 0 >>>", 0), 0u);
}

}  // namespace
