// The user's CRS through PROJ (the tool built with QUELMARN_WITH_PROJ).
#include "tools/convert/projection.h"

#include "tools/convert/proj_owned.h"

#include <proj.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <string>

namespace tool {

namespace {

// The last of PROJ's messages, for the one line of an error.
struct log_record {
    std::string last;
};

extern "C" void keep_message(void* data, int /*level*/, const char* message) {
    if (data != nullptr && message != nullptr) static_cast<log_record*>(data)->last = message;
}

// PROJ's messages while a CRS opens, kept rather than printed. The record
// leaves the context when the capture goes, on every way out of open_crs,
// before the context itself: no later message reaches a record that is gone.
class log_capture {
  public:
    explicit log_capture(PJ_CONTEXT* ctx) : ctx_(ctx) {
        proj_log_func(ctx_, &record_, keep_message);
        proj_log_level(ctx_, PJ_LOG_ERROR);
    }
    ~log_capture() {
        proj_log_level(ctx_, PJ_LOG_NONE);
        proj_log_func(ctx_, nullptr, keep_message);
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // The last message, as " (message)"; "" when PROJ gave no message.
    std::string last() const { return record_.last.empty() ? "" : " (" + record_.last + ")"; }

  private:
    PJ_CONTEXT* ctx_;
    log_record record_;
};

constexpr double RADIANS_PER_DEGREE = 0.017453292519943295;

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

bool same_name(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

std::string name_and_code(const PJ* p) {
    std::string s = std::string("\"") + proj_get_name(p) + "\"";
    const char* auth = proj_get_id_auth_name(p, 0);
    const char* code = proj_get_id_code(p, 0);
    if (auth != nullptr && code != nullptr) s += std::string(" (") + auth + ":" + code + ")";
    return s;
}

// Steps of a PROJ pipeline that change the datum; the way between a CRS and
// its own geographic CRS has none.
bool changes_datum(const std::string& definition) {
    for (const char* step :
         {"proj=hgridshift", "proj=helmert", "proj=cart", "proj=molodensky", "proj=xyzgridshift",
          "proj=deformation", "proj=tinshift", "proj=gridshift", "proj=vgridshift"})
        if (contains(definition, step)) return true;
    return false;
}

}  // namespace

struct crs_link::impl {
    proj_context_ptr context;         // first: released last
    pj_ptr to_degrees, from_degrees;  // null for a CRS already in degrees
};

crs_link::crs_link(std::unique_ptr<impl> p, crs_facts f)
    : impl_(std::move(p)), facts_(std::move(f)) {}

crs_link::~crs_link() = default;

bool projections_available() { return true; }

bool crs_link::to_degrees(double& x, double& y) const {
    if (!impl_->to_degrees) return true;
    const PJ_COORD r = proj_trans(impl_->to_degrees.get(), PJ_FWD, proj_coord(x, y, 0, 0));
    if (!std::isfinite(r.xy.x) || !std::isfinite(r.xy.y)) return false;
    x = r.xy.x;
    y = r.xy.y;
    return true;
}

bool crs_link::from_degrees(double& lon, double& lat) const {
    if (!impl_->from_degrees) return true;
    const PJ_COORD r = proj_trans(impl_->from_degrees.get(), PJ_FWD, proj_coord(lon, lat, 0, 0));
    if (!std::isfinite(r.xy.x) || !std::isfinite(r.xy.y)) return false;
    lon = r.xy.x;
    lat = r.xy.y;
    return true;
}

namespace {

// The CRS the user's text names: a PROJ string as cs2cs takes it
// ("+proj=utm +zone=18 +datum=NAD27" names a CRS once it says so), a bare
// name only when it is the CRS's exact name, and of a CRS bound to WGS 84
// (+towgs84, +nadgrids) its base, without the datum change the binding
// would bring. Null with the reason.
pj_ptr create_crs(PJ_CONTEXT* ctx, const std::string& text, const log_capture& log,
                  std::string& error) {
    std::string definition = text;
    if (contains(text, "proj=") && !contains(text, "type=") && text.find('[') == std::string::npos)
        definition += " +type=crs";
    pj_ptr crs(proj_create(ctx, definition.c_str()));
    if (!crs) {
        error = "PROJ does not know it as a CRS" + log.last();
        return nullptr;
    }
    if (!proj_is_crs(crs.get())) {
        error = "is no CRS (PROJ reads it as a coordinate operation)";
        return nullptr;
    }
    // PROJ also takes a loose match ("foo" finds "Amersfoort").
    if (text.find_first_of(":+=[{") == std::string::npos &&
        !same_name(text, proj_get_name(crs.get()))) {
        error = "no CRS has exactly that name (PROJ's nearest is " + name_and_code(crs.get()) +
                "); give the exact name or the code";
        return nullptr;
    }
    if (proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS) {
        crs.reset(proj_get_source_crs(ctx, crs.get()));
        if (!crs) error = "PROJ gives no base of this bound CRS";
    }
    return crs;
}

// The geographic CRS below `crs`, which must count degrees from Greenwich as
// the module does. Null with the reason.
pj_ptr geographic_base(PJ_CONTEXT* ctx, const PJ* crs, const log_capture& log, std::string& error) {
    pj_ptr geodetic(proj_crs_get_geodetic_crs(ctx, crs));
    if (!geodetic) {
        error = "has no geodetic CRS" + log.last();
        return nullptr;
    }
    const PJ_TYPE type = proj_get_type(geodetic.get());
    if (type == PJ_TYPE_GEOCENTRIC_CRS) {
        error =
            "is a geocentric CRS: the tool reads longitude and latitude, or projected "
            "coordinates";
        return nullptr;
    }
    if (type != PJ_TYPE_GEOGRAPHIC_2D_CRS && type != PJ_TYPE_GEOGRAPHIC_3D_CRS) {
        error = "has no geographic CRS below it";
        return nullptr;
    }
    const pj_ptr cs(proj_crs_get_coordinate_system(ctx, geodetic.get()));
    double factor = 0;
    const char* unit = nullptr;
    if (!cs ||
        !proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, &factor, &unit, nullptr,
                               nullptr) ||
        std::fabs(factor - RADIANS_PER_DEGREE) > 1e-15) {
        error =
            std::string("counts angles in ") + (unit ? unit : "unknown units") + ", not degrees";
        return nullptr;
    }
    const pj_ptr pm(proj_get_prime_meridian(ctx, geodetic.get()));
    double pm_lon = 0;
    if (!pm || !proj_prime_meridian_get_parameters(ctx, pm.get(), &pm_lon, nullptr, nullptr) ||
        pm_lon != 0) {
        error = std::string("counts longitude from the prime meridian ") +
                (pm ? proj_get_name(pm.get()) : "unknown") + ", not from Greenwich";
        return nullptr;
    }
    return geodetic;
}

// The name and semi-major axis of the CRS's ellipsoid, when PROJ gives one.
void read_ellipsoid(PJ_CONTEXT* ctx, const PJ* crs, crs_facts& facts) {
    const pj_ptr ellipsoid(proj_get_ellipsoid(ctx, crs));
    if (!ellipsoid) return;
    facts.ellipsoid = proj_get_name(ellipsoid.get());
    proj_ellipsoid_get_parameters(ctx, ellipsoid.get(), &facts.semi_major, nullptr, nullptr,
                                  nullptr);
}

// The name of the CRS's datum, or of its datum ensemble ("World Geodetic
// System 1984 ensemble"); "" when PROJ gives neither.
std::string datum_name(PJ_CONTEXT* ctx, const PJ* crs) {
    pj_ptr datum(proj_crs_get_datum(ctx, crs));
    if (!datum) datum.reset(proj_crs_get_datum_ensemble(ctx, crs));
    const char* name = datum ? proj_get_name(datum.get()) : nullptr;
    return name ? name : "";
}

// The ways from a projected CRS to its geographic base and back, in the
// order easting, northing (longitude, latitude), with no datum step between.
// False with the reason.
bool link_projection(PJ_CONTEXT* ctx, const PJ* crs, const PJ* geodetic, crs_link::impl& link,
                     const log_capture& log, std::string& error) {
    const pj_ptr to(proj_create_crs_to_crs_from_pj(ctx, crs, geodetic, nullptr, nullptr));
    const pj_ptr from(proj_create_crs_to_crs_from_pj(ctx, geodetic, crs, nullptr, nullptr));
    if (to) link.to_degrees.reset(proj_normalize_for_visualization(ctx, to.get()));
    if (from) link.from_degrees.reset(proj_normalize_for_visualization(ctx, from.get()));
    if (!link.to_degrees || !link.from_degrees) {
        error = "PROJ finds no way between it and its geographic CRS" + log.last();
        return false;
    }
    for (PJ* p : {link.to_degrees.get(), link.from_degrees.get()}) {
        const PJ_PROJ_INFO info = proj_pj_info(p);
        const std::string def = info.definition ? info.definition : "";
        if (changes_datum(def)) {
            error =
                "PROJ would change the datum between it and its own geographic CRS (" + def + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<crs_link> open_crs(const std::string& text, std::string& error) {
    auto link = std::make_unique<crs_link::impl>();
    link->context.reset(proj_context_create());
    PJ_CONTEXT* const ctx = link->context.get();
    if (ctx == nullptr) {
        error = "PROJ cannot start (no context)";
        return nullptr;
    }
    // After the context, so that it goes first; messages from later calls
    // would be of single points, and are not shown.
    const log_capture log(ctx);
    const pj_ptr crs = create_crs(ctx, text, log, error);
    if (!crs) return nullptr;
    const pj_ptr geodetic = geographic_base(ctx, crs.get(), log, error);
    if (!geodetic) return nullptr;
    crs_facts facts;
    facts.text = text;
    facts.name = proj_get_name(crs.get());
    read_ellipsoid(ctx, crs.get(), facts);
    facts.datum = datum_name(ctx, crs.get());
    const PJ_TYPE type = proj_get_type(crs.get());
    facts.degrees = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
    if (!facts.degrees && !link_projection(ctx, crs.get(), geodetic.get(), *link, log, error))
        return nullptr;
    return std::make_unique<crs_link>(std::move(link), std::move(facts));
}

}  // namespace tool
