// Each aggregate's totals for every group, added up over passes of rows on
// every core and merged; and a total gathered over several tables, as its
// aggregate shows it.
#pragma once

#include "engine/column_common.h"
#include "engine/column_run.h"
#include "values/exact_sum.h"
#include "values/spread.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarlo {
namespace columnrun {

// Each kept row's group number, in as many bytes as the numbers take;
// none when every row is group 0.
struct GroupNumbers {
    const void* data = nullptr;
    unsigned bytes = 4;

    static GroupNumbers of(const CodeArray& codes) {
        if (codes.bytes() == 1) return {codes.ones(), 1};
        if (codes.bytes() == 2) return {codes.twos(), 2};
        return {codes.fours(), 4};
    }
};

// Which rows a pass reads: kept rows (or all), their groups (or one), and
// of those groups only the ones of this thread's part. Rows sorted by key
// give their groups by the keys instead: a new key starts the next group.
struct Pass {
    size_t begin, end;
    const uint32_t* rows;  // null: the row is its index
    GroupNumbers groups;
    uint32_t part = 0, parts = 1;
    const std::atomic<bool>* stop;
    const uint64_t* sortedKeys = nullptr;  // with rows: the group of begin is firstGroup
    uint32_t firstGroup = 0;
    size_t firstRow = 0;  // without rows: the row of index i is firstRow + i

    // ahead(row) hears of a row some steps before body does, where rows
    // come in no order (sorted by key), so that its values can be fetched.
    template <typename Body, typename Ahead = void (*)(size_t)>
    void each(Body body, Ahead ahead = [](size_t) {}) const {
        if (sortedKeys) return eachSorted(body, ahead);
        switch (groups.bytes) {
        case 1: return eachOf(static_cast<const uint8_t*>(groups.data), body);
        case 2: return eachOf(static_cast<const uint16_t*>(groups.data), body);
        default: return eachOf(static_cast<const uint32_t*>(groups.data), body);
        }
    }

private:
    template <typename Body, typename Ahead>
    void eachSorted(Body body, Ahead ahead) const {
        constexpr size_t steps = 16;
        for (size_t i = begin; i < std::min(end, begin + steps); ++i) ahead(rows[i]);
        uint32_t g = firstGroup;
        for (size_t i = begin; i < end; ++i) {
            listen(stop, i);
            if (i + steps < end) ahead(rows[i + steps]);
            if (i > begin && sortedKeys[i] != sortedKeys[i - 1]) ++g;
            body(g, rows[i]);
        }
    }

    template <typename Number, typename Body>
    void eachOf(const Number* numbers, Body body) const {
        for (size_t i = begin; i < end; ++i) {
            listen(stop, i);
            const uint32_t g = numbers ? numbers[i] : 0;
            if (parts > 1 && g % parts != part) continue;
            body(g, rows ? rows[i] : firstRow + i);
        }
    }
};

// Each aggregate's state for every group, filled a column at a time. Every
// one of them is exact or keeps the first of equal values in row order, so
// any split of the rows, merged in row order, ends the same.
class Accumulators {
public:
    Accumulators(const ColumnPlan& plan, const CsvTable& table, size_t groups, const std::atomic<bool>* stop);

    size_t groupCount() const { return rowsIn_.size(); }

    void add(const Pass& pass);

    // other holds later rows of the same groups.
    void merge(const Accumulators& other);

    int64_t rowsIn(size_t g) const { return rowsIn_[g]; }

    // Adds aggregate k of group g to a total gathered over several tables.
    void addTo(size_t k, size_t g, GatheredTotal& total) const;

    // Whether value gives every group's totals, on every core: no total
    // that only SQLite can tell or refuse.
    bool allAnswered(size_t groups, const std::atomic<bool>* stop) const;

    PathValue value(size_t k, size_t g) const;

private:
    struct State {
        AggregateSpec what;
        ColumnType type;
        LargeArray<int64_t> count;
        LargeArray<__int128> integers;  // of a real column: units of 2^scale
        const CodeArray* few = nullptr;     // an integer column's codes, a byte each
        std::vector<int64_t> valueOfCode;
        int scale = 0;
        std::vector<ExactSum> reals;
        std::vector<Spread> spreads;
        LargeArray<int64_t> least;  // or greatest, for Max
        LargeArray<double> leastReal;
        const CodeArray* distinct = nullptr;  // CountDistinct: the column's codes,
        std::vector<uint64_t> seen;           // and which each group has, words a group
        size_t words = 0;
        bool whole = false;  // every row has a value
    };
    const CsvTable& table_;
    LargeArray<uint32_t> rowsIn_;  // rows are numbered in 32 bits
    std::vector<State> states_;
};

// The value of an aggregate's total gathered over several tables.
PathValue gatheredValue(const AggregateSpec& what, ColumnType type, const GatheredTotal& t);

}  // namespace columnrun
}  // namespace tarlo
