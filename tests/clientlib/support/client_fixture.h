// A HalvoClientWin linked straight to a scripted peer on 127.0.0.1 (never the aircraft).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "HalvoClientWin.h"
#include "scripted_peer.h"

class ClientTest : public ::testing::Test {
  protected:
    explicit ClientTest(int peerReceiveBuffer = 0) : peer(peerReceiveBuffer) {}

    void SetUp() override {
        ASSERT_TRUE(HalvoClientWin::SetAircraftOverride(peer.hostPort()));
        client = std::make_unique<HalvoClientWin>();
        ASSERT_TRUE(client->ConvertUSB2NET(3000));
        ASSERT_TRUE(peer.waitForConnection(2000));
    }
    void TearDown() override { HalvoClientWin::SetAircraftOverride(""); }

    // Returns once everything the peer sent before has been taken in: the firmware reply comes
    // after it on the same stream.
    void barrier() {
        HalvoBase::FirmwareID firmware{};
        ASSERT_TRUE(client->GetFirmwareID(&firmware, 3000));
    }

    // Messages the client sent other than the barrier's firmware requests.
    std::vector<PeerMessage> requests() const {
        std::vector<PeerMessage> found;
        for (const PeerMessage& m : peer.messages()) {
            if (m.header.command != HalvoWire::CmdFirmwareId)
                found.push_back(m);
        }
        return found;
    }

    CScriptedPeer peer;
    std::unique_ptr<HalvoClientWin> client;
};

inline long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}
