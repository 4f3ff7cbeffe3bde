// Every registered importer, chosen by extension as the application chooses it, refuses a folder,
// a FIFO or a device given as its file at once, saying that it is not a regular file (the image
// importers name a folder an invalid file name), instead of waiting on it or reading it as data.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <future>

#include "avi_test_support.h"
#include "platform/registry.h"

using namespace avitest;

namespace {

Importer ImporterFor(const std::string& ext) {
    std::string text;
    EXPECT_EQ(
        RegGetString(HKEY_LOCAL_MACHINE,
                     ("SOFTWARE\\Orvane\\Veltrane Encoder\\Importers\\" + ext).c_str(), "", &text),
        ERROR_SUCCESS)
        << ext;
    CLSID clsid{};
    EXPECT_TRUE(GuidFromString(text, &clsid)) << text;
    return CreateImporter(clsid);
}

// Open, failing the test instead of hanging when the importer waits on a FIFO: after ten seconds
// a writer opens it (and closes it at once), which lets the open go on.
HRESULT OpenWithoutWaiting(INolImp* imp, const std::string& path) {
    auto result = std::async(std::launch::async, [&] { return Open(imp, path); });
    if (result.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return result.get();
    ADD_FAILURE() << "Open waited on " << path;
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    return result.get();
}

enum class Special { kFolder, kFifo, kDevice };

void Make(Special kind, const std::string& path) {
    switch (kind) {
        case Special::kFolder:
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            break;
        case Special::kFifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Special::kDevice:
            ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
            break;
    }
}

TEST(SpecialFiles, EveryImporterRefusesThemAtOnce) {
    const char* const exts[] = {"wav", "aif", "tga", "png", "uyvy", "avi",
                                "avs", "mov", "mp4", "mpg", "dv"};
    const std::pair<Special, const char*> kinds[] = {
        {Special::kFolder, "folder"}, {Special::kFifo, "fifo"}, {Special::kDevice, "device"}};
    ScratchDir dir;
    for (const auto& [kind, kind_name] : kinds) {
        for (const char* ext : exts) {
            const std::string path = dir / (std::string(kind_name) + "." + ext);
            SCOPED_TRACE(path);
            ASSERT_NO_FATAL_FAILURE(Make(kind, path));
            Importer i = ImporterFor(ext);
            ASSERT_TRUE(i.imp);
            EXPECT_TRUE(FAILED(OpenWithoutWaiting(i.imp.get(), path)));
            const bool image = std::string("tga png uyvy").find(ext) != std::string::npos;
            const char* reason =
                image && kind == Special::kFolder ? "Invalid file name." : "is not a regular file";
            EXPECT_NE(i.tracer->AllErrors().find(reason), std::string::npos)
                << i.tracer->AllErrors();
            i.imp->Close();
        }
    }
}

}  // namespace
