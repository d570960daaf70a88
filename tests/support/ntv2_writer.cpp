/*
 * Turns a description of a grid into the bytes of an NTv2 file and puts them on disk for a test.
 * Sub-grids are made and filled with nodes, then written in list order as 16-byte records. The
 * patch functions overwrite single records of the finished bytes, at indices that header_record
 * helps to find, so a file can be spoiled in one place. A temporary directory then holds the
 * result until its owner goes. The remaining helpers read files back, count open handles and
 * locate shared grids, with separate POSIX and Windows versions where the system calls differ.
 */
#include "tests/support/ntv2_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fixture {

namespace {

// Appends to a vector owned by the caller. A header record is an 8-byte key and an 8-byte value;
// each value method writes its key first, so a call adds a whole record, while key alone adds half
// of one.
struct record_writer {
    std::vector<unsigned char>& out;

    void key(const std::string& k) {
        char buf[8];
        std::memset(buf, ' ', 8);
        // A longer name is cut at 8 bytes and a shorter one keeps the blanks: "S_LAT" is followed
        // by three.
        std::memcpy(buf, k.data(), std::min<size_t>(8, k.size()));
        out.insert(out.end(), buf, buf + 8);
    }
    void text(const std::string& k, const std::string& v) {
        key(k);
        char buf[8];
        std::memset(buf, ' ', 8);
        std::memcpy(buf, v.data(), std::min<size_t>(8, v.size()));
        out.insert(out.end(), buf, buf + 8);
    }
    void integer(const std::string& k, int32_t v) {
        key(k);
        // The value takes four bytes; the other four stay zero to fill the record to 16.
        unsigned char buf[8] = {};
        uint32_t u;
        std::memcpy(&u, &v, 4);
        // Shifting fixes little-endian order whatever the host's own: 258 is stored as 02 01 00
        // 00.
        for (int i = 0; i < 4; ++i) buf[i] = (u >> (8 * i)) & 0xff;
        out.insert(out.end(), buf, buf + 8);
    }
    // The bit pattern is copied rather than converted, so unusual values such as infinities can be
    // put in a header.
    void real(const std::string& k, double v) {
        key(k);
        uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i) out.push_back((u >> (8 * i)) & 0xff);
    }
    // Node records have no key: four 32-bit floats fill the 16 bytes.
    void node_record(const node& n) {
        for (float f : n) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            for (int i = 0; i < 4; ++i) out.push_back((u >> (8 * i)) & 0xff);
        }
    }
};

// Counts node lines, one more than the whole increments in the span: 2700 / 900 gives 4 and 2000 /
// 900 gives 3. The allowance keeps a quotient rounded just below a whole number from losing a
// line. The result must fit 32 bits, since the cast is undefined beyond that.
int32_t count_of(double span, double inc) {
    return static_cast<int32_t>(span / inc + 1e-12) + 1;
}

}  // namespace

int32_t rows_of(const subgrid& s) { return count_of(s.n_lat - s.s_lat, s.lat_inc); }
int32_t cols_of(const subgrid& s) { return count_of(s.w_long - s.e_long, s.long_inc); }

// Bounds and increments must be set first, as the node counts come from them. Rows run from south
// to north and columns from east to west, and f is called once per node in that order, so a
// callback drawing random numbers gives repeatable nodes.
void fill_nodes(subgrid& s, const std::function<std::array<float, 2>(int, int)>& f) {
    s.nodes.clear();
    const int rows = rows_of(s), cols = cols_of(s);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            auto v = f(r, c);
            // The callback supplies the two shifts; the last two values are the same constants for
            // every node.
            s.nodes.push_back({v[0], v[1], 0.01f, 0.02f});
        }
}

subgrid make_subgrid(const std::string& name, const std::string& parent, double s_lat,
                     double n_lat, double e_long, double w_long, double lat_inc,
                     double long_inc) {
    subgrid s;
    s.name = name;
    s.parent = parent;
    s.s_lat = s_lat;
    s.n_lat = n_lat;
    s.e_long = e_long;
    s.w_long = w_long;
    s.lat_inc = lat_inc;
    s.long_inc = long_inc;
    // Distinct, irregular values so that every corner matters to the result;
    // the hash of the name keeps sub-grids apart.
    unsigned h = 0;
    // Unsigned arithmetic wraps without harm, and the cast gives the same hash whether char is
    // signed or not. The name "A" gives 65 and so a base of 0.65.
    for (char ch : name) h = h * 31 + static_cast<unsigned char>(ch);
    const float base = static_cast<float>(h % 97) * 0.01f;
    // The remainder terms break the plane that the row and column terms form; on a plane the cross
    // term of the bilinear sum would vanish and an error in it would not show.
    fill_nodes(s, [&](int r, int c) -> std::array<float, 2> {
        return {base + 0.25f + 0.0137f * r + 0.0021f * c + 0.0003f * ((r * 7 + c * 3) % 11),
                base - 1.5f + 0.0042f * r - 0.0119f * c + 0.0005f * ((r * 5 + c * 13) % 7)};
    });
    return s;
}

