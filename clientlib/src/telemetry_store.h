// One kind of telemetry record, ordered by its time stamp (compared unsigned), at most 1024.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

template <typename Record>
class CTelemetryStore {
  public:
    static constexpr size_t kCapacity = 1024;

    // Stores a body (cut to the record size, zero-filled when shorter) under its own time
    // stamp, replacing a record with the same stamp; the oldest gives way when full.
    const Record& add(const uint8_t* body, uint32_t size) {
        if (m_records.size() >= kCapacity)
            m_records.erase(m_records.begin());
        Entry entry{};
        std::memcpy(&entry.record, body, std::min<size_t>(size, sizeof entry.record));
        entry.received = size;
        return m_records.insert_or_assign(entry.record.timestamp, entry).first->second.record;
    }

    // The first record at or after `stamp`, else the newest; `received` (when given) gets the
    // size of the body it was made from.
    bool latestAt(uint64_t stamp, Record& out, int64_t* received = nullptr) const {
        if (m_records.empty())
            return false;
        auto it = m_records.lower_bound(stamp);
        if (it == m_records.end())
            it = std::prev(it);
        out = it->second.record;
        if (received != nullptr)
            *received = it->second.received;
        return true;
    }

    // Copies every record stamped in [from, to], oldest first; returns how many.
    int range(uint64_t from, uint64_t to, Record* out) const {
        if (from > to)
            return 0;
        int count = 0;
        for (auto it = m_records.lower_bound(from); it != m_records.end() && it->first <= to;
             ++it) {
            out[count++] = it->second.record;
        }
        return count;
    }

    void clear() { m_records.clear(); }

  private:
    struct Entry {
        Record record;
        uint32_t received;  // body bytes as they arrived, before the record cut or filled them
    };
    std::map<uint64_t, Entry> m_records;
};
