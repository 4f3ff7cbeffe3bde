// NolExp.h - NolExporter, the output file writer (COM class CNolExp behind INolExp).
//
// One CNolExp writes one output stream file at a time. The producer (the encoder engine) takes a
// contiguous block from a ring buffer with Allocate, fills it and hands it over with Commit; a
// writer thread of the object's own moves the committed bytes to the file in packets of a fixed
// size at their exact file offsets, so coding waits for the disk only when the ring is full.
// Close drains the ring, writes the tail and cuts the file to the stream's length.
//
// The file is claimed through the platform's output claims and written only through the
// claim's own descriptor (never opened by a name, so a link or another file put at the
// temporary name meanwhile is never written through): a path that a run (the encoder server's
// Open) has claimed goes to the run's temporary file, renamed into place when the run has
// succeeded; any other path is claimed by the writer itself, so that it
// is never one of the process's inputs nor written by two runs at once, and it replaces an
// earlier file of its name only at a successful Close (a failed one keeps what was written under
// the temporary name, which the message names). Devices (/dev/null) are written as they are:
// no zeros in advance, no cut.
//
// This folder may call the platform layer (kernel.h for threads, events and files; com.h and
// comobj.h for the object and its module) and the shared contract (include/). It links nothing
// else of the suite; the server's tracer CNolTrace is created by class identifier.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "NolServer.h"
#include "platform/com.h"
#include "platform/comobj.h"
#include "platform/output_files.h"
#include "platform/types.h"

// Type library and AppID of the NolExporter module.
inline constexpr GUID LIBID_NolExporter = {
    0x090CD749, 0xAC91, 0x4568, {0xAA, 0xEE, 0x07, 0xB1, 0x59, 0x92, 0x17, 0xEC}};

namespace nol::exporter {

// The sizes given to Open (anything else is refused with E_INVALIDARG):
//   pkt_size > 0 and buf_size a whole multiple of it (the ring wraps by whole packets);
//   0 < alc_size <= buf_size - pkt_size + 1: the largest block (alc_size, which Allocate and
//   Commit accept at most) must fit into the ring beside the part of a packet that the writer
//   thread keeps until it is complete; a larger block could wait for free space for ever.
bool ValidWriterSizes(LONG pkt_size, LONG alc_size, LONG buf_size);

// Text of a failed file step: "*** <step> <<path>> ***\n<system text>\n[Windows error
// code:\t0x<hex> <unsigned decimal>]", at most 8192 characters.
std::string FormatFileError(const char* step, const std::string& path, DWORD code);

class CNolExp final : public ComObject<CNolExp, INolExp> {
  public:
    CNolExp();
    ~CNolExp() override;

    static HRESULT CreateInstance(REFIID riid, void** ppv);
    void* GetInterface(REFIID riid);

    // INolExp
    HRESULT STDMETHODCALLTYPE Open(BSTR path, LONG pkt_size, LONG alc_size, LONG buf_size, LONG cpu,
                                   LONG thr_priority, LONG decode) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Close2(unsigned char* hdr, LONG size) override;
    HRESULT STDMETHODCALLTYPE Allocate(LONG size, unsigned char** pbuf) override;
    HRESULT STDMETHODCALLTYPE Commit(LONG size) override;
    HRESULT STDMETHODCALLTYPE Commit2(LONG size, LONG frame_cnt, LONG field_cnt) override;
    HRESULT STDMETHODCALLTYPE MarkClose() override;
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace* p) override;

  private:
    enum State : int32_t { kIdle = 0, kStopping = 1, kRunning = 2 };

    static DWORD WriterThread(void* self);
    void WriterLoop();
    // One write of `count` bytes at a file offset: S_OK, or the failure's HRESULT with its
    // formatted message in `message` (the caller reports it).
    HRESULT WriteAt(const unsigned char* data, DWORD count, int64_t offset, std::string* message);
    HRESULT CloseWith(const unsigned char* hdr, LONG size);
    // Cuts the file to `length` and closes it; S_OK or the first failure's HRESULT (reported).
    HRESULT Truncate(int64_t length);
    // Ends a claim the writer took itself: the file replaces its name after a success, and stays
    // under its temporary name after a failure. The result, or the rename's failure.
    HRESULT FinishOwnClaim(HRESULT result);
    // Stops the writer thread and frees the ring and the events.
    void ReleaseResources();
    void ReportError(const std::string& text);
    HRESULT ReportFileError(const char* step, DWORD code);

    ComPtr<INolTrace> Tracer();

    std::mutex tracer_mutex_;  // SetTracer may replace the tracer while the writer thread reports
    ComPtr<INolTrace> tracer_;

    // Shared between the producer and the writer thread. `committed_` and the write pointer are
    // written only by the producer, `written_` and the read pointer only by the writer thread;
    // each side reads the other's counter with acquire ordering before touching the ring.
    std::atomic<int64_t> committed_{0};
    std::atomic<int64_t> written_{0};
    std::atomic<HRESULT> error_{S_OK};
    std::atomic<int32_t> state_{kIdle};
    std::atomic<HANDLE> file_{INVALID_HANDLE_VALUE};

    unsigned char* read_ptr_ = nullptr;   // writer thread (and Close once drained)
    unsigned char* write_ptr_ = nullptr;  // producer
    int64_t granted_ = 0;                 // producer: bytes of the last block not yet committed

    HANDLE thread_ = nullptr;
    HANDLE data_ready_ = nullptr;  // auto-reset: Commit and Close's drain wake the writer thread
    HANDLE space_free_ = nullptr;  // auto-reset: the writer thread wakes a waiting Allocate

    LONG packet_size_ = 0;
    LONG ring_size_ = 0;
    LONG overhang_size_ = 0;
    int64_t total_size_ = 0;

    unsigned char* base_ = nullptr;
    unsigned char* ring_end_ = nullptr;
    unsigned char* alloc_end_ = nullptr;

    std::string path_;  // UTF-8, for messages

    std::shared_ptr<nol::OutputClaim> claim_;  // the file's claim while it is open
    bool own_claim_ = false;                   // taken by this writer, not by a run
    bool direct_ = false;                      // a device: no zeros in advance, no cut
    int64_t direct_position_ = 0;              // a device's position (seeks only when needed)
};

}  // namespace nol::exporter
