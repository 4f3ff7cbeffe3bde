// The five importer modules as the application finds them: registered classes created by class
// identifier, their ProgIDs and interfaces, and one file read through each.

#include <gtest/gtest.h>

#include "SimpleImporters.h"
#include "platform/registry.h"
#include "test_support.h"

using namespace nolimp_test;

namespace {

// What one class's registration must show. `module` is looked for as a substring of the registered
// server path, so the folder does not matter; `image` selects which interfaces the class has to
// answer and whether a file is read back as a frame or as samples.
struct Registered {
    const CLSID* clsid;
    const char* progid;
    const char* module;
    bool image;
};

// The order is part of the test data: EachModuleReadsItsFiles pairs entry i with entry i of its
// own file list. The ".so" ending keeps the last two modules apart, since "NolImgImporter.so" does
// not occur in "NolImgImporter2.so".
const Registered kClasses[] = {
    {&CLSID_CNolWav, "NolWavImporter.NolWav.1", "NolWavImporter.so", false},
    {&CLSID_CNolAif, "NolAifImporter.NolAif.1", "NolAifImporter.so", false},
    {&CLSID_CNolTga, "NolImporter.NolTga.1", "NolTgaImporter.so", true},
    {&CLSID_CNolImg, "NolImporter.NolImg.1", "NolImgImporter.so", true},
    {&CLSID_CNolImg2, "NolImporter.NolImg2.1", "NolImgImporter2.so", true},
};

TEST(Registration, ClassesByIdentifierAndProgId) {
    for (const Registered& r : kClasses) {
        SCOPED_TRACE(r.progid);
        std::string path;
        ASSERT_EQ(CoGetInprocServerPath(*r.clsid, &path), S_OK);
        EXPECT_NE(path.find(r.module), std::string::npos) << path;
        CLSID byprog{}, byindependent{};
        ASSERT_EQ(CLSIDFromProgID(r.progid, &byprog), S_OK);
        std::string independent(r.progid);
        // Cutting at the last dot gives the version-independent ProgID: "NolWavImporter.NolWav.1"
        // becomes "NolWavImporter.NolWav", which must lead to the same class.
        independent.resize(independent.rfind('.'));
        ASSERT_EQ(CLSIDFromProgID(independent.c_str(), &byindependent), S_OK);
        EXPECT_TRUE(byprog == *r.clsid);
        EXPECT_TRUE(byindependent == *r.clsid);
        std::string progid, description, threading;
        ASSERT_EQ(ProgIDFromCLSID(*r.clsid, &progid), S_OK);
        EXPECT_EQ(progid, r.progid);
        std::string key = "CLSID\\" + GuidToString(*r.clsid);
        ASSERT_EQ(RegGetString(HKEY_CLASSES_ROOT, key.c_str(), "", &description), ERROR_SUCCESS);
        // The middle part of the ProgID gives the expected description: "NolImporter.NolTga.1" is
        // cut to "NolTga.1", then to "NolTga", and becomes "CNolTga Object".
        std::string name = progid.substr(progid.find('.') + 1);
        name.resize(name.find('.'));
        std::string expected("C");
        expected.append(name).append(" Object");
        EXPECT_EQ(description, expected);
        ASSERT_EQ(RegGetString(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str(),
                               "ThreadingModel", &threading),
                  ERROR_SUCCESS);
        EXPECT_EQ(threading, "both");

        ComPtr<INolImp> imp;
        ASSERT_EQ(
            CoCreateInstance(*r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_INolImp, imp.put_void()),
            S_OK);
        // Comparing with `image` checks both directions: an image class must answer all three
        // interfaces, a sound class none of them.
        for (const IID* iid : {&IID_INolImpEx, &IID_INolImpEx2, &IID_INolImpEx3}) {
            ComPtr<IUnknown> ex;
            EXPECT_EQ(imp->QueryInterface(*iid, ex.put_void()) == S_OK, r.image);
        }
        ComPtr<IUnknown> none;
        EXPECT_EQ(imp->QueryInterface(IID_INolImp2, none.put_void()), E_NOINTERFACE);
    }
}

// One file through each registered module.
TEST(Registration, EachModuleReadsItsFiles) {
    ScratchDir dir;
    std::vector<int16_t> s = {1, -1, 2, -2, 3, -3};
    WriteBytes(dir / "a.wav", MakeWave(2, 48000, s));
    WriteBytes(dir / "a.aiff", MakeAiff(2, 48000, s));
    // Type 2, 2 x 2 pixels of 24 bits, so the pixel data appended next is 2 * 2 * 3 = 12 bytes.
    std::vector<uint8_t> tga = TgaHeaderBytes(2, 2, 2, 24, 0x20);
    tga.insert(tga.end(), 12, 0x42);
    WriteBytes(dir / "a.tga", tga);
    WriteBytes(dir / "a.bmp", FlatBmp24(2, 2, 0x42));
    WriteBytes(dir / "a.uyvy", std::vector<uint8_t>(1440 * 16, 0x42));  // the smallest frame
    const char* files[] = {"a.wav", "a.aiff", "a.tga", "a.bmp", "a.uyvy"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(files[i]);
        ComPtr<INolImp> imp;
        ASSERT_EQ(CoCreateInstance(*kClasses[i].clsid, nullptr, CLSCTX_INPROC_SERVER, IID_INolImp,
                                   imp.put_void()),
                  S_OK);
        Bstr path(dir / files[i]);
        ASSERT_EQ(imp->Open(path.get()), S_OK);
        if (kClasses[i].image) {
            VideoInfo vi;
            ASSERT_EQ(imp->GetVideoInfo(&vi), S_OK);
            // The buffer starts at zero, so finding 0x42 in it shows that GetFrame wrote there.
            std::vector<uint8_t> frame(size_t(vi.height) * vi.step, 0);
            LONG key = 0;
            ASSERT_EQ(imp->GetFrame(frame.data(), &key), S_OK);
            EXPECT_EQ(frame[0], 0x42);
            // S_FALSE is a success code too, so the exact value is compared; SUCCEEDED would not
            // tell it from S_OK.
            EXPECT_EQ(imp->OpenAudio(), S_FALSE);
        } else {
            ASSERT_EQ(imp->OpenAudio(), S_OK);
            std::vector<int16_t> out(6);
            // The count is in sample frames: 3 frames of 2 channels fill the 6 values of `out`.
            ASSERT_EQ(imp->GetAudio2i(3, out.data()), S_OK);
            EXPECT_EQ(out, s);
        }
        EXPECT_EQ(imp->Close(), S_OK);
    }
}

}  // namespace
