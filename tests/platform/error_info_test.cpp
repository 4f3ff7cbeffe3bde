// The per-thread error object: what a failed call leaves on its thread is taken once, by that
// thread only, and released when it is replaced or its thread ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/com.h"
#include "platform/comobj.h"

namespace {

// An error object of the caller's own, which says when its last reference goes.
class CountedError final : public ComObject<CountedError, IErrorInfo> {
  public:
    // The counter belongs to the test and must outlive the object. It is atomic because the last
    // release may happen on another thread, as in the thread-end case below.
    explicit CountedError(std::atomic<int>* released) : released_(released) {}
    ~CountedError() override { released_->fetch_add(1); }
    void* GetInterface(REFIID riid) {
        // The cast gives the address of the interface part, which is what a caller of a query
        // needs; any IID other than IErrorInfo gets null here.
        return riid == IID_IErrorInfo ? static_cast<IErrorInfo*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* g) override {
        *g = GUID_NULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* s) override { return Empty(s); }
    // The string is freshly allocated and belongs to the caller, who frees it; the test does so
    // through Bstr.
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* s) override {
        *s = SysAllocStringUtf8("counted");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* s) override { return Empty(s); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* c) override {
        *c = 0;
        return S_OK;
    }

  private:
    // A null BSTR counts as an empty string, so an absent text is a success and not an error. The
    // out pointer is written in any case.
    static HRESULT Empty(BSTR* s) {
        *s = nullptr;
        return S_OK;
    }
    std::atomic<int>* released_;
};

TEST(ErrorInfo, AThreadSeesOnlyWhatACallLeftOnItAndTakesItOnce) {
    ASSERT_EQ(SetErrorDescription("left on the first thread"), S_OK);
    std::string other_saw = "not run";
    std::thread other([&] {
        // Looks before it leaves anything itself. The starting text "not run" differs from the
        // expected empty one, so a thread that did nothing would be noticed.
        other_saw = TakeErrorDescription();
        // Left untaken on purpose: the first thread must still find its own text and not this
        // later one.
        SetErrorDescription("left on the second thread");
    });
    other.join();
    EXPECT_EQ(other_saw, "");
    EXPECT_EQ(TakeErrorDescription(), "left on the first thread");
    // Taken: nothing is left.
    ComPtr<IErrorInfo> none;
    // Nothing to take is S_FALSE with a null pointer, a success code, so callers have to look at
    // the pointer or compare with S_OK.
    EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE);
    EXPECT_FALSE(none);
    EXPECT_EQ(TakeErrorDescription(), "");
}

TEST(ErrorInfo, TheObjectIsReleasedWhenReplacedTakenOrItsThreadEnds) {
    std::atomic<int> released{0};
    {
        const ComPtr<CountedError> own = MakeComObject<CountedError>(&released);
        ASSERT_EQ(SetErrorInfo(0, own.get()), S_OK);
        // Given again: kept, not let go in between.
        ASSERT_EQ(SetErrorInfo(0, own.get()), S_OK);
    }
    // With own gone, the thread's slot is the sole owner. A reference leaked by the second
    // SetErrorInfo would not show here, but would keep the count at 0 after the taken object is
    // released.
    EXPECT_EQ(released.load(), 0);
    ComPtr<IErrorInfo> taken;
    ASSERT_EQ(GetErrorInfo(0, taken.put()), S_OK);
    Bstr words;
    ASSERT_EQ(taken->GetDescription(words.out()), S_OK);
    EXPECT_EQ(words.utf8(), "counted");
    taken.reset();
    EXPECT_EQ(released.load(), 1);

    // The temporary pointer dies at the end of the statement and leaves the slot as the only
    // owner, so clearing it with null destroys the object and the count goes from 1 to 2.
    ASSERT_EQ(SetErrorInfo(0, MakeComObject<CountedError>(&released).get()), S_OK);
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);  // cleared before a call
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(TakeErrorDescription(), "");

    // Nobody takes this object. join returns after the thread has ended, so the release made at
    // its end is already counted.
    std::thread ends([&] { SetErrorInfo(0, MakeComObject<CountedError>(&released).get()); });
    ends.join();
    EXPECT_EQ(released.load(), 3);
}

TEST(ErrorInfo, CreatedObjectsKeepWhatTheyAreGiven) {
    ComPtr<ICreateErrorInfo> created;
    ASSERT_EQ(CreateErrorInfo(created.put()), S_OK);
    const GUID source_iid = IID_IConnectionPoint;
    EXPECT_EQ(created->SetGUID(source_iid), S_OK);
    // Not const, because the setters take a mutable pointer. The text goes in as UTF-16 and is
    // later compared as UTF-8, so its non-ASCII characters test the conversion too.
    std::u16string source = u"Module.Class.1",
                   text = u"Die Datei \u00abx.avi\u00bb endet zu fr\u00fch";
    EXPECT_EQ(created->SetSource(source.data()), S_OK);
    EXPECT_EQ(created->SetDescription(text.data()), S_OK);
    EXPECT_EQ(created->SetHelpContext(7), S_OK);
    // The writing and the reading interface belong to one object, so what was set through created
    // is read through info.
    const ComPtr<IErrorInfo> info = created.As<IErrorInfo>(IID_IErrorInfo);
    ASSERT_TRUE(info);
    GUID g{};
    DWORD context = 0;
    Bstr read_source, read_text, help;
    EXPECT_EQ(info->GetGUID(&g), S_OK);
    EXPECT_EQ(g, source_iid);
    EXPECT_EQ(info->GetSource(read_source.out()), S_OK);
    EXPECT_EQ(read_source.u16(), source);
    EXPECT_EQ(info->GetDescription(read_text.out()), S_OK);
    EXPECT_EQ(read_text.u16(), text);
    // Never set, yet the call succeeds and gives an empty string.
    EXPECT_EQ(info->GetHelpFile(help.out()), S_OK);
    EXPECT_TRUE(help.empty());
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 7u);

    ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
    EXPECT_EQ(TakeErrorDescription(), "Die Datei \u00abx.avi\u00bb endet zu fr\u00fch");
    // The first argument is reserved and must be 0, for setting as well as for taking.
    EXPECT_EQ(SetErrorInfo(1, info.get()), E_INVALIDARG);
    ComPtr<IErrorInfo> none;
    EXPECT_EQ(GetErrorInfo(1, none.put()), E_INVALIDARG);
}

}  // namespace
