// The loader plug-in as the editor loads it from its plug-in folder: binding through the
// registry's installation folder on the first call (and the reasons when it cannot), the
// property list both files carry, and the layout of our declarations of the editor's records.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/prm_host.h"
#include "platform/registry.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

const std::string kLoader = std::string(NOL_HOST_PLUGIN_DIR) + "/CompilerMpeg (NOL-Lumo).prm";
const std::string kModule = std::string(NOL_BINARY_DIR) + "/bin/NolPrmImporter.so";
constexpr const char* kClientKey = "SOFTWARE\\Orvane\\Veltrane Encoder\\Clients\\Lumo";

class Loader : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = nol_test::NewScratchFolder(
            std::string("prm-loader-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "registry");
        setenv("NOL_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
        setenv("NOL_DEBUG_OUTPUT", "1", 1);
        RegResetCache();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void SetInstallPath(const std::string& folder) {
        ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kClientKey, "InstallPath", folder),
                  ERROR_SUCCESS);
    }
    prmhost::CompileEntryFn LoaderEntry() {
        void* lib = dlopen(kLoader.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(lib, nullptr) << dlerror();
        if (!lib) return nullptr;
        return reinterpret_cast<prmhost::CompileEntryFn>(dlsym(lib, prmhost::kCompileEntryName));
    }
    // The loader's answer to a video format request, and what it wrote to the debug output.
    int32_t FormatThroughLoader(std::string* debug, prmhost::VideoFormatRecord* rec) {
        prmhost::CompileEntryFn entry = LoaderEntry();
        if (!entry) return 12345;
        ::testing::internal::CaptureStderr();
        const int32_t r = entry(prmhost::kGetVideoFormat, nullptr, rec, 0);
        *debug = ::testing::internal::GetCapturedStderr();
        return r;
    }

    fs::path dir_;
};

TEST_F(Loader, UnboundLoaderAnswersMinus100WithTheReason) {
    const struct {
        const char* name;
        std::string folder;  // "" : no value
        const char* reason;
    } cases[] = {
        {"no value", "", "InstallPath"},
        {"relative folder", "bin/", "not an absolute path"},
        {"no library", "/nonexistent-folder/", "NolPrmImporter.so"},
        {"too long", "/" + std::string(5000, 'a') + "/", "too long"},
    };
    for (const auto& c : cases) {
        if (c.folder.empty())
            RegSetString(HKEY_LOCAL_MACHINE, kClientKey, "Other", "x");
        else
            SetInstallPath(c.folder);
        std::string debug;
        prmhost::VideoFormatRecord rec{};
        EXPECT_EQ(FormatThroughLoader(&debug, &rec), -100) << c.name;
        EXPECT_NE(debug.find(c.reason), std::string::npos) << c.name << ": " << debug;
        EXPECT_EQ(rec.subtype, 0u) << c.name;
    }
}

TEST_F(Loader, ALibraryWithoutTheEntryIsNotBound) {
    fs::create_directories(dir_ / "install");
    // A library of the suite that exports no compile entry, under the module's name.
    fs::copy_file(std::string(NOL_BINARY_DIR) + "/bin/NolExporter.so",
                  dir_ / "install" / "NolPrmImporter.so");
    SetInstallPath((dir_ / "install").string() + "/");
    std::string debug;
    prmhost::VideoFormatRecord rec{};
    EXPECT_EQ(FormatThroughLoader(&debug, &rec), -100);
    EXPECT_NE(debug.find("has no xCompileEntry"), std::string::npos) << debug;
}

TEST_F(Loader, BindsThroughALongFolderWithBlanksAndForwardsEveryCall) {
    // 200 characters with blanks, written with the installer's trailing slash.
    std::string name = "Veltrane Encoder ";
    while ((dir_.string() + "/" + name).size() < 200) name += "x y ";
    const fs::path folder = dir_ / name.substr(0, 200 - dir_.string().size() - 1);
    ASSERT_EQ(folder.string().size(), 200u);
    fs::create_directories(folder);
    fs::copy_file(kModule, folder / "NolPrmImporter.so");
    SetInstallPath(folder.string() + "/");
    const std::string cwd = fs::current_path().string();
    std::string debug;
    prmhost::VideoFormatRecord rec{};
    EXPECT_EQ(FormatThroughLoader(&debug, &rec), 0) << debug;
    EXPECT_STREQ(rec.name, "MPEG-2 MP@ML");
    EXPECT_EQ(fs::current_path().string(), cwd);
    // Bound: the module's own answers come back, -100 included.
    prmhost::CompileEntryFn entry = LoaderEntry();
    EXPECT_EQ(entry(prmhost::kGetVideoFormat, nullptr, &rec, 1), 1);
    EXPECT_EQ(entry(99, nullptr, nullptr, 0), -100);
}

// A backslash is a letter of the folder's name: "install\\" is not the folder "install".
TEST_F(Loader, AFolderNameEndingInABackslashIsThatFolder) {
    fs::create_directories(dir_ / "install");
    fs::copy_file(kModule, dir_ / "install" / "NolPrmImporter.so");
    SetInstallPath((dir_ / "install").string() + "\\");
    std::string debug;
    prmhost::VideoFormatRecord rec{};
    EXPECT_EQ(FormatThroughLoader(&debug, &rec), -100);
    EXPECT_NE(debug.find((dir_ / "install").string() + "\\/NolPrmImporter.so"), std::string::npos)
        << debug;
}

// The property list as the editor reads it, written out byte by byte.
std::vector<unsigned char> ExpectedPropertyList() {
    std::vector<unsigned char> b = {1, 0, 0, 0, 0, 0, 6, 0, 0, 0};
    auto code = [&](const char* c) {
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(c[i]));
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
    };
    auto head = [&](const char* key, uint32_t len) {
        code("8BIM");
        code(key);
        u32(0);
        u32(len);
    };
    head("kind", 4);
    code("CMPM");
    head("name", 16);
    b.push_back(13);
    for (char c : std::string("Veltrane MPEG")) b.push_back(c);
    b.insert(b.end(), 2, 0);
    head("eMNA", 24);
    b.push_back(20);
    for (char c : std::string("Veltrane Encoder Lum")) b.push_back(c);
    b.insert(b.end(), 3, 0);
    head("ePVR", 4);
    u32(0x00010002);
    head("eSVR", 4);
    u32(1);
    head("eVER", 4);
    u32(0x00300000);
    return b;
}

