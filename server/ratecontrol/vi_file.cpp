// The engine's open video information file: creation with its sequential writer, the read/write
// mapping of an existing file with validation, the comparison of its header with the parameters
// of the run, record access and closing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine_files.h"
#include "engine_params.h"
#include "vi_state.h"
#include "ve_core.h"

// Guarded by vi_lock: the helpers below that touch it take no lock of their own and count on the
// caller holding it.
vi_engine_state vi_state;

namespace {

// Number of vi_lock objects this thread holds. yield_to_waiters needs it because a recursive mutex
// taken twice is still held after one unlock.
thread_local int t_lock_depth = 0;

// The header of a file being created (create mode keeps it in memory only).
vi_header g_create_header;

// "<message> <path>" with the system's text of the last error.
void put_windows_error(char* err, const char* message, const std::string& path, DWORD code) {
    if (!err) return;
    char text[1024];
    // An empty path leaves out the angle brackets, which the record writer uses for its messages.
    if (path.empty()) {
        std::snprintf(text, sizeof text, "%s", message);
    } else {
        std::snprintf(text, sizeof text, "%s <%s>", message, path.c_str());
    }
    vi_format_windows_error(text, err, code);
}

bool stamp_of(const std::string& path, vi_file_stamp& stamp) {
    // The run's own file: no other program has its descriptor, only its size tells.
    if (std::shared_ptr<nol::OutputClaim> claim = engine_working_claim(path.c_str())) {
        HANDLE h = engine_claim_handle(*claim, false);
        LONGLONG size = 0;
        const bool known = h != INVALID_HANDLE_VALUE && GetFileSizeEx(h, &size);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // The time stays empty, so two stamps of a claimed file can differ only by their size.
        // When the size could not be read the stamp holds 0, and only the return value tells that
        // apart from an empty file.
        stamp = vi_file_stamp{uintmax_t(size), {}};
        return known;
    }
    std::error_code ec;
    stamp.size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    stamp.time = std::filesystem::last_write_time(path, ec);
    return !ec;
}

// The whole file the run claimed as `path`, read through the claim's descriptor.
bool read_claimed_image(const nol::OutputClaim& claim, std::vector<uint8_t>& bytes,
                        vi_file_stamp& stamp, DWORD& code) {
    HANDLE h = engine_claim_handle(claim, false);
    LONGLONG size = 0;
    if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &size) || size < 0) {
        // Read before CloseHandle, which may replace the thread's last error.
        code = GetLastError();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return false;
    }
    bytes.assign(size_t(size), 0);
    DWORD done = 0;
    // An empty file counts as read without a call. Otherwise the count must equal the size, so a
    // short read is a failure too.
    const bool read = bytes.empty() || (ReadFile(h, bytes.data(), DWORD(bytes.size()), &done) &&
                                        done == bytes.size());
    code = read ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_READ_FAULT);
    CloseHandle(h);
    stamp = vi_file_stamp{uintmax_t(size), {}};
    return read;
}

// The whole file, read while nobody changed it; false with the system's error code.
bool read_image(const std::string& path, std::vector<uint8_t>& bytes, vi_file_stamp& stamp,
                DWORD& code) {
    code = ERROR_SUCCESS;
    if (std::shared_ptr<nol::OutputClaim> claim = engine_working_claim(path.c_str()))
        return read_claimed_image(*claim, bytes, stamp, code);
    // The stamp is taken on both sides of the read. If size or time moved in between, or the bytes
    // read do not add up to the first size, the image could mix two versions of the file and is
    // refused.
    vi_file_stamp before, after;
    if (!stamp_of(path, before)) {
        code = ERROR_FILE_NOT_FOUND;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        code = ERROR_ACCESS_DENIED;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad() || !stamp_of(path, after) || !(after == before) || bytes.size() != before.size) {
        code = ERROR_READ_FAULT;
        return false;
    }
    // This stamp stays with the image: write_back compares the file with it before replacing
    // anything.
    stamp = after;
    return true;
}

