// The test module: CNolTestDummy implements INolTestDummy.
#include <iterator>

#include "platform/comobj.h"
#include "test_module.h"

namespace {

// Supplies a COM class that adds two numbers and echoes a string, and lists it in the class table
// passed to the module macro.
class CNolTestDummy final : public ComObject<CNolTestDummy, INolTestDummy> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTestDummy ? static_cast<INolTestDummy*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) override {
        if (!sum) return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    // The length comes from the BSTR itself and not from a terminator, so embedded NULs are copied
    // too.
    HRESULT STDMETHODCALLTYPE Echo(BSTR in, BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(in, SysStringLen(in));
        return S_OK;
    }
};

const ClassRegistration kClasses[] = {
    {&CLSID_CNolTestDummy, "CNolTestDummy", "NolPlatformTest.NolTestDummy.1", "both", nullptr,
     &APPID_NolTestModule, &CreateComObject<CNolTestDummy>},
};

}  // namespace

NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolPlatformTest")
