// Coordinates in a user's CRS (--from, --to), through PROJ: a projected CRS
// is inverted to geographic degrees on its own datum, and degrees are
// projected into it, with no change of datum; the datum shift between the
// two sides is the module's own. Builds without PROJ (QUELMARN_WITH_PROJ
// off) have the same interface and refuse every CRS.
#pragma once

#include <memory>
#include <string>

namespace tool {

// Whether this build has PROJ.
bool projections_available();

struct crs_facts {
    std::string text;       // as the user gave it
    std::string name;       // PROJ's name of the CRS
    bool degrees = false;   // geographic in degrees on Greenwich: no PROJ step
    std::string ellipsoid;  // its ellipsoid's name
    double semi_major = 0;  // metres
    std::string datum;      // PROJ's name of its datum or datum ensemble; "" unknown
};

// Whether PROJ's datum name `datum` is the datum the grid names `grid_datum`:
// for the module's "NAD83", NAD83 and each of its realisations as PROJ names
// them ("North American Datum 1983", "NAD83 (High Accuracy Reference
// Network)", "NAD83 Canadian Spatial Reference System", ...); for "NAD27",
// "North American Datum 1927" and its variants ("... (1976)", "... (CGQ77)").
// Unknown (true) for any other grid name, whose datums PROJ's names cannot be
// matched to, and for a CRS that names no datum (an empty `datum`, or PROJ's
// "Unknown based on ... ellipsoid").
inline bool datum_is(const std::string& datum, const std::string& grid_datum) {
    const auto starts = [&datum](const char* prefix) { return datum.rfind(prefix, 0) == 0; };
    // PROJ's name for a CRS that gives an ellipsoid and no datum
    // ("+proj=utm +ellps=clrk66"): nothing to compare.
    if (datum.empty() || starts("Unknown based on")) return true;
    if (grid_datum == "NAD83") return starts("North American Datum 1983") || starts("NAD83");
    if (grid_datum == "NAD27") return starts("North American Datum 1927") || starts("NAD27");
    return true;
}

// A CRS and the way between its coordinates and longitude/latitude degrees
// (positive east and north) on its own datum. Axis order is PROJ's order for
// visualisation: easting or longitude first, whatever the CRS declares.
class crs_link {
  public:
    ~crs_link();
    crs_link(const crs_link&) = delete;
    crs_link& operator=(const crs_link&) = delete;

    const crs_facts& facts() const { return facts_; }

    // In place: the CRS's x, y to degrees, and degrees to x, y. False when
    // PROJ cannot (outside the projection's domain), the values then
    // unspecified.
    bool to_degrees(double& x, double& y) const;
    bool from_degrees(double& lon, double& lat) const;

    struct impl;
    explicit crs_link(std::unique_ptr<impl> p, crs_facts f);

  private:
    std::unique_ptr<impl> impl_;
    crs_facts facts_;
};

// The CRS in `text`: anything proj_create accepts ("EPSG:26718", WKT,
// PROJJSON, a PROJ string, with or without +type=crs), a name only when it is
// the CRS's exact name. Null, with the reason in `error`, for text that is no
// CRS, a name PROJ only matches loosely, a geocentric CRS, or a geographic
// CRS not in degrees on Greenwich.
std::unique_ptr<crs_link> open_crs(const std::string& text, std::string& error);

}  // namespace tool
