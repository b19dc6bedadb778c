// The command-line programs dpuTransMap and calibRst2calibDPU: arguments and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "conversionfixture.h"

namespace {

// Exit status of a program of the build, run with `args` from the test's scratch folder.
int run(const std::string& program, const std::string& args) {
    const std::string command =
        std::string(OCU_BINARY_DIR) + "/bin/" + program + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConversionTools, AnswerHelp) {
    EXPECT_EQ(run("dpuTransMap", "--help"), 0);
    EXPECT_EQ(run("calibRst2calibDPU", "--help"), 0);
}

TEST(ConversionTools, DpuTransMapExitStatusFollowsTheOutcome) {
    const std::string folder = convtest::freshFolder();
    const std::string remap = folder + "/remap.dat", table = folder + "/lut.dat";
    convtest::writeFile(remap, std::string(128 * 64 * 8, '\0'));
    struct {
        std::string args;
        int status;
    } cases[] = {
        {remap + " " + table + " 128 64", 0},
        {remap + " " + table + " 128 65", 1},   // remap file too short
        {remap + " " + table + " 127 64", 1},   // width refused
        {remap + " " + table + " 128", 1},      // argument missing
        {remap + " " + table + " -128 64", 1},  // not unsigned
        {remap + " " + table + " 128x 64", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run("dpuTransMap", c.args), c.status) << c.args;
    EXPECT_FALSE(convtest::fileExists(table)) << "the last refused run leaves no table";
    EXPECT_EQ(run("dpuTransMap", remap + " " + table + " 128 64"), 0);
    EXPECT_EQ(convtest::readFile(table).size(), 20u + 4 * 128 * 64);
}

TEST(ConversionTools, CalibRst2calibDPUConvertsWithTwoOrFourPaths) {
    const convtest::FreshResult fresh = convtest::freshResult(convtest::makeResult(64, 128));
    const std::string& folder = fresh.folder;
    const std::string& result = fresh.path;
    const convtest::ResultData& data = fresh.data;
    const std::string param = folder + "/calib.dat";

    EXPECT_EQ(run("calibRst2calibDPU", result + " " + param), 0);
    convtest::expectParamFile(param, data);
    EXPECT_EQ(run("calibRst2calibDPU",
                  result + " " + param + " " + folder + "/l1.dat " + folder + "/l2.dat"),
              0);
    convtest::expectTableFile(folder + "/l1.dat", data.mapx1, data.mapy1);
    EXPECT_EQ(run("calibRst2calibDPU", result), 1);
    EXPECT_EQ(run("calibRst2calibDPU", ""), 1);
}

TEST(ConversionTools, CalibRst2calibDPUFailsWhenTheResultCannotBeRead) {
    const std::string folder = convtest::freshFolder();
    const std::string param = folder + "/calib.dat";
    EXPECT_EQ(run("calibRst2calibDPU", folder + "/missing.yml " + param), 1);
    EXPECT_FALSE(convtest::fileExists(param));
    EXPECT_EQ(run("calibRst2calibDPU", folder + "/missing.yml " + param + " " + folder +
                                           "/l1.dat " + folder + "/l2.dat"),
              1);
}

}  // namespace
