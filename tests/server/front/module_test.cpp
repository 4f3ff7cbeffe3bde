// The NolServer module as clients find it: every class created by its identifier through the
// registry, the registration keys, the interfaces each object answers, and a run through it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NolServer.h"
#include "platform/comobj.h"
#include "platform/registry.h"
#include "server_fakes.h"

namespace {

struct ClassCase {
    const char* name;
    const CLSID* clsid;
    const char* progid;
    const IID* iid;
};
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

const ClassCase kClasses[] = {
    {"CNolServ", &CLSID_CNolServ, "NolServer.NolServ2.1", &IID_INolServ2},
    {"CNolTrace", &CLSID_CNolTrace, "NolServer.NolTrace.1", &IID_INolTrace},
    {"CNolProfile", &CLSID_CNolProfile, "NolServer.NolProfile.1", &IID_INolProfile},
    {"CNolImpEx", &CLSID_CNolImpEx, "NolImporter.NolImpEx.1", &IID_INolImpEx},
    {"CNolImpEx2", &CLSID_CNolImpEx2, "NolImporter.NolImpEx2.1", &IID_INolImpEx2},
    {"CNolImpEx3", &CLSID_CNolImpEx3, "NolImporter.NolImpEx3.1", &IID_INolImpEx3},
    {"CNolPlay", &CLSID_CNolPlay, "NolServer.NolPlay.1", &IID_INolPlay},
};

class ModuleClasses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ModuleClasses, CreatedByIdentifierAndRegistered) {
    const ClassCase& c = GetParam();
    ComPtr<IUnknown> obj;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, obj.put_void()),
              S_OK);
    ASSERT_TRUE(obj);
    ComPtr<IProvideClassInfo> ci = obj.As<IProvideClassInfo>(IID_IProvideClassInfo);
    EXPECT_TRUE(ci);
    ComPtr<IUnknown> none = obj.As<IUnknown>(IID_INolExp);
    EXPECT_FALSE(none);

    // Aggregation is not offered.
    IUnknown* agg = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(*c.clsid, obj.get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&agg)),
              CLASS_E_NOAGGREGATION);

    // ProgIDs both ways.
    std::string progid;
    ASSERT_EQ(ProgIDFromCLSID(*c.clsid, &progid), S_OK);
    EXPECT_EQ(progid, c.progid);
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(c.progid, &found), S_OK);
    EXPECT_EQ(found, *c.clsid);
    const std::string vi = std::string(c.progid).substr(0, std::strlen(c.progid) - 2);
    EXPECT_EQ(CLSIDFromProgID(vi.c_str(), &found), S_OK);
    EXPECT_EQ(found, *c.clsid);

    // The class key.
    const std::string key = "CLSID\\" + GuidToString(*c.clsid);
    const std::string description = std::string(c.name) + " Object";
    std::string v;
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, key.c_str(), "", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, description);
    EXPECT_EQ(
        RegGetString(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str(), "ThreadingModel", &v),
        ERROR_SUCCESS);
    EXPECT_EQ(v, "both");
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, (key + "\\TypeLib").c_str(), "", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, GuidToString(LIBID_NolServer));
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, key.c_str(), "AppID", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, GuidToString(LIBID_NolServer));
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, (key + "\\VersionIndependentProgID").c_str(), "", &v),
              ERROR_SUCCESS);
    EXPECT_EQ(v, vi);
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, (key + "\\Programmable").c_str()));
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, c.progid, "", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, description);
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, (vi + "\\CurVer").c_str(), "", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, c.progid);
}

INSTANTIATE_TEST_SUITE_P(All, ModuleClasses, ::testing::ValuesIn(kClasses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Module, AppIdKeys) {
    std::string v;
    const std::string appid = "AppID\\" + GuidToString(LIBID_NolServer);
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, appid.c_str(), "", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, "NolServer");
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, "AppID\\NolServer.SO", "AppID", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, GuidToString(LIBID_NolServer));
}

// Every interface of the server object is the same object.
TEST(Module, ServerInterfacesShareOneIdentity) {
    ComPtr<IUnknown> unk;
    ASSERT_EQ(CoCreateInstance(CLSID_CNolServ, nullptr, CLSCTX_ALL, IID_IUnknown, unk.put_void()),
              S_OK);
    const IID* iids[] = {&IID_INolServ,
                         &IID_INolServ2,
                         &IID_INolVinfo,
                         &IID_INolPdnFile,
                         &IID_IConnectionPointContainer,
                         &IID_IProvideClassInfo,
                         &IID_IProvideClassInfo2};
    for (const IID* iid : iids) {
        ComPtr<IUnknown> itf = unk.As<IUnknown>(*iid);
        ASSERT_TRUE(itf) << GuidToString(*iid);
        ComPtr<IUnknown> back = itf.As<IUnknown>(IID_IUnknown);
        EXPECT_EQ(back.get(), unk.get()) << GuidToString(*iid);
    }
}

