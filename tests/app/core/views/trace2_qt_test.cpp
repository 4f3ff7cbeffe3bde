// The application tracer under the Qt backend (offscreen): an engine thread's error opens a box
// on the GUI thread without the engine waiting for it, the GUI thread keeps logging while it is
// open; where nobody can answer, the error is written and nothing waits.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <thread>

#include "NolLumo.h"
#include "NolTrace2.h"
#include "gui_test.h"
#include "lumo_test_support.h"
#include "platform/ui/modal.h"
#include "platform/ui/qt/backend.h"

namespace {

using lumo::CNolTrace2;
using lumo_test::ReadText;
using lumo_test::ScratchDir;

void Trace(CNolTrace2* t, const std::string& text) {
    Bstr b(text);
    t->Trace(1, b.get());
}

// A run as the encoding dialog drives one: an engine thread reports and then says it stopped;
// the dialog logs when it handles the stop, then ends.
class FakeRun final : public nolui::DialogModel {
  public:
    explicit FakeRun(CNolTrace2* tracer) : DialogModel(u"Encoding"), tracer_(tracer) {
        Add(IDCANCEL, nolui::ControlKind::kPushButton, u"Cancel");
    }
    ~FakeRun() override {
        if (engine_.joinable()) engine_.join();
    }
    bool Unattended() const override { return true; }

  protected:
    void OnInit() override {
        nolui::DialogTarget target = Target();
        CNolTrace2* t = tracer_;
        engine_ = std::thread([t, target] {
            Trace(t, "pass 1 of 1");
            Bstr e("Encoding failed (disk full)");
            t->Error(e.get());
            Trace(t, "engine after the box");
            target.Post(WM_APP + 0x65);
        });
    }
    void OnMessage(UINT msg, WPARAM, LPARAM) override {
        if (msg != WM_APP + 0x65) return;
        Trace(tracer_, "stopped");
        EndDialog(IDCANCEL);
    }

  private:
    CNolTrace2* tracer_;
    std::thread engine_;
};

class TracerUnderQt : public testing::Test {
  protected:
    void SetUp() override {
        u16copy(nol.version.name, 64, u"Veltrane Encoder Test");
        tracer_ = MakeComObject<CNolTrace2>();
        Bstr b(log_);
        ASSERT_EQ(tracer_->OpenFile(b.get()), S_OK);
    }
    void TearDown() override { tracer_->CloseFile(); }
    ScratchDir dir_;
    std::string log_ = dir_ / "run.log";
    ComPtr<CNolTrace2> tracer_;
};

TEST_F(TracerUnderQt, AnEngineErrorShowsABoxOnTheGuiThreadAndTheEngineGoesOn) {
    std::vector<nolui::BoxRequest> shown;
    std::string log_while_open;
    nolui::qt::SetBoxAnswers([&](const nolui::BoxRequest& r) {
        // On the GUI thread, with the box open: the GUI thread logs; the engine went on.
        EXPECT_TRUE(nolui::OnGuiThread());
        shown.push_back(r);
        Trace(tracer_.get(), "gui while the box is open");
        log_while_open = ReadText(log_);
        return IDOK;
    });
    FakeRun run(tracer_.get());
    EXPECT_EQ(nolui::RunModal(run, nullptr), IDCANCEL);
    nolui::qt::SetBoxAnswers(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"Encoding failed (disk full)");
    EXPECT_EQ(shown[0].caption, u"Veltrane Encoder Test");
    EXPECT_EQ(shown[0].style & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(log_while_open.rfind("pass 1 of 1\nEncoding failed (disk full)\n", 0), 0u)
        << log_while_open;
    // The engine's next line does not wait for the box; the run stops once both are done.
    const std::string log = ReadText(log_);
    EXPECT_NE(log.find("engine after the box\n"), std::string::npos) << log;
    EXPECT_NE(log.find("gui while the box is open\n"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("stopped\n")) << log;
}

TEST_F(TracerUnderQt, WithNobodyToAnswerTheErrorIsWrittenAndNothingWaits) {
    ASSERT_FALSE(nolui::qt::PersonCanAnswer());
    FakeRun run(tracer_.get());
    testing::internal::CaptureStderr();
    EXPECT_EQ(nolui::RunModal(run, nullptr), IDCANCEL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Veltrane Encoder Test: Encoding failed (disk full)\n");
    EXPECT_EQ(ReadText(log_),
              "pass 1 of 1\nEncoding failed (disk full)\nengine after the box\nstopped\n");
}

}  // namespace
