// The Ocutool program as an operator starts it: one instance, the link to a scripted aircraft on
// loopback, and a clean end when its window is closed (SIGTERM closes it like the close button).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScriptedAircraft.h"
#include "build_paths.h"
#include "ocusim_process.h"

namespace {

class OcutoolProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString scratch = QDir::current().filePath(QStringLiteral("program_run"));
        QDir(scratch).removeRecursively();
        QDir().mkpath(scratch + QStringLiteral("/runtime"));
        QFile::setPermissions(scratch + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A 1920 x 1080 screen, so the environment check passes.
        QFile screens(scratch + QStringLiteral("/screens.json"));
        ASSERT_TRUE(screens.open(QIODevice::WriteOnly));
        screens.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920,
                          "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        screens.close();
        // A program folder of its own: the settings file of the build stays untouched, and without
        // self-test images the benchmark is over at once, also in sanitizer builds.
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(scratch.toStdString()) / "program";
        fs::create_directories(folder);
        fs::copy_file(buildpaths::BinaryDir() + "/bin/Ocutool", folder / "Ocutool");
        fs::copy(buildpaths::SourceDir() + "/theme", folder / "theme", fs::copy_options::recursive);
        fs::remove_all(folder / "theme" / "selftest");
        program = QString::fromStdString((folder / "Ocutool").string());

        env = QProcessEnvironment::systemEnvironment();
        env.insert(
            QStringLiteral("QT_QPA_PLATFORM"),
            QStringLiteral("offscreen:configfile=") + scratch + QStringLiteral("/screens.json"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("TMPDIR"), scratch);
        env.insert(QStringLiteral("OCUTOOL_TRACE"), QStringLiteral("1"));
        env.remove(QStringLiteral("HALVO_AIRCRAFT"));
    }

    std::unique_ptr<QProcess> launch(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    // Closes the window the way the operator would and returns the milliseconds until exit.
    qint64 closeAndWait(QProcess& process) {
        QElapsedTimer clock;
        clock.start();
        // A pid of 0 would signal this whole process group.
        const qint64 pid = process.processId();
        EXPECT_GT(pid, 0) << "Ocutool is no longer running";
        if (pid <= 0)
            return -1;
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        EXPECT_TRUE(process.waitForFinished(15000));
        return clock.elapsed();
    }

    static bool waitForOutput(QProcess& process, const char* text, QByteArray& seen, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!seen.contains(text)) {
            if (clock.elapsed() > ms || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(50);
            seen += process.readAllStandardError();
        }
        return true;
    }

    QString program;
    QProcessEnvironment env;
};

TEST_F(OcutoolProgramTest, HelpAndBadArguments) {
    auto help = launch({QStringLiteral("--help")});
    ASSERT_TRUE(help->waitForFinished(5000));
    EXPECT_EQ(help->exitCode(), 0);
    EXPECT_TRUE(help->readAllStandardOutput().contains("--aircraft HOST:PORT"));

    for (const QStringList& bad :
         {QStringList{QStringLiteral("--aircraft")},
          QStringList{QStringLiteral("--aircraft"), QStringLiteral("nohost")},
          QStringList{QStringLiteral("--aircraft"), QStringLiteral("127.0.0.1:0")},
          QStringList{QStringLiteral("--aircraft"), QStringLiteral("127.0.0.1:70000")},
          QStringList{QStringLiteral("--aircraft"), QStringLiteral("127.0.0.1:5x")},
          // What the link library would refuse is refused here, before anything connects.
          QStringList{QStringLiteral("--aircraft"), QStringLiteral("a b:5673")},
          QStringList{QStringLiteral("--aircraft"), QStringLiteral("10.0.0.1:5673")}}) {
        auto run = launch(bad);
        ASSERT_TRUE(run->waitForFinished(5000));
        EXPECT_EQ(run->exitCode(), 2) << bad.join(' ').toStdString();
    }
}

// The window needs a display; without one the program says so rather than being aborted.
TEST_F(OcutoolProgramTest, TheWindowWithoutADisplayIsRefusedWithAReason) {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    auto run = launch({QStringLiteral("english")});
    ASSERT_TRUE(run->waitForFinished(15000));
    EXPECT_EQ(run->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run->exitCode(), 1);
    const QByteArray errors = run->readAllStandardError();
    EXPECT_TRUE(errors.contains("no display to show the window on")) << errors.toStdString();
}

TEST_F(OcutoolProgramTest, ConnectsToTheAircraftAndStopsTheLinkWhenClosed) {
    ScriptedAircraft aircraft;
    aircraft.SetFirmware(0x21, 0x00020800, 80);
    ASSERT_TRUE(aircraft.Start());
    auto ocutool = launch({QStringLiteral("english"), QStringLiteral("--aircraft"),
                           QString::fromStdString(aircraft.HostPort())});
    ASSERT_TRUE(ScriptedAircraft::WaitFor(
        [&] { return aircraft.CountReceived(HalvoWire::CmdFirmwareId) >= 1; }, 15000));
    QByteArray trace;
    ASSERT_TRUE(waitForOutput(*ocutool, "Self check curr env spend time", trace, 15000))
        << trace.toStdString();

    const qint64 ms = closeAndWait(*ocutool);
    EXPECT_EQ(ocutool->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ocutool->exitCode(), 0);
    std::printf("closing to exit: %lld ms\n", static_cast<long long>(ms));

    // The stream was stopped, then the link closed.
    ASSERT_TRUE(ScriptedAircraft::WaitFor([&] { return !aircraft.LinkOpen(); }, 5000));
    const auto received = aircraft.Received();
    ASSERT_FALSE(received.empty());
    const HalvoWire::MessageHeader& last = received.back();
    EXPECT_EQ(last.command, HalvoWire::CmdVision);
    EXPECT_EQ(last.control, 0xFFFFFFFFu);
    EXPECT_EQ(last.selector, 1u);
    EXPECT_EQ(last.option, 2u);
    EXPECT_EQ(last.sensor, 0u);
}

TEST_F(OcutoolProgramTest, AgainstTheVirtualAircraft) {
    ocusimtest::OcusimProcess sim({"--fault", "fault-mask 0x24"});
    ASSERT_TRUE(sim.started());
    auto ocutool = launch({QStringLiteral("chinese"), QStringLiteral("--aircraft"),
                           QString::fromStdString(sim.hostPort())});
    ASSERT_TRUE(ScriptedAircraft::WaitFor(
        [&] { return sim.log().find("request 100 firmware") != std::string::npos; }, 15000))
        << sim.log();
    QByteArray trace;
    ASSERT_TRUE(waitForOutput(*ocutool, "Self check curr env spend time", trace, 15000));

    closeAndWait(*ocutool);
    EXPECT_EQ(ocutool->exitCode(), 0);
    ASSERT_TRUE(ScriptedAircraft::WaitFor(
        [&] { return sim.log().find(" gone") != std::string::npos; }, 5000))
        << sim.log();
    const std::string log = sim.log();
    EXPECT_NE(log.find("request 200 vision stop"), std::string::npos) << log;
    EXPECT_LT(log.find("request 200 vision stop"), log.rfind(" gone")) << log;
}

TEST_F(OcutoolProgramTest, TheMainJobGivesUpOnAnAircraftThatDoesNotComeOrSendsNoFrames) {
    // ocusim ignores the stream's subscription: linked, checked, but never a frame.
    ocusimtest::OcusimProcess silent({"--fault", "ignore 200 1000"});
    ASSERT_TRUE(silent.started());
    const std::string checksUndecided =
        "failed: the checks of this computer and the aircraft did not pass within 2 s";
    const struct {
        std::string aircraft;
        std::string lastLine;
    } cases[] = {
        {"127.0.0.1:1", "failed: no aircraft at 127.0.0.1:1 after 2 s"},
        // Without its self-test pictures the benchmark cannot run, so the checks stay open.
        {silent.hostPort(), checksUndecided},
    };
    for (const auto& c : cases) {
        QElapsedTimer clock;
        clock.start();
        auto run = launch({QStringLiteral("--aircraft"), QString::fromStdString(c.aircraft),
                           QStringLiteral("--calibrate"), QStringLiteral("front"),
                           QStringLiteral("--wait-s"), QStringLiteral("2")});
        ASSERT_TRUE(run->waitForFinished(15000)) << c.aircraft;
        const qint64 ms = clock.elapsed();
        EXPECT_EQ(run->exitStatus(), QProcess::NormalExit) << c.aircraft;
        EXPECT_EQ(run->exitCode(), 1) << c.aircraft;
        const QList<QByteArray> lines = run->readAllStandardOutput().trimmed().split('\n');
        EXPECT_EQ(lines.last().toStdString(), c.lastLine);
        EXPECT_LT(ms, 2000 + 5000) << c.aircraft;
        std::printf("%s: exit %d after %lld ms\n", c.lastLine.c_str(), run->exitCode(),
                    static_cast<long long>(ms));
    }

    // With them the checks pass and the dialog opens, but no frame comes. The benchmark over the
    // self-test set takes several seconds in a sanitizer build on a busy machine, and the run
    // ends only after it: the waits leave room for it there.
    namespace fs = std::filesystem;
    fs::copy(buildpaths::SourceDir() + "/theme/selftest",
             fs::path(program.toStdString()).parent_path() / "theme" / "selftest",
             fs::copy_options::recursive);
#ifdef OCU_SANITIZED
    const int noFramesWaitS = 30;
#else
    const int noFramesWaitS = 5;
#endif
    QElapsedTimer clock;
    clock.start();
    auto run = launch({QStringLiteral("--aircraft"), QString::fromStdString(silent.hostPort()),
                       QStringLiteral("--calibrate"), QStringLiteral("front"),
                       QStringLiteral("--wait-s"), QString::number(noFramesWaitS)});
    ASSERT_TRUE(run->waitForFinished((2 * noFramesWaitS + 30) * 1000));
    EXPECT_EQ(run->exitCode(), 1);
    const QByteArray out = run->readAllStandardOutput();
    EXPECT_TRUE(out.contains("checks passed")) << out.toStdString();
    EXPECT_EQ(out.trimmed().split('\n').last().toStdString(),
              "failed: no frames from the aircraft at " + silent.hostPort() + " for " +
                  std::to_string(noFramesWaitS) + " s");
    std::printf("no frames: exit %d after %lld ms (the benchmark included)\n", run->exitCode(),
                static_cast<long long>(clock.elapsed()));

    // A wait that is not a number of seconds is refused.
    for (const char* bad : {"0", "-3", "soon", "86401"}) {
        auto run = launch({QStringLiteral("--calibrate"), QStringLiteral("front"),
                           QStringLiteral("--wait-s"), QLatin1String(bad)});
        ASSERT_TRUE(run->waitForFinished(5000));
        EXPECT_EQ(run->exitCode(), 2) << bad;
    }
}

// Without a display the main job describes its screen to the offscreen platform in a file. The
// file is the user's alone and lives only until the platform has read it: a run killed at once
// leaves nothing in the shared temporary folder or in the runtime folder, and files that older
// runs left in the runtime folder are removed.
TEST_F(OcutoolProgramTest, AKilledMainJobLeavesNoScreenFileBehind) {
    namespace fs = std::filesystem;
    const fs::path scratch = fs::path(program.toStdString()).parent_path().parent_path();
    const fs::path runtime = scratch / "runtime";
    // A pid that no process holds any more: that of a program that has ended.
    QProcess ended;
    ended.start(QStringLiteral("true"));
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(5000));
    ASSERT_GT(endedPid, 0);
    const std::string stale = "ocutool-screen-" + std::to_string(endedPid) + ".json";
    for (const bool withRuntime : {true, false}) {
        if (withRuntime)
            std::ofstream(runtime / stale) << "{}\n";
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (withRuntime)
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
        else
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        auto run = launch({QStringLiteral("--aircraft"), QStringLiteral("127.0.0.1:1"),
                           QStringLiteral("--calibrate"), QStringLiteral("front"),
                           QStringLiteral("--wait-s"), QStringLiteral("60")});
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains("waiting for the aircraft") && clock.elapsed() < 15000 &&
               run->state() != QProcess::NotRunning) {
            run->waitForReadyRead(50);
            out += run->readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("waiting for the aircraft")) << out.toStdString();
        ::kill(static_cast<pid_t>(run->processId()), SIGKILL);
        ASSERT_TRUE(run->waitForFinished(5000));
        std::vector<std::string> left;
        for (const fs::path& folder : {scratch, runtime}) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("ocutool-", 0) == 0)
                    left.push_back(entry.path().string());
            }
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << (withRuntime ? "runtime folder" : "none");
        fs::remove(runtime / stale);
    }
}

TEST_F(OcutoolProgramTest, SecondInstanceRaisesTheFirstAndLeaves) {
    // Nothing listens on this port: the first instance just keeps trying.
    auto first = launch({QStringLiteral("--aircraft"), QStringLiteral("127.0.0.1:9")});
    QByteArray trace;
    ASSERT_TRUE(waitForOutput(*first, "Self check curr env spend time", trace, 15000))
        << trace.toStdString();

    auto second = launch({QStringLiteral("english")});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(waitForOutput(*first, "Second instance: raising the main window", trace, 5000))
        << trace.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);

    closeAndWait(*first);
    EXPECT_EQ(first->exitCode(), 0);

    // With the first gone, a new start is the first instance again.
    auto again = launch({QStringLiteral("--aircraft"), QStringLiteral("127.0.0.1:9")});
    QByteArray againTrace;
    EXPECT_TRUE(waitForOutput(*again, "Self check curr env spend time", againTrace, 15000));
    closeAndWait(*again);
    EXPECT_EQ(again->exitCode(), 0);
}

}  // namespace
