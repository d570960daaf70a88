// The package helper of scripts/lib.sh that scripts/test.sh and .ci/run
// share: as a user who cannot install, it lists what is missing by group and
// lets the run go on; with CI=true it installs or fails.
#include "tests/tool/tool_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace tooltest {
namespace {

TEST(ScriptsPackages, AnotherUserGetsTheListAndTheRunGoesOn) {
    temp_dir t;
    chmod(t.path.c_str(), 0755);
    const std::string scripts = t.path + "/scripts";
    mkdir(scripts.c_str(), 0755);
    spit(scripts + "/lib.sh", slurp(QUELMARN_SOURCE_DIR "/scripts/lib.sh"));
    // One package that is there (bash, in every group's machine), one that
    // never is.
    spit(scripts + "/packages.txt", "# package group\nbash demo\nquelmarn-no-such-package proj\n");
    chmod((scripts + "/lib.sh").c_str(), 0644);
    chmod((scripts + "/packages.txt").c_str(), 0644);
    const std::string script =
        "source \"$0/scripts/lib.sh\" && prepare_packages && "
        "echo \"groups=[$QUELMARN_MISSING_GROUPS]\" && "
        "group_missing proj && ! group_missing demo && echo ok";
    std::vector<std::string> as_other = {"/bin/bash", "-c", script, t.path};
    if (geteuid() == 0)
        as_other.insert(as_other.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    fixture::program_options o;
    o.env = {{"CI", nullptr}};
    const run_result r = fixture::run_program(as_other, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "  group proj: quelmarn-no-such-package\n")) << r.out;
    EXPECT_TRUE(contains(r.out,
                         "install them with: sudo apt-get install -y "
                         "quelmarn-no-such-package\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "groups=[proj]\nok\n")) << r.out;

    // With CI=true every part is required: the helper installs, and cannot
    // as that user, so it fails.
    if (geteuid() == 0) {
        o.env = {{"CI", "true"}};
        const run_result ci = fixture::run_program(as_other, o);
        EXPECT_NE(ci.status, 0) << ci.out << ci.err;
    }
}

}  // namespace
}  // namespace tooltest
