// The command-line programs dpuTransMap and calibRst2calibDPU as a script sees them: arguments,
// exit status, the last line they print, and the files they leave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "conversionfixture.h"

namespace {

// Starts the two built programs through the shell and judges them from outside, by exit status, by
// what they print and by the files they leave. Tests prepare inputs with the convtest helpers,
// hand a command line to run(), and check the ToolRun it returns before rereading the files. One
// parameterized suite damages a single key of a good result for each case. The UnwritableFolder
// tests need a strict order: a successful run first, then lockFolder(), then the run under test,
// because the stale outputs must exist before the folder is locked.
struct ToolRun {
    int status;
    std::string out, err;
    // Since getline drops the newline, a closing newline adds no empty last line: "a\nb\n" gives
    // "b". Empty output gives an empty string.
    std::string lastLine() const {
        std::istringstream in(out);
        std::string line, last;
        while (std::getline(in, line))
            last = line;
        return last;
    }
};

// A program of the build (by name, or a copy of it by its absolute path) run with `args` (and
// `prefix` before it, a command that runs it as another user for example), its two output
// streams kept apart.
ToolRun run(const std::string& program, const std::string& args, const std::string& prefix = "") {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = std::string("streams.") + test->test_suite_name() + "." + test->name();
    std::replace(folder.begin(), folder.end(), '/', '_');
    std::filesystem::create_directories(folder);
    folder = std::filesystem::absolute(folder).string();  // the prefix may change the folder
    const std::string path =
        program.front() == '/' ? program : buildpaths::BinaryDir() + "/bin/" + program;
    const std::string command =
        prefix + " " + path + " " + args + " >" + folder + "/out 2>" + folder + "/err";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, convtest::readFile(folder + "/out"),
            convtest::readFile(folder + "/err")};
}

TEST(ConversionTools, AnswerHelp) {
    for (const char* program : {"dpuTransMap", "calibRst2calibDPU"}) {
        const ToolRun help = run(program, "--help");
        EXPECT_EQ(help.status, 0) << program;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // "starts with" test. The trailing blank makes sure the whole program name is matched.
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + program + " ", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
    }
    EXPECT_NE(run("calibRst2calibDPU", "--help")
                  .out.find("Exit status 0 when every output was written, 1"),
              std::string::npos);
}

TEST(ConversionTools, DpuTransMapExitStatusFollowsTheOutcome) {
    const std::string folder = convtest::freshFolder();
    const std::string remap = folder + "/remap.dat", table = folder + "/lut.dat";
    // Each pixel takes 8 bytes, two floats, so this file of 65536 bytes fits 128 x 64 and no other
    // height at that width.
    convtest::writeFile(remap, std::string(128 * 64 * 8, '\0'));
    // All cases share one remap file and one table path, and their order matters: the first
    // succeeds and leaves a table that the refusals after it must not keep. At width 128, height
    // 65 would need 66560 bytes and height 32 only 32768, so both differ from the 65536 present.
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
        {remap + " " + table + " 128 32", 1},  // remap file too long
    };
    for (const auto& c : cases)
        EXPECT_EQ(run("dpuTransMap", c.args).status, c.status) << c.args;
    // The first case did write this table, so its absence proves a removal, not merely that
    // nothing was created.
    EXPECT_FALSE(convtest::fileExists(table)) << "the last refused run leaves no table";
    // Succeeding again with the same arguments shows that the refused runs left the remap file
    // usable.
    EXPECT_EQ(run("dpuTransMap", remap + " " + table + " 128 64").status, 0);
    // The table is a 20-byte header and 4 bytes for each pixel, here 20 + 32768 = 32788 bytes.
    EXPECT_EQ(convtest::readFile(table).size(), 20u + 4 * 128 * 64);
}

// "dpuTransMap X X 100 400" once deleted its own input.
TEST(ConversionTools, DpuTransMapNeverTouchesItsRemapFile) {
    const std::string folder = convtest::freshFolder();
    const std::string remap = folder + "/X";
    // 320000 bytes, exactly the size of a 100 x 400 remap file, filled with a nonzero byte so that
    // a zeroed or rewritten file would show.
    const std::string bytes(100 * 400 * 8, '\x11');
    convtest::writeFile(remap, bytes);
    // The two sizes are wrong for different reasons: 100 x 400 matches the file but is too narrow,
    // while 128 x 400 is within the limits but would need 409600 bytes. Both must end in the same
    // last line.
    for (const char* size : {"100 400", "128 400"}) {
        const ToolRun same = run("dpuTransMap", remap + " " + remap + " " + size);
        EXPECT_EQ(same.status, 1) << size;
        EXPECT_EQ(same.lastLine(),
                  "[Level]:DPU_TOOL_ERR_LEVEL_ERROR,[Line]:176 [Info]:Illegal parameter!");
        // Comparing the content, not just the existence, also catches a file that was truncated or
        // overwritten in place.
        EXPECT_EQ(convtest::readFile(remap), bytes) << size;
    }
}

