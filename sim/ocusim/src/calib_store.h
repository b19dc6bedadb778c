// The aircraft's calibration flash: numbered sets per sensor, each with a parameter record, the
// two remap tables, the inertial block and the last file uploaded one by one.
//
// Set 1 holds the factory values and set 2 starts as a copy of it; an upload replaces the item of
// the addressed set byte for byte, and a read returns exactly what is stored. Only sets 1 and 2
// exist. The factory tables are made when first read. Thread-safe: one lock guards every set.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "halvobase.h"
#include "ocusim_rigs/sensor_rigs.h"

namespace ocusim {

using Blob = std::shared_ptr<const std::vector<uint8_t>>;

enum class CalibItem { Param, Remap, Imu, File };

class CalibStore {
  public:
    static constexpr int kSetCount = 2;

    explicit CalibStore(const SensorRigs& rigs);

    // nullopt for a set or sensor bit that does not exist, or an item never stored (a file).
    std::optional<Blob> read(int set, int sensorBit, CalibItem item) const;

    // false (nothing stored) for a set or sensor bit that does not exist.
    bool store(int set, int sensorBit, CalibItem item, std::vector<uint8_t> bytes);

    // Set 1's parameter record as the tool reads it when a run starts (a record shorter than
    // 2168 bytes is zero-filled, as the tool's receive does).
    HalvoBase::CalibParam set1Record(int camId) const;

  private:
    struct Slot {
        Blob param, remap, imu, file;  // remap empty: the factory tables
    };
    // The slot of a set and sensor bit; null for one that does not exist.
    template <typename Self>
    static auto* slotOf(Self& self, int set, int sensorBit);
    template <typename SlotT>
    static auto& itemOf(SlotT& slot, CalibItem item);

    mutable std::mutex m_mutex;  // guards m_slots and m_factoryTables
    Slot m_slots[kSetCount][HalvoBase::kSensorCount];
    mutable Blob m_factoryTables[HalvoBase::kSensorCount];
};

}  // namespace ocusim
