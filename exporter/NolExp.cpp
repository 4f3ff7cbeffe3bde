// NolExp.cpp - the output file writer: ring buffer, writer thread, exact-length close.
#include "NolExp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/debug.h"
#include "platform/kernel.h"

namespace nol::exporter {

namespace {

constexpr size_t kMaxFileMessage = 8192;  // characters of a formatted file failure
constexpr size_t kMaxPlainMessage = 128;  // characters of an argument message
constexpr DWORD kAllocatePollMs = 100;    // Allocate re-checks the ring at least this often
constexpr DWORD kDrainPollMs = 10;        // Close's drain re-checks the ring at least this often
constexpr DWORD kIncompleteWrite = 0xFFFFFFFFu;

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
void TruncateUtf8(std::string* s, size_t limit) {
    if (s->size() <= limit) return;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>((*s)[n]) & 0xC0) == 0x80) --n;
    s->resize(n);
}

std::string Printf(size_t limit, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string Printf(size_t limit, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
    va_end(ap2);
    TruncateUtf8(&out, limit);
    return out;
}

// The HRESULT of a failed file step: the Win32 code as an HRESULT; a code that is already an
// HRESULT (or the -1 of an incomplete write) unchanged, and never a success.
HRESULT FileStepResult(DWORD code) {
    const HRESULT hr = HRESULT_FROM_WIN32(code);
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

bool ValidWriterSizes(LONG pkt_size, LONG alc_size, LONG buf_size) {
    return pkt_size > 0 && buf_size > 0 && buf_size % pkt_size == 0 && alc_size > 0 &&
           static_cast<int64_t>(alc_size) + pkt_size - 1 <= buf_size;
}

std::string FormatFileError(const char* step, const std::string& path, DWORD code) {
    // An incomplete write has no system text.
    const std::string text = code == kIncompleteWrite ? std::string() : GetSystemErrorText(code);
    return Printf(kMaxFileMessage, "*** %s <%s> ***\n%s\n[Windows error code:\t0x%x %u]", step,
                  path.c_str(), text.c_str(), static_cast<unsigned>(code),
                  static_cast<unsigned>(code));
}

CNolExp::CNolExp() {
    // The server's tracer is the default; the writer works without it when it is not available.
    ComPtr<INolTrace> tracer;
    if (SUCCEEDED(CoCreateInstance(CLSID_CNolTrace, nullptr, CLSCTX_ALL, IID_INolTrace,
                                   tracer.put_void()))) {
        tracer_ = tracer;
    }
}

CNolExp::~CNolExp() {
    Close();
    ReleaseResources();
}

HRESULT CNolExp::CreateInstance(REFIID riid, void** ppv) {
    return CreateComObject<CNolExp>(riid, ppv);
}

void* CNolExp::GetInterface(REFIID riid) {
    if (riid == IID_INolExp) return static_cast<INolExp*>(this);
    return nullptr;
}

// ---- Messages ----

ComPtr<INolTrace> CNolExp::Tracer() {
    std::lock_guard<std::mutex> lock(tracer_mutex_);
    return tracer_;
}

void CNolExp::ReportError(const std::string& text) {
    ComPtr<INolTrace> tracer = Tracer();
    if (tracer) {
        Bstr line(text);
        tracer->Error(line.get());
    } else {
        // Without a tracer the failure still reaches the debug output.
        OutputDebugStringA(("NOL:***ERROR*** " + text + "\n").c_str());
    }
}

HRESULT CNolExp::ReportFileError(const char* step, DWORD code) {
    ReportError(FormatFileError(step, path_, code));
    return FileStepResult(code);
}

HRESULT CNolExp::SetTracer(INolTrace* p) {
    std::lock_guard<std::mutex> lock(tracer_mutex_);
    if (p && p != tracer_.get()) {
        const ComPtr<INolTrace> keep(p);
        tracer_ = keep;
    }
    return S_OK;
}

// ---- Open ----

HRESULT CNolExp::Open(BSTR path, LONG pkt_size, LONG alc_size, LONG buf_size, LONG cpu,
                      LONG thr_priority, LONG /*decode: not used by this writer*/) {
    if (file_.load(std::memory_order_acquire) != INVALID_HANDLE_VALUE || thread_ != nullptr) {
        ReportError("The output file writer is already open <" + BstrToUtf8(path) + ">");
        return E_UNEXPECTED;
    }
    // The ring wraps by whole packets and one block must fit into the ring: any other sizes
    // would make the writer read or write outside its buffer or wait for ever.
    if (!ValidWriterSizes(pkt_size, alc_size, buf_size)) {
        ReportError(Printf(kMaxPlainMessage,
                           "Invalid file buffer sizes: packet %d, block %d, buffer %d", pkt_size,
                           alc_size, buf_size));
        return E_INVALIDARG;
    }

    packet_size_ = pkt_size;
    overhang_size_ = alc_size;
    ring_size_ = buf_size;
    total_size_ = static_cast<int64_t>(buf_size) + alc_size;
    committed_.store(0, std::memory_order_relaxed);
    written_.store(0, std::memory_order_relaxed);
    error_.store(S_OK, std::memory_order_relaxed);
    state_.store(kIdle, std::memory_order_relaxed);
    read_ptr_ = write_ptr_ = nullptr;

    // The ring and its overhang: one zeroed allocation.
    base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, static_cast<size_t>(total_size_),
                                                     MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!base_) return E_OUTOFMEMORY;
    ring_end_ = base_ + ring_size_;
    alloc_end_ = base_ + total_size_;

    data_ready_ = CreateEvent(FALSE, FALSE);
    space_free_ = CreateEvent(FALSE, FALSE);
    if (!data_ready_ || !space_free_) {
        const DWORD code = GetLastError();
        ReleaseResources();
        return FileStepResult(code);
    }
    thread_ = CreateThread(&CNolExp::WriterThread, this, 0, nullptr);
    if (!thread_) {
        const DWORD code = GetLastError();
        ReleaseResources();
        return FileStepResult(code);
    }
    SetThreadPriority(thread_, thr_priority);
    if (cpu >= 0) {
        const DWORD previous = SetThreadIdealProcessor(thread_, static_cast<DWORD>(cpu));
        if (ComPtr<INolTrace> tracer = Tracer()) {
            Bstr line(Printf(kMaxPlainMessage, "exp processor: %d -> %d",
                             static_cast<int>(previous), cpu));
            tracer->Trace(1, line.get());
        }
    }

    path_ = BstrToUtf8(path);
    // The run's claim of the path, or one of the writer's own.
    claim_ = nol::FindOutputClaim(path_);
    own_claim_ = !claim_;
    if (!claim_) {
        std::string why;
        DWORD code = 0;
        claim_ = nol::OutputClaim::Take({path_, nol::OutputKind::kStream, "the output", false},
                                        &why, &code);
        if (!claim_) {
            // A file that cannot be created is reported as such; an input or a file of another
            // run is refused with the claim's reason.
            HRESULT hr = E_ACCESSDENIED;
            if (code) {
                hr = ReportFileError("Could not create the file", code);
            } else {
                ReportError(why);
            }
            ReleaseResources();
            error_.store(hr, std::memory_order_release);
            return hr;
        }
    }
    direct_ = claim_->direct();
    direct_position_ = 0;
    // Only the claim's own file is written, never a name: a link or another file put at the
    // temporary name since the claim is not opened, and the claim's commit refuses it.
    HANDLE file = CreateFileFromDescriptor(claim_->OpenForWriting());
    if (file == INVALID_HANDLE_VALUE) SetLastError(Win32ErrorFromErrno(errno));
    // A pass that opens the run's file again starts it anew, as a created file does.
    if (file != INVALID_HANDLE_VALUE && !direct_ &&
        (!SetFilePointerEx(file, 0, nullptr, FILE_BEGIN) || !SetEndOfFile(file))) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
        SetLastError(code);
    }
    if (file == INVALID_HANDLE_VALUE) {
        const HRESULT hr = ReportFileError("Could not create the file", GetLastError());
        // The writer stays closed: nothing of this Open is kept but the error.
        ReleaseResources();
        if (own_claim_) claim_->Abandon();
        claim_.reset();
        error_.store(hr, std::memory_order_release);
        return hr;
    }
    claim_->MarkOpened();

    write_ptr_ = read_ptr_ = base_;
    granted_ = 0;
    committed_.store(0, std::memory_order_relaxed);
    written_.store(0, std::memory_order_relaxed);
    error_.store(S_OK, std::memory_order_relaxed);
    state_.store(kRunning, std::memory_order_relaxed);
    // Publishing the handle publishes the set-up above to the writer thread.
    file_.store(file, std::memory_order_release);

    // The file starts as long as the whole allocation (zeros); Close cuts it to the stream's
    // length. A failure here shows again, and is reported, at the first packet write. A device
    // gets only the stream.
    if (!direct_) {
        std::string ignored;
        WriteAt(base_, static_cast<DWORD>(total_size_), 0, &ignored);
    }
    return S_OK;
}

