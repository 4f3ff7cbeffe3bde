// Class activation through the registry store, module registration by regsvr, ComPtr.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/comobj.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "test_module.h"
#include "test_util.h"

namespace {

// Follows a COM class from module file to live object. The regsvr program runs as a child process
// and writes or removes the module's registry keys, and this process then reads those keys and
// activates the class from them. The two processes meet in the hive file of the registry directory
// in force, so most tests run under a fixture that supplies a directory of its own. Expected
// failures are checked by their exact codes or message texts. The closing part needs no registry:
// it counts references on a small local object to pin down what each ComPtr operation adds or
// drops.
const std::string kRegsvr = std::string(NOL_BINARY_DIR) + "/bin/regsvr";
const std::string kModule = std::string(NOL_BINARY_DIR) + "/bin/NolPlatformTestModule.so";

// The exit code starts at a value that is not 0, so a program that could not be started does not
// pass for a successful run.
struct RunResult {
    DWORD exit_code = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

// Reads until the pipe fails or gives zero bytes, which happens once each write end is closed. The
// caller must therefore close its own write end first. Exactly n bytes are appended per read, so
// embedded zero bytes survive.
std::string Drain(HANDLE h) {
    std::string s;
    char buf[1024];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n) && n > 0) s.append(buf, n);
    return s;
}

// Starts argv[0] with both outputs redirected to pipes, collects them and then the exit code. The
// checks are EXPECT because a gtest ASSERT returns without a value and cannot be used in a
// function that returns a result.
RunResult RunProgram(std::vector<std::string> argv) {
    RunResult r;
    HANDLE out_r, out_w, err_r, err_w;
    EXPECT_TRUE(CreatePipe(&out_r, &out_w, nullptr, 0));
    EXPECT_TRUE(CreatePipe(&err_r, &err_w, nullptr, 0));
    ChildProcessOptions opts;
    opts.std_output = out_w;
    opts.std_error = err_w;
    HANDLE p = CreateChildProcess(argv, opts, nullptr);
    // The parent's write ends have to go before draining. While they are open the pipes still have
    // a writer, and Drain would wait for an end that does not come.
    CloseHandle(out_w);
    CloseHandle(err_w);
    EXPECT_NE(p, nullptr) << argv[0];
    if (p) {
        r.out = Drain(out_r);  // outputs are small: pipes do not fill
        // Read after standard output has ended, so a child that overfilled this pipe while keeping
        // the other open would stall both processes. Programs with long error output would need
        // the two read side by side.
        r.err = Drain(err_r);
        // The exit code means something once the process has ended, so the wait comes before the
        // query.
        EXPECT_EQ(WaitForSingleObject(p, INFINITE), WAIT_OBJECT_0);
        GetExitCodeProcess(p, &r.exit_code);
        CloseHandle(p);
    }
    CloseHandle(out_r);
    CloseHandle(err_r);
    return r;
}