// One increment serves both directions, and longitudes are still positive west: 0.5 degree becomes
// 1800 arc-seconds.
subgrid make_subgrid_deg(const std::string& name, const std::string& parent,
                         double s_lat_deg, double n_lat_deg, double e_long_deg,
                         double w_long_deg, double inc_deg) {
    return make_subgrid(name, parent, s_lat_deg * 3600, n_lat_deg * 3600, e_long_deg * 3600,
                        w_long_deg * 3600, inc_deg * 3600, inc_deg * 3600);
}

// Does no validation, so inconsistent descriptions are written as given.
std::vector<unsigned char> write(const grid_file& g) {
    std::vector<unsigned char> out;
    record_writer w{out};
    // A count of zero or more is written as it stands, even if it contradicts the list; a negative
    // one means the real number of sub-grids.
    const int64_t num_file =
        g.num_file >= 0 ? g.num_file : static_cast<int64_t>(g.subgrids.size());
    w.integer("NUM_OREC", g.num_orec);
    w.integer("NUM_SREC", g.num_srec);
    w.integer("NUM_FILE", static_cast<int32_t>(num_file));
    w.text("GS_TYPE", g.gs_type);
    w.text("VERSION", g.version);
    w.text("SYSTEM_F", g.system_f);
    w.text("SYSTEM_T", g.system_t);
    w.real("MAJOR_F", g.major_f);
    w.real("MINOR_F", g.minor_f);
    w.real("MAJOR_T", g.major_t);
    w.real("MINOR_T", g.minor_t);
    for (const subgrid& s : g.subgrids) {
        w.text("SUB_NAME", s.name);
        w.text("PARENT", s.parent);
        w.text("CREATED", "01012026");
        w.text("UPDATED", "01012026");
        w.real("S_LAT", s.s_lat);
        w.real("N_LAT", s.n_lat);
        w.real("E_LONG", s.e_long);
        w.real("W_LONG", s.w_long);
        w.real("LAT_INC", s.lat_inc);
        w.real("LONG_INC", s.long_inc);
        // gs_count changes the declared count alone; the loop below still writes the nodes the
        // vector holds, so the two can be made to disagree.
        w.integer("GS_COUNT", static_cast<int32_t>(
                                  s.gs_count >= 0 ? s.gs_count
                                                  : static_cast<int64_t>(s.nodes.size())));
        for (const node& n : s.nodes) w.node_record(n);
    }
    if (g.end_record) {
        w.key("END");
        // Eight zero bytes complete the record begun by the key.
        for (int i = 0; i < 8; ++i) out.push_back(0);
    }
    return out;
}

// In a file of 48 bytes record 2 ends exactly at the end and passes, while record 3 throws. The
// negative test comes first because the cast would turn such an index into a huge one.
static void check_record(const std::vector<unsigned char>& b, int64_t record) {
    if (record < 0 || static_cast<size_t>(record * 16 + 16) > b.size())
        throw std::out_of_range("patch outside the file");
}

// Replaces bytes 0 to 7 of the record and leaves its value. Blanking first keeps the tail of a
// longer old key from surviving.
void patch_key(std::vector<unsigned char>& b, int64_t record, const std::string& key) {
    check_record(b, record);
    std::memset(&b[record * 16], ' ', 8);
    std::memcpy(&b[record * 16], key.data(), std::min<size_t>(8, key.size()));
}

// Same as patch_key, but for the value half, which starts at byte 8.
void patch_text(std::vector<unsigned char>& b, int64_t record, const std::string& text) {
    check_record(b, record);
    std::memset(&b[record * 16 + 8], ' ', 8);
    std::memcpy(&b[record * 16 + 8], text.data(), std::min<size_t>(8, text.size()));
}

// Takes exactly 8 bytes, enforced by the array type, and pads nothing, so NULs and other odd bytes
// can be placed in a value.
void patch_raw(std::vector<unsigned char>& b, int64_t record, const unsigned char (&value)[8]) {
    check_record(b, record);
    std::memcpy(&b[record * 16 + 8], value, 8);
}

// Four bytes change; the last four of the record keep what they held.
void patch_int(std::vector<unsigned char>& b, int64_t record, int32_t v) {
    check_record(b, record);
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) b[record * 16 + 8 + i] = (u >> (8 * i)) & 0xff;
}

