// How many frames per second ocusim's stream thread renders, encodes and sends for one sensor
// (640 x 400 per camera), unpaced, to a client on loopback that takes every frame off the wire;
// each figure beside the goal of 60 frames per second (twice the default rate) in the same run.
// The render and encode steps alone show where the time goes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "calib_store.h"
#include "fault_injector.h"
#include "flight.h"
#include "frame_maker.h"
#include "halvowire/stream_parser.h"
#include "ocusim_rigs/sensor_rigs.h"
#include "streamer.h"

using namespace ocusim;

namespace {

constexpr double kGoalFps = 60;
constexpr int kBottomBit = 4;  // a 640 x 400 pair
constexpr int kBottomId = 2;

const SensorRigs& rigs() {
    static const SensorRigs made = makeSensorRigs();
    return made;
}

PictureFormat formatOf(int64_t kind) {
    PictureFormat f;
    f.kind = kind == 2 ? PictureFormat::Jpeg : PictureFormat::Png;
    f.pngLevel = kind == 1 ? 1 : 0;
    return f;
}

const char* formatName(int64_t kind) {
    return kind == 0 ? "png level 0" : kind == 1 ? "png level 1" : "jpeg 95";
}

void reportAgainstGoal(benchmark::State& state, double seconds, int64_t frames) {
    const double fps = frames / seconds;
    state.counters["fps"] = fps;
    state.counters["goal_fps"] = kGoalFps;
    state.counters["fps_over_goal"] = fps / kGoalFps;
}

// A connected loopback pair: the aircraft's end and the client's.
bool loopbackPair(int& aircraft, int& client) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::listen(listener, 1) == 0 &&
                    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) == 0 &&
                    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    (aircraft = ::accept(listener, nullptr, nullptr)) >= 0;
    ::close(listener);
    return ok;
}

// Takes every message off the wire and counts the complete image messages.
class Drain {
  public:
    explicit Drain(int fd) : m_fd(fd), m_buffer(2 * HalvoWire::kMaxMessageLength) {
        m_thread = std::thread([this] { run(); });
    }
    ~Drain() {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    int64_t frames() const { return m_frames.load(); }

  private:
    static void onMessage(void* context, const HalvoWire::MessageHeader& h, const uint8_t*,
                          uint32_t) {
        if (h.command == HalvoWire::CmdVision)
            static_cast<Drain*>(context)->m_frames.fetch_add(1);
    }
    void run() {
        HalvoWire::CStreamParser parser(&Drain::onMessage, this);
        size_t used = 0;
        for (;;) {
            if (m_buffer.size() - used < 1 << 20)
                used = parser.rebase(m_buffer.data(), m_buffer.size());
            const ssize_t n = ::recv(m_fd, m_buffer.data() + used, m_buffer.size() - used, 0);
            if (n <= 0)
                return;
            parser.parse(m_buffer.data() + used, static_cast<size_t>(n));
            used += static_cast<size_t>(n);
        }
    }

    const int m_fd;
    std::vector<uint8_t> m_buffer;  // the drain thread's own
    std::atomic<int64_t> m_frames{0};
    std::thread m_thread;
};

// The whole path: autopilot pose, render, encode, send, as the stream thread runs it.
void BM_StreamOneSensor(benchmark::State& state) {
    int aircraftFd = -1, clientFd = -1;
    if (!loopbackPair(aircraftFd, clientFd)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    CalibStore store(rigs());
    FlightControls controls(BoardSpec{}, true);
    FaultInjector faults;
    StreamSettings settings;
    settings.fps = 1000;  // unpaced: as fast as it can
    settings.picture = formatOf(state.range(0));
    Streamer streamer(rigs(), store, controls, faults, settings);
    auto link = std::make_shared<Link>(aircraftFd, faults);
    Drain drain(clientFd);
    streamer.start();
    streamer.attach(link);
    streamer.startVision(kBottomBit, 1);
    while (drain.frames() < 10)  // warmed up: board built, pools running
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int64_t first = drain.frames();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int64_t seen = drain.frames();
        while (drain.frames() == seen)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reportAgainstGoal(state, seconds, drain.frames() - first);
    state.SetLabel(formatName(state.range(0)));
    streamer.stop();
    link->drop();
}
BENCHMARK(BM_StreamOneSensor)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->MinTime(3);

// The renderer alone: both cameras of the pair, one sample per pixel over the thread pool.
void BM_RenderOnly(benchmark::State& state) {
    const std::shared_ptr<const BoardModel> board =
        BoardModel::create(kBottomId, rigs()[kBottomId].factory, BoardSpec{});
    FrameMaker maker(rigs(), formatOf(0), StreamSettings{}.look);
    const sim::CameraPose cam1 = *sim::poseLookingAt({0, 0, -40}, {5, 2}, 0);
    std::vector<uint8_t> picture;
    maker.make(kBottomId, board, cam1, 1, picture);
    sim::StereoRenderer renderer;
    renderer.setBoard(board->boardImage(), board->cmPerScreenPixel());
    renderer.setRig(rigs()[kBottomId].factory, rigs()[kBottomId].truth);
    renderer.setQuality({1, true});
    cv::Mat pair;
    uint64_t seed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sim::SensorModel look = StreamSettings{}.look;
        look.noiseSeed = ++seed;
        renderer.render(cam1, look, pair);
        benchmark::DoNotOptimize(pair.data);
    }
    reportAgainstGoal(
        state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
        state.iterations());
}
BENCHMARK(BM_RenderOnly)->UseRealTime()->MinTime(1);

// The encoder alone on a rendered pair.
void BM_EncodeOnly(benchmark::State& state) {
    const std::shared_ptr<const BoardModel> board =
        BoardModel::create(kBottomId, rigs()[kBottomId].factory, BoardSpec{});
    FrameMaker maker(rigs(), formatOf(0), StreamSettings{}.look);
    std::vector<uint8_t> picture;
    maker.make(kBottomId, board, *sim::poseLookingAt({0, 0, -40}, {5, 2}, 0), 1, picture);
    const PictureFormat f = formatOf(state.range(0));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        encodePicture(maker.pair(), f, picture);
    state.counters["bytes_per_frame"] = static_cast<double>(picture.size());
    reportAgainstGoal(
        state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
        state.iterations());
    state.SetLabel(formatName(state.range(0)));
}
BENCHMARK(BM_EncodeOnly)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
