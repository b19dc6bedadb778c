/*
 * Builds look-up tables in the aircraft's layout and scripts a peer so that reads return what was
 * last uploaded. The upload and read scripts share one record through a shared_ptr, so it lives
 * until the last of them is replaced. Serving another set on the same peer replaces all five
 * scripts.
 */
#include "kept_set.h"

#include <memory>
#include <mutex>
#include <utility>

#include "dputool/dputable.h"

Bytes aircraftTable(uint32_t width, uint32_t height, const std::function<Bytes(size_t)>& fill) {
    const size_t size = dpu::tableSize(width, height);
    Bytes bytes = fill(size);
    // Cuts or zero-fills what `fill` gave, so the table has its exact size whatever the fill
    // returned.
    bytes.resize(size);
    for (size_t i = 0; i < 4; ++i) {
        // Least significant byte first, over the fill's bytes: a width of 640 (0x280) becomes 80
        // 02 00 00.
        bytes[dpu::kWidthOffset + i] = static_cast<uint8_t>(width >> (8 * i));
        bytes[dpu::kHeightOffset + i] = static_cast<uint8_t>(height >> (8 * i));
    }
    return bytes;
}

void serveKeptSet(CScriptedPeer& peer, KeptSet held) {
    using namespace HalvoWire;
    struct Kept {
        std::mutex mutex;  // guards the two below, written and read on the peer's thread
        Bytes param, tables;
    };
    const auto kept = std::make_shared<Kept>();
    kept->param = std::move(held.param);
    kept->tables = std::move(held.tables);
    peer.onMessage(CmdPublishParam, [kept](const PeerMessage& m) {
        std::lock_guard<std::mutex> lock(kept->mutex);
        kept->param = m.body;
        return Bytes{};
    });
    peer.onMessage(CmdPublishRemap,
                   [kept, change = std::move(held.changeTables)](const PeerMessage& m) {
                       std::lock_guard<std::mutex> lock(kept->mutex);
                       kept->tables = m.body;
                       if (change)
                           change(kept->tables);
                       // An empty reply sends nothing: uploads go unanswered.
                       return Bytes{};
                   });
    peer.onMessage(CmdCalibParam, [kept, limit = held.paramReplyBytes](const PeerMessage&) {
        std::lock_guard<std::mutex> lock(kept->mutex);
        Bytes body = kept->param;
        // With a limit of 100, a record of 2168 bytes is answered with its first 100.
        if (limit > 0 && body.size() > limit)
            body.resize(limit);
        return wireMessage(CmdCalibParam, body);
    });
    peer.onMessage(CmdCalibRemap, [kept](const PeerMessage&) {
        std::lock_guard<std::mutex> lock(kept->mutex);
        return wireMessage(CmdCalibRemap, kept->tables);
    });
    peer.onMessage(CmdCalibImu, [imu = std::move(held.imu)](const PeerMessage&) {
        return wireMessage(CmdCalibImu, imu);
    });
}
