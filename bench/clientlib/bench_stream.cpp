// Receiving image streams: the parser against memcpy of the same bytes, and loopback streaming
// into GetRobotVision against a bare receive loop with the same 1460-byte reads. Each figure is
// printed next to its floor and goal at the end of the run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HalvoClientWin.h"
#include "halvowire/stream_parser.h"
#include "halvowire/wire.h"
#include "loopback_listener.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 1460;
// Stamped into each recorded message and passed again when subscribing and when fetching frames,
// so the three uses must stay equal.
constexpr int kSensorBit = 1;
constexpr size_t kImageBytes = 150000;  // a 2 x 640 x 400 grey pair as compressed by the aircraft
// 160 frames of 150000 bytes make one stream about 24 MB, plus a header per frame; the loss checks
// below count against this number.
constexpr int kFrames = 160;

// What the aircraft sends while streaming one sensor: one encoded picture per frame.
const Bytes& recordedStream() {
    // Built once, on first use, and shared by all the benchmarks and the sender thread. The
    // benchmarks ask for it before their timed loops, so generating it is not measured.
    static const Bytes stream = [] {
        // A fixed seed gives the same bytes on each run, which keeps results comparable.
        std::mt19937 random(11);
        Bytes all;
        Bytes image(kImageBytes);
        for (int frame = 0; frame < kFrames; ++frame) {
            for (auto& b : image)
                b = static_cast<uint8_t>(random());
            // Overwrites the first 8 random bytes with the PNG signature; the rest of the picture
            // stays noise.
            std::memcpy(image.data(), "\x89PNG\r\n\x1a\n", 8);
            HalvoWire::MessageHeader header;
            header.command = HalvoWire::CmdVision;
            header.selector = 1;
            header.sensor = kSensorBit;
            // Stamps run from 1000 to 1159, so no two frames of one stream share a stamp.
            header.stamp = 1000 + frame;
            const Bytes message = HalvoWire::encodeMessage(header, image.data(), image.size());
            all.insert(all.end(), message.begin(), message.end());
        }
        return all;
    }();
    return stream;
}

// The context is the caller's size_t counter. DoNotOptimize on the body pointer keeps the delivery
// from being optimised away without reading the picture.
void countMessage(void* context, const HalvoWire::MessageHeader&, const uint8_t* body, uint32_t) {
    ++*static_cast<size_t*>(context);
    benchmark::DoNotOptimize(body);
}

void BM_ParseChunks(benchmark::State& state) {
    const Bytes& stream = recordedStream();
    size_t messages = 0;
    for (auto _ : state) {
        // Each pass starts with a new parser, while the counter runs on over all passes.
        HalvoWire::CStreamParser parser(&countMessage, &messages);
        for (size_t at = 0; at < stream.size(); at += kChunk) {
            // The stream length need not be a multiple of 1460, so the last chunk is cut to what
            // is left.
            parser.parse(stream.data() + at, std::min(kChunk, stream.size() - at));
        }
    }
    // Three iterations must have delivered 3 x 160 = 480 messages. Any other total marks the run
    // as failed, so a parser that drops data cannot score as fast.
    if (messages != size_t(kFrames) * state.iterations())
        state.SkipWithError("messages lost");
    state.SetBytesProcessed(int64_t(stream.size()) * state.iterations());
}

void BM_MemcpyChunks(benchmark::State& state) {
    const Bytes& stream = recordedStream();
    // The vector zeroes its memory here, so the target pages are already mapped when timing
    // starts.
    Bytes into(stream.size());
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += kChunk) {
            // Copies in the same 1460-byte steps as the parser run, so both pay for the same
            // number of calls.
            std::memcpy(into.data() + at, stream.data() + at, std::min(kChunk, stream.size() - at));
        }
        benchmark::DoNotOptimize(into.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(stream.size()) * state.iterations());
}

// A local aircraft: accepts one connection and answers every request with the recorded stream,
// sent as fast as the socket takes it.
class CSender {
  public:
    CSender() : m_thread([this] { serve(); }) {}
    // The join returns once serve() ends: when the peer's connection closes, or when nobody
    // connects within the poll's timeout. A receiver must therefore be gone before its sender is
    // destroyed.
    ~CSender() { m_thread.join(); }
    int port() const { return m_listener.port(); }