// ---- Producer side ----

HRESULT CNolExp::Allocate(LONG size, unsigned char** pbuf) {
    if (!pbuf) return E_POINTER;
    *pbuf = nullptr;
    if (FAILED(error_.load(std::memory_order_acquire))) return E_FAIL;
    if (size == 0) return S_OK;
    if (file_.load(std::memory_order_relaxed) == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    // A block larger than the overhang would run past the allocation's end.
    if (size < 0) {
        ReportError(Printf(kMaxPlainMessage, "File allocation length %d is negative", size));
        return E_INVALIDARG;
    }
    if (size > overhang_size_) {
        ReportError(Printf(kMaxPlainMessage, "File allocation length %d is too large", size));
        return E_INVALIDARG;
    }

    for (;;) {
        const int64_t pending =
            committed_.load(std::memory_order_relaxed) - written_.load(std::memory_order_acquire);
        if (ring_size_ - pending >= size) break;
        const DWORD wait = WaitForSingleObject(space_free_, kAllocatePollMs);
        if (state_.load(std::memory_order_acquire) == kStopping) return static_cast<HRESULT>(-1);
        if (FAILED(error_.load(std::memory_order_acquire))) return E_FAIL;
        if (wait == WAIT_FAILED) return E_FAIL;
    }
    *pbuf = write_ptr_;
    granted_ = size;
    return S_OK;
}

HRESULT CNolExp::Commit(LONG size) {
    if (size == 0) return S_OK;
    if (FAILED(error_.load(std::memory_order_acquire))) return E_FAIL;
    if (file_.load(std::memory_order_relaxed) == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    if (size < 0) {
        ReportError(Printf(kMaxPlainMessage, "File commit length %d is negative", size));
        return E_INVALIDARG;
    }
    if (size > overhang_size_) {
        ReportError(Printf(kMaxPlainMessage, "File commit length %d is too large", size));
        return E_INVALIDARG;
    }
    // Only bytes of the block Allocate granted are free: more would overwrite bytes the writer
    // thread has not written yet.
    if (size > granted_) {
        ReportError(Printf(kMaxPlainMessage,
                           "File commit length %d is larger than the allocated block", size));
        return E_INVALIDARG;
    }
    granted_ -= size;

    write_ptr_ += size;
    if (write_ptr_ >= ring_end_) {
        // The block ran into the overhang: its end belongs at the start of the ring.
        const size_t over = static_cast<size_t>(write_ptr_ - ring_end_);
        std::memcpy(base_, ring_end_, over);
        write_ptr_ = base_ + over;
    }
    committed_.store(committed_.load(std::memory_order_relaxed) + size, std::memory_order_release);
    SetEvent(data_ready_);
    return S_OK;
}

HRESULT CNolExp::Commit2(LONG size, LONG /*frame_cnt*/, LONG /*field_cnt*/) { return Commit(size); }

HRESULT CNolExp::MarkClose() { return S_OK; }

// ---- Writer thread ----

DWORD CNolExp::WriterThread(void* self) {
    static_cast<CNolExp*>(self)->WriterLoop();
    return 0;
}

void CNolExp::WriterLoop() {
    for (;;) {
        WaitForSingleObject(data_ready_, INFINITE);
        if (state_.load(std::memory_order_acquire) == kStopping) return;
        // After a failure nothing more is written: the stored error must not be replaced by a
        // later success.
        while (file_.load(std::memory_order_acquire) != INVALID_HANDLE_VALUE &&
               SUCCEEDED(error_.load(std::memory_order_acquire))) {
            const int64_t done = written_.load(std::memory_order_relaxed);
            if (committed_.load(std::memory_order_acquire) - done < packet_size_) break;
            std::string message;
            const HRESULT hr = WriteAt(read_ptr_, static_cast<DWORD>(packet_size_), done, &message);
            if (FAILED(hr)) {
                error_.store(hr, std::memory_order_release);
                ReportError(message);
                SetEvent(space_free_);
                break;
            }
            read_ptr_ += packet_size_;
            if (read_ptr_ >= ring_end_) read_ptr_ = base_;
            written_.store(done + packet_size_, std::memory_order_release);
            SetEvent(space_free_);
        }
    }
}

HRESULT CNolExp::WriteAt(const unsigned char* data, DWORD count, int64_t offset,
                         std::string* message) {
    HANDLE file = file_.load(std::memory_order_acquire);
    // A device is written in order (a pipe or a terminal cannot seek); it seeks only to go back.
    const bool seek = !direct_ || offset != direct_position_;
    if (seek && !SetFilePointerEx(file, offset, nullptr, FILE_BEGIN)) {
        const DWORD code = GetLastError();
        *message = FormatFileError("Could not write to the file", path_, code);
        return FileStepResult(code);
    }
    DWORD done = 0;
    if (!WriteFile(file, data, count, &done)) {
        const DWORD code = GetLastError();
        *message = FormatFileError("Could not write to the file", path_, code);
        return FileStepResult(code);
    }
    if (done != count) {
        *message = FormatFileError("??? incomplete written ???", path_, kIncompleteWrite);
        return static_cast<HRESULT>(kIncompleteWrite);
    }
    direct_position_ = offset + count;
    return S_OK;
}

// ---- Close ----

HRESULT CNolExp::Close() { return CloseWith(nullptr, 0); }

HRESULT CNolExp::Close2(unsigned char* hdr, LONG size) { return CloseWith(hdr, size); }

HRESULT CNolExp::CloseWith(const unsigned char* hdr, LONG size) {
    if (file_.load(std::memory_order_acquire) == INVALID_HANDLE_VALUE) return S_OK;

    // Drain every whole packet through the writer thread.
    while (SUCCEEDED(error_.load(std::memory_order_acquire)) &&
           committed_.load(std::memory_order_relaxed) - written_.load(std::memory_order_acquire) >=
               packet_size_) {
        SetEvent(data_ready_);
        WaitForSingleObject(space_free_, kDrainPollMs);
    }
    // From here on the writer thread has nothing left to write; this thread owns the file.

    const int64_t committed = committed_.load(std::memory_order_relaxed);
    // The tail: less than one packet, never crossing the ring's end (the ring is a whole number
    // of packets). Exactly the committed bytes are written.
    if (SUCCEEDED(error_.load(std::memory_order_acquire))) {
        const int64_t done = written_.load(std::memory_order_acquire);
        if (committed != done) {
            std::string message;
            const HRESULT hr =
                WriteAt(read_ptr_, static_cast<DWORD>(committed - done), done, &message);
            if (FAILED(hr)) {
                error_.store(hr, std::memory_order_release);
                ReportError(message);
            } else {
                written_.store(committed, std::memory_order_release);
            }
        }
    }
    if (SUCCEEDED(error_.load(std::memory_order_acquire)) && hdr && size > 0) {
        std::string message;
        const HRESULT hr = WriteAt(hdr, static_cast<DWORD>(size), 0, &message);
        if (FAILED(hr)) {
            error_.store(hr, std::memory_order_release);
            ReportError(message);
        }
    }

    // The file's length: the whole stream, or after a failure only the bytes that reached the
    // file, so that it never holds zeros in place of lost data.
    const HRESULT before = error_.load(std::memory_order_acquire);
    const int64_t length = SUCCEEDED(before) ? committed : written_.load(std::memory_order_acquire);
    const HRESULT cut = Truncate(length);
    if (SUCCEEDED(before) && FAILED(cut)) error_.store(cut, std::memory_order_release);

    ReleaseResources();
    const HRESULT result = FinishOwnClaim(error_.load(std::memory_order_acquire));
    return FAILED(result) ? result : S_OK;
}

HRESULT CNolExp::FinishOwnClaim(HRESULT result) {
    std::shared_ptr<nol::OutputClaim> claim = std::move(claim_);
    if (!claim || !own_claim_) return result;
    if (FAILED(result)) {
        const std::string kept = claim->Abandon();
        if (!kept.empty()) ReportError(kept);
        return result;
    }
    std::string why;
    if (claim->Commit(&why)) return result;
    ReportError(why);
    error_.store(E_FAIL, std::memory_order_release);
    return E_FAIL;
}

HRESULT CNolExp::Truncate(int64_t length) {
    HANDLE file = file_.exchange(INVALID_HANDLE_VALUE, std::memory_order_acq_rel);
    HRESULT result = S_OK;
    SetLastError(ERROR_SUCCESS);
    if (direct_) {
        // A device has no length to cut.
    } else if (!SetFilePointerEx(file, length, nullptr, FILE_BEGIN) ||
               GetLastError() != ERROR_SUCCESS) {
        result = ReportFileError("Could not set the file pointer to set size", GetLastError());
    } else if (!SetEndOfFile(file)) {
        result = ReportFileError("Could not set the file size", GetLastError());
    }
    if (!CloseHandle(file)) {
        const HRESULT hr = ReportFileError("Could not close the file", GetLastError());
        if (SUCCEEDED(result)) result = hr;
    }
    return result;
}

void CNolExp::ReleaseResources() {
    if (thread_) {
        state_.store(kStopping, std::memory_order_release);
        SetEvent(data_ready_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    if (data_ready_) CloseHandle(data_ready_);
    if (space_free_) CloseHandle(space_free_);
    data_ready_ = space_free_ = nullptr;
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    base_ = ring_end_ = alloc_end_ = nullptr;
    read_ptr_ = write_ptr_ = nullptr;
    granted_ = 0;
}

}  // namespace nol::exporter
