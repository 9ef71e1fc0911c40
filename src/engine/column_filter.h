// WHERE over the table's rows: comparisons with whole numbers and conditions
// by value code read straight from the cells a block at a time, else the
// condition worked out row by row; the rows it keeps.
#pragma once

#include "engine/column_common.h"
#include "engine/column_plan.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarlo {
namespace columnrun {

// Rows taken at a time where a filter and a grouping run a block at a
// time: their lists of rows and groups stay in the first-level cache.
constexpr size_t kBlockRows = 2048;

// A comparison of an integer, date or moment column with a whole number,
// as a closed range of values, least..most (Ne: all but one, as two ranges
// is more than a row's test needs: its value is out).
struct CellBound {
    CsvTable::CellSpan cells;
    int64_t least, most;
    bool outside = false;  // Ne: the value is least (= most)
};

// A condition on one column's value codes, several on the same column made
// one: by code, whether a row passes.
struct CodePass {
    const CodeArray* codes;
    std::vector<uint8_t> passes;
};

// A filter that is comparisons with whole numbers (a date range) and
// conditions by value code (Year(sold_on) = 2024), joined by And: read
// straight from the cells and codes, not through the tree.
struct QuickFilter {
    std::vector<CellBound> bounds;
    std::vector<CodePass> codes;
};

// The condition at index as a quick filter; nothing where a part of it is not one.
std::optional<QuickFilter> quickFilterOf(const ColumnPlan& plan, const CsvTable& table, int index);

// The rows from..to that pass, written from out on: a block at a time, each
// test a tight loop over the rows the tests before kept (the first over
// them all), as a column store filters. Returns how many.
size_t passing(const QuickFilter& filter, size_t from, size_t to, uint32_t* out);

// The rows WHERE keeps, in file order, found on every core.
// On whole pages: the lists grow, and the first takes the others on,
// without copying what they hold.
LargeArray<uint32_t> keptRows(const ColumnPlan& plan, const CsvTable& table, const std::optional<QuickFilter>& quick,
                              const std::atomic<bool>* stop);

}  // namespace columnrun
}  // namespace tarlo
