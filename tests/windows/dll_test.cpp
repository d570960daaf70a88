// quelmarn.dll as a Windows host sees it: loaded by file name, the entry
// points found by their undecorated names, the process detach of FreeLibrary
// releasing the grid, and the grid file shared with other programs.
//
// Each test loads the DLL and frees it again, so every test starts with the
// module freshly attached: no grid, no references.
#include "plugin/host_module.h"
#include "testkit/descriptors.h"
#include "testkit/fixture_grids.h"
#include "testkit/temp_dir.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The PE image of a loaded module: its base address is the HMODULE.
const IMAGE_DATA_DIRECTORY& directory(HMODULE m, int index) {
    auto* base = reinterpret_cast<const unsigned char*>(m);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[index];
}

std::vector<std::string> exported_names(HMODULE m) {
    auto* base = reinterpret_cast<const unsigned char*>(m);
    const auto& d = directory(m, IMAGE_DIRECTORY_ENTRY_EXPORT);
    std::vector<std::string> names;
    if (d.VirtualAddress == 0) return names;
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + d.VirtualAddress);
    auto* name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.emplace_back(reinterpret_cast<const char*>(base + name_rvas[i]));
    return names;
}

std::vector<std::string> imported_dlls(HMODULE m) {
    auto* base = reinterpret_cast<const unsigned char*>(m);
    const auto& d = directory(m, IMAGE_DIRECTORY_ENTRY_IMPORT);
    std::vector<std::string> dlls;
    if (d.VirtualAddress == 0) return dlls;
    for (auto* i = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + d.VirtualAddress);
         i->Name != 0; ++i) {
        std::string name = reinterpret_cast<const char*>(base + i->Name);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        dlls.push_back(name);
    }
    return dlls;
}

// The DLL as a host loads it, by its name; its entry points are this
// fixture's init, forward, reverse, close and dll_main.
struct Dll : ::testing::Test, dyn_nad_module {
    fixture::temp_dir dir;
    std::string grid_path;
    HMODULE module = nullptr;

    void SetUp() override {
        fixture::grid_file g;
        g.subgrids.push_back(fixture::make_subgrid_deg("ONLY", "NONE", 40, 42, 70, 72, 0.5));
        grid_path = dir.put("NTV2_0.GSB", fixture::write(g));
        // Set in the process environment after start-up, as a host does.
        ASSERT_TRUE(SetEnvironmentVariableA("ZERNDATUM", dir.path.c_str()));
        ASSERT_TRUE(dyn_nad_module_load(this, "quelmarn"))
            << "LoadLibraryA(\"quelmarn\"): " << missing << ", error " << GetLastError();
        module = static_cast<HMODULE>(library);
    }

    void TearDown() override {
        dyn_nad_module_unload(this);
        SetEnvironmentVariableA("ZERNDATUM", nullptr);
    }

    // Frees the DLL: the process detach. No test calls into it afterwards.
    void unload() {
        ASSERT_TRUE(FreeLibrary(module));
        module = nullptr;
        library = nullptr;
    }

    // Whether the grid file is held open by the module: Windows refuses to
    // rename a file that is open without delete sharing. Renames it back.
    bool grid_is_open() const {
        const std::string moved = grid_path + ".moved";
        if (!MoveFileA(grid_path.c_str(), moved.c_str())) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            return true;
        }
        EXPECT_TRUE(MoveFileA(moved.c_str(), grid_path.c_str()));
        return false;
    }

    // Whether the module shifts a point of the grid now.
    bool shifts() const {
        double lon = -71.2, lat = 41.3;
        EXPECT_EQ(forward(nullptr, &lon, &lat), 1);
        return lon != -71.2 || lat != 41.3;
    }
};

