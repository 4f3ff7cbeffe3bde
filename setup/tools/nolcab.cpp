// nolcab: writes a cabinet archive ("MSCF", version 1.3) from a list of files, as the build
// packs the installer's payload. Each folder of the archive has its own compression:
//   none   stored blocks
//   mszip  "CK" + one independent deflate stream per 32 KiB block
//   lzx    LZX window 2^21, written as uncompressed LZX blocks (one per 32 KiB frame)
// Every data block carries its checksum, and the archive is followed by a check of the whole:
// "SHA256" and the SHA-256 digest of every byte of the archive (the size its header gives),
// which the installer verifies before it changes anything. Readers of the format stop at that
// size and pass the check over.
//
//   nolcab [-t DOSDATE:DOSTIME] <manifest> <out.cab>
//
// The manifest has one entry a line:
//   folder <none|mszip|lzx>          starts a folder
//   file <stored name>\t<source path> adds a file to the current folder
// Empty lines and lines starting with '#' are skipped. A source without any write bit is stored
// read-only; one with an execute bit carries the attribute 0x40; every file has the archive bit.
// Stored times are the source's modification time in local time, unless -t gives one time.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Method { kNone = 0, kMszip = 1, kLzx = 3 };

constexpr uint32_t kBlock = 32768;
constexpr uint16_t kAttrReadOnly = 0x01;
constexpr uint16_t kAttrArchive = 0x20;
constexpr uint16_t kAttrExec = 0x40;
constexpr uint16_t kAttrUtf8 = 0x80;
constexpr int kLzxWindowBits = 21;

struct Entry {
    std::string name;
    std::string source;
    std::vector<uint8_t> data;
    uint16_t date = 0, time = 0, attribs = kAttrArchive;
};

struct Folder {
    Method method = Method::kNone;
    std::vector<Entry> files;
};

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "nolcab: %s\n", why.c_str());
    std::exit(1);
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// The cabinet data block checksum: 32-bit little-endian words folded with XOR, the tail bytes
// taken most significant first.
uint32_t Checksum(const uint8_t* p, size_t n, uint32_t seed) {
    uint32_t sum = seed;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        sum ^= uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 |
               uint32_t(p[i + 3]) << 24;
    uint32_t tail = 0;
    switch (n - i) {
        case 3:
            tail |= uint32_t(p[i++]) << 16;
            [[fallthrough]];
        case 2:
            tail |= uint32_t(p[i++]) << 8;
            [[fallthrough]];
        case 1:
            tail |= p[i];
            break;
        default:
            break;
    }
    return sum ^ tail;
}

// LZX bit writer: 16-bit little-endian words filled from their most significant bit.
class BitWriter {
  public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            word_ = uint16_t(word_ << 1 | ((value >> i) & 1));
            if (++used_ == 16) Flush();
        }
    }
    // Pads the current word with zero bits (nothing when it is empty).
    void Align() {
        if (used_ == 0) return;
        word_ = uint16_t(word_ << (16 - used_));
        Flush();
    }

  private:
    void Flush() {
        Put16(out_, word_);
        word_ = 0;
        used_ = 0;
    }
    std::vector<uint8_t>& out_;
    uint16_t word_ = 0;
    int used_ = 0;
};

std::vector<uint8_t> CompressBlock(Method m, const uint8_t* p, uint32_t n, bool first) {
    std::vector<uint8_t> out;
    switch (m) {
        case Method::kNone:
            out.assign(p, p + n);
            break;
        case Method::kMszip: {
            out = {'C', 'K'};
            z_stream z{};
            if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
                Z_OK)
                Fail("deflate cannot start");
            const size_t room = deflateBound(&z, n);
            out.resize(2 + room);
            z.next_in = const_cast<uint8_t*>(p);
            z.avail_in = n;
            z.next_out = out.data() + 2;
            z.avail_out = uInt(room);
            if (deflate(&z, Z_FINISH) != Z_STREAM_END) Fail("deflate failed");
            out.resize(2 + z.total_out);
            deflateEnd(&z);
            break;
        }
        case Method::kLzx: {
            // A frame is one uncompressed block: header bit (first frame only: no call
            // translation), block type 3, the 24-bit length, padding to the next word, the
            // three repeat offsets, the bytes and a pad byte after an odd length.
            BitWriter bits(out);
            if (first) bits.Bits(0, 1);
            bits.Bits(3, 3);
            bits.Bits(n >> 8, 16);
            bits.Bits(n & 0xFF, 8);
            bits.Align();
            for (int r = 0; r < 3; ++r) Put32(out, 1);
            out.insert(out.end(), p, p + n);
            if (n & 1) out.push_back(0);
            break;
        }
    }
    if (out.size() > kBlock + 6144) Fail("a compressed block is too large");
    return out;
}

