// `quelmarn plot`: the SVG it writes, and that a browser renders it.
#include "tests/tool/tool_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tooltest {
namespace {

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

TEST(ToolPlot, DrawsOutlinesShiftAndGraticule) {
    temp_dir t;
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    const std::string svg_path = t.path + "/map.svg";
    const run_result r = run_tool({"plot", path, "-o", svg_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string svg = slurp(svg_path);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_TRUE(contains(svg, "</svg>"));
    // One outline per sub-grid, coloured by depth: 0, 1 (two), 2.
    EXPECT_EQ(count_of(svg, "stroke=\"#d62728\" stroke-width=\"2\"><title>"), 1);
    EXPECT_EQ(count_of(svg, "stroke=\"#1f77b4\" stroke-width=\"1.5\"><title>"), 2);
    EXPECT_EQ(count_of(svg, "stroke=\"#ff7f0e\" stroke-width=\"1.5\"><title>"), 1);
    EXPECT_TRUE(contains(svg, "<title>LOW (parent MID)</title>"));
    EXPECT_TRUE(contains(svg, "Shift magnitude (m)"));
    EXPECT_TRUE(contains(svg, "depth 2"));
    EXPECT_TRUE(contains(svg, ">45\u00b0N</text>")) << "graticule label";
    EXPECT_TRUE(contains(svg, ">70\u00b0W</text>")) << "graticule label";
    EXPECT_GT(count_of(svg, "<rect"), 50) << "shaded cells";
}

TEST(ToolPlot, Errors) {
    temp_dir t;
    expect_error(run_tool({"plot", t.path + "/missing.gsb", "-o", t.path + "/m.svg"}), "does not exist");
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    expect_error(run_tool({"plot", path, "-o", t.path + "/no/such/dir/m.svg"}), "cannot write");
    std::vector<unsigned char> b = fixture::write(nested_grid());
    fixture::patch_key(b, 11, "SUBNAME");
    expect_error(run_tool({"plot", t.put("bad.gsb", b), "-o", t.path + "/m.svg"}), "SUB_NAME");
}

std::string find_chromium() {
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        const char* path_env = std::getenv("PATH");
        std::stringstream dirs(path_env ? path_env : "/usr/bin:/bin");
        for (std::string d; std::getline(dirs, d, ':');) {
            const std::string p = d + "/" + name;
            if (access(p.c_str(), X_OK) == 0) return p;
        }
    }
    return "";
}

TEST(ToolPlot, RendersInHeadlessChromium) {
    const std::string chromium = find_chromium();
    if (chromium.empty()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "chromium is not installed (CI=true)";
        GTEST_SKIP() << "chromium is not installed: apt-get install chromium";
    }
    temp_dir t;
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    const std::string svg = t.path + "/map.svg", png = t.path + "/map.png";
    ASSERT_EQ(run_tool({"plot", path, "-o", svg}).status, 0);
    const std::string profile = t.path + "/profile";
    mkdir(profile.c_str(), 0700);

    std::vector<std::string> args = {chromium, "--headless", "--disable-gpu"};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    for (const char* a : {"--disable-quic", "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync", "--hide-scrollbars"})
        args.push_back(a);
    args.push_back("--user-data-dir=" + profile);
    args.push_back("--screenshot=" + png);
    args.push_back("--window-size=1000,700");
    args.push_back(svg);
    const run_result run = fixture::run_program(args);
    ASSERT_NE(run.status, -1) << "chromium did not exit: " << run.end.describe();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<unsigned char> image = fixture::read_file(png);
    ASSERT_GT(image.size(), 24u) << "no screenshot";
    EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    auto be32 = [&](size_t at) {
        return uint32_t(image[at]) << 24 | uint32_t(image[at + 1]) << 16 |
               uint32_t(image[at + 2]) << 8 | image[at + 3];
    };
    EXPECT_EQ(be32(16), 1000u);  // IHDR width
    EXPECT_EQ(be32(20), 700u);   // IHDR height
    // A blank page compresses to a few hundred bytes; the map does not.
    EXPECT_GT(image.size(), 15000u);
}

}  // namespace
}  // namespace tooltest
