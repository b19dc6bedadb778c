// scripts/make-fleet.sh against the built ocusim and Ocutool: a fleet of two calibrations at two
// stations, one of them with the board shown 0.4 % larger, comes out of the history as rows the
// station test reads; stopped in the middle of a calibration, the script stops the programs it
// started; a folder that holds something else is not emptied.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string freshFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ocufleet-test-XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The script, with the build's programs as they are, its output in `log`.
pid_t startScript(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv{"bash", buildpaths::SourceDir() + "/scripts/make-fleet.sh",
                                  "--no-build"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> env{"OCU_BUILD_DIR=" + buildpaths::BinaryDir(),
                                 "QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("OCU_BUILD_DIR=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/bash", &files, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// The exit status, or -1 when it has not ended within `limit` (it is then killed).
int waitFor(pid_t pid, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < end) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// The processes that hold a file under `folder` open: the programs a fleet started write their
// output there, so this finds them without matching any name.
std::vector<pid_t> processesWritingUnder(const std::string& folder) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (!dir)
            continue;
        bool holds = false;
        while (const dirent* fd = readdir(dir)) {
            char target[4096];
            const ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(folder + "/", 0) == 0)
                holds = true;
        }
        closedir(dir);
        if (holds)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// runs.csv: station -> signed baseline change (%).
std::map<std::string, double> changesByStation(const std::string& csv) {
    std::map<std::string, double> out;
    std::stringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            f.push_back(cell);
        if (f.size() == 6 && !f[5].empty())
            out[f[2]] = std::stod(f[5]);
    }
    return out;
}

TEST(MakeFleet, TwoStationsOneWithALargerScreenComeOutAsTheStationTestsRows) {
    const std::string tmp = freshFolder();
    ASSERT_FALSE(tmp.empty());
    const std::string out = tmp + "/fleet";
    // One aircraft at each station; ocusim plays the same pairs for every --ident.
    const pid_t script = startScript(
        {"--aircraft", "2", "--stations", "2", "--rounds", "1", "--sensors", "front", "--biased",
         "2", "--scale", "0.4", "--approach-ms", "300", "--hold-ms", "300", "--jobs", "2", out},
        tmp + "/script.log");
    ASSERT_GT(script, 0);
    const int status = waitFor(script, std::chrono::seconds(400));
    const std::string log = readFile(tmp + "/script.log");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("make-fleet: 2 runs in the history"), std::string::npos) << log;
    const std::map<std::string, double> change = changesByStation(readFile(out + "/runs.csv"));
    ASSERT_EQ(change.size(), 2u) << readFile(out + "/runs.csv");
    // The larger board: the baselines about 1 - 1/1.004 = 0.40 % shorter than the other station's.
    const double shorter = change.at("station-1") - change.at("station-2");
    EXPECT_NEAR(shorter, 0.4, 0.1) << change.at("station-1") << " " << change.at("station-2");
    EXPECT_TRUE(processesWritingUnder(out).empty());
    std::filesystem::remove_all(tmp);
}

TEST(MakeFleet, StoppedInTheMiddleOfACalibrationItStopsWhatItStarted) {
    const std::string tmp = freshFolder();
    ASSERT_FALSE(tmp.empty());
    const std::string out = tmp + "/fleet";
    const pid_t script = startScript(
        {"--aircraft", "1", "--stations", "1", "--rounds", "1", "--sensors", "front", out},
        tmp + "/script.log");
    ASSERT_GT(script, 0);
    // Stopped once the calibration is under way: Ocutool has said which sensor it calibrates.
    const std::string stages = out + "/logs/a1-front-r1/stages.txt";
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end && readFile(stages).find("calibrating") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(readFile(stages).find("calibrating"), std::string::npos)
        << readFile(tmp + "/script.log");
    ASSERT_EQ(kill(script, SIGTERM), 0);
    EXPECT_EQ(waitFor(script, std::chrono::seconds(30)), 143) << readFile(tmp + "/script.log");
    std::vector<pid_t> left;
    const auto settled = Clock::now() + std::chrono::seconds(10);
    do {
        left = processesWritingUnder(out);
        if (!left.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (!left.empty() && Clock::now() < settled);
    EXPECT_TRUE(left.empty()) << left.size() << " of its programs still running";
    for (const pid_t pid : left)
        kill(pid, SIGKILL);
    std::filesystem::remove_all(tmp);
}

TEST(MakeFleet, AFolderThatHoldsSomethingElseIsNotEmptied) {
    const std::string tmp = freshFolder(), mine = freshFolder();
    ASSERT_FALSE(tmp.empty());
    ASSERT_FALSE(mine.empty());
    std::ofstream(mine + "/notes.txt") << "not a fleet\n";
    const pid_t script = startScript({"--made-up", mine}, tmp + "/script.log");
    ASSERT_GT(script, 0);
    EXPECT_EQ(waitFor(script, std::chrono::seconds(60)), 2) << readFile(tmp + "/script.log");
    EXPECT_EQ(readFile(mine + "/notes.txt"), "not a fleet\n");
    std::filesystem::remove_all(mine);
    std::filesystem::remove_all(tmp);
}

}  // namespace