void ReadSource(Entry& e, bool fixed_time, uint16_t date, uint16_t time) {
    struct stat st;
    if (::stat(e.source.c_str(), &st) != 0)
        Fail("cannot read " + e.source + ": " + std::strerror(errno));
    std::ifstream in(e.source, std::ios::binary);
    e.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) Fail("cannot read " + e.source);
    if (e.data.size() != size_t(st.st_size)) Fail("short read of " + e.source);
    if (!(st.st_mode & 0222)) e.attribs |= kAttrReadOnly;
    if (st.st_mode & 0111) e.attribs |= kAttrExec;
    for (unsigned char c : e.name)
        if (c >= 0x80) e.attribs |= kAttrUtf8;
    if (fixed_time) {
        e.date = date;
        e.time = time;
        return;
    }
    struct tm lt;
    const time_t t = st.st_mtime;
    localtime_r(&t, &lt);
    const int year = lt.tm_year + 1900 < 1980 ? 1980 : lt.tm_year + 1900;
    e.date = uint16_t((year - 1980) << 9 | (lt.tm_mon + 1) << 5 | lt.tm_mday);
    e.time = uint16_t(lt.tm_hour << 11 | lt.tm_min << 5 | lt.tm_sec / 2);
}

std::vector<Folder> ReadManifest(const std::string& path, bool fixed_time, uint16_t date,
                                 uint16_t time) {
    std::ifstream in(path);
    if (!in) Fail("cannot open the manifest " + path);
    std::vector<Folder> folders;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const std::string where = path + ":" + std::to_string(number);
        if (line.rfind("folder ", 0) == 0) {
            const std::string m = line.substr(7);
            Folder f;
            if (m == "none")
                f.method = Method::kNone;
            else if (m == "mszip")
                f.method = Method::kMszip;
            else if (m == "lzx")
                f.method = Method::kLzx;
            else
                Fail(where + ": unknown compression " + m);
            folders.push_back(std::move(f));
        } else if (line.rfind("file ", 0) == 0) {
            const size_t tab = line.find('\t', 5);
            if (tab == std::string::npos) Fail(where + ": a file line needs a tab");
            if (folders.empty()) Fail(where + ": a file before any folder");
            Entry e;
            e.name = line.substr(5, tab - 5);
            e.source = line.substr(tab + 1);
            if (e.name.empty() || e.name.size() > 255) Fail(where + ": bad stored name");
            ReadSource(e, fixed_time, date, time);
            folders.back().files.push_back(std::move(e));
        } else {
            Fail(where + ": unknown line");
        }
    }
    if (folders.empty()) Fail("the manifest names no folder");
    return folders;
}

// The check of the whole archive after it (see the top of this file).
void AppendWholeCheck(std::vector<uint8_t>& cab) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(cab.data(), cab.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
        length != 32)
        Fail("the archive's digest cannot be made");
    const char tag[] = "SHA256";
    cab.insert(cab.end(), tag, tag + 6);
    cab.insert(cab.end(), digest, digest + length);
}

