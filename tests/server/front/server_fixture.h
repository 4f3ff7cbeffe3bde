// A fixture with one encoder server object created in this process (so that the engine bridge
// reaches it), a capturing tracer, and a parameter record with the defaults of InitParam. Each
// test runs in a folder of its own: the server claims the outputs it is given (relative names
// such as "first.m2v"), and tests running at the same time must not share them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "NolServ.h"
#include "server_fakes.h"

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string folder = ::testing::TempDir() + "nolserv-XXXXXX";
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        folder_ = folder;
        previous_folder_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        ASSERT_EQ(nol::CNolServ::Create(IID_INolServ2, serv_.put_void()), S_OK);
        impl_ = static_cast<nol::CNolServ*>(serv_.get());
        fakes::Put(trace_, new fakes::CaptureTrace);
        ASSERT_EQ(serv_->SetTracer(trace_.get()), S_OK);
        p_ = std::make_unique<NolParam>();
        ASSERT_EQ(serv_->InitParam(p_.get()), S_OK);
        // With the defaults the in-point equals the out-point.
        p_->xe_TCo = MakeTimeCode(2, 0, 0, 0);
        // A small picture keeps the 64-frame ring small.
        p_->ve_DVD = 0;
        p_->ve_w = 352;
        p_->ve_h = 240;
        p_->ve_src_roi = p_->ve_dst_roi = NolRect{0, 0, 352, 240};
        fakes::Put(w0_, new fakes::MemoryWriter);
        fakes::Put(w1_, new fakes::MemoryWriter);
    }
    void TearDown() override {
        if (serv_) {
            serv_->Stop();
            serv_->Close();
            serv_->Terminate();
        }
        serv_.reset();
        std::error_code ec;
        std::filesystem::current_path(previous_folder_, ec);
        std::filesystem::remove_all(folder_, ec);
    }

    ComPtr<fakes::FakeImporter> Importer(fakes::FakeImporter::Script s = {}) {
        return fakes::Hold<fakes::FakeImporter>(new fakes::FakeImporter(s));
    }

    HRESULT Open(fakes::FakeImporter* imp, INolExp* w0, INolExp* w1,
                 const char* dst01 = "second.m2v") {
        Bstr src("source.avi"), d0("first.m2v"), d1(dst01 ? dst01 : ""), a("audio.wav");
        return serv_->Open(p_.get(), nullptr, src.get(), d0.get(), dst01 ? d1.get() : nullptr,
                           a.get(), imp, w0, w1);
    }

    HRESULT InitAndOpen(fakes::FakeImporter* imp, bool with_audio_writer = false) {
        HRESULT hr = serv_->Initialize(2, 1, 0, 0);
        if (FAILED(hr)) return hr;
        return Open(imp, w0_.get(), with_audio_writer ? w1_.get() : nullptr);
    }

    ComPtr<INolServ2> serv_;
    nol::CNolServ* impl_ = nullptr;
    ComPtr<fakes::CaptureTrace> trace_;
    std::unique_ptr<NolParam> p_;
    ComPtr<fakes::MemoryWriter> w0_, w1_;
    std::filesystem::path folder_, previous_folder_;
};
