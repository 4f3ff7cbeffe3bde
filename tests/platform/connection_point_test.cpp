// Connection points: advise, unadvise, firing on a snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "platform/comobj.h"
#include "platform/kernel.h"

namespace {

// {5B0F4C1E-2A7D-4E39-8F61-0C2D3B4A5E6F}
inline constexpr IID IID_ITestEvents = {
    0x5B0F4C1E, 0x2A7D, 0x4E39, {0x8F, 0x61, 0x0C, 0x2D, 0x3B, 0x4A, 0x5E, 0x6F}};

// The outgoing interface of these tests. Sinks implement it, and the source calls it through its
// connection point.
struct ITestEvents : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Happened(LONG value) = 0;
};

// The event source. Clients reach its single connection point either the COM way, through
// FindConnectionPoint, or directly through the public member. Fire then calls the sinks that were
// advised there.
class Source final : public ComObject<Source, IConnectionPointContainer> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_IConnectionPointContainer ? static_cast<IConnectionPointContainer*>(this)
                                                     : nullptr;
    }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** e) override {
        // The helper receives a plain array with its length, so a further connection point would
        // have to be added here and in FindConnectionPoint, with the count raised in both.
        ConnectionPointBase* points[] = {&events};
        return EnumConnectionPointsOf(points, 1, e);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override {
        ConnectionPointBase* points[] = {&events};
        return FindConnectionPointIn(points, 1, riid, cp);
    }
    // Passes on the number of sinks called, which the tests compare with the number advised. The
    // HRESULT a sink returns is dropped.
    size_t Fire(LONG v) {
        return events.Fire([v](ITestEvents* s) { s->Happened(v); });
    }
    // Takes the container it reports back to clients, the interface a sink must support, and the
    // limit of eight sinks that the refusal test fills up.
    ConnectionPoint<ITestEvents> events{this, IID_ITestEvents, 8};
};

// Records what it receives. The counters are atomic because two threads may fire at the same sink
// at once; on_event is a plain function object and has to be set before firing starts.
class Sink final : public ComObject<Sink, ITestEvents> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_ITestEvents ? static_cast<ITestEvents*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE Happened(LONG value) override {
        calls.fetch_add(1);
        last = value;
        // Runs after the counters are updated and inside the source's Fire call, which lets a test
        // change the set of sinks in the middle of a firing.
        if (on_event) on_event();
        return S_OK;
    }
    std::atomic<int> calls{0};
    std::atomic<LONG> last{0};
    std::function<void()> on_event;
};

TEST(ConnectionPoint, TwoSinksBothReceiveAnEvent) {
    ComPtr<Source> src = MakeComObject<Source>();
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(src->FindConnectionPoint(IID_ITestEvents, &cp), S_OK);
    ComPtr<Sink> a = MakeComObject<Sink>(), b = MakeComObject<Sink>();
    DWORD ca = 0, cb = 0;
    ASSERT_EQ(cp->Advise(a.get(), &ca), S_OK);
    ASSERT_EQ(cp->Advise(b.get(), &cb), S_OK);
    EXPECT_NE(ca, cb);
    EXPECT_EQ(src->Fire(7), 2u);
    EXPECT_EQ(a->calls.load(), 1);
    EXPECT_EQ(b->calls.load(), 1);
    EXPECT_EQ(b->last.load(), 7);

    ComPtr<IEnumConnections> en;
    ASSERT_EQ(cp->EnumConnections(&en), S_OK);
    CONNECTDATA cd[3];
    ULONG got = 0;
    // Three are asked for and two exist, so the call returns S_FALSE and got tells how many
    // entries are filled.
    EXPECT_EQ(en->Next(3, cd, &got), S_FALSE);
    EXPECT_EQ(got, 2u);
    // Each returned entry carries a reference that now belongs to the caller. Without the release
    // the sinks would outlive the test.
    for (ULONG i = 0; i < got; ++i) cd[i].pUnk->Release();

    ASSERT_EQ(cp->Unadvise(ca), S_OK);
    // A cookie is good for one Unadvise. Giving it again must be reported and must not hit the
    // other sink.
    EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(src->Fire(8), 1u);
    EXPECT_EQ(a->calls.load(), 1);
    EXPECT_EQ(b->calls.load(), 2);
    ASSERT_EQ(cp->Unadvise(cb), S_OK);

    ComPtr<IConnectionPointContainer> back;
    EXPECT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back.get(), static_cast<IConnectionPointContainer*>(src.get()));
    IID iid{};
    EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ITestEvents);
    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(src->FindConnectionPoint(IID_IClassFactory, &none), CONNECT_E_NOCONNECTION);
}