// Writes `bytes` as the whole of the file: through the run's claim of it, or, without a run,
// under a claim of its own that replaces the file only once every byte is written. False with
// a message in err.
bool write_whole(char* err, const std::string& path, const std::vector<uint8_t>& bytes) {
    std::shared_ptr<nol::OutputClaim> claim = engine_working_claim(path.c_str());
    // Without a claim of the run, this function takes one and must also end it: Abandon after a
    // failed write, Commit after a whole one. A claim of the run is only written through and left
    // for the run to settle.
    const bool own = !claim;
    std::string why;
    if (own) {
        DWORD code = 0;
        claim = nol::OutputClaim::Take(
            {path, nol::OutputKind::kStream, "the video information file", false}, &why, &code);
        if (!claim) {
            // A nonzero code is a system error and gets the system's text; otherwise the claim's
            // own explanation in why is the message.
            if (code) {
                put_windows_error(err, "Could not write information-file", path, code);
            } else {
                vi_put_text(err, ENGINE_TEXT_SIZE, "%s\n", why.c_str());
            }
            return false;
        }
    }
    HANDLE h = engine_claim_handle(*claim, true);
    DWORD done = 0;
    const bool written = h != INVALID_HANDLE_VALUE &&
                         WriteFile(h, bytes.data(), DWORD(bytes.size()), &done) &&
                         done == bytes.size();
    const DWORD code = written ? DWORD(ERROR_SUCCESS) : GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (own) claim->MarkOpened();
    if (!written) {
        if (own) claim->Abandon();
        // A write that stops short can leave no error code, so zero is replaced to keep the
        // message from reporting success.
        put_windows_error(err, "Could not write information-file", path,
                          code ? code : DWORD(ERROR_WRITE_FAULT));
        return false;
    }
    if (own && !claim->Commit(&why)) {
        vi_put_text(err, ENGINE_TEXT_SIZE, "%s\n", why.c_str());
        return false;
    }
    return true;
}

const char kChangedText[] =
    "The video information file <%s> was changed by another program during the run.\nIt is "
    "left as that program wrote it; encode the analysis pass again.\n";

// Writes the image back over the file it was read from, unless that file changed meanwhile.
int write_back(char* err) {
    vi_engine_state& s = vi_state;
    // No image means a closed file or one in create mode. Both count as success, with nothing
    // written.
    if (!s.image_open) return 0;
    vi_file_stamp now;
    // A file whose stamp can no longer be read, for instance because it was deleted, is treated
    // like a changed one.
    if (!stamp_of(s.path, now) || !(now == s.stamp)) {
        vi_put_text(err, ENGINE_TEXT_SIZE, kChangedText, s.path.c_str());
        return -1;
    }
    if (!write_whole(err, s.path, s.image)) return -1;
    // The write has just changed the file's time, so the stamp is renewed; with the old one the
    // next flush would take this write for another program's.
    stamp_of(s.path, s.stamp);
    return 0;
}

// A file created without a run takes its name once it is whole (`whole`), or is left apart.
// False with a message when it cannot take its name.
bool settle_own_claim(char* err, bool whole) {
    std::string why;
    if (engine_settle_own_claim(vi_state.claim, vi_state.own_claim, whole, &why)) return true;
    vi_put_text(err, ENGINE_TEXT_SIZE, "%s\n", why.c_str());
    return false;
}

// Clears only the view of the file. The handle, the image and the claim must be let go by the
// caller first, as vi_close_locked does. The raised epoch lets code that kept the old value notice
// that its header and record pointers are out of date.
void forget_file() {
    vi_engine_state& s = vi_state;
    s.open = false;
    s.create_mode = false;
    s.header = nullptr;
    s.records = nullptr;
    s.n = 0;
    s.plan_committed = false;
    s.write_fill = 0;
    ++s.epoch;
}

