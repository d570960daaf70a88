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
};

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
