// The generators write folders and files named on their command line, so what they refuse
// matters as much as what they write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"
#include "program_run.h"

using namespace e2etest;

namespace {

namespace fs = std::filesystem;

std::string program(const std::string& name) {
    return buildpaths::BinaryDir() + "/bin/" + name;
}

// A mistyped option is refused with the usage, and never becomes the name of what is written.
TEST(GeneratorPrograms, AnOptionTheyDoNotKnowIsRefusedAndNothingIsWritten) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"makeSelftest", {"--out"}},
        {"makeGuideAnimations", {"-o"}},
        {"drawThemeImages", {"--theme"}},
        {"makeGuideVideo", {"--record", "audio.wav"}},
        {"guideVideoShot", {"folder", "english", "1", "--png"}},
    };
    for (const Case& c : cases) {
        for (const std::string& arg : c.args)
            fs::remove_all(arg);
        const ProgramRun run = runProgram(program(c.name), c.args, {}, 30000);
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_NE(run.errors.find("unknown option -"), std::string::npos)
            << c.name << ": " << run.errors;
        EXPECT_NE(run.errors.find("usage: " + c.name), std::string::npos) << c.name;
        for (const std::string& arg : c.args)
            EXPECT_FALSE(fs::exists(arg)) << c.name << " wrote " << arg;
    }
}

// The theme pictures are drawn without a display, as a build machine has none.
TEST(GeneratorPrograms, ThemePicturesAreDrawnWithoutADisplay) {
    fs::remove_all("theme-drawn");
    const ProgramRun run = runProgram(program("drawThemeImages"), {"theme-drawn"},
                                      {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}, 60000);
    EXPECT_EQ(run.status, 0) << run.errors;
    for (const char* picture : {"theme-drawn/cali_ok.png", "theme-drawn/images/ocutool.png"})
        EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 100u) << picture;
}

}  // namespace
