// The end of a list: sound and power-off through fake ports, the countdown driven tick by tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ListEnd.h"
#include "encode_fakes.h"

using lumo::Countdown;

namespace {

// The one record that the fake sound, the fake power port, the countdown and the window callback
// append to, so a single vector comparison shows both which steps ran and in what order.
struct Calls {
    std::vector<std::string> log;
};

class FakeSound final : public lumo::SoundPort {
  public:
    explicit FakeSound(Calls& c) : c_(c) {}
    void PlayAsync(const std::u16string& file) override {
        std::string line = "play ";
        // Each UTF-16 unit is cut down to one char, which keeps the text only for ASCII paths such
        // as the one used here.
        for (char16_t ch : file) line += char(ch);
        c_.log.push_back(line);
    }

  private:
    Calls& c_;
};

class FakePower final : public lumo::PowerPort {
  public:
    // `can` and `off` are the codes the two calls hand back: 0 is success, and another value plays
    // a failed Windows call whose number is expected in the log text.
    FakePower(Calls& c, DWORD can, DWORD off) : c_(c), can_(can), off_(off) {}
    DWORD CanPowerOff() override {
        c_.log.push_back("can-power-off");
        return can_;
    }
    DWORD PowerOff() override {
        c_.log.push_back("power-off");
        return off_;
    }

  private:
    Calls& c_;
    DWORD can_, off_;
};

// Runs the countdown as the dialog would: `cancel_after` ticks, then Cancel (-1: never).
int RunCountdown(Calls& calls, int cancel_after) {
    Countdown d;
    d.Start();
    calls.log.push_back(std::string("countdown ").append(d.Label()));
    // The cancel check comes before the tick, so 0 cancels with the label still at 30, while 29
    // lets 29 ticks through and cancels at 1. With -1 no value of t matches, and 30 ticks run it
    // down to 0.
    for (int t = 0; !d.Ended(); ++t) {
        if (t == cancel_after)
            d.Cancel();
        else
            d.Tick();
    }
    calls.log.push_back(std::string("countdown end ").append(d.Label()));
    return d.Result();
}

TEST(ListEnd, SoundAndPowerOff) {
    struct Case {
        const char* name;
        bool sound, power;
        DWORD can, off;
        int cancel_after;
        std::vector<std::string> calls;
        std::string error;
        std::string trace;
    };
    const std::vector<Case> cases = {
        {"neither", false, false, 0, 0, -1, {}, "", ""},
        {"sound", true, false, 0, 0, -1, {"play /snd/done.wav"}, "", ""},
        {"both",
         true,
         true,
         0,
         0,
         -1,
         {"play /snd/done.wav", "can-power-off", "countdown 30", "countdown end 0", "destroy",
          "power-off"},
         "",
         "T1:Shutting down shortly."},
        {"power-off refused before anything",
         false,
         true,
         1300,
         0,
         -1,
         {"can-power-off"},
         "E:Error in AdjustTokenPrivileges (1300)",
         ""},
        {"cancelled at once",
         false,
         true,
         0,
         0,
         0,
         {"can-power-off", "countdown 30", "countdown end 30"},
         "",
         ""},
        {"cancelled at the last second",
         false,
         true,
         0,
         0,
         29,
         {"can-power-off", "countdown 30", "countdown end 1"},
         "",
         ""},
        {"the request itself fails",
         false,
         true,
         0,
         5,
         -1,
         {"can-power-off", "countdown 30", "countdown end 0", "destroy", "power-off"},
         "",
         "T1:Error in ExitWindowsEx (5)"},
    };
    for (const Case& c : cases) {
        Calls calls;
        FakeSound sound(calls);
        FakePower power(calls, c.can, c.off);
        ComPtr<encode_test::FakeTracer> log = MakeComObject<encode_test::FakeTracer>();
        lumo::ListEndServices s;
        s.sound = &sound;
        s.power = &power;
        s.log = log.get();
        // Both callbacks refer to locals of this iteration, so they must not be called once it is
        // over.
        s.run_countdown = [&] { return RunCountdown(calls, c.cancel_after); };
        s.destroy_window = [&] { calls.log.push_back("destroy"); };
        lumo::FinishEncoding(c.sound, u"/snd/done.wav", c.power, s);
        // Comparing the whole log also catches a step that should not have run: after a cancel
        // neither "destroy" nor "power-off" may follow.
        EXPECT_EQ(calls.log, c.calls) << c.name;
        if (!c.error.empty()) {
            EXPECT_TRUE(log->Has(c.error)) << c.name;
        }
        // A failed ExitWindowsEx is expected as a trace line, so that row still counts no error;
        // the refused privilege is the row that counts one.
        EXPECT_EQ(log->errors.load(), c.error.empty() ? 0u : 1u) << c.name;
        if (!c.trace.empty()) {
            EXPECT_TRUE(log->Has(c.trace)) << c.name;
        }
    }
}

TEST(ListEnd, CancelAtAnySecond) {
    // The last value is one short of kSeconds, because after that many ticks the countdown has
    // ended by itself and a cancel has nothing to stop.
    for (int at = 0; at < Countdown::kSeconds; ++at) {
        Countdown d;
        std::vector<int> ends;
        d.on_end = [&](int r) { ends.push_back(r); };
        d.Start();
        for (int t = 0; t < at; ++t) d.Tick();
        EXPECT_EQ(d.Label(), std::to_string(Countdown::kSeconds - at));
        EXPECT_EQ(d.Progress(), at);
        EXPECT_FALSE(d.Ended());
        d.Cancel();
        d.Tick();  // a tick already queued changes nothing
        // Exactly one end is reported: the tick after Cancel must not add a second one.
        EXPECT_EQ(ends, std::vector<int>{IDCANCEL}) << "at " << at;
        EXPECT_FALSE(d.TimerRunning());
        EXPECT_EQ(d.Label(), std::to_string(Countdown::kSeconds - at));
    }
}

}  // namespace
