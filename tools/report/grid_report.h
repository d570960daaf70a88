// What an NTv2 file holds and what the module will do with it: the library's
// report (library/grid_report.h), with what the file system tells of the path
// before it is walked.
//
// Units as in the file: arc-seconds, latitude positive north, longitude
// positive WEST.
#pragma once

#include "library/grid_report.h"
#include "tools/system/text.h"  // quote_text, which shows the report's texts

#include <string>
#include <vector>

namespace tool {

using report::coverage;
using report::coverage_box;
using report::grid_report;
using report::grid_warning;
using report::load_step;
using report::other_format;
using report::overview_header;
using report::subgrid_header;

// Reads the file at `path` and judges it as ntv2_load(path, from_datum,
// to_datum) does. With null datums the file's own names are expected (the
// tool's --grid option). A path that does not exist, cannot be examined or is
// no regular file is reported so (not_found, not_openable, not_readable)
// without being opened; a file the walk refuses whose first 8 bytes are not
// the key NUM_OREC is reported as no NTv2 file (not_ntv2), with nothing of
// its headers. The report's `path` is the path as the tool shows paths
// (sys::display_path). Throws only when memory is short.
grid_report read_grid_report(const std::string& path, const char* from_datum, const char* to_datum);

// check's explanation of the module's refusal of the grid file in directory
// `dir`, named by `setting` (the environment variable, or "--grid-dir"):
// its sentences, the reason first, then what to do (the grid under another
// name and the command that links it, a value that names the file, ...).
// Defined with check (report/info.cpp).
std::vector<std::string> refusal_explained(const std::string& dir, const std::string& setting);

}  // namespace tool
