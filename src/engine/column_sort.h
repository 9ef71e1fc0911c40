// Rows put in order: the radix sort of keys, group keys as bit fields and
// the kept rows in their keys' order, and ORDER BY over the table's rows
// (all of them, or the first few) or over values worked out of groups.
#pragma once

#include "engine/column_common.h"
#include "engine/column_totals.h"
#include "platform/parallel.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tarlo {
namespace columnrun {

// Sorts n keys and their rows by key, stably: a radix sort, 11 bits a
// pass, of the bits in which the keys differ, skipping a pass whose digit
// all share. Besides the keys and rows, it takes as much again, once.
void sortRun(uint64_t* keys, uint32_t* rows, size_t n, const std::atomic<bool>* stop);

// A group's key: its columns' value codes side by side in bit fields, the
// first column's highest, so that keys sort as the codes do and a code is
// read back with a shift, not a division.
struct KeyFields {
    std::vector<int> shift;
    std::vector<uint64_t> mask;
    uint64_t span = 1;  // every key is below it

    // Nothing when the fields take more than 63 bits.
    static std::optional<KeyFields> of(const std::vector<const CsvTable::ValueCodes*>& codes) {
        KeyFields out;
        out.shift.resize(codes.size());
        out.mask.resize(codes.size());
        int bits = 0;
        uint64_t highest = 0;
        for (size_t k = codes.size(); k-- > 0;) {
            const uint32_t top = codes[k]->width ? codes[k]->width - 1 : 0;
            const int width = std::bit_width(top);
            if (bits + width > 63) return std::nullopt;
            out.shift[k] = bits;
            out.mask[k] = (uint64_t(1) << width) - 1;
            highest |= uint64_t(top) << bits;
            bits += width;
        }
        out.span = highest + 1;
        return out;
    }
    uint32_t code(uint64_t key, size_t k) const { return uint32_t((key >> shift[k]) & mask[k]); }
};

// The kept rows in the order of their group keys (then of the rows), found
// without a hash: the keys' range is cut into runs of about rowsPerRun rows
// each, by their leading bits, so that every group lies in one run; the
// rows are scattered to their runs, and each run is sorted on its own, in
// cache, on every core. A group's number is then its key's rank.
struct KeyOrder {
    LargeArray<uint64_t> keys;  // the rows' keys, ascending; at the end, each group's key
    LargeArray<uint32_t> rows;  // each key's row
    std::vector<size_t> runStart;     // where each run begins, and the end
    std::vector<uint32_t> firstGroup; // the group of each run's first row, and the count

