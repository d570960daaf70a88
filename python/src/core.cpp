// quelmarn._core: the Python extension over libquelmarn. A grid_core holds
// one open library grid and a pool of its contexts; each conversion takes a
// context from the pool for its own thread, converts with the GIL released,
// and gives it back, so one grid serves any number of threads at once, each
// with a context of its own. Input checking, shapes and types are the Python
// side's (quelmarn/_grid.py); here arrays are contiguous float64 already.
#include <quelmarn/quelmarn.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

// ---- The grid's description ---------------------------------------------
// The JSON document of `quelmarn info --json`, from quelmarn_describe_file or
// quelmarn_describe_memory. They give 0 only when memory is short (a path and
// bytes from here are never null): std::bad_alloc, which is MemoryError.
namespace describe {

// The whole document of a writer that works as snprintf does. A file can
// grow between two reads of it: then it is asked again, with more room.
template <class Write>
std::string document(Write write) {
    std::string json(4096, '\0');
    for (;;) {
        const size_t length = write(json.data(), json.size());
        if (length == 0) throw std::bad_alloc();
        if (length < json.size()) {
            json.resize(length);
            return json;
        }
        json.assign(length + 1, '\0');
    }
}

std::string file(const std::string& path, const char* from, const char* to) {
    return document([&](char* json, size_t size) -> size_t {
        return quelmarn_describe_file(path.c_str(), from, to, json, size);
    });
}

std::string memory(const void* bytes, size_t n, const std::string& name, const char* from,
                   const char* to) {
    return document([&](char* json, size_t size) -> size_t {
        return quelmarn_describe_memory(bytes, n, name.c_str(), from, to, json, size);
    });
}

}  // namespace describe

namespace {

// The library's handles, held as the opens give them.
using quelmarn::context_ptr;
using quelmarn::grid_ptr;

// A datum argument: None accepts the file's own name.
const char* datum(const std::optional<std::string>& name) { return name ? name->c_str() : nullptr; }

// Bytes a grid reads in place, with the Python object that owns them.
struct held_bytes {
    py::bytes owner;
    const char* data = nullptr;
    size_t size = 0;
};

held_bytes hold(const py::bytes& bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw py::error_already_set();
    return {bytes, data, static_cast<size_t>(size)};
}

class grid_core {
  public:
    grid_core(grid_ptr grid, py::object bytes_owner)
        : bytes_owner_(std::move(bytes_owner)), grid_(std::move(grid)) {}

    // Idle contexts and the caller's hold go now; a context still converting
    // in another thread holds the grid until it is given back (and freed).
    void close() {
        std::vector<context_ptr> idle;
        grid_ptr grid;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idle.swap(idle_);
            grid.swap(grid_);
        }
    }

    bool closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !grid_;
    }

    // The grid's SYSTEM_F and SYSTEM_T as bytes, and its number of sub-grids.
    py::tuple names() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!grid_) throw std::invalid_argument("the grid is closed");
        return py::make_tuple(py::bytes(quelmarn_grid_source_datum(grid_.get())),
                              py::bytes(quelmarn_grid_target_datum(grid_.get())),
                              quelmarn_grid_subgrid_count(grid_.get()));
    }

    // Converts lon[i], lat[i] in place and writes status[i]; with `keep`
    // false a point not converted becomes NaN, NaN. The GIL is released
    // throughout. Returns the number converted.
    size_t convert(bool reverse, py::array_t<double, py::array::c_style> lon,
                   py::array_t<double, py::array::c_style> lat,
                   py::array_t<uint8_t, py::array::c_style> status, bool keep) {
        const size_t n = static_cast<size_t>(lon.size());
        if (static_cast<size_t>(lat.size()) != n || static_cast<size_t>(status.size()) != n)
            throw std::invalid_argument("lon, lat and status differ in size");
        double* x = lon.mutable_data();
        double* y = lat.mutable_data();
        uint8_t* s = status.mutable_data();
        py::gil_scoped_release release;
        context_ptr ctx = take();
        const size_t converted = reverse ? quelmarn_reverse(ctx.get(), n, x, y, s)
                                         : quelmarn_forward(ctx.get(), n, x, y, s);
        give(std::move(ctx));
        if (!keep && converted != n) unconverted_to_nan(n, x, y, s);
        return converted;
    }

    // One point, from and to Python floats: no array is made, and the GIL
    // is kept (one point takes less time than releasing it).
    py::tuple point(bool reverse, double lon, double lat, bool keep) {
        unsigned char s = QUELMARN_INVALID;
        context_ptr ctx = take();
        if (reverse)
            quelmarn_reverse(ctx.get(), 1, &lon, &lat, &s);
        else
            quelmarn_forward(ctx.get(), 1, &lon, &lat, &s);
        give(std::move(ctx));
        if (!keep) unconverted_to_nan(1, &lon, &lat, &s);
        return py::make_tuple(lon, lat, static_cast<int>(s));
    }

  private:
    static void unconverted_to_nan(size_t n, double* x, double* y, const uint8_t* s) {
        constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
        for (size_t i = 0; i < n; ++i) {
            if (s[i] != QUELMARN_CONVERTED) x[i] = y[i] = NaN;
        }
    }

    // A context of the pool, or a new one when every one is in use.
    context_ptr take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!grid_) throw std::invalid_argument("the grid is closed");
        if (!idle_.empty()) {
            context_ptr ctx = std::move(idle_.back());
            idle_.pop_back();
            return ctx;
        }
        context_ptr ctx(quelmarn_context_new(grid_.get()));
        if (!ctx) throw std::bad_alloc();
        return ctx;
    }

    // Back to the pool; after close() the context is freed here, and with
    // the last one the library's grid.
    void give(context_ptr ctx) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (grid_) idle_.push_back(std::move(ctx));
    }

    // The bytes of a grid opened from memory, declared first so that they
    // go last, after the grid that reads them.
    py::object bytes_owner_;
    std::mutex mutex_;
    grid_ptr grid_;  // null once closed
    std::vector<context_ptr> idle_;
};