  private:
    void serve() {
        pollfd pfd{m_listener.fd(), POLLIN, 0};
        // The 5-second limit keeps the destructor from waiting forever when no client ever
        // connects.
        if (poll(&pfd, 1, 5000) <= 0)
            return;
        const int fd = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const Bytes& stream = recordedStream();
        for (;;) {
            uint8_t request[HalvoWire::kHeaderSize];
            size_t got = 0;
            // TCP may deliver a request in pieces, so this collects exactly kHeaderSize bytes.
            // Their content is not looked at: any block of that size starts one full stream.
            while (got < sizeof request) {
                const ssize_t n = ::recv(fd, request + got, sizeof request - got, 0);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            if (got < sizeof request)
                break;  // the receiver has gone
            for (size_t at = 0; at < stream.size();) {
                // send may take part of the data, hence the loop from the new offset. MSG_NOSIGNAL
                // turns a closed peer into an error return instead of a SIGPIPE that would end the
                // benchmark.
                const ssize_t n = ::send(fd, stream.data() + at, stream.size() - at, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
        }
        ::close(fd);
    }
    CLoopbackListener m_listener{1};
    std::thread m_thread;  // after the listener, which it serves
};

// Both loopback runs keep one connection and one receive buffer over all iterations, so both
// meet the buffer's fresh pages, and its return to the front, at the same points.
constexpr int kLoopbackIterations = 16;

void BM_LoopbackToGetRobotVision(benchmark::State& state) {
    const Bytes& stream = recordedStream();
    // Declared before the client, so the client is destroyed first and the sender's join comes
    // after it.
    CSender sender;
    // The override is set through a static call, not on one client, so it must be in place before
    // connecting. It is replaced right after the attempt, ahead of the check, so the failure path
    // leaves it replaced too.
    HalvoClientWin::SetAircraftOverride("127.0.0.1:" + std::to_string(sender.port()));
    HalvoClientWin client;
    const bool linked = client.ConvertUSB2NET(3000);
    HalvoClientWin::SetAircraftOverride("");
    if (!linked) {
        state.SkipWithError("no link to the local sender");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        client.SubscribeRobotVision(10, 1, 2, kSensorBit);
        int taken = 0;
        auto lastFrame = Clock::now();
        HalvoBase::RobotVision frame{};
        // Ends at 160 frames or after 500 ms without a new one, so lost frames cannot hang the
        // run.
        while (taken < kFrames && Clock::now() - lastFrame < std::chrono::milliseconds(500)) {
            // Polled as the calibration dialog does: again after a millisecond when empty.
            if (client.GetRobotVision(kSensorBit, &frame, 0, 1000)) {
                // Reads the picture's last byte, so the delivered data is really used.
                benchmark::DoNotOptimize(frame.data[0][frame.size[0] - 1]);
                ++taken;
                lastFrame = Clock::now();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Time stops at the last frame taken, not at loop exit. If the last frame arrives after 40
        // ms and others are missing, 40 ms is reported, not 540 ms.
        state.SetIterationTime(std::chrono::duration<double>(lastFrame - start).count());
        frames += taken;
    }
    state.SetBytesProcessed(int64_t(stream.size()) * state.iterations());
    state.SetItemsProcessed(frames);
    // With 16 iterations 2560 frames are expected; the counter shows how many of them never came
    // out of the client.
    state.counters["frames_lost"] = double(int64_t(kFrames) * state.iterations() - frames);
}

void BM_LoopbackBareReceive(benchmark::State& state) {
    const Bytes& stream = recordedStream();
    CSender sender;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(sender.port());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("no link to the local sender");
        ::close(fd);
        return;
    }
    // The transport's buffer size, write position rule and 1460-byte reads, nothing behind.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[209715200]);
    // Kept across iterations, so later passes continue further into the buffer.
    size_t position = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // A zeroed header is enough, since the sender counts request bytes without reading them.
        uint8_t request[HalvoWire::kHeaderSize] = {};
        ::send(fd, request, sizeof request, MSG_NOSIGNAL);
        size_t received = 0;
        // The sender answers one request with exactly one stream, so the count ends on its last
        // byte and nothing spills into the next iteration.
        while (received < stream.size()) {
            const ssize_t n = ::recv(fd, buffer.get() + position, kChunk, 0);
            if (n <= 0)
                break;
            received += size_t(n);
            position += size_t(n);
            // Returns to the front when 8388608 bytes or fewer remain, at position 201326592 or
            // beyond. With about 24 MB per pass that happens during the ninth iteration; from then
            // on the pages have been touched before.
            if (209715200 - position <= 8388608)
                position = 0;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    state.SetBytesProcessed(int64_t(stream.size()) * state.iterations());
    state.SetItemsProcessed(int64_t(kFrames) * state.iterations());
}

BENCHMARK(BM_ParseChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyChunks)->Unit(benchmark::kMillisecond);
// Manual time makes the rates use the values given to SetIterationTime. The default CPU time would
// leave out time spent waiting for the socket.
BENCHMARK(BM_LoopbackToGetRobotVision)
    ->UseManualTime()
    ->Iterations(kLoopbackIterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackBareReceive)
    ->UseManualTime()
    ->Iterations(kLoopbackIterations)
    ->Unit(benchmark::kMillisecond);

// Keeps the rates of the runs for the comparison at the end.
class CRateReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, std::pair<double, double>> rates;  // name: bytes/s, items/s

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // These counters come from SetBytesProcessed and SetItemsProcessed. The parser and
            // memcpy runs set no items, so their second rate is stored as 0.
            const auto bytes = run.counters.find("bytes_per_second");
            const auto items = run.counters.find("items_per_second");
            rates[run.benchmark_name()] = {
                bytes == run.counters.end() ? 0.0 : double(bytes->second),
                items == run.counters.end() ? 0.0 : double(items->second)};
        }
        // The base class still prints the normal table; without this call the run would show no
        // results.
        ConsoleReporter::ReportRuns(runs);
    }
    double bytesPerSecond(const std::string& prefix) const {
        for (const auto& [name, rate] : rates) {
            // Matches by prefix because the library appends run settings to the name, as in
            // "BM_LoopbackBareReceive/iterations:16/manual_time".
            if (name.rfind(prefix, 0) == 0)
                return rate.first;
        }
        return 0;
    }
    double itemsPerSecond(const std::string& prefix) const {
        for (const auto& [name, rate] : rates) {
            if (name.rfind(prefix, 0) == 0)
                return rate.second;
        }
        return 0;
    }
};

}  // namespace

// Goals are judged in the printed text alone; a missed one does not change the exit status.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CRateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double parser = reporter.bytesPerSecond("BM_ParseChunks");
    const double memcpyRate = reporter.bytesPerSecond("BM_MemcpyChunks");
    const double client = reporter.bytesPerSecond("BM_LoopbackToGetRobotVision");
    const double frames = reporter.itemsPerSecond("BM_LoopbackToGetRobotVision");
    const double bare = reporter.bytesPerSecond("BM_LoopbackBareReceive");
    std::printf("\n");
    // A rate is 0 when its benchmark was filtered out, so the test skips the comparison and also
    // prevents a division by zero. Parser 6 GB/s against memcpy 12 GB/s gives 0.5, which just
    // meets the goal.
    if (parser > 0 && memcpyRate > 0) {
        std::printf(
            "parser, 1460-byte chunks of image messages: %.2f GB/s; memcpy of the same "
            "bytes: %.2f GB/s; parser/memcpy %.2f (goal >= 0.5) %s\n",
            parser / 1e9, memcpyRate / 1e9, parser / memcpyRate,
            parser / memcpyRate >= 0.5 ? "met" : "NOT MET");
    }
    // This ratio is the other way up, so lower is better: bare 1500 MB/s against client 1000 MB/s
    // gives 1.5 and misses the goal.
    if (client > 0 && bare > 0) {
        std::printf(
            "loopback into GetRobotVision: %.0f MB/s, %.0f frames/s; bare receive loop: "
            "%.0f MB/s; bare/client %.2f (goal <= 1.2) %s\n",
            client / 1e6, frames, bare / 1e6, bare / client,
            bare / client <= 1.2 ? "met" : "NOT MET");
    }
    benchmark::Shutdown();
    return 0;
}