// The header fields that carry an encoder parameter, written from it when a file is created and
// read back into it when an encode pass opens the file.
// clang-format off
#define VI_HEADER_PARAMS(X)                                                 \
    X(w, ve_w)                                                              \
    X(h, ve_h)                                                              \
    X(aspect_ratio_idx, ve_ASR)                                             \
    X(frate_idx, ve_frate_idx)                                              \
    X(i32_pulldown, ve_i32_pulldown)                                        \
    X(B_cnt, ve_B_cnt)                                                      \
    X(P_cnt, ve_P_cnt)                                                      \
    X(GOP_cnt, ve_GOP_cnt)                                                  \
    X(SEQ_cnt, ve_SEQ_cnt)                                                  \
    X(tc_in, xe_TCi)                                                        \
    X(tc_out, xe_TCo)                                                       \
    X(qmat_intra_enabled, ve_qmat_intra_enabled)                            \
    X(qmat_inter_enabled, ve_qmat_inter_enabled)
// clang-format on
#define VI_HEADER_MATRICES(X) X(qmat_intra, ve_qmat_intra) X(qmat_inter, ve_qmat_inter)

// The header of a new file, from the encoder's parameters.
void build_create_header(vi_header& h) {
    const engine_param_block& p = ve_core.param;
    std::memset(&h, 0, sizeof h);
    // The whole field is filled first, so the bytes behind the magic hold 0x1A rather than zero.
    std::memset(h.ident, 0x1A, sizeof h.ident);
    std::memcpy(h.ident, VI_MAGIC, VI_MAGIC_BYTES);
    NolFileInfo& f = h.info;
// The cast goes to the header field's own type, so a wider parameter is narrowed to what the file
// can hold.
#define VI_PUT(file, param) f.file = decltype(f.file)(p.param);
    VI_HEADER_PARAMS(VI_PUT)
#undef VI_PUT
#define VI_PUT(file, param)                         \
    static_assert(sizeof f.file == sizeof p.param); \
    std::memcpy(f.file, p.param, sizeof f.file);
    VI_HEADER_MATRICES(VI_PUT)
#undef VI_PUT
    f.alternate_scan = -1;
    f.plan_qfc_P1_cache = -1.0f;
    f.plan_qfc_Px_cache = -1.0f;
    static_assert(sizeof h.chapters == sizeof p.chap);
    std::memcpy(h.chapters, p.chap, sizeof h.chapters);
    // The positions begin as a byte copy of the same chapter block; the loop then clears reserved
    // and name, so only the remaining fields keep the chapters' values.
    std::memcpy(h.positions, p.chap, sizeof h.positions);
    for (vi_position& pos : h.positions) {  // the names start empty
        pos.reserved = 0;
        std::memset(pos.name, 0, sizeof pos.name);
    }
}

// Starts the sequential writer. The header goes out at once and the handle stays open for
// vi_append_record; closing adds only the records still in the buffer, so a later change to
// g_create_header does not reach the file through it.
int create_file(char* err, const char* path, int* created) {
    vi_engine_state& s = vi_state;
    // vi_state has room for one file, so the previous one is finished before its path and claim
    // are overwritten.
    vi_close_locked(nullptr);
    s.path = path;
    // The run's claim of the file, or one of the file's own: the file is written only through
    // the claim's descriptor, never by its name.
    s.claim = engine_working_claim(path);
    s.own_claim = !s.claim;
    if (s.own_claim) {
        std::string why;
        DWORD code = 0;
        s.claim = nol::OutputClaim::Take(
            {path, nol::OutputKind::kStream, "the video information file", false}, &why, &code);
        if (!s.claim) {
            if (code) {
                put_windows_error(err, "Could not create or open the file", s.path, code);
            } else {
                vi_put_text(err, ENGINE_TEXT_SIZE, "%s\n", why.c_str());
            }
            return -1;
        }
        s.claim->MarkOpened();
    }
    HANDLE h = engine_claim_handle(*s.claim, true);
    if (h == INVALID_HANDLE_VALUE) {
        put_windows_error(err, "Could not create or open the file", s.path, GetLastError());
        // No buffer is passed, so the system error just put in err is not replaced by the claim's
        // text.
        settle_own_claim(nullptr, false);
        return -1;
    }
    // Set as soon as the file is open for writing, so it can be 1 even though the header write
    // below fails and the call returns -1.
    if (created) *created = 1;
    s.create_mode = true;
    s.write_buffer.assign(VI_WRITE_BUFFER_BYTES, 0);
    s.write_fill = 0;
    build_create_header(g_create_header);
    DWORD done = 0;
    if (!WriteFile(h, &g_create_header, DWORD(VI_HEADER_BYTES), &done, nullptr) ||
        done != VI_HEADER_BYTES) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        s.create_mode = false;
        put_windows_error(err, "Could not write information-file", "", code);
        settle_own_claim(nullptr, false);
        return -1;
    }
    s.file = h;
    // vi_get_header hands out this copy in create mode, while record reads get the scratch record
    // because nothing is held in memory to read back.
    s.header = &g_create_header;
    s.open = true;
    ++s.epoch;
    return 0;
}

