// nolbench against the build tree's registry: the plug-in lookups the application makes, the
// parameter records it hands the server (the server's own CheckParam accepts them), and the
// importer that pairs a video source with a separate audio file.
#include <gtest/gtest.h>

#include <cstring>

#include "encode_run.h"
#include "NolPlugins.h"
#include "source_pair.h"
#include "test_support.h"

namespace nolbench {
namespace {

using namespace nolplugins;
using nolimp_test::ScratchDir;
using nolimp_test::WriteBytes;

// The result is the lower-cased text after the last dot of the final path component, without the
// dot, or an empty string when that component has no dot.
TEST(Plugins, ExtensionOfAPath) {
    EXPECT_EQ(PluginExtension("clip0001.PNG"), "png");
    // The dot belongs to the directory. A plain search for the last dot in the whole string would
    // give "b/clip".
    EXPECT_EQ(PluginExtension("/a.b/clip"), "");
    // Here both backslash separators and an earlier dot in the name are present: "take.2.Uyvy"
    // gives "uyvy", not "2.uyvy".
    EXPECT_EQ(PluginExtension("C:\\clips\\take.2.Uyvy"), "uyvy");
    EXPECT_EQ(PluginExtension("noext"), "");
}

TEST(Plugins, TheApplicationsClassesAreFound) {
    std::string error;
    ComPtr<INolServ2> server;
    ASSERT_EQ(CreateServer(server, &error), S_OK) << error;
    ComPtr<INolExp> video, audio;
    ASSERT_EQ(CreateWriters(video, audio, &error), S_OK) << error;
    // Picture and sound need separate writer objects, so one instance handed out twice fails here.
    EXPECT_NE(video.get(), audio.get());
    // No such files are created. The lookup has to work from the name's extension alone, and
    // "a.AIFF" also checks that its case doesn't matter.
    for (const char* name : {"a.wav", "a.AIFF", "a.tga", "a.png", "a.jpg", "a.uyvy", "a.avi"}) {
        ComPtr<INolImp> importer;
        EXPECT_EQ(CreateImporterFor(name, importer, &error), S_OK) << name << ": " << error;
    }
    const std::vector<std::string> known = RegisteredImporterExtensions();
    EXPECT_NE(std::find(known.begin(), known.end(), "png"), known.end());
}

// An unregistered extension and a missing one return the same HRESULT, so the message text is what
// tells them apart. For an unregistered one it also lists extensions that would work.
TEST(Plugins, AnUnknownSourceNamesWhatIsKnown) {
    std::string error;
    ComPtr<INolImp> importer;
    EXPECT_EQ(CreateImporterFor("clip.xyz", importer, &error), REGDB_E_CLASSNOTREG);
    EXPECT_NE(error.find("no importer is registered for .xyz files"), std::string::npos) << error;
    EXPECT_NE(error.find("png"), std::string::npos) << error;
    EXPECT_EQ(CreateImporterFor("clip", importer, &error), REGDB_E_CLASSNOTREG);
    EXPECT_NE(error.find("no extension"), std::string::npos) << error;
}

// This looks at the installer's table itself rather than at the registry. Subkeys are compared as
// exact strings, so case and backslashes count.
TEST(Plugins, TheTableNamesEveryDefaultImporterExtension) {
    std::vector<std::string> keys;
    for (const PluginEntry& e : InstallerPluginTable()) keys.push_back(e.subkey);
    for (const char* key : {"Encoders\\Lumo", "Exporters\\Lumo\\0", "Importers\\wav",
                            "Importers\\aiff", "Importers\\tga", "Importers\\tiff",
                            "Importers\\uyvy", "Importers\\avi", "Importers\\vdr"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
}

struct ModeCase {
    const char* name;
    // Appended to the common command line, so a flag and its value are separate elements.
    std::vector<std::string> args;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// Each mapping is one the server accepts as it stands.
class ServerAccepts : public ::testing::TestWithParam<ModeCase> {};

// Follows the application's path from command line to record: ParseOptions, ChooseSettings,
// ApplyOptions over the server's initial record, then CheckParam. The source facts are filled in
// by hand, so clip.uyvy need not exist.
TEST_P(ServerAccepts, TheRecordNolbenchBuilds) {
    std::vector<std::string> args = {"nolbench", "clip.uyvy", "-o", "/tmp/out.m2v"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Options o;
    std::string error;
    ASSERT_EQ(ParseOptions(args, &o, &error), ParseResult::kRun) << error;
    SourceFacts facts;
    facts.video.width = 720;
    facts.video.height = 480;
    // Bytes per line: 720 pixels at 2 bytes each for UYVY.
    facts.video.step = 1440;
    facts.video.frate = Frac32u{30000, 1001};
    facts.frames = 300;
    facts.rate_code = 4;
    EncodeSettings s;
    ASSERT_TRUE(ChooseSettings(o, facts, &s, &error)) << error;

    ComPtr<INolServ2> server;
    ASSERT_EQ(CreateServer(server, &error), S_OK) << error;
    auto p = std::make_unique<NolParam>();
    // InitParam comes before ApplyOptions so that the options are laid over the server's initial
    // values and not the other way round.
    ASSERT_EQ(server->InitParam(p.get()), S_OK);
    ApplyOptions(o, facts, s, p.get());
    NolParam before;
    // CheckParam gets a pointer to the live record and could alter it, so a copy is kept to
    // compare with afterwards.
    std::memcpy(&before, p.get(), sizeof before);
    ASSERT_EQ(server->CheckParam(p.get()), S_OK);
    // The GOP, the rates and the size come through unchanged.
    EXPECT_EQ(p->ve_GOP_cnt, before.ve_GOP_cnt);
    EXPECT_EQ(p->ve_P_cnt, before.ve_P_cnt);
    EXPECT_EQ(p->ve_B_cnt, o.bframes);
    EXPECT_EQ(p->ve_exec_mode, before.ve_exec_mode);
    EXPECT_EQ(p->ve_CBR_brate_avg_idx, before.ve_CBR_brate_avg_idx);
    // The expected size comes from the chosen settings, not the 720x480 source, because some cases
    // ask for another size, such as 352x240.
    EXPECT_EQ(p->ve_w, s.width);
    EXPECT_EQ(p->ve_h, s.height);
    EXPECT_EQ(p->ve_mpeg1, o.mpeg1 ? 1 : 0);
    EXPECT_EQ(p->ae_file_enable, o.audio_format != AudioFormat::kNone ? 1 : 0);
    // The out-point ends the encode after the chosen pictures (s.frames from 01:00:00:00).
    EXPECT_EQ(TimeCodeToWord(p->xe_TCi), TimeCodeToWord(MakeTimeCode(1, 0, 0, 0)));
    // Timecode counts whole frames, so 30000/1001 is counted as 30 per second. Every index but 3
    // falls to 30 here, so a case at a different rate needs its own value.
    const int64_t fps = p->ve_frate_idx == 3 ? 25 : 30;
    const TimeCode end = p->xe_TCo;
    // Subtracting 1 from the hour removes the 01:00:00:00 start. For 300 frames at 30 the
    // out-point is 01:00:10:00, and (0 + 0 + 10) * 30 + 0 = 300, so the out-point is the first
    // frame past the end.
    EXPECT_EQ(((end.h - 1) * 3600 + end.m * 60 + end.s) * fps + end.f, s.frames);
}

const ModeCase kModeCases[] = {
    {"DvdCbr", {"--bitrate", "6000"}},
    {"Mpeg1", {"--mpeg1", "--size", "352x240", "--bitrate", "1150"}},
    {"OnePassVbr", {"--mode", "vbr", "--max-bitrate", "9000", "--quality", "40"}},
    {"Multipass", {"--mode", "multipass", "--bitrate", "5000", "--passes", "2"}},
    {"MultipassCbr", {"--mode", "multipass-cbr"}},
    {"IntraOnly", {"--gop", "1", "--bframes", "0", "--frames", "20"}},
    {"PulldownAndLayer2",
     {"--size", "704x480", "--inverse-pulldown", "--audio", "a.wav", "--audio-bitrate", "192"}},
    {"Pal", {"--rate", "25", "--size", "720x576"}},
};
// The case name becomes part of the test name, so GoogleTest requires it to be unique and made of
// letters and digits, with no spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Modes, ServerAccepts, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerRecord, ModeFieldsAndFiles) {
    std::vector<std::string> args = {"nolbench",
                                     "c.uyvy",
                                     "-o",
                                     "/tmp/o.m2v",
                                     "--mode",
                                     "multipass",
                                     "--bitrate",
                                     "5000",
                                     "--max-bitrate",
                                     "8000",
                                     "--passes",
                                     "2",
                                     "--inverse-pulldown"};
    Options o;
    std::string error;
    ASSERT_EQ(ParseOptions(args, &o, &error), ParseResult::kRun);
    SourceFacts facts;
    facts.video.width = 720;
    facts.video.height = 480;
    facts.video.frate = Frac32u{30000, 1001};
    facts.frames = 10;
    facts.rate_code = 4;
    EncodeSettings s;
    ASSERT_TRUE(ChooseSettings(o, facts, &s, &error));
    // No server is involved: the record starts value-initialised, so the values checked below come
    // from ApplyOptions and not from server defaults.
    NolParam p{};
    ApplyOptions(o, facts, s, &p);
    // Multipass has no mode value of its own in this check: it is stored as VBR, with the pass
    // count in ve_VBR_pass.
    EXPECT_EQ(p.ve_exec_mode, VE_EXEC_MODE_VBR);
    // Both rates are scaled by the same 2.5: 5000 becomes 12500 and 8000 becomes 20000.
    EXPECT_EQ(p.ve_VBR_brate_avg_idx, 12500);
    EXPECT_EQ(p.ve_VBR_brate_max_idx, 20000);
    EXPECT_EQ(p.ve_VBR_pass, 2);
    EXPECT_EQ(p.vi_file_enable, 1);
    // No argument names this file or the .i32 one below. Both are derived from the -o path by
    // replacing its extension.
    EXPECT_EQ(std::u16string(p.vi_filename), u"/tmp/o.vaf");
    EXPECT_EQ(p.ve_i32_pulldown, 1);
    EXPECT_EQ(std::u16string(p.ve_i32_filename), u"/tmp/o.i32");
    EXPECT_EQ(p.ve_DVD, 1);
}

// --param writes any field of the record by its name after every other option, in each form a
// field takes; the last one given for a field stands.
TEST(ServerRecord, ParamFieldsStandOverTheOptions) {
    std::string matrix;
    // Builds "8,9,...,71", with a comma before each entry but the first. Distinct values let the
    // first and last elements show that the list was stored in order.
    for (int i = 0; i < 64; ++i) {
        if (i) matrix += ',';
        matrix += std::to_string(8 + i);
    }
    std::vector<std::string> args = {"nolbench", "c.uyvy",
                                     "-o",       "/tmp/o.m2v",
                                     "--gop",    "12",
                                     "--param",  "ve_GOP_cnt=9",
                                     "--param",  "ve_top_first=0",
                                     "--param",  "ve_dst_roi=8,16,704,448",
                                     "--param",  "xe_TCi=02:03:04:05",
                                     "--param",  "ve_qmat_inter=" + matrix,
                                     "--param",  "pic0.dither=1",
                                     "--param",  "pic0.fill_lines_bottom=300",
                                     "--param",  "pic0.fill_lines_top=-2",
                                     "--param",  "pic0.tc=00:00:01:02",
                                     "--param",  "ve_top_first=1",
                                     "--param",  "ve_top_first=0"};
    Options o;
    std::string error;
    ASSERT_EQ(ParseOptions(args, &o, &error), ParseResult::kRun) << error;
    SourceFacts facts;
    facts.video.width = 720;
    facts.video.height = 480;
    facts.video.frate = Frac32u{30000, 1001};
    facts.frames = 10;
    facts.rate_code = 4;
    EncodeSettings s;
    ASSERT_TRUE(ChooseSettings(o, facts, &s, &error)) << error;
    NolParam p{};
    // Set to 1 beforehand because the expected result is 0, which a value-initialised record would
    // hold even if the parameter were ignored.
    p.ve_top_first = 1;
    ApplyOptions(o, facts, s, &p);
    // The 9 replaces the 12 from --gop after the other fields have been worked out, so the P count
    // below is not recalculated from it.
    EXPECT_EQ(p.ve_GOP_cnt, 9);
    EXPECT_EQ(p.ve_P_cnt, 3);  // from --gop 12: the fields not named keep the options' values
    EXPECT_EQ(p.ve_top_first, 0);
    EXPECT_EQ(p.ve_dst_roi.x, 8);
    EXPECT_EQ(p.ve_dst_roi.y, 16);
    EXPECT_EQ(p.ve_dst_roi.w, 704);
    EXPECT_EQ(p.ve_dst_roi.h, 448);
    EXPECT_EQ(TimeCodeToWord(p.xe_TCi), TimeCodeToWord(MakeTimeCode(2, 3, 4, 5)));
    EXPECT_EQ(p.ve_qmat_inter[0], 8);
    EXPECT_EQ(p.ve_qmat_inter[63], 71);
    // Naming one matrix leaves the other as it was.
    EXPECT_EQ(p.ve_qmat_intra[0], 0);
    EXPECT_EQ(p.pic0.dither, 1);
    // 300 doesn't fit in a byte and the next value is negative, so together they check the field's
    // width and its sign.
    EXPECT_EQ(p.pic0.fill_lines_bottom, 300);
    EXPECT_EQ(p.pic0.fill_lines_top, -2);
    EXPECT_EQ(TimeCodeToWord(p.pic0.tc), TimeCodeToWord(MakeTimeCode(0, 0, 1, 2)));
}

// A 32x32 BMP run of two frames and a stereo WAVE file: the pair shows the pictures of the one
// and the sound of the other.
TEST(SourcePairTest, VideoFromOneAudioFromTheOther) {
    // Declared first and so destroyed last, after the importers that may still hold files in it
    // are released.
    ScratchDir dir;
    WriteBytes(dir / "f0001.bmp", nolimp_test::FlatBmp24(32, 32, 0x40));
    WriteBytes(dir / "f0002.bmp", nolimp_test::FlatBmp24(32, 32, 0x80));
    // 4800 stereo sample frames, a tenth of a second at 48000. The lengths checked below count
    // frames, 4800, and not the 9600 single values.
    std::vector<int16_t> samples(2 * 4800, 100);
    WriteBytes(dir / "a.wav", nolimp_test::MakeWave(2, 48000, samples));
    std::string error;
    ComPtr<INolImp> video, audio;
    ASSERT_EQ(CreateImporterFor(dir / "f0001.bmp", video, &error), S_OK) << error;
    ASSERT_EQ(CreateImporterFor(dir / "a.wav", audio, &error), S_OK) << error;
    // The pair is given the audio path here because the later calls pass just the video name.
    ComPtr<SourcePair> pair = MakeComObject<SourcePair>(video, audio, dir / "a.wav");
    // Kept in a named variable so that the pointer from get() stays valid for both GetFileInfo and
    // Open.
    const Bstr name(dir / "f0001.bmp");
    VideoInfo probed_video{};
    AudioInfo probed_audio{};
    // Probing works before Open, and one call returns facts from both files.
    ASSERT_EQ(pair->GetFileInfo(name.get(), &probed_video, &probed_audio), S_OK);
    EXPECT_EQ(probed_video.width, 32);
    EXPECT_EQ(probed_audio.length, 4800u);
    ASSERT_EQ(pair->Open(name.get()), S_OK);
    ASSERT_EQ(pair->OpenVideo(), S_OK);
    VideoInfo v{};
    ASSERT_EQ(pair->GetVideoInfo(&v), S_OK);
    EXPECT_EQ(v.width, 32);
    EXPECT_EQ(v.height, 32);
    ASSERT_EQ(pair->OpenAudio(), S_OK);
    AudioInfo a{};
    ASSERT_EQ(pair->GetAudioInfo(&a), S_OK);
    EXPECT_EQ(a.samples_per_sec, 48000);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.length, 4800u);
    // The request is for 16 sample frames, and each takes two shorts, one per channel, so the
    // buffer holds 32.
    std::vector<short> pcm(2 * 16);
    EXPECT_EQ(pair->GetAudio2i(16, pcm.data()), S_OK);
    // The buffer starts at zero, so 100 must have been read from the WAVE file.
    EXPECT_EQ(pcm[0], 100);
    // The pair must answer for the importer interface itself, so that it can stand in where a
    // single importer is expected.
    ComPtr<INolImp> as_importer = pair.As<INolImp>(IID_INolImp);
    EXPECT_TRUE(as_importer);
    EXPECT_EQ(pair->Close(), S_OK);
}

}  // namespace
}  // namespace nolbench