// A refused open: the library's result code, the document of the file
// refused and the code's words (for a refusal whose document says the file
// loads: memory short in the open, or a file changed since).
py::tuple refused(int code, const std::string& json) {
    return py::make_tuple(code, py::none(), py::str(json), py::str(quelmarn_error_text(code)));
}

py::tuple opened(quelmarn_grid* g, py::object bytes_owner) {
    auto core = std::make_unique<grid_core>(grid_ptr(g), std::move(bytes_owner));
    return py::make_tuple(0, py::cast(std::move(core)), py::none(), py::none());
}

// The documents of a file and of bytes, the GIL released while they are read.
std::string described_file(const std::string& path, const char* from, const char* to) {
    py::gil_scoped_release release;
    return describe::file(path, from, to);
}

std::string described_memory(const held_bytes& b, const std::string& name, const char* from,
                             const char* to) {
    py::gil_scoped_release release;
    return describe::memory(b.data, b.size, name, from, to);
}

// open_path(path, from, to, node_budget) -> (code, core, json, text): the
// core, or the code, the document of the refused file and the code's words.
py::tuple open_path(const py::bytes& path_bytes, const std::optional<std::string>& from,
                    const std::optional<std::string>& to, std::optional<long long> budget) {
    const std::string path = path_bytes;
    if (path.find('\0') != std::string::npos)
        throw std::invalid_argument("the path holds a NUL character");
    quelmarn_grid* g = nullptr;
    int code;
    {
        py::gil_scoped_release release;
        code = budget ? quelmarn_grid_open_budget(path.c_str(), datum(from), datum(to), *budget, &g)
                      : quelmarn_grid_open(path.c_str(), datum(from), datum(to), &g);
    }
    if (code != QUELMARN_OK) return refused(code, described_file(path, datum(from), datum(to)));
    return opened(g, py::none());
}

// open_memory(bytes, name, from, to) -> as open_path. The bytes are read in
// place and held by the grid.
py::tuple open_memory(const py::bytes& bytes, const std::string& name,
                      const std::optional<std::string>& from,
                      const std::optional<std::string>& to) {
    const held_bytes b = hold(bytes);
    quelmarn_grid* g = nullptr;
    int code;
    {
        py::gil_scoped_release release;
        code = quelmarn_grid_open_memory(b.data, b.size, datum(from), datum(to), &g);
    }
    if (code != QUELMARN_OK)
        return refused(code, described_memory(b, name, datum(from), datum(to)));
    return opened(g, b.owner);
}

// The JSON document `quelmarn info --json` prints for a file, or for bytes
// called `name`.
py::str describe_path(const py::bytes& path_bytes, const std::optional<std::string>& from,
                      const std::optional<std::string>& to) {
    return py::str(described_file(path_bytes, datum(from), datum(to)));
}

py::str describe_bytes(const py::bytes& bytes, const std::string& name,
                       const std::optional<std::string>& from,
                       const std::optional<std::string>& to) {
    return py::str(described_memory(hold(bytes), name, datum(from), datum(to)));
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The engine of quelmarn over libquelmarn; use the package quelmarn.";
    m.attr("LIBRARY_VERSION") = quelmarn_version();
    m.attr("SOURCE_DATUM") = QUELMARN_SOURCE_DATUM;
    m.attr("TARGET_DATUM") = QUELMARN_TARGET_DATUM;
    m.attr("CONVERTED") = int{QUELMARN_CONVERTED};
    m.attr("OUTSIDE") = int{QUELMARN_OUTSIDE};
    m.attr("INVALID") = int{QUELMARN_INVALID};

    // The private constructor is the open functions'.
    py::class_<grid_core>(m, "GridCore")
        .def("close", &grid_core::close)
        .def_property_readonly("closed", &grid_core::closed)
        .def("names", &grid_core::names)
        .def("convert", &grid_core::convert, py::arg("reverse"), py::arg("lon").noconvert(),
             py::arg("lat").noconvert(), py::arg("status").noconvert(), py::arg("keep"))
        .def("point", &grid_core::point, py::arg("reverse"), py::arg("lon"), py::arg("lat"),
             py::arg("keep"));

    m.def("open_path", &open_path, py::arg("path"), py::arg("from_datum"), py::arg("to_datum"),
          py::arg("node_budget"));
    m.def("open_memory", &open_memory, py::arg("data"), py::arg("name"), py::arg("from_datum"),
          py::arg("to_datum"));
    m.def("describe_path", &describe_path, py::arg("path"), py::arg("from_datum"),
          py::arg("to_datum"));
    m.def("describe_bytes", &describe_bytes, py::arg("data"), py::arg("name"),
          py::arg("from_datum"), py::arg("to_datum"));
    m.def("error_text", &quelmarn_error_text, py::arg("code"));
}
