// The writer and the memory-mapped reader of the pulldown information file. One file is written
// and one is read at a time in the process; each side keeps its own state behind its own lock.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine_diag.h"
#include "engine_files.h"
#include "i32_file.h"
#include "platform/kernel.h"

namespace {

void set_text(char* err, const std::string& text) {
    if (err) std::snprintf(err, ENGINE_TEXT_SIZE, "%s", text.c_str());
}

// "*** <what> ***", the system's text and the code, as the engine's information files report.
std::string windows_error(const std::string& what, DWORD code) {
    char tail[64];
    std::snprintf(tail, sizeof tail, "\n[Windows error code:\t0x%x %d]", unsigned(code), int(code));
    return "*** " + what + " ***\n" + GetSystemErrorText(code) + tail;
}

struct Writer {
    std::mutex lock;
    HANDLE file = INVALID_HANDLE_VALUE;
    // The claim the file is written through: the run's, or its own (`own_claim`), which the
    // finished file takes its name by.
    std::shared_ptr<nol::OutputClaim> claim;
    bool own_claim = false;
    std::unique_ptr<uint8_t[]> block;
    size_t fill = 0;
    bool failed = false;
};
Writer& writer() {
    static Writer w;
    return w;
}

struct Reader {
    std::mutex lock;
    MappedFile map;
    std::shared_ptr<nol::OutputClaim> claim;  // the run's file that is mapped, if any
    // Without a run: the file's bytes, read whole, and its name. A rebuild changes the bytes
    // here and writes them back under a claim of the file's own, never by its name.
    std::vector<uint8_t> copy;
    std::string path;
    i32_file_view view;
};
Reader& reader() {
    static Reader r;
    return r;
}

void close_mapping(Reader& r) {
    r.map.Close();
    r.view = i32_file_view{};
    r.claim.reset();
    r.copy.clear();
    r.copy.shrink_to_fit();
    r.path.clear();
}

// The rebuilt bytes of a file read without a run, written back whole: made new under a
// temporary name through a claim of the file, which replaces the file once every byte is there.
bool write_back(char* err, const Reader& r) {
    std::string why;
    DWORD code = 0;
    std::shared_ptr<nol::OutputClaim> claim = nol::OutputClaim::Take(
        {r.path, nol::OutputKind::kStream, "the pulldown information file", false}, &why, &code);
    if (!claim) {
        set_text(err,
                 code ? FormatWindowsError("Could not write file", r.path.c_str(), code) : why);
        return false;
    }
    HANDLE h = engine_claim_handle(*claim, true);
    DWORD done = 0;
    const bool written = h != INVALID_HANDLE_VALUE &&
                         WriteFile(h, r.copy.data(), DWORD(r.copy.size()), &done) &&
                         done == r.copy.size();
    const DWORD failure = written ? DWORD(ERROR_SUCCESS) : GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!written) {
        claim->Abandon();
        set_text(err, FormatWindowsError("Could not write file", r.path.c_str(),
                                         failure ? failure : DWORD(ERROR_WRITE_FAULT)));
        return false;
    }
    claim->MarkOpened();
    if (claim->Commit(&why)) return true;
    set_text(err, why);
    return false;
}

// The whole file `path` into `bytes`; false when it cannot be read.
bool read_whole(const char* path, std::vector<uint8_t>& bytes) {
    HANDLE h = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    LONGLONG size = 0;
    bool read = GetFileSizeEx(h, &size) && size >= 0 && uint64_t(size) < (uint64_t(1) << 31);
    if (read) {
        bytes.assign(size_t(size), 0);
        DWORD done = 0;
        read = bytes.empty() ||
               (ReadFile(h, bytes.data(), DWORD(bytes.size()), &done) && done == bytes.size());
    }
    CloseHandle(h);
    return read;
}

// A file written without a run takes its name once it is whole, or is left apart. False with
// a message when it cannot take its name.
bool settle_own_claim(char* err, Writer& w, bool whole) {
    std::string why;
    if (engine_settle_own_claim(w.claim, w.own_claim, whole, &why)) return true;
    set_text(err, why);
    return false;
}

int32_t write_out(char* err, Writer& w, size_t bytes) {
    DWORD done = 0;
    if (!WriteFile(w.file, w.block.get(), DWORD(bytes), &done) || done != bytes) {
        w.failed = true;
        set_text(err, windows_error("Could not write file", GetLastError()));
        return -1;
    }
    w.fill = 0;
    return 0;
}

}  // namespace

// --- Writer
// ---------------------------------------------------------------------------------------

