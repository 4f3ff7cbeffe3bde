// The video player tests' hold on the stand-in decoder board: its driven clock and the picture it
// shows, looked up in the board's library, with the waits and the output screenshots the tests
// share. `Base` is the test's own fixture.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Playback.h"
#include "platform/ui/queue.h"

namespace board_test {

using TestDrive = int32_t (*)(int32_t, int32_t);
using TestShown = int32_t (*)(int32_t, int32_t*, int32_t*, int32_t*, uint32_t*, int32_t);

template <class Base>
class BoardFixture : public Base {
  protected:
    // Opens the board's library and finds its clock and picture hooks (a fatal failure if not).
    void OpenBoard() {
        lib_ = clips::OpenBoardLibrary();
        ASSERT_NE(lib_, nullptr);
        drive_ = reinterpret_cast<TestDrive>(dlsym(lib_, "StradisDecoderTest_DriveClock"));
        advance_ = reinterpret_cast<TestDrive>(dlsym(lib_, "StradisDecoderTest_AdvanceClock"));
        shown_ = reinterpret_cast<TestShown>(dlsym(lib_, "StradisDecoderTest_Shown"));
        ASSERT_TRUE(drive_ && advance_ && shown_);
    }

    template <class F>
    bool PumpUntil(F done) {
        for (int i = 0; i < 20000; ++i) {
            QApplication::processEvents();
            nolui::GuiQueue().Pump();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    int Shown(int32_t board) {
        int32_t n = -1;
        shown_(board, &n, nullptr, nullptr, nullptr, 0);
        return n;
    }
    // The board's output picture's pixels (0xFFRRGGBB, top-down).
    std::vector<uint32_t> BoardPixels(int32_t board) {
        int32_t n = 0, w = 0, h = 0;
        shown_(board, &n, &w, &h, nullptr, 0);
        std::vector<uint32_t> pixels(size_t(std::max(w * h, 0)));
        if (!pixels.empty()) shown_(board, &n, &w, &h, pixels.data(), w * h);
        return pixels;
    }
    // The board's output picture, written beside the window's screenshots.
    void SaveOutput(int32_t board, const std::string& name) {
        int32_t n = 0, w = 0, h = 0;
        shown_(board, &n, &w, &h, nullptr, 0);
        ASSERT_GT(w * h, 0);
        QImage image(w, h, QImage::Format_ARGB32);
        shown_(board, &n, &w, &h, reinterpret_cast<uint32_t*>(image.bits()), w * h);
        const QString dir = QStringLiteral(NOL_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(image.save(dir + "/" + QString::fromStdString(name) + ".png", "PNG"));
    }

    void* lib_ = nullptr;
    TestDrive drive_ = nullptr;
    TestDrive advance_ = nullptr;
    TestShown shown_ = nullptr;
};

}  // namespace board_test