TEST(Module, NullObjectsOnlyClearTheirOutputs) {
    ComPtr<INolImpEx> ex;
    ASSERT_EQ(CoCreate(CLSID_CNolImpEx, IID_INolImpEx, ex.put()), S_OK);
    LONG l = 99;
    LONGLONG t = 99;
    LONG scale = 99;
    TimeCodeD tcd{7, 7, 7, 7, {}};
    TimeCode tc = MakeTimeCode(1, 2, 3, 4);
    LONG fn = 5;
    EXPECT_EQ(ex->GetInitialTimeCode(&tcd, &tc, &fn), S_OK);
    EXPECT_EQ(tcd.flags, 7);  // not written
    EXPECT_EQ(TimeCodeToWord(tc), TimeCodeToWord(MakeTimeCode(1, 2, 3, 4)));
    EXPECT_EQ(fn, 5);
    EXPECT_EQ(ex->GetFrameCount(&l), S_OK);
    EXPECT_EQ(l, 0);
    l = 99;
    EXPECT_EQ(ex->TimeToFrame(1000, 30, &l), S_OK);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(ex->FrameToTime(5, &t, &scale), S_OK);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(scale, 0);

    ComPtr<INolImpEx2> ex2;
    ASSERT_EQ(CoCreate(CLSID_CNolImpEx2, IID_INolImpEx2, ex2.put()), S_OK);
    unsigned char buf[4] = {1, 2, 3, 4};
    FrameInfo fi{5, 6, 7, 8, 0};
    EXPECT_EQ(ex2->GetFrameByIndex(3, buf, &fi), S_OK);
    EXPECT_EQ(ex2->GetFrameByTime(3, 30, buf, &fi), S_OK);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(fi.idx, 6);

    ComPtr<INolImpEx3> ex3;
    ASSERT_EQ(CoCreate(CLSID_CNolImpEx3, IID_INolImpEx3, ex3.put()), S_OK);
    l = 99;
    t = 99;
    scale = 99;
    EXPECT_EQ(ex3->TimeToIndex(1000, 30, &l), S_OK);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(ex3->IndexToTime(5, &t, &scale), S_OK);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(scale, 0);

    ComPtr<INolPlay> play;
    ASSERT_EQ(CoCreate(CLSID_CNolPlay, IID_INolPlay, play.put()), S_OK);
    double speed = 9;
    LONG vol = 9, caps = 9;
    Bstr path("movie.avi");
    EXPECT_EQ(play->Open(nullptr, path.get()), S_OK);
    for (auto fn2 : {&INolPlay::Close, &INolPlay::Play, &INolPlay::RPlay, &INolPlay::Stop,
                     &INolPlay::Pause, &INolPlay::RStep, &INolPlay::Begin, &INolPlay::End,
                     &INolPlay::FastForward, &INolPlay::FastRewind, &INolPlay::CheckEof})
        EXPECT_EQ((play.get()->*fn2)(), S_OK);
    EXPECT_EQ(play->SetSpeed(2.0), S_OK);
    EXPECT_EQ(play->GetSpeed(&speed), S_OK);
    EXPECT_EQ(speed, 0.0);
    EXPECT_EQ(play->SetVolume(5), S_OK);
    EXPECT_EQ(play->GetVolume(&vol), S_OK);
    EXPECT_EQ(vol, 0);
    EXPECT_EQ(play->GetCaps(&caps), S_OK);
    EXPECT_EQ(caps, 0);
    EXPECT_EQ(play->GetFrame(3), S_OK);
    EXPECT_EQ(play->EventHook(nullptr, 0, nullptr, nullptr), S_OK);
    ComPtr<IConnectionPointContainer> cpc =
        play.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ASSERT_TRUE(cpc);
    ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__INolPlayEvents, cp.put()), S_OK);
}

// A whole run through the registered module: the client's view of the life cycle.
TEST(Module, RunThroughTheModule) {
    ComPtr<INolServ2> serv;
    ASSERT_EQ(CoCreate(CLSID_CNolServ, IID_INolServ2, serv.put()), S_OK);
    auto trace = fakes::Hold<fakes::CaptureTrace>(new fakes::CaptureTrace);
    ASSERT_EQ(serv->SetTracer(trace.get()), S_OK);
    ComPtr<INolProfile> prof;
    ASSERT_EQ(CoCreate(CLSID_CNolProfile, IID_INolProfile, prof.put()), S_OK);
    ASSERT_EQ(serv->SetProfiler(prof.get()), S_OK);
    auto sink = fakes::Hold<fakes::RecordingSink>(new fakes::RecordingSink);
    ComPtr<IConnectionPointContainer> cpc =
        serv.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__INolServEvents, cp.put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(static_cast<_INolServEvents*>(sink.get()), &cookie), S_OK);

    ASSERT_EQ(serv->Initialize(2, 1, 0, 0), S_OK);
    NolParam p;
    ASSERT_EQ(serv->InitParam(&p), S_OK);
    p.xe_TCo = MakeTimeCode(2, 0, 0, 0);
    ASSERT_EQ(serv->CheckParam(&p), S_OK);
    fakes::FakeImporter::Script s;
    s.frames = 20;
    auto imp = fakes::Hold<fakes::FakeImporter>(new fakes::FakeImporter(s));
    auto w0 = fakes::Hold<fakes::MemoryWriter>(new fakes::MemoryWriter);
    Bstr src("clip.avi"), d0("out.m2v");
    ASSERT_EQ(serv->Open2(&p, nullptr, src.get(), d0.get(), nullptr, nullptr, imp.get(), w0.get(),
                          nullptr),
              S_OK);
    ASSERT_EQ(serv->Run2(1), S_OK);
    ASSERT_TRUE(sink->WaitFor("EncodingStopped"));
    ASSERT_EQ(serv->Close(), S_OK);
    // The engine's stream: a sequence header first, one picture per source frame, the end code.
    const std::vector<uint8_t> es = w0->Data();
    ASSERT_GE(es.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(es.begin(), es.begin() + 4),
              (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB3}));
    EXPECT_EQ(std::vector<uint8_t>(es.end() - 4, es.end()),
              (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB7}));
    int pictures = 0;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) ++pictures;
    EXPECT_EQ(pictures, 20);
    EXPECT_EQ(sink->Count("EncodingStarted(0,1)"), 1);
    ASSERT_EQ(cp->Unadvise(cookie), S_OK);
    ASSERT_EQ(serv->Terminate(), S_OK);
}

}  // namespace