int32_t i32_file_create(char* err, const char* path) {
    {
        // The run replaces the file: a client's mapping of it must not outlive its bytes.
        Reader& r = reader();
        std::lock_guard<std::mutex> rl(r.lock);
        close_mapping(r);
    }
    Writer& w = writer();
    std::lock_guard<std::mutex> lock(w.lock);
    if (w.file != INVALID_HANDLE_VALUE) CloseHandle(w.file);
    w.file = INVALID_HANDLE_VALUE;
    settle_own_claim(nullptr, w, false);
    w.failed = false;
    w.fill = 0;
    // The run's claim of the file, or one of the file's own: the file is written only through
    // the claim's descriptor, never by its name.
    w.claim = engine_working_claim(path);
    w.own_claim = !w.claim;
    if (w.own_claim) {
        std::string why;
        DWORD code = 0;
        w.claim = nol::OutputClaim::Take(
            {path, nol::OutputKind::kStream, "the pulldown information file", false}, &why, &code);
        if (!w.claim) {
            w.own_claim = false;
            set_text(err, code ? FormatWindowsError("Could not create the file", path, code) : why);
            return -1;
        }
        w.claim->MarkOpened();
    }
    w.file = engine_claim_handle(*w.claim, true);
    if (w.file == INVALID_HANDLE_VALUE) {
        set_text(err, FormatWindowsError("Could not create the file", path, GetLastError()));
        settle_own_claim(nullptr, w, false);
        return -1;
    }
    if (!w.block) w.block = std::make_unique<uint8_t[]>(I32_WRITE_BLOCK);
    i32_file_header(w.block.get());
    w.fill = I32_HEADER_BYTES;
    return 0;
}

int32_t i32_file_append(char* err, const i32_field_record* frame_records) {
    Writer& w = writer();
    std::lock_guard<std::mutex> lock(w.lock);
    if (w.file == INVALID_HANDLE_VALUE || w.failed) {
        set_text(err, windows_error("Could not write file",
                                    w.failed ? ERROR_WRITE_FAULT : ERROR_INVALID_HANDLE));
        w.failed = true;
        return -1;
    }
    std::memcpy(w.block.get() + w.fill, frame_records, 2 * I32_RECORD_BYTES);
    w.fill += 2 * I32_RECORD_BYTES;
    if (w.fill == I32_WRITE_BLOCK) return write_out(err, w, w.fill);
    return 0;
}

int32_t i32_file_finish(char* err) {
    Writer& w = writer();
    std::lock_guard<std::mutex> lock(w.lock);
    if (w.file == INVALID_HANDLE_VALUE) return 0;
    const bool written = w.fill == 0 || write_out(err, w, w.fill) == 0;
    CloseHandle(w.file);
    w.file = INVALID_HANDLE_VALUE;
    if (!written) {
        settle_own_claim(nullptr, w, false);
        return -1;
    }
    return settle_own_claim(err, w, true) ? 0 : -1;
}

bool i32_file_writing() {
    Writer& w = writer();
    std::lock_guard<std::mutex> lock(w.lock);
    return w.file != INVALID_HANDLE_VALUE;
}

// --- Reader
// ---------------------------------------------------------------------------------------

int32_t i32_file_open(char* err, const engine_param_block* block) {
    Reader& r = reader();
    std::lock_guard<std::mutex> lock(r.lock);
    close_mapping(r);
    char path[ENGINE_NAME_SIZE];
    std::memcpy(path, block->ve_i32_filename, sizeof path);
    path[ENGINE_NAME_SIZE - 1] = '\0';
    // The run's file is mapped through its claim's descriptor, never by its name.
    r.claim = engine_working_claim(path);
    bool mapped = false;
    if (r.claim) {
        HANDLE h = engine_claim_handle(*r.claim, false);
        mapped = h != INVALID_HANDLE_VALUE && r.map.OpenDescriptor(GetHandleFd(h), true);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    } else {
        mapped = read_whole(path, r.copy);
        r.path = path;
    }
    uint8_t* data = r.claim ? r.map.data() : r.copy.data();
    const size_t size = r.claim ? size_t(r.map.size()) : r.copy.size();
    if (!mapped || size == 0) {
        close_mapping(r);
        // (the file named after the engine's words, which stay as they are)
        set_text(err, std::string("Cound not open inverse 3:2 information file <") + path + ">");
        return -1;
    }
    if (i32_view_parse(err, data, size, &r.view) != 0) {
        close_mapping(r);
        return -1;
    }
    return 0;
}

int32_t i32_file_close(char*) {
    Reader& r = reader();
    std::lock_guard<std::mutex> lock(r.lock);
    close_mapping(r);
    return 0;
}

bool i32_file_is_open() {
    Reader& r = reader();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.view.data != nullptr;
}

int32_t i32_file_field_count() {
    Reader& r = reader();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.view.count;
}

int32_t i32_file_search(TimeCode tc, int32_t field_idx) {
    Reader& r = reader();
    std::lock_guard<std::mutex> lock(r.lock);
    if (!r.view.data) return -1;
    return i32_view_search(r.view, tc, field_idx);
}

int32_t i32_file_get_field(char* err, int32_t idx, i32_field_info* out) {
    Reader& r = reader();
    std::lock_guard<std::mutex> lock(r.lock);
    if (!r.view.data) {
        set_text(err, "Not open\n");
        return -1;
    }
    return i32_view_get_field(err, r.view, idx, out);
}

int32_t i32_file_rebuild(char* err, const engine_param_block* block, engine_i32_entry* table,
                         float ratio, float diff_avg, float diff_max) {
    Reader& r = reader();
    std::lock_guard<std::mutex> lock(r.lock);
    if (!r.view.data) {
        set_text(err, "Not open\n");
        return -1;
    }
    const int32_t result = i32_rebuild_phases(err, block, r.view.records, r.view.count, table,
                                              ratio, diff_avg * diff_avg, diff_max * diff_max);
    if (r.claim) {
        r.map.Flush();
    } else if (result >= 0 && !write_back(err, r)) {
        return -1;
    }
    return result;
}
