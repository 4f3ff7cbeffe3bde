// A stand-in pulldown information file for the pulldown window's tests: fields given by the
// test, reads that can fail at a chosen field, and a rebuild that appends given points.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "NolInterfaces.h"

// The fake answers the window's calls from public members that a test fills in beforehand, and
// keeps what it received for the test to check afterwards. Field reads come from the vector of
// FakeField, whose defaults let a test give little more than a timecode. The result members choose
// what open, count and rebuild return, and the calls without a use here return E_NOTIMPL.
struct FakeField {
    uint32_t tc;
    int chap = 0;
    int detect_cnt = 2, detect_idx = 0, detect_prog = 1;
    int code_idx = -1;
    float prev = 0, next = 0, diff2 = 0;
};

class FakePdnFile final : public INolPdnFile {
  public:
    std::vector<FakeField> fields;
    // No valid index is -1, so by default every field in range can be read.
    int fail_at = -1;
    HRESULT count_result = S_OK;
    int highest_read = -1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed and nothing is ever deleted here: the test owns the object, which must
    // outlive the window using it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT open_result = S_OK;
    bool open = false;
    std::u16string opened_path;
    HRESULT STDMETHODCALLTYPE I32Open(BSTR path) override {
        opened_path = path;
        // Any success code counts as open, not just S_OK.
        open = SUCCEEDED(open_result);
        return open_result;
    }
    HRESULT STDMETHODCALLTYPE I32Close() override {
        open = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE I32GetFieldCount(LONG* count) override {
        *count = LONG(fields.size());
        // The count is written even when count_result is a failure, so a test can tell whether the
        // caller heeds the result.
        return count_result;
    }
    // Rebuild: the rows given, and `rebuilt` after them; the thresholds as received.
    HRESULT rebuild_result = S_OK;
    std::vector<I32State> rebuilt;
    float ratio = 0, diff_avg = 0, diff_max = 0;
    HRESULT STDMETHODCALLTYPE I32Rebuild(NolParam*, I32State* in, I32State* out, float r, float avg,
                                         float max) override {
        ratio = r, diff_avg = avg, diff_max = max;
        int n = 0;
        while (n < I32_STATE_TABLE_SIZE && !TimeCodeIsZero(in[n].tc)) out[n] = in[n], ++n;
        for (const I32State& e : rebuilt) out[n++] = e;
        // The output table is filled whatever is returned, so with S_FALSE the caller itself has
        // to discard the new rows.
        return rebuild_result;
    }
    HRESULT STDMETHODCALLTYPE I32Search(TimeCode, int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE I32GetField(int idx, TimeCode* tc, int* chap, int* detect_field_cnt,
                                          int* detect_field_idx, int* detect_progressive,
                                          int* code_field_cnt, int* code_field_idx,
                                          int* code_progressive, float* prog_prev, float* prog_next,
                                          float* diff2, int* can_be_repeated) override {
        // Recorded before the checks, so refused and failing reads count as well.
        highest_read = std::max(highest_read, idx);
        // A different code from the range check's, and the outputs stay untouched in both cases.
        if (idx == fail_at) return E_UNEXPECTED;
        if (idx < 0 || size_t(idx) >= fields.size()) return E_INVALIDARG;
        const FakeField& f = fields[size_t(idx)];
        *tc = TimeCodeFromWord(f.tc);
        *chap = f.chap;
        *detect_field_cnt = f.detect_cnt;
        *detect_field_idx = f.detect_idx;
        *detect_progressive = f.detect_prog;
        *code_field_cnt = 2;
        *code_field_idx = f.code_idx;
        *code_progressive = 1;
        *prog_prev = f.prev;
        *prog_next = f.next;
        *diff2 = f.diff2;
        *can_be_repeated = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE I32GetResult(I32State*, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE I32UpdatePulldownFile(I32State*) override { return E_NOTIMPL; }
};
