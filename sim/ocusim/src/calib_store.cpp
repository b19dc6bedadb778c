/*
 * Holds each calibration item as a shared, immutable block of bytes. The constructor copies the
 * rigs into set 1 and lets the other set point at the same blocks. store puts a new block in place
 * instead of writing into the old one, so neither the other set nor a block already handed out by
 * read changes.
 */
#include "calib_store.h"

#include <algorithm>
#include <cstring>

namespace ocusim {

namespace {

Blob blobOf(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size);
}

}  // namespace

CalibStore::CalibStore(const SensorRigs& rigs) {
    for (const SensorRig& rig : rigs) {
        Slot& factory = m_slots[0][rig.camId];
        factory.param = blobOf(&rig.factory, sizeof rig.factory);
        factory.imu = blobOf(&rig.imu, sizeof rig.imu);
        for (int set = 1; set < kSetCount; ++set)
            m_slots[set][rig.camId] = factory;  // shared until the first upload replaces an item
    }
}

template <typename SlotT>
auto& CalibStore::itemOf(SlotT& slot, CalibItem item) {
    switch (item) {
        case CalibItem::Param:
            return slot.param;
        case CalibItem::Remap:
            return slot.remap;
        case CalibItem::Imu:
            return slot.imu;
        case CalibItem::File:
            break;
    }
    return slot.file;
}

template <typename Self>
auto* CalibStore::slotOf(Self& self, int set, int sensorBit) {
    const int camId = HalvoBase::camIdOfBit(sensorBit);
    // Sets count from 1 and the array from 0, so set 2 is m_slots[1]. Self may be const, which
    // lets read and store share this check.
    return set < 1 || set > kSetCount || camId < 0 ? nullptr : &self.m_slots[set - 1][camId];
}

std::optional<Blob> CalibStore::read(int set, int sensorBit, CalibItem item) const {
    std::lock_guard lock(m_mutex);
    const Slot* slot = slotOf(*this, set, sensorBit);
    if (slot == nullptr)
        return std::nullopt;
    // An uploaded table wins; otherwise both sets share one cached factory table per sensor, built
    // under the lock, so other callers wait meanwhile.
    if (item == CalibItem::Remap && !slot->remap) {
        Blob& tables = m_factoryTables[HalvoBase::camIdOfBit(sensorBit)];
        if (!tables) {
            tables = std::make_shared<const std::vector<uint8_t>>(
                makeFactoryTables(HalvoBase::camIdOfBit(sensorBit)));
        }
        return tables;
    }
    if (!itemOf(*slot, item))
        return std::nullopt;
    return itemOf(*slot, item);
}

bool CalibStore::store(int set, int sensorBit, CalibItem item, std::vector<uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    Slot* slot = slotOf(*this, set, sensorBit);
    if (slot == nullptr)
        return false;
    itemOf(*slot, item) = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return true;
}

HalvoBase::CalibParam CalibStore::set1Record(int camId) const {
    HalvoBase::CalibParam param{};
    // read takes the lock itself, so it must not be held here: the mutex is not recursive.
    const std::optional<Blob> blob = read(1, HalvoBase::sensorBit(camId), CalibItem::Param);
    // A longer record is cut to the structure's size.
    if (blob)
        std::memcpy(&param, (*blob)->data(), std::min((*blob)->size(), sizeof param));
    return param;
}

}  // namespace ocusim