TEST_F(Loader, BothFilesCarryThePropertyList) {
    const std::vector<unsigned char> expected = ExpectedPropertyList();
    for (const std::string& file : {kLoader, kModule}) {
        void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        const auto* bytes = static_cast<const unsigned char*>(dlsym(lib, "NolPluginPropertyList"));
        ASSERT_NE(bytes, nullptr) << file;
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + expected.size()), expected) << file;
    }
}

// Our declarations keep the editor's field order (by name) in this platform's layout.
#define FIELD_ORDER(Record, ...)                                                        \
    {                                                                                   \
        const size_t offsets[] = {__VA_ARGS__};                                         \
        for (size_t i = 1; i < std::size(offsets); ++i)                                 \
            EXPECT_LT(offsets[i - 1], offsets[i]) << #Record << " field " << i;         \
        EXPECT_LE(offsets[std::size(offsets) - 1], sizeof(prmhost::Record)) << #Record; \
    }
#define AT(Record, field) offsetof(prmhost::Record, field)

TEST(HostLayout, RecordsKeepTheEditorsFieldOrder) {
    using namespace prmhost;
    FIELD_ORDER(StandardParms, AT(StandardParms, interface_version), AT(StandardParms, funcs),
                AT(StandardParms, pieces));
    FIELD_ORDER(FunctionTable, AT(FunctionTable, reserved_3), AT(FunctionTable, memory_funcs));
    FIELD_ORDER(MemoryFuncs, AT(MemoryFuncs, allocate), AT(MemoryFuncs, release));
    FIELD_ORDER(PieceTable, AT(PieceTable, window_funcs), AT(PieceTable, utility_funcs));
    FIELD_ORDER(UtilityFuncs, AT(UtilityFuncs, reserved_6), AT(UtilityFuncs, get_suite_broker));
    FIELD_ORDER(SuiteBroker, AT(SuiteBroker, acquire), AT(SuiteBroker, release));
    FIELD_ORDER(StartupRecord, AT(StartupRecord, compiler_id), AT(StartupRecord, file_type),
                AT(StartupRecord, flag_1), AT(StartupRecord, flag_7), AT(StartupRecord, name),
                AT(StartupRecord, interface_version), AT(StartupRecord, flag_8));
    FIELD_ORDER(VideoFormatRecord, AT(VideoFormatRecord, subtype), AT(VideoFormatRecord, name),
                AT(VideoFormatRecord, tail));
    FIELD_ORDER(VideoFormatTail, AT(VideoFormatTail, has_setup), AT(VideoFormatTail, depth_a),
                AT(VideoFormatTail, max_width), AT(VideoFormatTail, max_height),
                AT(VideoFormatTail, reserved_bytes), AT(VideoFormatTail, flag_a),
                AT(VideoFormatTail, flag_b), AT(VideoFormatTail, flag_c),
                AT(VideoFormatTail, limit_b));
    FIELD_ORDER(AudioFormatRecord, AT(AudioFormatRecord, subtype), AT(AudioFormatRecord, flag),
                AT(AudioFormatRecord, name), AT(AudioFormatRecord, rates));
    FIELD_ORDER(OutputRecord, AT(OutputRecord, video_enabled), AT(OutputRecord, audio_enabled),
                AT(OutputRecord, width), AT(OutputRecord, height), AT(OutputRecord, time_base),
                AT(OutputRecord, frame_duration), AT(OutputRecord, audio_rate),
                AT(OutputRecord, channel_kind));
    FIELD_ORDER(CompileRecordW, AT(CompileRecordW, settings), AT(CompileRecordW, output),
                AT(CompileRecordW, output_path), AT(CompileRecordW, first_frame),
                AT(CompileRecordW, end_frame), AT(CompileRecordW, compile_id));
    FIELD_ORDER(CompileRecord, AT(CompileRecord, settings), AT(CompileRecord, output),
                AT(CompileRecord, output_path), AT(CompileRecord, first_frame),
                AT(CompileRecord, end_frame), AT(CompileRecord, compile_id));
    FIELD_ORDER(RenderedFrameInfo, AT(RenderedFrameInfo, status), AT(RenderedFrameInfo, duration),
                AT(RenderedFrameInfo, key_frame), AT(RenderedFrameInfo, time),
                AT(RenderedFrameInfo, sync_point));
    // The frame information is seven 32-bit words; the narrow path holds 260 characters.
    EXPECT_EQ(sizeof(RenderedFrameInfo), 28u);
    EXPECT_EQ(sizeof(CompileRecord::output_path), 260u);
    EXPECT_EQ(sizeof(StartupRecord::name), 256u);
    EXPECT_EQ(sizeof(VideoFormatRecordW::name), 512u);
}

}  // namespace
