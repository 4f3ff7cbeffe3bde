// CNolTrace: which lines each level lets through, where they go, and their exact bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "NolTrace.h"
#include "scratch.h"

namespace {

class Tracer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(nol::CNolTrace::Create(IID_INolTrace, t_.put_void()), S_OK);
        dir_ = nol_test::NewScratchFolder(
            std::string("nol_trace_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        t_.reset();
        std::filesystem::remove_all(dir_);
    }

    HRESULT Err(const char* s) { return t_->Error(Bstr(s).get()); }
    HRESULT Tr(int level, const char* s) { return t_->Trace(level, Bstr(s).get()); }
    HRESULT Open(const std::string& s) { return t_->OpenFile(Bstr(s).get()); }
    static std::string Slurp(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    ComPtr<INolTrace> t_;
    std::filesystem::path dir_;
};

TEST_F(Tracer, LevelsFilterTraceOnly) {
    LONG level = 0;
    ASSERT_EQ(t_->GetTraceLevel(&level), S_OK);
    EXPECT_EQ(level, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Tr(0, "zero"), S_OK);
    EXPECT_EQ(Tr(1, "one"), S_OK);
    EXPECT_EQ(Tr(2, "two"), S_OK);  // above the default level: not written
    EXPECT_EQ(Err("error"), S_OK);
    EXPECT_EQ(t_->Warning(Bstr("warning").get()), S_OK);
    EXPECT_EQ(t_->SetTraceLevel(3), S_OK);
    EXPECT_EQ(Tr(3, "three"), S_OK);
    EXPECT_EQ(Tr(4, "four"), S_OK);
    EXPECT_EQ(t_->SetTraceLevel(-1), S_OK);
    EXPECT_EQ(Tr(0, "never"), S_OK);
    EXPECT_EQ(Err("still written"), S_OK);  // errors and warnings ignore the level
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "zero\none\nerror\nwarning\nthree\nstill written\n");
    ASSERT_EQ(t_->GetTraceLevel(&level), S_OK);
    EXPECT_EQ(level, -1);
}

TEST_F(Tracer, FileGetsExactUtf8LinesAppended) {
    const auto path = dir_ / "log.txt";
    { std::ofstream(path, std::ios::binary) << "earlier\n"; }
    ASSERT_EQ(Open(path.string()), S_OK);
    // UTF-16 in, UTF-8 out; an embedded line feed is written unchanged.
    EXPECT_EQ(t_->Error(Bstr(std::u16string(u"Caf\u00e9 \u65e5\u672c \U0001F3AC")).get()), S_OK);
    EXPECT_EQ(Tr(1, "two\nlines"), S_OK);
    EXPECT_EQ(Err(""), S_OK);
    EXPECT_EQ(t_->Error(nullptr), S_OK);  // a null BSTR is the empty text
    EXPECT_EQ(Slurp(path),
              "earlier\nCaf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC\ntwo\nlines\n\n\n");
    // Back to standard output after CloseFile.
    EXPECT_EQ(t_->CloseFile(), S_OK);
    testing::internal::CaptureStdout();
    Err("to stdout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");
    EXPECT_EQ(Slurp(path).find("to stdout"), std::string::npos);
}

TEST_F(Tracer, TargetsSwitchAndCloseTheFile) {
    const auto path = dir_ / "a.log";
    ASSERT_EQ(Open(path.string()), S_OK);
    Err("in file");
    testing::internal::CaptureStderr();
    ASSERT_EQ(Open("stderr"), S_OK);  // closes the file first
    Err("on stderr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "on stderr\n");
    EXPECT_EQ(Slurp(path), "in file\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(Open("stdout"), S_OK);
    Err("on stdout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "on stdout\n");
}

TEST_F(Tracer, StreamNamesAreCaseSensitive) {
    // "Stdout" is a file name, not the standard output.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    EXPECT_EQ(Open("Stdout"), S_OK);
    Err("into a file");
    t_->CloseFile();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(Slurp(dir_ / "Stdout"), "into a file\n");
}

TEST_F(Tracer, FailedOpenFallsBackToStdout) {
    ASSERT_EQ(Open((dir_ / "a.log").string()), S_OK);
    EXPECT_EQ(Open((dir_ / "missing" / "x.log").string()), E_FAIL);
    EXPECT_EQ(Open(""), E_FAIL);
    testing::internal::CaptureStdout();
    Err("after failure");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after failure\n");
    EXPECT_EQ(Slurp(dir_ / "a.log"), "");
}

// Lines written from many threads at once come out whole, one per line.
TEST_F(Tracer, ConcurrentLinesStayWhole) {
    const auto path = dir_ / "mt.log";
    ASSERT_EQ(Open(path.string()), S_OK);
    const int threads = 4, lines = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const std::string text = std::string(100, char('a' + t));
            for (int i = 0; i < lines; ++i) {
                Err(text.c_str());
                if (i % 50 == 0) t_->SetTraceLevel(i);
            }
        });
    for (auto& th : pool) th.join();
    t_->CloseFile();
    std::istringstream in(Slurp(path));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.size(), 100u);
        EXPECT_EQ(line, std::string(100, line[0]));
    }
    EXPECT_EQ(count, threads * lines);
}

TEST_F(Tracer, AnswersClassInfoWithoutTypeInformation) {
    ComPtr<IProvideClassInfo> ci = t_.As<IProvideClassInfo>(IID_IProvideClassInfo);
    ASSERT_TRUE(ci);
    IUnknown* ti = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(ci->GetClassInfo(&ti), E_NOTIMPL);
    EXPECT_EQ(ti, nullptr);
}

}  // namespace