// The fields of the header that size the encoder's buffers and make its picture types, against
// the parameters of the run (the GOP length fitted to the pattern as the parameter check does).
bool header_matches(const NolFileInfo& f, const engine_param_block& p, char* err,
                    const char* path) {
    // Copies, so that fitting the GOP does not alter the caller's block. The GOP length in the
    // header is compared with the fitted value, not with the one asked for.
    int P = p.ve_P_cnt, GOP = p.ve_GOP_cnt;
    if (engine_gop_pattern_supported(P, p.ve_B_cnt))
        engine_fit_gop(&P, p.ve_B_cnt, &GOP, p.ve_i32_pulldown != 0 && p.ve_DVD != 0);
    struct field {
        const char* name;
        long long file, now;
    } const fields[] = {
        {"picture width", f.w, p.ve_w},
        {"picture height", f.h, p.ve_h},
        {"frame rate index", f.frate_idx, p.ve_frate_idx},
        {"P pictures", f.P_cnt, P},
        {"B pictures", f.B_cnt, p.ve_B_cnt},
        {"GOP length", f.GOP_cnt, GOP},
    };
    // Stops at the first difference, so one message names one field. A file made at width 720 and
    // opened by a run at 704 gives "another picture width (720, now 704)".
    for (const field& x : fields) {
        if (x.file == x.now) continue;
        vi_put_text(err, ENGINE_TEXT_SIZE,
                    "The video information file <%s> was made with another %s (%lld, now %lld).\n"
                    "Run the analysis pass again to re-create it.\n",
                    path, x.name, x.file, x.now);
        return false;
    }
    return true;
}

// The parameters the open file is compared with: the block, or the encoder's open parameters.
const engine_param_block* comparison_params(const engine_param_block* block) {
    if (block) return block;
    // A null result means there is nothing to compare with, and open_file then skips the
    // comparison.
    return ve_core.opened ? &ve_core.param : nullptr;
}

// The file wins over the block for every listed parameter, both matrices and the chapters;
// parameters outside the lists keep their values.
void copy_header_into(engine_param_block& p, const vi_header& h) {
    const NolFileInfo& f = h.info;
#define VI_GET(file, param) p.param = decltype(p.param)(f.file);
    VI_HEADER_PARAMS(VI_GET)
#undef VI_GET
#define VI_GET(file, param) std::memcpy(p.param, f.file, sizeof p.param);
    VI_HEADER_MATRICES(VI_GET)
#undef VI_GET
    std::memcpy(p.chap, h.chapters, sizeof p.chap);
    // The header has just supplied both time codes, so they are switched on whatever the block
    // said before.
    p.xe_TCi_enable = 1;
    p.xe_TCo_enable = 1;
}