TEST(ConversionTools, CalibRst2calibDPUConvertsWithTwoOrFourPaths) {
    const convtest::FreshResult fresh = convtest::freshResult(convtest::makeResult(64, 128));
    // These references point into `fresh`, which therefore has to stay alive for the whole test.
    const std::string& folder = fresh.folder;
    const std::string& result = fresh.path;
    const convtest::ResultData& data = fresh.data;
    const std::string param = folder + "/calib.dat";

    // The two-path form writes only the parameter file, which is checked against the data the
    // result was made from.
    EXPECT_EQ(run("calibRst2calibDPU", result + " " + param).status, 0);
    convtest::expectParamFile(param, data);
    // The four-path form reuses the same parameter path, so this run also has to cope with an
    // output that already exists.
    const ToolRun four = run("calibRst2calibDPU",
                             result + " " + param + " " + folder + "/l1.dat " + folder + "/l2.dat");
    EXPECT_EQ(four.status, 0);
    // regex_match has to cover the whole line, so extra text before or after the expected log line
    // fails the test.
    EXPECT_TRUE(std::regex_match(
        four.lastLine(), std::regex(convtest::infoLine("HalvoBase::calibRst2calibDPU", "done"))))
        << four.lastLine();
    convtest::expectTableFile(folder + "/l1.dat", data.mapx1, data.mapy1);
    // A result without an output path, and no arguments at all, are both refused with the same
    // status as a failed conversion.
    EXPECT_EQ(run("calibRst2calibDPU", result).status, 1);
    EXPECT_EQ(run("calibRst2calibDPU", "").status, 1);
}

TEST(ConversionTools, CalibRst2calibDPUFailsWhenTheResultCannotBeRead) {
    const std::string folder = convtest::freshFolder();
    const std::string param = folder + "/calib.dat";
    // missing.yml is never created, so the run fails on its input before there is anything to
    // convert.
    EXPECT_EQ(run("calibRst2calibDPU", folder + "/missing.yml " + param).status, 1);
    EXPECT_FALSE(convtest::fileExists(param));
    // The form with table paths must report the same failure; a script can rely on the status
    // whichever form it uses.
    EXPECT_EQ(run("calibRst2calibDPU",
                  folder + "/missing.yml " + param + " " + folder + "/l1.dat " + folder + "/l2.dat")
                  .status,
              1);
}

// Results that once gave exit 0 with 20-byte tables, zeros or wrapped numbers. Each ends in
// exit 1, a line naming the key, a last line saying nothing was written, and no file.
struct RefusedResult {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
    // be unique in the list.
    const char* name;
    // The text from `from` up to `until` (to the end when null) is replaced by `with`.
    const char* from;
    // Looked up after the start of `from`, and itself kept in the text.
    const char* until;
    const char* with;
    // The reason expected in the log, between " is refused: " and "; nothing written".
    const char* logged;
};

// Each `from` begins with a newline so that it matches a key at the start of a line, not the same
// letters elsewhere. With a null `until` the cut runs to the end of the text, so "mapsMissing"
// drops mapx1 and everything behind it, and the log must name mapx1. Where `until` is a newline,
// only that one line is exchanged.
const RefusedResult kRefused[] = {
    {"mapsMissing", "\nmapx1:", nullptr, "\n", "mapx1 is missing"},
    {"mapsNotPairing", "\nmapy2:", nullptr, "\n", "mapy2 is missing"},
    {"matrixAsString", "\nM1:", "\nM2:", "\nM1: \"not a matrix\"", "M1 is not a matrix of numbers"},
    {"sizeBeyond32Bits", "\nsrcRows: 66\n", "\n", "\nsrcRows: 99999999999",
     "srcRows is not a whole number from 1 to 4096"},
    {"nan", "\nerrReprAll:", "\n", "\nerrReprAll: .NaN", "errReprAll is not a finite number"},
};

class CalibRst2calibDPURefuses : public testing::TestWithParam<RefusedResult> {};