    template <typename KeyOf, typename RowAt>
    KeyOrder(size_t n, uint64_t span, KeyOf keyOf, RowAt rowAt, size_t rowsPerRun, const std::atomic<bool>* stop) {
        // Fine slices of the keys' range, counted on every core, are joined
        // into runs; a slice too full stays one run, sorted all the same.
        const uint64_t highest = span ? span - 1 : 0;  // no rows: no keys
        int shift = 0;
        while ((highest >> shift) >= (uint64_t(1) << 16)) ++shift;
        const size_t slices = size_t(highest >> shift) + 1;
        const size_t parts = threadCount(n);
        std::vector<std::vector<uint32_t>> count(parts, std::vector<uint32_t>(slices));
        onThreads(parts, parts, [&](size_t p) {
            for (size_t i = n * p / parts, end = n * (p + 1) / parts; i < end; ++i) {
                listen(stop, i);
                ++count[p][keyOf(rowAt(i)) >> shift];
            }
        });
        std::vector<uint32_t> runOf(slices);
        std::vector<size_t> rowsIn;
        size_t filling = 0;
        for (size_t s = 0; s < slices; ++s) {
            size_t here = 0;
            for (size_t p = 0; p < parts; ++p) here += count[p][s];
            if (rowsIn.empty() || (filling && filling + here > rowsPerRun)) rowsIn.push_back(0), filling = 0;
            runOf[s] = uint32_t(rowsIn.size() - 1);
            rowsIn.back() += here;
            filling += here;
        }
        const size_t runs = rowsIn.size();
        // Each thread's rows go after the rows of the threads before it, so
        // a run holds its rows in file order.
        std::vector<std::vector<size_t>> next(parts, std::vector<size_t>(runs));
        for (size_t p = 0; p < parts; ++p)
            for (size_t s = 0; s < slices; ++s) next[p][runOf[s]] += count[p][s];
        runStart.resize(runs + 1);
        size_t at = 0;
        for (size_t r = 0; r < runs; ++r) {
            runStart[r] = at;
            for (size_t p = 0; p < parts; ++p) at += std::exchange(next[p][r], at);
        }
        runStart[runs] = at;
        keys.resize(n);
        rows.resize(n);
        onThreads(parts, parts, [&](size_t p) {
            for (size_t i = n * p / parts, end = n * (p + 1) / parts; i < end; ++i) {
                listen(stop, i);
                const size_t row = rowAt(i);
                const uint64_t key = keyOf(row);
                const size_t to = next[p][runOf[key >> shift]]++;
                keys[to] = key;
                rows[to] = uint32_t(row);
            }
        });
        // Each run sorted by key, its rows kept in file order among equal
        // keys; its distinct keys counted.
        std::vector<uint32_t> groupsIn(runs);
        onThreads(runs, parts, [&](size_t r) {
            const size_t begin = runStart[r], end = runStart[r + 1];
            sortRun(keys.data() + begin, rows.data() + begin, end - begin, stop);
            uint32_t distinct = 0;
            for (size_t i = begin; i < end; ++i) distinct += i == begin || keys[i] != keys[i - 1];
            groupsIn[r] = distinct;
        });
        firstGroup.resize(runs + 1);
        for (size_t r = 0; r < runs; ++r) firstGroup[r + 1] = firstGroup[r] + groupsIn[r];
    }

    size_t groups() const { return firstGroup.back(); }
    Pass pass(size_t run, const std::atomic<bool>* stop) const {
        return Pass{runStart[run], runStart[run + 1], rows.data(), {}, 0, 1, stop, keys.data(), firstGroup[run]};
    }
    // Once the rows are no longer read: keys holds each group's key.
    LargeArray<uint64_t> takeGroupKeys() {
        size_t g = 0;
        for (size_t i = 0; i < keys.size(); ++i)
            if (i == 0 || keys[i] != keys[g - 1]) keys[g++] = keys[i];
        rows = {};
        keys.resize(g);
        keys.shrinkTo(g);
        return std::move(keys);
    }
};

// Of the rows, the first limit by ORDER BY, in order, and the one after:
// each core keeps the first of its share, and those are sorted. The values
// are compared as they are, so no codes are built. False where rows tie
// among them (SQLite's sorter orders those, and TOP shows every row that
// ties with its last), or a key is not a column of numbers or texts.
bool firstRows(const ColumnPlan& plan, const CsvTable& table, LargeArray<uint32_t>& rows, size_t limit,
               const std::atomic<bool>* stop);

// The kept rows in ORDER BY's order (nulls first, texts ignoring case, -0
// as 0): keys of value codes that fit 64 bits together by one radix sort,
// others a share sorted on each core and the shares merged. False where
// texts differ only in case or two rows tie: SQLite's order then.
bool sortRows(const ColumnPlan& plan, const CsvTable& table, LargeArray<uint32_t>& rows, const std::atomic<bool>* stop);

// Rows from values, each row's fields and then its ORDER BY keys side by
// side: in ORDER BY's order (else as given) and cut to TOP. Nothing where
// two rows tie: SQLite's sorter sets no order among them that we could promise.
std::optional<ColumnRows> orderedRows(const ColumnPlan& plan, const std::vector<PathValue>& values, const std::atomic<bool>* stop);

}  // namespace columnrun
}  // namespace tarlo