TEST(ConnectionPoint, RefusesSinksWithoutTheInterfaceAndBeyondTheLimit) {
    ComPtr<Source> src = MakeComObject<Source>();
    DWORD cookie = 123;
    ComPtr<Source> not_a_sink = MakeComObject<Source>();
    // A Source is a valid COM object but has no ITestEvents, so Advise refuses it. The 123 put in
    // before shows that the cookie is reset to 0 on failure.
    EXPECT_EQ(src->events.Advise(not_a_sink->GetUnknown(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    std::vector<ComPtr<Sink>> sinks;
    for (int i = 0; i < 8; ++i) {
        sinks.push_back(MakeComObject<Sink>());
        ASSERT_EQ(src->events.Advise(sinks.back().get(), &cookie), S_OK);
    }
    ComPtr<Sink> extra = MakeComObject<Sink>();
    EXPECT_EQ(src->events.Advise(extra.get(), &cookie), CONNECT_E_ADVISELIMIT);
    // Advise had to ask the sink for its interface before it could keep it, so a refusal must give
    // back any reference gained on the way.
    EXPECT_EQ(extra->RefCount(), 1u);  // not kept
    src->events.UnadviseAll();
    // Only the vector's reference is left once UnadviseAll has let the sinks go.
    EXPECT_EQ(sinks[0]->RefCount(), 1u);
}

// Unadvising (even the sink being called, and the next one) while firing is safe: the snapshot
// keeps both alive until the call returns. ASan shows any use after free.
TEST(ConnectionPoint, UnadviseDuringFiringIsSafe) {
    ComPtr<Source> src = MakeComObject<Source>();
    DWORD ca = 0, cb = 0, cc = 0;
    Sink* b_raw = nullptr;
    int b_calls_after = 0;
    {
        ComPtr<Sink> a = MakeComObject<Sink>(), b = MakeComObject<Sink>();
        b_raw = b.get();
        ASSERT_EQ(src->events.Advise(a.get(), &ca), S_OK);
        ASSERT_EQ(src->events.Advise(b.get(), &cb), S_OK);
        // A raw pointer, since a counted one inside the handler would make a cycle: the source
        // holds the sink, and the sink would hold the source.
        Source* s = src.get();
        a->on_event = [s, &ca, &cb, &cc] {
            // Remove ourselves and the next sink; add a new one.
            EXPECT_EQ(s->events.Unadvise(ca), S_OK);
            EXPECT_EQ(s->events.Unadvise(cb), S_OK);
            ComPtr<Sink> c = MakeComObject<Sink>();
            EXPECT_EQ(s->events.Advise(c.get(), &cc), S_OK);
        };
        b->on_event = [&b_calls_after] { ++b_calls_after; };
    }                             // only the connection point holds the sinks now
    // Trace: a runs first and removes itself and b, then adds c. The snapshot holds a and b, so
    // two calls are counted and c is not among them.
    EXPECT_EQ(src->Fire(1), 2u);  // the snapshot still calls b (it was advised when firing began)
    EXPECT_EQ(b_calls_after, 1);
    (void)b_raw;                             // destroyed by now: the point no longer holds it
    EXPECT_EQ(src->events.SinkCount(), 1u);  // the sink added during firing
    // Only c is advised by now, so the second firing reaches one sink. Once c is removed as well,
    // the third reaches none.
    EXPECT_EQ(src->Fire(2), 1u);
    EXPECT_EQ(src->events.Unadvise(cc), S_OK);
    EXPECT_EQ(src->Fire(3), 0u);
}

// Shared by all four threads through raw pointers. The test owns what they point to and waits for
// the threads before it leaves.
struct Churn {
    Source* src;
    std::atomic<bool>* stop;
    std::atomic<long>* delivered;
};

// Fires without pause until told to stop and adds up how many sinks were reached.
DWORD Firer(void* arg) {
    auto* c = static_cast<Churn*>(arg);
    while (!c->stop->load()) c->delivered->fetch_add(static_cast<long>(c->src->Fire(1)));
    return 0;
}

// Advises and removes a short-lived sink 300 times. With two such threads and the steady sink, at
// most three of the eight places are taken, so the limit does not come into play.
DWORD Adviser(void* arg) {
    auto* c = static_cast<Churn*>(arg);
    for (int i = 0; i < 300; ++i) {
        ComPtr<Sink> s = MakeComObject<Sink>();
        DWORD cookie = 0;
        if (c->src->events.Advise(s.get(), &cookie) == S_OK) {
            s.reset();  // the point holds the only reference
            // Drops the last reference unless a firing thread has the sink in its snapshot at that
            // moment, which is the race this test is after.
            c->src->events.Unadvise(cookie);
        }
    }
    return 0;
}

TEST(ConnectionPoint, ConcurrentFiringAndAdvising) {
    ComPtr<Source> src = MakeComObject<Source>();
    ComPtr<Sink> steady = MakeComObject<Sink>();
    DWORD cookie = 0;
    ASSERT_EQ(src->events.Advise(steady.get(), &cookie), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    Churn churn{src.get(), &stop, &delivered};
    HANDLE firers[2] = {CreateThread(Firer, &churn, 0, nullptr),
                        CreateThread(Firer, &churn, 0, nullptr)};
    HANDLE advisers[2] = {CreateThread(Adviser, &churn, 0, nullptr),
                          CreateThread(Adviser, &churn, 0, nullptr)};
    // The advisers are awaited before the stop flag is set, so firing goes on during the whole of
    // their work. Stopping first would leave the race untested.
    EXPECT_EQ(WaitForMultipleObjects(2, advisers, TRUE, INFINITE), WAIT_OBJECT_0);
    stop = true;
    EXPECT_EQ(WaitForMultipleObjects(2, firers, TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE h : firers) CloseHandle(h);
    for (HANDLE h : advisers) CloseHandle(h);
    EXPECT_EQ(src->events.SinkCount(), 1u);
    // Each call of the steady sink is part of some Fire result, and calls of the short-lived sinks
    // only add to the sum. Both numbers are final here because all the threads have ended.
    EXPECT_GE(delivered.load(), static_cast<long>(steady->calls.load()));
    EXPECT_EQ(src->events.Unadvise(cookie), S_OK);
}

}  // namespace