std::vector<uint8_t> Build(const std::vector<Folder>& folders) {
    size_t file_count = 0;
    size_t names = 0;
    for (const Folder& f : folders)
        for (const Entry& e : f.files) {
            ++file_count;
            names += e.name.size() + 1;
        }
    if (file_count > 0xFFFF || folders.size() > 0xFFFF) Fail("too many files or folders");

    const uint32_t header_size = 36;
    const uint32_t folders_at = header_size;
    const uint32_t files_at = folders_at + uint32_t(8 * folders.size());
    const uint32_t data_at = files_at + uint32_t(16 * file_count + names);

    std::vector<uint8_t> out;
    out.insert(out.end(), {'M', 'S', 'C', 'F'});
    Put32(out, 0);
    Put32(out, 0);  // cabinet size, set at the end
    Put32(out, 0);
    Put32(out, files_at);
    Put32(out, 0);
    out.push_back(3);  // version 1.3
    out.push_back(1);
    Put16(out, uint32_t(folders.size()));
    Put16(out, uint32_t(file_count));
    Put16(out, 0);       // flags
    Put16(out, 0x4E4C);  // set identifier
    Put16(out, 0);       // cabinet index

    // Data blocks per folder, so that the folder entries know their starts and counts.
    std::vector<std::vector<uint8_t>> folder_data;
    std::vector<uint32_t> block_counts;
    for (const Folder& f : folders) {
        std::vector<uint8_t> all;
        for (const Entry& e : f.files) all.insert(all.end(), e.data.begin(), e.data.end());
        if (all.size() > 0x7FFF8000u) Fail("a folder holds too much data");
        std::vector<uint8_t> blocks;
        uint32_t count = 0;
        for (size_t at = 0; at < all.size(); at += kBlock) {
            const uint32_t n = uint32_t(std::min<size_t>(kBlock, all.size() - at));
            const std::vector<uint8_t> c = CompressBlock(f.method, all.data() + at, n, at == 0);
            uint8_t sizes[4] = {uint8_t(c.size()), uint8_t(c.size() >> 8), uint8_t(n),
                                uint8_t(n >> 8)};
            const uint32_t sum = Checksum(sizes, 4, Checksum(c.data(), c.size(), 0));
            Put32(blocks, sum);
            blocks.insert(blocks.end(), sizes, sizes + 4);
            blocks.insert(blocks.end(), c.begin(), c.end());
            ++count;
        }
        if (count > 0xFFFF) Fail("a folder has too many blocks");
        folder_data.push_back(std::move(blocks));
        block_counts.push_back(count);
    }

    uint32_t at = data_at;
    for (size_t i = 0; i < folders.size(); ++i) {
        Put32(out, at);
        Put16(out, block_counts[i]);
        uint32_t type = uint32_t(folders[i].method);
        if (folders[i].method == Method::kLzx) type |= kLzxWindowBits << 8;
        Put16(out, type);
        at += uint32_t(folder_data[i].size());
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        uint32_t offset = 0;
        for (const Entry& e : folders[i].files) {
            Put32(out, uint32_t(e.data.size()));
            Put32(out, offset);
            Put16(out, uint32_t(i));
            Put16(out, e.date);
            Put16(out, e.time);
            Put16(out, e.attribs);
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.push_back(0);
            offset += uint32_t(e.data.size());
        }
    }
    if (out.size() != data_at) Fail("internal layout error");
    for (const auto& d : folder_data) out.insert(out.end(), d.begin(), d.end());
    Set32(out, 8, uint32_t(out.size()));
    AppendWholeCheck(out);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool fixed_time = false;
    uint16_t date = 0, time = 0;
    int arg = 1;
    if (argc > 2 && std::strcmp(argv[1], "-t") == 0) {
        unsigned d = 0, t = 0;
        if (std::sscanf(argv[2], "%u:%u", &d, &t) != 2 || d > 0xFFFF || t > 0xFFFF)
            Fail("-t takes DOSDATE:DOSTIME");
        fixed_time = true;
        date = uint16_t(d);
        time = uint16_t(t);
        arg = 3;
    }
    if (argc - arg != 2) {
        std::fputs("usage: nolcab [-t DOSDATE:DOSTIME] <manifest> <out.cab>\n", stderr);
        return 2;
    }
    const std::vector<uint8_t> cab = Build(ReadManifest(argv[arg], fixed_time, date, time));
    const std::string out = argv[arg + 1];
    const std::string tmp = out + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) Fail("cannot create " + tmp + ": " + std::strerror(errno));
    const bool ok = std::fwrite(cab.data(), 1, cab.size(), f) == cab.size();
    if (std::fclose(f) != 0 || !ok) {
        std::remove(tmp.c_str());
        Fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) Fail("cannot rename to " + out);
    return 0;
}