TEST_P(CalibRst2calibDPURefuses, WithTheKeyAndExitOne) {
    const RefusedResult& c = GetParam();
    const convtest::FreshResult fresh = convtest::freshResult(convtest::makeResult(64, 128));
    const std::string text = convtest::readFile(fresh.path);
    // The key must be present in the generated file; otherwise the case would test an undamaged
    // result.
    const size_t from = text.find(c.from);
    ASSERT_NE(from, std::string::npos) << c.from;
    // The search starts one character further on because `from` itself begins with a newline. For
    // "\nsrcRows: 66\n" with `until` "\n", starting at `from` would find that first newline,
    // giving an empty range and inserting the new line instead of replacing the old one.
    const size_t until = c.until != nullptr ? text.find(c.until, from + 1) : text.size();
    ASSERT_NE(until, std::string::npos) << c.until;
    std::string changed = text;
    changed.replace(from, until - from, c.with);
    // Guards against a replacement equal to the original text, which would leave a valid result.
    ASSERT_NE(changed, text);
    convtest::writeFile(fresh.path, changed);
    const std::string outputs[] = {fresh.folder + "/c.dat", fresh.folder + "/l1.dat",
                                   fresh.folder + "/l2.dat"};

    const ToolRun refused = run(
        "calibRst2calibDPU", fresh.path + " " + outputs[0] + " " + outputs[1] + " " + outputs[2]);

    EXPECT_EQ(refused.status, 1);
    // This line names the key and the reason; it may stand anywhere in the output, while the
    // summary checked next has to come last.
    EXPECT_NE(refused.out.find(std::string(" is refused: ") + c.logged + "; nothing written"),
              std::string::npos)
        << refused.out;
    EXPECT_TRUE(std::regex_match(
        refused.lastLine(),
        std::regex(convtest::errLine("HalvoBase::calibRst2calibDPU",
                                     "failed: .* not converted, no output written"))))
        << refused.lastLine();
    // Comparing the whole listing catches more than the three named outputs: a temporary file or a
    // side file left behind fails the test too.
    EXPECT_EQ(convtest::filesIn(fresh.folder), std::vector<std::string>{"reproResult.yml"});
}

INSTANTIATE_TEST_SUITE_P(Results, CalibRst2calibDPURefuses, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedResult>& info) {
                             return std::string(info.param.name);
                         });

// "calibRst2calibDPU r.yml r.yml" once replaced the result with the record.
TEST(ConversionTools, CalibRst2calibDPUNeverTouchesTheResult) {
    const convtest::FreshResult fresh = convtest::freshResult(convtest::makeResult(64, 128));
    const std::string bytes = convtest::readFile(fresh.path);
    // The same path is given as input and as output, and the input is a valid result, so only the
    // clash of names can stop the run.
    const ToolRun same = run("calibRst2calibDPU", fresh.path + " " + fresh.path);
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.out.find("is the calibration result"), std::string::npos) << same.out;
    // The bytes are compared as well as the listing below, since an overwritten result would still
    // have the right name.
    EXPECT_EQ(convtest::readFile(fresh.path), bytes);
    EXPECT_EQ(convtest::filesIn(fresh.folder), std::vector<std::string>{"reproResult.yml"});
}

// OpenCV's own diagnostics go through the shared log like every other line, never raw to the
// console ("[ERROR:0@0.000] global ... persistence.cpp (505) open Can't open file ...").
TEST(ConversionTools, OpenCvMessagesGoThroughTheLog) {
    const std::string folder = convtest::freshFolder();
    // The list is never closed, so this file opens but fails to parse. Together with the missing
    // file it provokes library messages at two different stages.
    convtest::writeFile(folder + "/bad.yml", "%YAML:1.0\n---\nsrcRows: [1,\n");
    const std::regex raw(R"((^|\n)\[ *(FATAL|ERROR|WARN|INFO|DEBUG)[^\]]*\] )");
    for (const std::string& result : {folder + "/missing.yml", folder + "/bad.yml"}) {
        const ToolRun failed = run("calibRst2calibDPU", result + " " + folder + "/c.dat");
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err, "") << result;
        EXPECT_FALSE(std::regex_search(failed.out, raw)) << failed.out;
    }
    const ToolRun missing = run("calibRst2calibDPU", folder + "/missing.yml " + folder + "/c.dat");
    // regex_search is used here because the message is one line among others, and the path before
    // missing.yml is left open.
    EXPECT_TRUE(std::regex_search(
        missing.out, std::regex(convtest::errLine("OpenCV",
                                                  "open: Can't open file: '.*missing\\.yml' "
                                                  "in read mode"))))
        << missing.out;
}

