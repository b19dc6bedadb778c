// ocuctl: the aircraft from the command line, through the link library's exported class only.
#include <HalvoClientWin.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLinkTimeoutMs = 5000;
constexpr int kReplyTimeoutMs = 3000;
constexpr int kFrameTimeoutMs = 5000;  // without a new frame the stream counts as stalled

const char* kHelp =
    "usage: ocuctl [--aircraft HOST:PORT] COMMAND ARGS...\n"
    "\n"
    "Talks to the aircraft through libHalvoClientWin. It connects the way the calibration tool\n"
    "does: the aircraft's USB port is switched to its network function and the link made\n"
    "(up to 5 s). With --aircraft HOST:PORT, or HALVO_AIRCRAFT=HOST:PORT in the environment, it\n"
    "connects straight to that address with no USB step (a virtual aircraft, for example).\n"
    "\n"
    "Commands:\n"
    "  firmware\n"
    "      prints version=<decimal> battery=<decimal> faults=0x<8 hex digits>\n"
    "  get-calib SET SENSORBIT OUTDIR\n"
    "      reads calibration set SET of a sensor and writes OUTDIR/param.dat (the 2168-byte\n"
    "      parameter record), OUTDIR/tables.dat (both remap tables as received) and\n"
    "      OUTDIR/imu.dat (304 bytes)\n"
    "  publish SET SENSORBIT PARAMFILE TABLE1 TABLE2\n"
    "      uploads a parameter file and the two table files into calibration set SET\n"
    "  stream SENSORBIT COUNT OUTDIR\n"
    "      subscribes the sensor's images, saves the picture of COUNT complete frames as\n"
    "      OUTDIR/frame_<n>.<ext> (n from 1, the extension from the picture's format), stops\n"
    "      the stream and prints how many it saved\n"
    "\n"
    "SENSORBIT: 1 front, 2 rear, 4 bottom, 8 right, 16 left, 32 top. SET: 1 holds the factory\n"
    "calibration, 2 the uploaded one. OUTDIR is created when missing.\n"
    "\n"
    "Exit status: 0 on success; 1 with one line on standard error otherwise (no link, time-out,\n"
    "unreadable or unwritable file, bad arguments).\n";

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) {
    throw Failure{message};
}

int parseInt(const std::string& text, const char* what) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        fail(std::string(what) + " must be a whole number, not \"" + text + "\"");
    }
    return static_cast<int>(value);
}

int parseSensorBit(const std::string& text) {
    const int bit = parseInt(text, "SENSORBIT");
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        if (bit == HalvoBase::sensorBit(id))
            return bit;
    }
    fail("SENSORBIT must be 1, 2, 4, 8, 16 or 32, not " + text);
}

void makeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder))
        fail("cannot create the folder " + folder);
}

void writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out)
        fail("cannot write " + path);
}

// Size of a readable file; failure for one that cannot be read.
uintmax_t readableSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!in || error || std::filesystem::is_directory(path))
        fail("cannot read " + path);
    return size;
}

