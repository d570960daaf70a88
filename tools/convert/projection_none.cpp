// The tool built without PROJ (QUELMARN_WITH_PROJ off): no CRS opens.
#include "tools/convert/projection.h"

namespace tool {

// Empty but complete: the unique_ptr member's destructor, instantiated by the constructor and
// destructor below, needs the full type.
struct crs_link::impl {};

crs_link::crs_link(std::unique_ptr<impl> p, crs_facts f)
    : impl_(std::move(p)), facts_(std::move(f)) {}

crs_link::~crs_link() = default;

bool projections_available() { return false; }

bool crs_link::to_degrees(double&, double&) const { return false; }
bool crs_link::from_degrees(double&, double&) const { return false; }

// The text is ignored; null comes back with the reason set, as for any refused CRS.
std::unique_ptr<crs_link> open_crs(const std::string&, std::string& error) {
    error = "this quelmarn is built without PROJ, which projected coordinates need";
    return nullptr;
}

}  // namespace tool
