/*
 * Estimates how much each station's baselines lean away from the fleet's and decides which
 * stations to name. Calibrations become samples indexed by station and sensor block; alternating
 * medians fit the block offsets and station biases, and these fitted biases then correct the other
 * stations' samples when one station is compared with the rest. The reported bias and p come from
 * those comparisons, not from the fit directly. RunsUntilNamed repeats the whole estimate on ever
 * shorter prefixes of the history.
 */
#include "ocufleet/StationBias.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace ocufleet {

namespace {

// The polish runs a fixed number of rounds with no test for convergence, so its cost is bounded.
constexpr int kPolishRounds = 20;

// Takes a copy because nth_element reorders it. For an even count the lower middle value is the
// largest element left of mid: 4, 1, 3, 2 gives upper 3, lower 2 and the median 2.5. An empty list
// gives 0.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    const double upper = v[mid];
    if (v.size() % 2 == 1)
        return upper;
    return (upper + *std::max_element(v.begin(), v.begin() + static_cast<long>(mid))) / 2;
}

// Two-sided p of Wilcoxon's signed-rank statistic, normal approximation with the variance
// corrected for tied ranks; zeros are dropped.
double signedRankP(const std::vector<double>& d) {
    std::vector<double> nonZero;
    for (const double x : d) {
        if (x != 0)
            nonZero.push_back(x);
    }
    const size_t n = nonZero.size();
    if (n == 0)
        return 1;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return std::abs(nonZero[a]) < std::abs(nonZero[b]); });
    double wPlus = 0, tieTerm = 0;
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j + 1 < n && std::abs(nonZero[order[j + 1]]) == std::abs(nonZero[order[i]]))
            ++j;
        // Equal magnitudes share the mean of their ranks: zero-based positions 1 and 2 hold ranks
        // 2 and 3, and (1 + 2 + 2) / 2 gives both 2.5.
        const double rank = (static_cast<double>(i + j) + 2) / 2;  // ranks from 1
        const double tied = static_cast<double>(j - i + 1);
        tieTerm += tied * tied * tied - tied;
        for (size_t k = i; k <= j; ++k) {
            if (nonZero[order[k]] > 0)
                wPlus += rank;
        }
        i = j + 1;
    }
    const double nn = static_cast<double>(n);
    const double mean = nn * (nn + 1) / 4;
    const double variance = nn * (nn + 1) * (2 * nn + 1) / 24 - tieTerm / 48;
    if (variance <= 0)
        return 1;
    // Six positive differences without ties give wPlus 21, mean 10.5, variance 22.75, z about 2.2
    // and p about 0.028. That is above kAlpha, so kMinBlocks blocks alone do not get a station
    // named.
    const double z = (wPlus - mean) / std::sqrt(variance);
    return std::erfc(std::abs(z) / std::sqrt(2.0));
}

struct Sample {
    size_t station, block;
    double change;
};

}  // namespace

std::vector<StationBias> EstimateStationBias(const std::vector<FleetRun>& runs) {
    std::map<std::string, size_t> stationIndex, blockIndex;
    std::vector<Sample> samples;
    for (const FleetRun& r : runs) {
        if (r.kind != "calibration" || !std::isfinite(r.baselineChangePercent))
            continue;
        // A new name receives the map's current size as its index and a known one keeps its own,
        // so the indices run from 0 without gaps and can address the vectors below.
        const size_t s = stationIndex.try_emplace(r.station, stationIndex.size()).first->second;
        const size_t b =
            blockIndex.try_emplace(r.aircraft + "/" + r.sensor, blockIndex.size()).first->second;
        samples.push_back({s, b, r.baselineChangePercent});
    }
    const size_t stations = stationIndex.size(), blocks = blockIndex.size();
    std::vector<double> beta(stations, 0), mu(blocks, 0);
    // These pointers are taken only once samples is complete, since a later push_back could move
    // its elements.
    std::vector<std::vector<const Sample*>> byStation(stations), byBlock(blocks);
    for (const Sample& x : samples) {
        byStation[x.station].push_back(&x);
        byBlock[x.block].push_back(&x);
    }
    for (int round = 0; round < kPolishRounds; ++round) {
        for (size_t b = 0; b < blocks; ++b) {
            std::vector<double> v;
            for (const Sample* x : byBlock[b])
                v.push_back(x->change - beta[x->station]);
            mu[b] = median(v);
        }
        for (size_t s = 0; s < stations; ++s) {
            std::vector<double> v;
            for (const Sample* x : byStation[s])
                v.push_back(x->change - mu[x->block]);
            beta[s] = median(v);
        }
        // A constant could move between the offsets and the biases without changing the fit.
        // Subtracting the median pins it: 0.1, 0.1 and -0.4 become 0, 0 and -0.5.
        const double centre = median(beta);
        for (double& b : beta)
            b -= centre;
    }
    std::vector<StationBias> out;
    for (const auto& [name, s] : stationIndex) {
        StationBias result;
        result.station = name;
        result.runs = static_cast<int>(byStation[s].size());
        std::vector<double> d;
        for (size_t b = 0; b < blocks; ++b) {
            std::vector<double> own, others;
            for (const Sample* x : byBlock[b]) {
                // The station's own changes stay uncorrected so that its bias remains in the
                // difference: an own median of 1.5 against a corrected 2.0 gives -0.5. A block
                // seen by one station alone adds nothing.
                if (x->station == s)
                    own.push_back(x->change);
                else
                    others.push_back(x->change - beta[x->station]);
            }
            if (!own.empty() && !others.empty())
                d.push_back(median(own) - median(others));
        }
        result.blocks = static_cast<int>(d.size());
        if (!d.empty()) {
            result.biasPercent = median(d);
            result.pValue = signedRankP(d);
        }
        // Dividing by the number of stations makes up for testing each of them; with three, p must
        // be below about 0.00033.
        result.named = result.blocks >= kMinBlocks &&
                       result.pValue < kAlpha / static_cast<double>(stations) &&
                       std::abs(result.biasPercent) >= kMinBiasPercent;
        out.push_back(result);
    }
    return out;
}

int RunsUntilNamed(const std::vector<FleetRun>& runs, const std::string& station) {
    // From the end backwards: the shortest prefix after which every longer one names it.
    int since = 0;
    // If prefixes of 40 down to 31 runs name the station and 30 does not, the answer is 31. Each
    // step fits again from scratch, so long histories are costly.
    for (size_t n = runs.size(); n > 0; --n) {
        const std::vector<FleetRun> prefix(runs.begin(), runs.begin() + static_cast<long>(n));
        bool named = false;
        for (const StationBias& b : EstimateStationBias(prefix))
            named = named || (b.station == station && b.named);
        if (!named)
            break;
        since = static_cast<int>(n);
    }
    return since;
}

}  // namespace ocufleet