// The file name extension of an encoded picture, from its first bytes.
std::string pictureExtension(const uint8_t* data, size_t size) {
    const auto starts = [&](const char* magic, size_t n, size_t at = 0) {
        return size >= at + n && std::memcmp(data + at, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return "png";
    if (starts("\xFF\xD8\xFF", 3))
        return "jpg";
    if (starts("BM", 2))
        return "bmp";
    if (starts("II*\0", 4) || starts("MM\0*", 4))
        return "tif";
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return "webp";
    if (starts("\0\0\0\x0CjP  ", 8))
        return "jp2";
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') {
        static const char* const kinds[] = {"pbm", "pgm", "ppm"};
        return kinds[(data[1] - '1') % 3];
    }
    return "bin";
}

void needArgs(const std::vector<std::string>& args, size_t count, const char* usage) {
    if (args.size() != count)
        fail(std::string("usage: ocuctl [--aircraft HOST:PORT] ") + usage);
}

void commandFirmware(HalvoClientWin& client) {
    HalvoBase::FirmwareID firmware{};
    if (!client.GetFirmwareID(&firmware, kReplyTimeoutMs)) {
        fail("time-out waiting for the firmware identification");
    }
    std::printf("version=%u battery=%d faults=0x%08x\n", firmware.firmwareVersion,
                firmware.batteryPercent, firmware.sensorFaultMask);
}

void commandGetCalib(HalvoClientWin& client, int set, int bit, const std::string& folder) {
    makeFolder(folder);
    HalvoBase::CalibParam param{};
    HalvoBase::CalibRemap remap{};
    HalvoBase::CaIMUParam imu{};
    if (!client.GetCalib(set, bit, &param, &remap, &imu, kReplyTimeoutMs)) {
        fail("time-out waiting for calibration set " + std::to_string(set) + " of sensor " +
             std::to_string(bit));
    }
    // The remap tables live in the library until the next reply: written out straight away.
    writeFile(folder + "/tables.dat", remap.data, static_cast<size_t>(remap.size));
    writeFile(folder + "/param.dat", &param, sizeof param);
    writeFile(folder + "/imu.dat", &imu, sizeof imu);
    std::printf(
        "wrote %s/param.dat (%zu bytes), %s/tables.dat (%lld bytes), %s/imu.dat (%zu "
        "bytes)\n",
        folder.c_str(), sizeof param, folder.c_str(), static_cast<long long>(remap.size),
        folder.c_str(), sizeof imu);
}

void commandPublish(HalvoClientWin& client, int set, int bit, const std::string& paramPath,
                    const std::string& table1, const std::string& table2) {
    const uintmax_t paramSize = readableSize(paramPath);
    if (paramSize == 0)
        fail(paramPath + " is empty");
    const uintmax_t tableSize = readableSize(table1) + readableSize(table2);
    if (tableSize == 0)
        fail("both table files are empty");
    const std::string tables[2] = {table1, table2};
    if (!client.PublishCalib(set, bit, paramPath, tables)) {
        fail("the upload was refused (files changed while reading, or too large for a message)");
    }
    std::printf("published set %d of sensor %d: parameter %ju bytes, tables %ju bytes\n", set, bit,
                paramSize, tableSize);
}

void commandStream(HalvoClientWin& client, int bit, int count, const std::string& folder) {
    if (count < 1)
        fail("COUNT must be at least 1");
    makeFolder(folder);
    if (!client.SubscribeRobotVision(10, 1, 2, bit))
        fail("cannot subscribe the image stream");
    int saved = 0;
    std::string problem;
    auto lastFrame = std::chrono::steady_clock::now();
    while (saved < count && problem.empty()) {
        HalvoBase::RobotVision frame{};
        // Read first: once the link is seen gone, whatever came before it is in the store.
        const bool connected = client.HasConnected();
        if (client.GetRobotVision(bit, &frame, 0, 1000)) {
            lastFrame = std::chrono::steady_clock::now();
            if (frame.data[0] == nullptr)
                continue;
            // The picture stays in the receive buffer only for a while: saved at once.
            const std::string path = folder + "/frame_" + std::to_string(saved + 1) + "." +
                                     pictureExtension(frame.data[0], frame.size[0]);
            try {
                writeFile(path, frame.data[0], frame.size[0]);
            } catch (const Failure& f) {
                problem = f.message;
                break;
            }
            ++saved;
        } else if (!connected) {
            problem = "link lost";
        } else if (std::chrono::steady_clock::now() - lastFrame >
                   std::chrono::milliseconds(kFrameTimeoutMs)) {
            problem = "time-out waiting for a frame";
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    client.SubscribeRobotVision(-1, 1, 2, 0);
    if (!problem.empty()) {
        fail(problem + " after saving " + std::to_string(saved) + " of " + std::to_string(count) +
             " frames");
    }
    std::printf("saved %d frames\n", saved);
}

int run(std::vector<std::string> args) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    std::string aircraft;
    if (!args.empty() && args[0] == "--aircraft") {
        if (args.size() < 2)
            fail("--aircraft needs HOST:PORT");
        aircraft = args[1];
        if (!HalvoClientWin::SetAircraftOverride(aircraft)) {
            fail("--aircraft needs HOST:PORT, not \"" + aircraft + "\"");
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        fail("no command (see ocuctl --help)");
    const std::string command = args[0];
    args.erase(args.begin());
    // Arguments are checked before anything touches the link.
    int set = 0;
    int bit = 0;
    int count = 0;
    if (command == "firmware") {
        needArgs(args, 0, "firmware");
    } else if (command == "get-calib") {
        needArgs(args, 3, "get-calib SET SENSORBIT OUTDIR");
        set = parseInt(args[0], "SET");
        bit = parseSensorBit(args[1]);
    } else if (command == "publish") {
        needArgs(args, 5, "publish SET SENSORBIT PARAMFILE TABLE1 TABLE2");
        set = parseInt(args[0], "SET");
        bit = parseSensorBit(args[1]);
    } else if (command == "stream") {
        needArgs(args, 3, "stream SENSORBIT COUNT OUTDIR");
        bit = parseSensorBit(args[0]);
        count = parseInt(args[1], "COUNT");
    } else {
        fail("unknown command \"" + command + "\" (see ocuctl --help)");
    }

    HalvoClientWin client;
    if (!client.ConvertUSB2NET(kLinkTimeoutMs)) {
        const char* environment = std::getenv("HALVO_AIRCRAFT");
        const std::string where = !aircraft.empty() ? aircraft
                                  : environment != nullptr && *environment != '\0'
                                      ? std::string(environment)
                                      : std::string("over USB");
        fail("no link to the aircraft (" + where + ")");
    }
    if (command == "firmware") {
        commandFirmware(client);
    } else if (command == "get-calib") {
        commandGetCalib(client, set, bit, args[2]);
    } else if (command == "publish") {
        commandPublish(client, set, bit, args[2], args[3], args[4]);
    } else {
        commandStream(client, bit, count, args[2]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure& f) {
        std::fprintf(stderr, "ocuctl: %s\n", f.message.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ocuctl: %s\n", e.what());
    }
    return 1;
}