// Reads the whole file into s.image and works on that copy: header and records are pointers into
// it, valid until the close, and changes reach the disk only through write_back. The image must
// therefore not be resized while the file is open. Every check runs before image_open is set, so a
// refused file is dropped and never written back.
int open_file(char* err, engine_param_block* block, const char* path, int validate) {
    vi_engine_state& s = vi_state;
    vi_close_locked(nullptr);
    s.path = path;
    // The run's own file is read through its claim; any other is looked at by its name here,
    // read only (a change is written back under a claim of its own).
    if (!engine_working_claim(path)) {
        // This probe yields the system's own error code, where read_image can only answer with a
        // few fixed ones. The handle is not kept.
        HANDLE probe = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
        if (probe == INVALID_HANDLE_VALUE) {
            put_windows_error(err, "Could not open the file", s.path, GetLastError());
            return -1;
        }
        CloseHandle(probe);
    }
    auto drop = [&s] {
        s.image.clear();
        s.image.shrink_to_fit();
    };
    DWORD code = ERROR_SUCCESS;
    if (!read_image(s.path, s.image, s.stamp, code) || s.image.empty()) {
        drop();
        // An empty file reads without an error, so it arrives here with ERROR_SUCCESS and is
        // reported as end of file instead.
        put_windows_error(err, "Could not open or create the file", s.path,
                          code == ERROR_SUCCESS ? DWORD(ERROR_HANDLE_EOF) : code);
        return -1;
    }
    // The magic is compared within the image, and a file must hold its whole header.
    if (!vi_magic_matches(s.image.data(), s.image.size())) {
        drop();
        vi_put_text(err, ENGINE_TEXT_SIZE, "Invalid video information file or version mismatch");
        return -1;
    }
    const vi_checks checks = validate ? vi_checks::write_back : vi_checks::ranges;
    if (vi_validate_image(s.image.data(), s.image.size(), path, checks, err, ENGINE_TEXT_SIZE) !=
        0) {
        drop();
        return -1;
    }
    auto* header = reinterpret_cast<vi_header*>(s.image.data());
    const engine_param_block* against = comparison_params(block);
    // Must come before copy_header_into: when the encoder's own parameters are the ones compared,
    // copying first would set the header against itself and no difference could show.
    if (against && !header_matches(header->info, *against, err, path)) {
        drop();
        return -1;
    }
    s.image_open = true;
    s.header = header;
    // The records follow the header without a gap, and their number comes from the size of the
    // image, not from a header field.
    s.records = reinterpret_cast<vi_record*>(s.image.data() + VI_HEADER_BYTES);
    s.n = int32_t(vi_record_count(s.image.size()));

    engine_param_block& core = ve_core.param;
    copy_header_into(core, *header);
    // The options read from here on (ve_adjust_q_matrix, ve_DVD, ve_fixed_GOP) are not carried by
    // the header, so they come from the caller's block or, without one, from the encoder.
    const engine_param_block& opts = block ? *block : core;
    bool halvable = false, quarterable = false;
    if (opts.ve_adjust_q_matrix)
        vi_matrix_scalability(header->info.qmat_intra, header->info.qmat_inter, &halvable,
                              &quarterable);
    s.matrix_halvable = halvable;
    s.matrix_quarterable = quarterable;
    // Matrices that can be scaled down allow a smaller qsv: 0.25 if they can be quartered, 0.5 if
    // only halved, else 1. With ve_adjust_q_matrix off both flags stay false and the minimum is 1.
    s.qsv_min = s.qfc_min = quarterable ? 0.25f : (halvable ? 0.5f : 1.0f);
    s.qsv_max = s.qfc_max = 104.0f;
    s.dvd = opts.ve_DVD != 0;
    s.fixed_gop = opts.ve_fixed_GOP != 0;
    if (block) {  // the caller's block gets the same, and the encoder's buffer size
        copy_header_into(*block, *header);
        block->ve_VBV_buffer_size_idx = core.ve_VBV_buffer_size_idx;
    }
    s.open = true;
    ++s.epoch;
    return 0;
}

}  // namespace

// --- The lock --------------------------------------------------------------------------------

std::recursive_mutex& vi_lock::mutex() {
    // A function-local static is built on first use, so the lock also works when called during the
    // start-up of other static objects.
    static std::recursive_mutex m;
    return m;
}

// Threads that have entered acquire but do not hold the mutex yet. It is atomic because the holder
// reads it while others are changing it.
std::atomic<int>& vi_lock::waiting() {
    static std::atomic<int> w{0};
    return w;
}

// The thread counts itself before it blocks; otherwise the holder could not see in
// yield_to_waiters that somebody is waiting. A nested call passes straight through the recursive
// mutex and raises the depth to 2.
void vi_lock::acquire() {
    waiting().fetch_add(1, std::memory_order_acq_rel);
    mutex().lock();
    waiting().fetch_sub(1, std::memory_order_acq_rel);
    ++t_lock_depth;
}