// Needs the class registered in the registry this process currently uses. A failed ASSERT leaves
// this helper alone; the calling test goes on with its next line.
void ExpectDummyWorks() {
    ComPtr<INolTestDummy> dummy;
    ASSERT_EQ(CoCreate(CLSID_CNolTestDummy, IID_INolTestDummy, &dummy), S_OK);
    LONG sum = 0;
    EXPECT_EQ(dummy->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    // Nine bytes of UTF-8 that make four characters, so a length counted in the wrong unit would
    // cut or pad the echoed text.
    Bstr in("\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9");
    Bstr out;
    EXPECT_EQ(dummy->Echo(in.get(), out.out()), S_OK);
    EXPECT_EQ(out.utf8(), in.utf8());
    // Identity: IUnknown from any interface is the same pointer.
    ComPtr<IUnknown> u1 = dummy.As<IUnknown>(IID_IUnknown);
    // Asks from the IUnknown side, so the way back has to end at the very pointer the activation
    // returned and not at a second object.
    ComPtr<INolTestDummy> again = u1.As<INolTestDummy>(IID_INolTestDummy);
    EXPECT_EQ(again.get(), dummy.get());
    // An unsupported interface gives an empty pointer. The instance does not answer for the class
    // factory that made it.
    EXPECT_FALSE(dummy.As<IClassFactory>(IID_IClassFactory));
}

// The build registers every module into the build tree's registry after linking it.
TEST(Activation, ModuleRegisteredByTheBuildIsCreatedByClassId) {
    // A directory already chosen through the environment is kept. The variable has to be in place
    // before the activation below, and nothing in this test unsets it afterwards.
    if (!std::getenv("NOL_REGISTRY_DIR")) setenv("NOL_REGISTRY_DIR", NOL_BINARY_DIR "/registry", 1);
    ExpectDummyWorks();
}

// gtest builds a new fixture object for each test, so dir_ is set up and torn down around each one
// and a test has to register whatever it wants to activate.
class Registration : public ::testing::Test {
  protected:
    ScopedRegistryDir dir_;
};

TEST_F(Registration, RegsvrRegistersListsAndUnregisters) {
    void* p = nullptr;
    // Shows that the test starts without the class. It also makes this process look the class up
    // once before it exists, so a remembered failure would break the activation further down.
    EXPECT_EQ(
        CoCreateInstance(CLSID_CNolTestDummy, nullptr, CLSCTX_INPROC_SERVER, IID_INolTestDummy, &p),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);

    RunResult reg = RunProgram({kRegsvr, "-s", kModule});
    ASSERT_EQ(reg.exit_code, 0u) << reg.err;
    EXPECT_EQ(reg.out, "");  // silent
    // No cache reset stands between the child's write and this activation, so the lookup has to
    // notice by itself that the registry changed.
    ExpectDummyWorks();

    RunResult list = RunProgram({kRegsvr, "-l"});
    ASSERT_EQ(list.exit_code, 0u) << list.err;
    // Fields are separated by tabs. Searching with the tabs on both sides pins the class name as a
    // whole field directly after the class id, so a longer name would not match.
    EXPECT_NE(list.out.find(GuidToString(CLSID_CNolTestDummy) + "\tCNolTestDummy Object\t"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("NolPlatformTestModule.so"), std::string::npos) << list.out;

    RunResult unreg = RunProgram({kRegsvr, "-u", kModule});
    ASSERT_EQ(unreg.exit_code, 0u) << unreg.err;
    // Without -s the run reports the entry point it called, in contrast to the empty output of the
    // silent registration above.
    EXPECT_NE(unreg.out.find("DllUnregisterServer"), std::string::npos);
    // This process activated the class from the module a moment ago. The failure shows that the
    // registry decides, not what was loaded earlier.
    EXPECT_EQ(
        CoCreateInstance(CLSID_CNolTestDummy, nullptr, CLSCTX_INPROC_SERVER, IID_INolTestDummy, &p),
        REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, "NolPlatformTest.NolTestDummy.1"));
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, "NolPlatformTest.NolTestDummy"));
}

