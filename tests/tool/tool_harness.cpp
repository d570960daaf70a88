#include "tests/tool/tool_harness.h"

#include "plugin/module_rules.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tooltest {

child_process::~child_process() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

int child_process::wait() {
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

unique_fd::~unique_fd() {
    if (fd_ >= 0) close(fd_);
}

void exec_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUELMARN_TOOL_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUELMARN_TOOL_PATH, argv.data());
    _exit(127);
}

run_result run_tool(const std::vector<std::string>& args, const std::string& input,
                    const env_list& env) {
    static int serial = 0;
    temp_dir io;
    const std::string out = io.path + "/out" + std::to_string(++serial);
    const std::string err = out + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child: its standard streams, its environment, the tool.
        unsetenv(GRID_DIR_VARIABLE);
        unsetenv("QUELMARN_MODULE");
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value, 1);
            else
                unsetenv(name.c_str());
        }
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0) _exit(127);
        dup2(in, 0), dup2(o, 1), dup2(e, 2);
        exec_tool(args);
    }
    child_process child(pid);
    run_result r;
    r.status = child.wait();
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

void expect_error(const run_result& r, const std::string& part) {
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("quelmarn: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, part)) << "expected \"" << part << "\" in: " << r.err;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) v.push_back(line);
    return v;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

fixture::grid_file nested_grid() {
    fixture::grid_file g;
    g.subgrids.push_back(fixture::make_subgrid_deg("TOP", "NONE", 40, 50, 60, 80, 1.0));
    g.subgrids.push_back(fixture::make_subgrid_deg("MID", "TOP", 42, 46, 65, 71, 0.25));
    g.subgrids.push_back(fixture::make_subgrid_deg("LOW", "MID", 43, 44, 66, 67.5, 1.0 / 12));
    g.subgrids.push_back(fixture::make_subgrid_deg("SIDE", "TOP", 47, 49, 74, 78, 0.5));
    return g;
}

std::string grid_dir(const temp_dir& t, const std::string& name,
                     const std::vector<unsigned char>& bytes) {
    const std::string dir = t.path + "/" + name;
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + GRID_PATH_SUFFIX, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return dir;
}

std::vector<unsigned char> real_grid() {
    const std::string p = fixture::shared_grid("ntv2_0_downsampled.gsb");
    if (p.empty()) return {};
    std::vector<unsigned char> b = fixture::read_file(p);
    fixture::patch_text(b, 5, SOURCE_DATUM);
    fixture::patch_text(b, 6, TARGET_DATUM);
    return b;
}

namespace {

// The reference module, unloaded at the program's end.
struct loaded_reference {
    fixture::module_entries entries;
    loaded_reference() {
        std::string ignored;
        fixture::load_module_entries(QUELMARN_MODULE_PATH, entries, ignored);
    }
    ~loaded_reference() {
        if (entries.library != nullptr) dlclose(entries.library);
    }
};

}  // namespace

const fixture::module_entries& reference_module() {
    static const loaded_reference m;
    return m.entries;
}

module_session::module_session(const char* dir) {
    if (dir)
        setenv(GRID_DIR_VARIABLE, dir, 1);
    else
        unsetenv(GRID_DIR_VARIABLE);
    ok = m.init != nullptr && m.init(&handle) == 1;
}

module_session::~module_session() {
    if (ok) m.close(handle);
    unsetenv(GRID_DIR_VARIABLE);
}

}  // namespace tooltest