void patch_real(std::vector<unsigned char>& b, int64_t record, double v) {
    check_record(b, record);
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) b[record * 16 + 8 + i] = (u >> (8 * i)) & 0xff;
}

// Follows declared counts, not the nodes present. Adding an offset reaches a field, for example 4
// for S_LAT and 10 for GS_COUNT. With i equal to the number of sub-grids it gives the record after
// the last nodes, where END stands if the counts are true.
int64_t header_record(const grid_file& g, size_t i) {
    int64_t r = g.num_orec;
    for (size_t k = 0; k < i; ++k) {
        const subgrid& s = g.subgrids[k];
        r += 11 + (s.gs_count >= 0 ? s.gs_count : static_cast<int64_t>(s.nodes.size()));
    }
    return r;
}

#if !defined(_WIN32)
temp_dir::temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quelmarn-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

// Empties the directory depth first, since rmdir refuses one with entries. Results are ignored, so
// a failed removal leaves files behind without failing the test.
static void remove_tree(const std::string& p) {
    if (DIR* d = opendir(p.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // Following these two entries would recurse without end or climb out of the directory.
            if (n == "." || n == "..") continue;
            std::string child = p + "/" + n;
            struct stat st;
            // lstat does not follow links, so a link to a directory is unlinked and its target
            // keeps its contents.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(child);
            else
                unlink(child.c_str());
        }
        closedir(d);
    }
    rmdir(p.c_str());
}

temp_dir::~temp_dir() { remove_tree(path); }
#else
temp_dir::temp_dir() {
    char base[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof base, base);
    // A result above MAX_PATH is the size that would have been needed, not a path. A successful
    // path ends in a backslash, which is why none is added below.
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
    // A name no other process or earlier directory holds: the process id and
    // a counter, retried while the name is taken.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string p = std::string(base) + "quelmarn-test-" +
                        std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
        if (CreateDirectoryA(p.c_str(), nullptr)) {
            path = p;
            return;
        }
        // A taken name is worth another try with the next counter value; any other error would
        // repeat, so the loop ends.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("CreateDirectoryA failed");
}

static void remove_tree(const std::string& p) {
    WIN32_FIND_DATAA e;
    HANDLE h = FindFirstFileA((p + "\\*").c_str(), &e);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string n = e.cFileName;
            if (n == "." || n == "..") continue;
            std::string child = p + "\\" + n;
            if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(h, &e));
        // The search handle keeps the directory in use, so it is closed before the removal.
        FindClose(h);
    }
    RemoveDirectoryA(p.c_str());
}

temp_dir::~temp_dir() { remove_tree(path); }
#endif

// Replaces a file of the same name and returns its full path. Binary mode matters on Windows,
// where text mode would put a carriage return before each byte 0x0A.
std::string temp_dir::put(const std::string& name, const std::vector<unsigned char>& bytes) const {
    std::string full = path + "/" + name;
    std::ofstream f(full, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + full);
    return full;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

#if !defined(_WIN32)
// Meant for comparison: a count taken before and after an action shows descriptors left open.
int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n - 1;  // the directory stream's own descriptor
}

// An empty environment variable counts as unset and falls back to the directory fixed at build
// time. An empty result tells the caller that the grid is not readable here.
std::string shared_grid(const std::string& name) {
    const char* env = std::getenv("QUELMARN_SHARED_GRIDS");
    std::string dir = env && *env ? env : QUELMARN_SHARED_GRIDS_DIR;
    std::string p = dir + "/" + name;
    return access(p.c_str(), R_OK) == 0 ? p : std::string();
}
#else
// Windows has no descriptor table; the process's open kernel handles serve
// the same purpose: a grid file left open shows as one more. They are counted
// by probing the low handle values (multiples of 4; a test process holds far
// fewer than 256 handles), since Wine does not count them in
// GetProcessHandleCount.
int open_descriptors() {
    int n = 0;
    for (uintptr_t value = 4; value < 1024; value += 4) {
        DWORD flags;
        // The query succeeds for a value that is an open handle and leaves that handle unchanged.
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
    }
    return n;
}

std::string shared_grid(const std::string& name) {
    const char* env = std::getenv("QUELMARN_SHARED_GRIDS");
    std::string dir = env && *env ? env : QUELMARN_SHARED_GRIDS_DIR;
    std::string p = dir + "/" + name;
    // A directory of that name counts as absent, like a missing file.
    const DWORD attributes = GetFileAttributesA(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? p
               : std::string();
}
#endif

}  // namespace fixture