vi_lock::~vi_lock() {
    --t_lock_depth;
    mutex().unlock();
}

// Lets other threads in during long work under the lock. True means that the mutex was released
// for a while: the file may have been closed or replaced, so pointers into it and values copied
// from vi_state must be fetched again. False means that the lock was held throughout.
bool vi_lock::yield_to_waiters() {
    if (t_lock_depth != 1 || waiting().load(std::memory_order_acquire) == 0) return false;
    // Unlocking and locking again at once could let this thread win the mutex back, since it
    // promises no order. So it stays out until the count of waiters has dropped to zero.
    mutex().unlock();
    while (waiting().load(std::memory_order_acquire) > 0) std::this_thread::yield();
    // From here this thread is a waiter like any other, so another holder can yield to it in turn.
    waiting().fetch_add(1, std::memory_order_acq_rel);
    mutex().lock();
    waiting().fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

// --- Small shared rules
// ---------------------------------------------------------------------------

float vi_frame_rate(uint32_t frate_idx) {
    static const float kRates[9] = {29.97003f, 23.976025f, 24.0f,     25.0f, 29.97003f,
                                    30.0f,     50.0f,      59.94006f, 60.0f};
    // Index 0 or one above 8 gives 29.97003, the same rate as index 4.
    return frate_idx >= 1 && frate_idx <= 8 ? kRates[frate_idx] : kRates[0];
}

// The factor 0.0625 is 1/16: 8 bits to the byte and two fields to the frame. At 8,000,000 bit/s
// and 25 frames per second this gives 500,000 / 25 = 20,000 bytes. Without a header, index 4
// (29.97003) is used.
float vi_bytes_per_field(double rate) {
    const uint32_t idx = vi_state.header ? vi_state.header->info.frate_idx : 4;
    return float(rate * 0.0625 / double(vi_frame_rate(idx)));
}

void vi_format_windows_error(const char* text, char* err, uint32_t code) {
    if (!err) return;
    // The buffer behind err must hold ENGINE_TEXT_SIZE characters. The code is shown in
    // hexadecimal and in decimal, so 5 ends the text as "0x5 5".
    std::snprintf(err, ENGINE_TEXT_SIZE, "*** %s ***\n%s\n[Windows error code:\t0x%x %d]",
                  text ? text : "", GetSystemErrorText(code).c_str(), code, int(code));
}

// --- The open file ---------------------------------------------------------------------------

int vi_init(char* err, const engine_param_block* block) {
    vi_lock lock;
    if (err) err[0] = '\0';
    if (block) ve_open_encoder(block);
    // A file left open (a pass that ended early) is closed rather than leaked.
    vi_close_locked(nullptr);
    vi_engine_state& s = vi_state;
    s.path.clear();
    s.scratch = vi_record{};
    s.plan_pending = s.plan_summary = vi_plan_summary_t{};
    s.matrix_halvable = s.matrix_quarterable = false;
    // Range for matrices that cannot be scaled; open_file sets it anew from the matrices of the
    // file.
    s.qsv_min = s.qfc_min = 1.0f;
    s.qsv_max = s.qfc_max = 104.0f;
    return 0;
}

int vi_open(char* err, engine_param_block* block, const char* path, int create, int* created,
            int validate) {
    vi_lock lock;
    if (err) err[0] = '\0';
    if (created) *created = 0;
    if (!path || !path[0]) {
        vi_put_text(err, ENGINE_TEXT_SIZE, "No video information file name was given.\n");
        return -1;
    }
    // The block and validate matter only when an existing file is opened. A new file takes its
    // header from ve_core.param, so the encoder's parameters must be in place before a create.
    return create ? create_file(err, path, created) : open_file(err, block, path, validate);
}

// Tries a file without opening it: the image is local, and neither vi_state nor the encoder's
// parameters are touched, so no lock is needed. Returns 1 for a usable file and 0 otherwise,
// unlike the 0 and -1 of vi_open. With a null block the header is not compared at all, not even
// with the open encoder.
int vi_file_usable(char* err, const engine_param_block* block, const char* path) {
    if (err) err[0] = '\0';
    if (!path || !path[0]) {
        vi_put_text(err, ENGINE_TEXT_SIZE, "No video information file name was given.\n");
        return 0;
    }
    std::vector<uint8_t> image;
    vi_file_stamp stamp;
    DWORD code = ERROR_SUCCESS;
    if (!read_image(path, image, stamp, code)) {
        put_windows_error(err, "Could not open the file", path, code);
        return 0;
    }
    if (!vi_magic_matches(image.data(), image.size())) {
        vi_put_text(err, ENGINE_TEXT_SIZE, "Invalid video information file or version mismatch");
        return 0;
    }
    if (vi_validate_image(image.data(), image.size(), path, vi_checks::measurements, err,
                          ENGINE_TEXT_SIZE) != 0)
        return 0;
    const auto* header = reinterpret_cast<const vi_header*>(image.data());
    if (block && !header_matches(header->info, *block, err, path)) return 0;
    return 1;
}

// Finishes whichever kind of file is open; the caller holds the lock. A created file gets its
// buffered records, then its handle is closed, then its claim is settled. An opened file has its
// image written back. With nothing open it does nothing and returns 0.
int vi_close_locked(char* err) {
    vi_engine_state& s = vi_state;
    if (s.create_mode && s.file != INVALID_HANDLE_VALUE) {
        if (s.write_fill > 0) {
            DWORD done = 0;
            if (!WriteFile(s.file, s.write_buffer.data(), DWORD(s.write_fill), &done, nullptr)) {
                put_windows_error(err, "Could not write information-file", "", GetLastError());
                // Handle, buffer and fill are left as they are, so the next close tries to write
                // the same records again.
                return -1;
            }
            s.write_fill = 0;
        }
        const HANDLE h = s.file;
        // Cleared before the call, so that no later close can use the handle a second time,
        // whatever CloseHandle answers.
        s.file = INVALID_HANDLE_VALUE;
        if (!CloseHandle(h)) {
            settle_own_claim(nullptr, false);
            forget_file();
            put_windows_error(err, "Could not close the file", s.path, GetLastError());
            return -1;
        }
        if (!settle_own_claim(err, true)) {
            forget_file();
            return -1;
        }
    }
    int result = 0;
    if (s.image_open) {
        // The image is released even if this fails; the changes in it are then gone and only the
        // result and the message tell of it.
        result = write_back(err);
        s.image_open = false;
        s.image.clear();
        s.image.shrink_to_fit();
    }
    // The test keeps the epoch from moving when nothing was open, as in the first close that
    // vi_init or vi_open makes.
    if (s.open || s.header) forget_file();
    return result;
}

int vi_close(char* err) {
    vi_lock lock;
    if (err) err[0] = '\0';
    return vi_close_locked(err);
}

// Writes the image but keeps the file open. In create mode it returns 0 and leaves the buffered
// records where they are.
int vi_flush_locked(char* err) { return write_back(err); }

int vi_flush(char* err) {
    vi_lock lock;
    if (err) err[0] = '\0';
    return vi_flush_locked(err);
}

int vi_is_open() {
    vi_lock lock;
    return vi_state.open ? 1 : 0;
}

// The pointer outlives the lock taken here: it stays valid only until the file is closed or
// another one is opened.
vi_header* vi_get_header() {
    vi_lock lock;
    return vi_state.open ? vi_state.header : nullptr;
}

// The output is zeroed before the file is looked at, so a false result with a non-null out leaves
// a cleared structure rather than old values.
bool vi_file_info(NolFileInfo* out) {
    vi_lock lock;
    if (!out) return false;
    *out = NolFileInfo{};
    if (!vi_state.open || !vi_state.header) return false;
    *out = vi_state.header->info;
    return true;
}

int32_t vi_record_total() {
    vi_lock lock;
    return vi_state.open && !vi_state.create_mode ? vi_state.n : 0;
}

// Records land in the file in the order of the calls; the index is ignored. Without a file in
// create mode, or with a null record, the call returns 0 and stores nothing.
int vi_append_record(char* err, int32_t /*index*/, const vi_record* record) {
    vi_lock lock;
    vi_engine_state& s = vi_state;
    if (!s.create_mode || s.file == INVALID_HANDLE_VALUE || !record) return 0;
    std::memcpy(s.write_buffer.data() + s.write_fill, record, VI_RECORD_BYTES);
    s.write_fill += VI_RECORD_BYTES;
    // Relies on VI_WRITE_BUFFER_BYTES being a multiple of VI_RECORD_BYTES: the fill then meets the
    // buffer size exactly, and no record is copied past the end or cut by the write.
    if (s.write_fill < VI_WRITE_BUFFER_BYTES) return 0;
    DWORD done = 0;
    if (!WriteFile(s.file, s.write_buffer.data(), DWORD(VI_WRITE_BUFFER_BYTES), &done, nullptr)) {
        // The record is taken back out, so the caller can pass it again and the next copy still
        // fits in the buffer.
        s.write_fill -= VI_RECORD_BYTES;
        put_windows_error(err, "Could not write information-file", "", GetLastError());
        return -1;
    }
    s.write_fill = 0;
    return 0;
}

namespace {

// Without a mapped file every record read is the cleared scratch record: true when handed out.
bool hand_out_scratch(vi_record** out) {
    vi_engine_state& s = vi_state;
    if (out) *out = nullptr;
    if (s.open && !s.create_mode) return false;
    // Cleared at each call, so nothing a previous caller wrote into it shows up. There is just one
    // such record, and the next call wipes what an earlier pointer refers to.
    s.scratch = vi_record{};
    if (out) *out = &s.scratch;
    return true;
}

}  // namespace

int vi_get_record(char* err, int32_t index, vi_record** out) {
    vi_lock lock;
    const vi_engine_state& s = vi_state;
    if (hand_out_scratch(out)) return 0;
    if (index < 0 || index >= s.n) {
        vi_put_text(err, ENGINE_TEXT_SIZE,
                    "No record %d in the video information file <%s> (%d records)\n", index,
                    s.path.c_str(), s.n);
        return -1;
    }
    // Points into the image, not to a copy: what the caller writes there goes to the file at the
    // next flush or close.
    if (out) *out = &s.records[index];
    return 0;
}

int vi_find_record_by_frame(char* err, int32_t frame, vi_record** out) {
    vi_lock lock;
    const vi_engine_state& s = vi_state;
    if (hand_out_scratch(out)) return 0;
    // The search starts six records before the display index, relying on no picture being stored
    // earlier than that, and runs to the end. Frame 10 starts at record 4 and frame 3 at record 0;
    // frame 500 in a file of 300 starts at 299. The inner max keeps the upper limit from being -1
    // when there are no records.
    for (int32_t i = std::clamp(frame - 6, 0, std::max(s.n - 1, 0)); i < s.n; ++i) {
        if (s.records[i].frame_idx_dpy != frame) continue;
        if (out) *out = &s.records[i];
        return 0;
    }
    vi_put_text(err, ENGINE_TEXT_SIZE,
                "No record of picture %d in the video information file <%s>\n", frame,
                s.path.c_str());
    return -1;
}

int vi_reset_for_encode(char* err, const char* text) {
    vi_lock lock;
    vi_engine_state& s = vi_state;
    if (!s.open || s.create_mode) {
        vi_put_text(err, ENGINE_TEXT_SIZE,
                    "No video information file is open for the encode pass.\n");
        return -1;
    }
    // Cleared first because snprintf writes only the text and its terminator; the tail of a longer
    // earlier text would otherwise stay in the file.
    std::memset(s.header->text, 0, sizeof s.header->text);
    std::snprintf(s.header->text, sizeof s.header->text, "%s", text ? text : "");
    // Like the text, this changes the image only and reaches the disk with the next flush or
    // close.
    for (int32_t i = 0; i < s.n; ++i) s.records[i].ofs = 0;
    return 0;
}

// Returns a copy made under the lock. Closing a file does not reset these values, so they hold
// until the next vi_init or successful open.
vi_matrix_limits vi_get_matrix_limits() {
    vi_lock lock;
    const vi_engine_state& s = vi_state;
    return {s.qsv_min, s.qsv_max, s.matrix_halvable, s.matrix_quarterable};
}