// Two copies of one module (two installations): unregistering either takes back only what still
// names its own file; the other's classes and the shared AppID keys stay until it goes too.
TEST_F(Registration, UnregisteringLeavesWhatAnotherCopyRegistered) {
    const std::string clsid = "CLSID\\" + GuidToString(CLSID_CNolTestDummy);
    const std::string appid = "AppID\\" + GuidToString(APPID_NolTestModule);
    // Both copies are registered in the order earlier, later, so the class keys end up naming the
    // later file. Unregistering the earlier one first finds a path that is not its own and leaves
    // the keys, so the class still resolves to copies[1]. Unregistering the later one first finds
    // its own path and removes the class, although the earlier file is still on disk.
    for (const bool earlier_first : {true, false}) {
        SCOPED_TRACE(earlier_first ? "earlier first" : "later first");
        std::string copies[2];
        for (int i = 0; i < 2; ++i) {
            // The second pass uses the same two folders again, which is why existing folders are
            // accepted and the module files overwritten.
            const std::filesystem::path folder =
                std::filesystem::path(dir_.path()) / (i ? "later" : "earlier");
            std::filesystem::create_directories(folder);
            copies[i] = (folder / "NolPlatformTestModule.so").string();
            std::filesystem::copy_file(kModule, copies[i],
                                       std::filesystem::copy_options::overwrite_existing);
            ASSERT_EQ(RunProgram({kRegsvr, "-s", copies[i]}).exit_code, 0u);
        }
        const std::string& first = copies[earlier_first ? 0 : 1];
        const std::string& second = copies[earlier_first ? 1 : 0];
        ASSERT_EQ(RunProgram({kRegsvr, "-s", "-u", first}).exit_code, 0u);
        // The keys were changed by the child process, so this process drops its cached view before
        // it checks them.
        RegResetCache();
        std::string module;
        ASSERT_EQ(CoGetInprocServerPath(CLSID_CNolTestDummy, &module),
                  earlier_first ? S_OK : REGDB_E_CLASSNOTREG);
        // Once the later copy has gone first, the class is already unregistered, and the state of
        // the remaining shared keys is not pinned down until both copies are gone.
        if (earlier_first) {
            EXPECT_EQ(module, copies[1]);
            EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, "NolPlatformTest.NolTestDummy.1"));
            EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, appid.c_str()));
            EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, "AppID\\NolPlatformTestModule.SO"));
        }
        // In the later-first pass the class keys are already missing here. Unregistering must
        // still succeed, with exit code 0.
        ASSERT_EQ(RunProgram({kRegsvr, "-s", "-u", second}).exit_code, 0u);
        RegResetCache();
        // Both orders have to end in the same state, with class, ProgID and AppID gone. The next
        // pass starts from there.
        EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, clsid.c_str()));
        EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, "NolPlatformTest.NolTestDummy.1"));
        EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, appid.c_str()));
    }
}

TEST_F(Registration, RegsvrFailsClearly) {
    // Each row pairs a command line with a text its error output must contain. The exit code is
    // only required to differ from 0, so the text is what shows that the run failed for the
    // expected reason. For the missing file that text is the path itself.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{kRegsvr, "-s", "/no/such/module.so"}, "/no/such/module.so"},
        {{kRegsvr, "-s", kRegsvr}, "cannot load"},  // not a shared library
        {{kRegsvr}, "usage"},
        {{kRegsvr, "-x"}, "unknown option"},
    };
    for (const auto& c : cases) {
        RunResult r = RunProgram(c.args);
        EXPECT_NE(r.exit_code, 0u) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A damaged registry makes registration fail with the reason.
    WriteWholeFile(RegHiveFilePath(HKEY_CLASSES_ROOT), "not a hive\n");
    RunResult r = RunProgram({kRegsvr, "-s", kModule});
    EXPECT_NE(r.exit_code, 0u);
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    // The unreadable hive has to stay byte for byte as it was. A registration that replaced it
    // with a fresh one would destroy whatever could still be recovered from it.
    EXPECT_EQ(ReadWholeFile(RegHiveFilePath(HKEY_CLASSES_ROOT)), "not a hive\n");
}

// A registration that would take a hive past the size a registry file may have is refused, and
// the message names the file, the size it would have and the bound; the file stays as it was.
TEST_F(Registration, AHiveAtItsSizeBoundIsNamedWithTheBound) {
    // 16 * 1048576 = 16777216, the number the error message is expected to print.
    constexpr size_t kBound = size_t(16) << 20;
    const std::string hive = dir_.path() + "/HKCR.reg";
    const std::string head =
        "; NOL registry hive, format 1\n; HKEY_CLASSES_ROOT\n\n[Pad]\n\"pad\"=sz:\"";
    const std::string tail = "\"\n";
    {
        // One long value fills the hive up to exactly the bound, while the header and the closing
        // quote keep it well formed. Reading it therefore works, and the added keys are what goes
        // over. The inner block closes the stream, so all bytes are on disk before the size is
        // checked.
        std::ofstream out(hive, std::ios::binary);
        out << head << std::string(kBound - head.size() - tail.size(), 'x') << tail;
    }
    ASSERT_EQ(std::filesystem::file_size(hive), kBound);
    RunResult r = RunProgram({kRegsvr, "-s", kModule});
    EXPECT_NE(r.exit_code, 0u);
    // The text is matched in two pieces around the resulting size, which depends on how much the
    // registration adds and so is not fixed here.
    EXPECT_NE(r.err.find("registry file " + hive + " would grow to "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" bytes with this change, more than a registry file can be (16777216 "
                         "bytes)"),
              std::string::npos)
        << r.err;
    // This is the C library's text for EFBIG. Seeing it would mean that the system's error came
    // through in place of the message with file and bound.
    EXPECT_EQ(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::file_size(hive), kBound);
}