TEST_F(Dll, ExportsExactlyTheFiveUndecoratedNames) {
    std::vector<std::string> names = exported_names(module);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DllMain", "dyn_nad_close", "dyn_nad_forward",
                                               "dyn_nad_init", "dyn_nad_reverse"}));
    for (const char* decorated : {"_dyn_nad_init", "DllMain@12", "_DllMain@12"})
        EXPECT_EQ(GetProcAddress(module, decorated), nullptr) << decorated;
}

TEST_F(Dll, ImportsOnlySystemDlls) {
    // The C and C++ runtimes are linked in: no libstdc++, libgcc or
    // winpthread DLL may be needed beside the module.
    for (const std::string& dll : imported_dlls(module))
        EXPECT_TRUE(dll == "kernel32.dll" || dll == "msvcrt.dll") << dll;
}

TEST_F(Dll, InitShiftsAndTheLastCloseReleasesTheGrid) {
    void* first = nullptr;
    void* second = reinterpret_cast<void*>(1);
    ASSERT_EQ(init(&first), 1);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(init(&second), 1);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(shifts());

    double lon = -71.2, lat = 41.3;
    ASSERT_EQ(forward(first, &lon, &lat), 1);
    ASSERT_EQ(reverse(first, &lon, &lat), 1);
    EXPECT_NEAR(lon, -71.2, 1e-9);
    EXPECT_NEAR(lat, 41.3, 1e-9);

    EXPECT_EQ(close(first), 1);
    EXPECT_TRUE(grid_is_open());
    EXPECT_EQ(close(second), 1);
    EXPECT_FALSE(grid_is_open());
    EXPECT_FALSE(shifts());
}

TEST_F(Dll, InitFailsWithoutTheVariableAndWithoutTheFile) {
    void* handle = reinterpret_cast<void*>(1);
    ASSERT_TRUE(SetEnvironmentVariableA("ZERNDATUM", nullptr));
    EXPECT_EQ(init(&handle), 0);
    EXPECT_EQ(handle, nullptr);

    ASSERT_TRUE(SetEnvironmentVariableA("ZERNDATUM", (dir.path + "\\nowhere").c_str()));
    handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(init(&handle), 0);
    EXPECT_EQ(handle, nullptr);

    // A failed init holds nothing: once the variable names the grid's
    // directory, the next init loads it.
    ASSERT_TRUE(SetEnvironmentVariableA("ZERNDATUM", dir.path.c_str()));
    EXPECT_EQ(init(&handle), 1);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(close(handle), 1);
}

// Reasons 1 to 3 (process attach, thread attach, thread detach) change
// nothing; reason 0 (process detach) releases the grid whatever the count.
TEST_F(Dll, DllMainReleasesOnlyOnProcessDetach) {
    void* handle = nullptr;
    ASSERT_EQ(init(&handle), 1);
    ASSERT_EQ(init(&handle), 1);
    for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH}) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(dll_main(module, reason, nullptr), TRUE);
        EXPECT_TRUE(grid_is_open());
        EXPECT_TRUE(shifts());
    }
    EXPECT_EQ(dll_main(module, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_FALSE(grid_is_open());
    EXPECT_FALSE(shifts());
    // The count ended at 0, not below: the next init is a first reference
    // and loads the grid again.
    EXPECT_EQ(init(&handle), 1);
    EXPECT_TRUE(shifts());
    EXPECT_EQ(close(handle), 1);
    EXPECT_FALSE(grid_is_open());
}

TEST_F(Dll, FreeLibraryWithReferencesHeldClosesTheGrid) {
    const int handles_before = fixture::open_descriptors();
    void* handle = nullptr;
    ASSERT_EQ(init(&handle), 1);
    ASSERT_EQ(init(&handle), 1);
    ASSERT_TRUE(grid_is_open());
    unload();
    EXPECT_FALSE(grid_is_open());
    EXPECT_EQ(fixture::open_descriptors(), handles_before);
    EXPECT_TRUE(DeleteFileA(grid_path.c_str())) << "error " << GetLastError();
}

}  // namespace
