// Choosing and loading the grid a command works with, by the module's rules.
#include "tools/cli/commands.h"

#include "ntv2/ntv2.h"
#include "platform/platform.h"
#include "plugin/module_rules.h"
#include "tools/report/grid_report.h"
#include "tools/system/system.h"
#include "tools/system/text.h"

#include <cstdio>
#include <new>

namespace tool {

void report_error(const std::string& message) {
    std::fprintf(stderr, "quelmarn: %s\n", message.c_str());
}

std::string module_grid_path(const std::string& dir) {
    const malloc_ptr<char> path(grid_file_path(dir.c_str()));
    if (!path) throw std::bad_alloc();
    return path.get();
}

namespace {

// A grid that the engine would not load: the reason, from the walk; for
// the module's own file in `dir` (named by `setting`), check's whole
// explanation, what to do included, in the one line.
void report_refusal(const std::string& path, const char* from, const char* to,
                    const std::string* dir, const std::string& setting) {
    std::string why;
    if (dir) {
        for (const std::string& sentence : refusal_explained(*dir, setting))
            why += (why.empty() ? "" : " ") + sentence;
    } else {
        why = read_grid_report(path, from, to).failure;
    }
    report_error("cannot load " + shown_path(path) + ": " +
                 (why.empty() ? std::string("the engine refuses it") : why));
}

grid_ptr load_or_explain(const std::string& path, const char* from, const char* to,
                         const std::string* dir = nullptr, const std::string& setting = "") {
    // Only a regular file is opened: opening a FIFO waits for a writer.
    if (sys::status_of(path).kind != sys::file_kind::regular) {
        report_refusal(path, from, to, dir, setting);
        return nullptr;
    }
    // As the module loads it: its node budget from the environment, and the
    // module's own file by the module's rule.
    const malloc_ptr<char> budget(platform_getenv(CACHE_BUDGET_VARIABLE));
    grid_ptr grid(dir ? load_module_grid(dir->c_str(), budget.get())
                      : ntv2_load_with_budget(path.c_str(), from, to,
                                              cache_budget_bytes(budget.get())));
    if (!grid) report_refusal(path, from, to, dir, setting);
    return grid;
}

}  // namespace

grid_ptr open_grid(const grid_choice& choice) {
    // Any NTv2 file: the datum names are the ones its header holds.
    if (!choice.grid_file.empty()) return load_or_explain(choice.grid_file, nullptr, nullptr);
    std::string dir;
    if (choice.grid_dir_given) {
        dir = choice.grid_dir;
    } else {
        const malloc_ptr<char> value(platform_getenv(GRID_DIR_VARIABLE));  // as the module reads it
        if (!value) {
            report_error(std::string(GRID_DIR_VARIABLE) +
                         " is not set; give --grid-dir DIR or --grid FILE");
            return nullptr;
        }
        dir = value.get();
    }
    return load_or_explain(module_grid_path(dir), SOURCE_DATUM, TARGET_DATUM, &dir,
                           choice.grid_dir_given ? "--grid-dir" : GRID_DIR_VARIABLE);
}

}  // namespace tool