TEST_F(Registration, WritesClassProgIdAndAppIdKeys) {
    ASSERT_EQ(RunProgram({kRegsvr, "-s", kModule}).exit_code, 0u);
    const std::string clsid = GuidToString(CLSID_CNolTestDummy);
    const std::string appid = GuidToString(APPID_NolTestModule);
    const std::string key = "CLSID\\" + clsid;
    // A null name stands for the default value of the key, shown as "@" when a check fails. The
    // InprocServer32 row expects the path exactly as it was given to regsvr.
    const struct {
        std::string sub;
        const char* name;
        std::string value;
    } expected[] = {
        {key, nullptr, "CNolTestDummy Object"},
        {key, "AppID", appid},
        {key + "\\ProgID", nullptr, "NolPlatformTest.NolTestDummy.1"},
        {key + "\\VersionIndependentProgID", nullptr, "NolPlatformTest.NolTestDummy"},
        {key + "\\InprocServer32", nullptr, kModule},
        {key + "\\InprocServer32", "ThreadingModel", "both"},
        {"NolPlatformTest.NolTestDummy.1", nullptr, "CNolTestDummy Object"},
        {"NolPlatformTest.NolTestDummy.1\\CLSID", nullptr, clsid},
        {"NolPlatformTest.NolTestDummy", nullptr, "CNolTestDummy Object"},
        {"NolPlatformTest.NolTestDummy\\CLSID", nullptr, clsid},
        {"NolPlatformTest.NolTestDummy\\CurVer", nullptr, "NolPlatformTest.NolTestDummy.1"},
        {"AppID\\" + appid, nullptr, "NolPlatformTest"},
        {"AppID\\NolPlatformTestModule.SO", "AppID", appid},
    };
    for (const auto& e : expected) {
        std::string value;
        EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, e.sub.c_str(), e.name, &value), ERROR_SUCCESS)
            << e.sub;
        EXPECT_EQ(value, e.value) << e.sub << " " << (e.name ? e.name : "@");
    }
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, (key + "\\Programmable").c_str()));
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, (key + "\\TypeLib").c_str()));  // no libid

    CLSID c{};
    // Both the version-independent and the versioned ProgID lead to the class, the second one
    // through the UTF-16 overload. The reverse lookup below gives the versioned form.
    EXPECT_EQ(CLSIDFromProgID("NolPlatformTest.NolTestDummy", &c), S_OK);
    EXPECT_EQ(c, CLSID_CNolTestDummy);
    EXPECT_EQ(CLSIDFromProgID(u"NolPlatformTest.NolTestDummy.1", &c), S_OK);
    EXPECT_EQ(CLSIDFromProgID("No.Such.1", &c), CO_E_CLASSSTRING);
    std::string progid;
    EXPECT_EQ(ProgIDFromCLSID(CLSID_CNolTestDummy, &progid), S_OK);
    EXPECT_EQ(progid, "NolPlatformTest.NolTestDummy.1");
    EXPECT_EQ(ProgIDFromCLSID(CLSID_CNolTestMissing, &progid), REGDB_E_CLASSNOTREG);
}

