// The engine's state of the open video information file, shared by the file, service and planner
// sources of this folder (not for other folders: they use vi_file.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/output_files.h"
#include "vi_file.h"

// What a file looked like when it was last read or written: another program that writes it
// meanwhile changes its size or time.
struct vi_file_stamp {
    uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    bool operator==(const vi_file_stamp&) const = default;
};

struct vi_engine_state {
    bool open = false;
    bool create_mode = false;
    vi_header* header = nullptr;   // the static header (create mode) or the image's start
    vi_record* records = nullptr;  // image mode
    int32_t n = 0;                 // records of the image
    uint64_t epoch = 0;            // counts opens and closes: a plan notices a changed file
    std::string path;
    HANDLE file = INVALID_HANDLE_VALUE;  // create mode
    // Create mode: the claim the file is written through (the run's, or its own when
    // `own_claim`: committed when the file is closed whole).
    std::shared_ptr<nol::OutputClaim> claim;
    bool own_claim = false;
    // Image mode: an existing file's bytes, read whole (a file changed by another program can
    // never pull pages away from under the run) and written back at flush and close, unless the
    // file changed since: that is refused.
    std::vector<uint8_t> image;
    bool image_open = false;
    vi_file_stamp stamp;
    std::vector<uint8_t> write_buffer;  // create mode, VI_WRITE_BUFFER_BYTES
    size_t write_fill = 0;
    bool plan_committed = false;
    float qfc_min = 1.0f, qfc_max = 104.0f;  // limits of the quality factor
    float qsv_min = 1.0f, qsv_max = 104.0f;  // limits of a picture's factor
    bool matrix_halvable = false;
    bool matrix_quarterable = false;
    bool dvd = false;        // ve_DVD of the parameters the file was opened with
    bool fixed_gop = false;  // ve_fixed_GOP
    vi_record scratch{};
    vi_plan_summary_t plan_pending{};
    vi_plan_summary_t plan_summary{};
};

inline constexpr size_t VI_WRITE_BUFFER_BYTES = 16384;

extern vi_engine_state vi_state;

// The lock of vi_state. Holders that run long (the planners) call yield_to_waiters between steps:
// when another thread waits, the lock is handed over and taken back after it.
class vi_lock {
  public:
    vi_lock() { acquire(); }
    ~vi_lock();
    vi_lock(const vi_lock&) = delete;
    vi_lock& operator=(const vi_lock&) = delete;

    // True when other threads had the lock meanwhile.
    bool yield_to_waiters();

    static std::recursive_mutex& mutex();
    static std::atomic<int>& waiting();

  private:
    static void acquire();
};

// The frame rate of a frame-rate index (1..8) for byte budgets; 29.97 otherwise.
float vi_frame_rate(uint32_t frate_idx);
// A rate in bit/s as bytes per field at the open file's frame rate.
float vi_bytes_per_field(double rate);

// Inner forms without the lock, for callers that hold it.
int vi_close_locked(char* err);
int vi_flush_locked(char* err);
