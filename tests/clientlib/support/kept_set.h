// A calibration set as the aircraft keeps it, scripted on the test's peer: a read returns what
// the last upload sent, and until the first upload what the set held before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "scripted_peer.h"

struct KeptSet {
    Bytes param, tables, imu;  // held until an upload replaces the first two
    // A read of the parameter record returns at most this many bytes (0: all of it).
    size_t paramReplyBytes = 0;
    // Alters the tables as an upload leaves them, as an aircraft that keeps them badly would.
    std::function<void(Bytes&)> changeTables;
};

// A look-up table of `width` x `height` as the aircraft keeps it: a 20-byte header that names its
// size, then one 4-byte entry a pixel. Every other byte is `fill`'s (of the size it is given), so
// that two fills give two tables.
Bytes aircraftTable(uint32_t width, uint32_t height, const std::function<Bytes(size_t)>& fill);

// Answers the uploads of the parameter record and the tables and the reads of the set on `peer`.
// What is kept lives as long as the peer's scripts, so it outlasts the fixture that set it.
void serveKeptSet(CScriptedPeer& peer, KeptSet held);