// Walks through activation stage by stage, each with its own code: the file cannot be found, the
// module does not know the class, the class refuses an outer object, and the object lacks the
// interface. Folding two of these into one code would hide from callers which stage failed.
TEST_F(Registration, BrokenEntriesGiveTheirOwnErrors) {
    const std::string key = "CLSID\\" + GuidToString(CLSID_CNolTestMissing) + "\\InprocServer32";
    void* p = nullptr;
    // The module named is missing.
    ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, "/no/such/module.so"),
              ERROR_SUCCESS);
    EXPECT_EQ(
        CoCreateInstance(CLSID_CNolTestMissing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
        HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    // The module is there but does not serve the class.
    ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, kModule), ERROR_SUCCESS);
    // The same key now names a real module, so the outcome of the failed load before it must not
    // stick to the class.
    EXPECT_EQ(
        CoCreateInstance(CLSID_CNolTestMissing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
        CLASS_E_CLASSNOTAVAILABLE);
    // Aggregation is refused.
    ASSERT_EQ(RunProgram({kRegsvr, "-s", kModule}).exit_code, 0u);
    ComPtr<IUnknown> outer;
    ASSERT_EQ(CoCreate(CLSID_CNolTestDummy, IID_IUnknown, &outer), S_OK);
    // IUnknown is requested because COM allows no other interface when aggregating. That leaves
    // the outer object as the reason for the refusal.
    EXPECT_EQ(
        CoCreateInstance(CLSID_CNolTestDummy, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(
        CoCreateInstance(CLSID_CNolTestDummy, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &p),
        E_NOINTERFACE);
    // p was null from the start and is shared by the failing calls above, so this also shows that
    // none of them left a pointer behind.
    EXPECT_EQ(p, nullptr);
}

// ---- ComPtr and ComObject ----

struct Counted : ComObject<Counted, INolTestDummy> {
    // The counter belongs to the test and must outlive the object. It is how the test sees the
    // destruction without touching the freed object.
    explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
    ~Counted() override { --*alive_; }
    // Answers for its own interface alone; IUnknown is left to ComObject, as the As<IUnknown> call
    // in the test relies on. The cast matters because the result is a void pointer and must be the
    // address of the interface part.
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTestDummy ? static_cast<INolTestDummy*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE Add(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Echo(BSTR, BSTR*) override { return E_NOTIMPL; }
    int* alive_;
};

// Follows one reference count through copy, query, move, detach and attach. The numbers are exact,
// so a missing AddRef and a surplus one both show.
TEST(ComPtr, CountsReferencesAndReleasesOnce) {
    int alive = 0;
    {
        ComPtr<Counted> a = MakeComObject<Counted>(&alive);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(a->RefCount(), 1u);
        ComPtr<Counted> b = a;
        EXPECT_EQ(a->RefCount(), 2u);
        ComPtr<INolTestDummy> i = a.As<INolTestDummy>(IID_INolTestDummy);
        EXPECT_EQ(a->RefCount(), 3u);
        ComPtr<IUnknown> u = i;  // converting copy
        EXPECT_EQ(a->RefCount(), 4u);
        // Two of the four references go here. The move that follows only changes the owner of i's
        // reference, which leaves a and moved: 2.
        b = nullptr;
        u.reset();
        ComPtr<INolTestDummy> moved = std::move(i);
        EXPECT_EQ(a->RefCount(), 2u);
        INolTestDummy* raw = nullptr;
        // CopyTo hands out a reference of its own and Attach takes it over without adding another,
        // so the pair raises the count by one, from 2 to 3.
        EXPECT_EQ(moved.CopyTo(&raw), S_OK);
        ComPtr<INolTestDummy> adopted = ComPtr<INolTestDummy>::Attach(raw);
        EXPECT_EQ(a->RefCount(), 3u);
        // operator& releases what it held before handing out the slot.
        ComPtr<IUnknown> slot = a.As<IUnknown>(IID_IUnknown);
        EXPECT_EQ(a->RefCount(), 4u);
        // Taking the address drops the fourth reference and leaves the slot null. An out parameter
        // written through pp can then not overwrite a pointer that is still counted.
        IUnknown** pp = &slot;
        EXPECT_EQ(*pp, nullptr);
        EXPECT_EQ(a->RefCount(), 3u);
    }
    // a, moved and adopted gave up the last three references at the end of the block, and slot had
    // none left.
    EXPECT_EQ(alive, 0);
}

}  // namespace