// A folder the run may not write to, as its own user sees it: root reads and writes
// everywhere, so under root the programs run as "nobody", who owns the folder. "nobody" may not
// reach the build tree (a clone in root's home folder, mode 0700), so under root the folder,
// the result file and copies of the programs live in a temporary folder anyone can enter; the
// programs run from there too, because they write their logs into the current folder.
class UnwritableFolder : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() == 0) {
            char pattern[] = "/tmp/ocuconv-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            outside_ = pattern;
            ASSERT_EQ(chmod(outside_.c_str(), 0755), 0);
            folder_ = outside_ + "/work";
            std::filesystem::create_directories(folder_);
            for (const char* program : {"dpuTransMap", "calibRst2calibDPU"})
                std::filesystem::copy_file(buildpaths::BinaryDir() + "/bin/" + program,
                                           outside_ + "/" + program);
        } else {
            folder_ = std::filesystem::absolute(convtest::freshFolder()).string();
        }
        fresh_ = convtest::freshResult(convtest::makeResult(64, 128));
        result_ = folder_ + "/reproResult.yml";
        if (!outside_.empty())
            std::filesystem::copy_file(fresh_.path, result_);
        else
            result_ = std::filesystem::absolute(fresh_.path).string();
        out_ = folder_ + "/out";
        std::filesystem::create_directories(out_);
        chmod(folder_.c_str(), 0755);
        chmod(result_.c_str(), 0644);
    }
    void TearDown() override {
        chmod(out_.c_str(), 0755);
        if (!outside_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(outside_, ignored);
        }
    }

    // The program the tests run: the build's, or under root its reachable copy.
    std::string program(const std::string& name) const {
        return outside_.empty() ? name : outside_ + "/" + name;
    }

    // Makes `out_` unwritable for the user the programs run as, and returns the command prefix
    // that runs them as that user.
    std::string lockFolder() {
        std::string prefix;
        if (geteuid() == 0) {
            prefix = "cd " + folder_ + " && setpriv --reuid=65534 --regid=65534 --clear-groups";
            for (const auto& entry : std::filesystem::directory_iterator(out_))
                EXPECT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
            EXPECT_EQ(chown(out_.c_str(), 65534, 65534), 0);
        }
        EXPECT_EQ(chmod(out_.c_str(), 0555), 0);
        return prefix;
    }

    std::string outside_;  // under root: the temporary folder "nobody" can reach, else empty
    std::string folder_, result_, out_;
    convtest::FreshResult fresh_;
};

// Once exited 0 with the earlier run's files in place. Now: exit 1, and every earlier output is
// emptied, except one the user may not even write to, which the log names.
TEST_F(UnwritableFolder, CalibRst2calibDPUFailsAndLeavesNoStaleOutput) {
    const std::string args =
        result_ + " " + out_ + "/c.dat " + out_ + "/l1.dat " + out_ + "/l2.dat";
    ASSERT_EQ(run(program("calibRst2calibDPU"), args).status, 0);
    const std::string earlierRecord = convtest::readFile(out_ + "/c.dat");
    ASSERT_EQ(chmod((out_ + "/c.dat").c_str(), 0444), 0);
    const std::string prefix = lockFolder();

    const ToolRun locked = run(program("calibRst2calibDPU"), args, prefix);

    EXPECT_EQ(locked.status, 1);
    EXPECT_NE(locked.out.find("Cannot write the parameter file (cannot create a file beside " +
                              out_ + "/c.dat: Permission denied)"),
              std::string::npos)
        << locked.out;
    EXPECT_NE(locked.out.find("The parameter file " + out_ +
                              "/c.dat is left from an earlier run: it could not be removed or "
                              "emptied"),
              std::string::npos)
        << locked.out;
    EXPECT_TRUE(std::regex_match(
        locked.lastLine(),
        std::regex(convtest::errLine("HalvoBase::calibRst2calibDPU",
                                     "failed: .* not converted, no output written"))))
        << locked.lastLine();
    EXPECT_EQ(convtest::readFile(out_ + "/c.dat"), earlierRecord);
    for (const char* emptied : {"/c.txt", "/l1.dat", "/l2.dat"})
        EXPECT_EQ(convtest::readFile(out_ + emptied), "") << emptied;
}

TEST_F(UnwritableFolder, DpuTransMapFailsAndLeavesNoStaleTable) {
    const std::string remap = folder_ + "/remap.dat";
    convtest::writeFile(remap, std::string(128 * 64 * 8, '\0'));
    chmod(remap.c_str(), 0644);
    const std::string args = remap + " " + out_ + "/lut.dat 128 64";
    ASSERT_EQ(run(program("dpuTransMap"), args).status, 0);
    const std::string prefix = lockFolder();

    const ToolRun locked = run(program("dpuTransMap"), args, prefix);

    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.lastLine(), "Save data fail!");
    EXPECT_EQ(convtest::readFile(out_ + "/lut.dat"), "");
}

}  // namespace
