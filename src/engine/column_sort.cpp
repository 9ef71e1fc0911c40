#include "engine/column_sort.h"

#include "engine/column_eval.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace tarlo {
namespace columnrun {

void sortRun(uint64_t* keys, uint32_t* rows, size_t n, const std::atomic<bool>* stop) {
    if (n < 2) return;
    const auto [least, most] = std::minmax_element(keys, keys + n);
    const uint64_t base = *least;
    const int bits = std::bit_width(*most - base);
    std::vector<uint64_t> otherKeys(n);
    std::vector<uint32_t> otherRows(n);
    uint64_t *fromKeys = keys, *toKeys = otherKeys.data();
    uint32_t *fromRows = rows, *toRows = otherRows.data();
    constexpr int digit = 11;
    constexpr uint64_t mask = (uint64_t(1) << digit) - 1;
    std::vector<uint32_t> count(size_t(1) << digit);
    for (int shift = 0; shift < bits; shift += digit) {
        listen(stop, 0);  // once a pass: a pass over a run is short
        std::fill(count.begin(), count.end(), 0);
        for (size_t i = 0; i < n; ++i) ++count[((fromKeys[i] - base) >> shift) & mask];
        if (count[((fromKeys[0] - base) >> shift) & mask] == n) continue;
        uint32_t at = 0;
        for (uint32_t& c : count) at += std::exchange(c, at);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t to = count[((fromKeys[i] - base) >> shift) & mask]++;
            toKeys[to] = fromKeys[i];
            toRows[to] = fromRows[i];
        }
        std::swap(fromKeys, toKeys);
        std::swap(fromRows, toRows);
    }
    if (fromKeys != keys) {
        std::memcpy(keys, fromKeys, n * sizeof *keys);
        std::memcpy(rows, fromRows, n * sizeof *rows);
    }
}

namespace {

// ORDER BY's columns, where each key is a column of numbers or texts.
struct OrderColumn {
    size_t column;
    bool descending;
};
std::optional<std::vector<OrderColumn>> orderColumns(const ColumnPlan& plan, const CsvTable& table) {
    std::vector<OrderColumn> out;
    for (const ColumnPlan::OrderKey& o : plan.order) {
        const PlanNode& n = plan.nodes[size_t(o.node)];
        if (n.kind != PlanNode::Kind::Column) return std::nullopt;
        const ColumnType type = table.columnTypes()[n.index];
        if (type != ColumnType::Integer && type != ColumnType::Real && type != ColumnType::Text) return std::nullopt;
        out.push_back({n.index, o.descending});
    }
    return out;
}

}  // namespace

bool firstRows(const ColumnPlan& plan, const CsvTable& table, LargeArray<uint32_t>& rows, size_t limit,
               const std::atomic<bool>* stop) {
    const std::optional<std::vector<OrderColumn>> keys = orderColumns(plan, table);
    if (!keys) return false;
    const auto compare = [&](uint32_t a, uint32_t b) {
        for (const OrderColumn& k : *keys) {
            const int c = orderOf(cellValue(table, a, k.column), cellValue(table, b, k.column));
            if (c) return k.descending ? -c : c;
        }
        return 0;
    };
    const size_t keep = std::min(rows.size(), limit + 1);
    const size_t n = rows.size();
    const size_t parts = threadCount(n);
    std::vector<std::vector<uint32_t>> best(parts);
    onThreads(parts, parts, [&](size_t p) {
        std::vector<uint32_t>& mine = best[p];
        const size_t begin = n * p / parts, end = n * (p + 1) / parts;
        mine.assign(rows.data() + begin, rows.data() + end);
        const size_t most = std::min(keep, mine.size());
        size_t steps = 0;
        std::partial_sort(mine.begin(), mine.begin() + ptrdiff_t(most), mine.end(), [&](uint32_t a, uint32_t b) {
            listen(stop, ++steps);
            return compare(a, b) < 0;
        });
        mine.resize(most);
    });
    std::vector<uint32_t> all;
    for (const std::vector<uint32_t>& part : best) all.insert(all.end(), part.begin(), part.end());
    std::partial_sort(all.begin(), all.begin() + ptrdiff_t(keep), all.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    for (size_t i = 1; i < keep; ++i)
        if (compare(all[i - 1], all[i]) == 0) return false;
    rows.resize(keep);
    std::copy(all.begin(), all.begin() + ptrdiff_t(keep), rows.data());
    return true;
}

bool sortRows(const ColumnPlan& plan, const CsvTable& table, LargeArray<uint32_t>& rows, const std::atomic<bool>* stop) {
    struct Key {
        const CsvTable::ValueCodes* codes;  // null: a real column's cells
        CsvTable::CellSpan cells;
        bool descending;
    };
    const std::optional<std::vector<OrderColumn>> columns = orderColumns(plan, table);
    if (!columns) return false;
    std::vector<Key> keys;
    for (const OrderColumn& o : *columns) {
        Key key{nullptr, table.cellsOf(o.column), o.descending};
        if (table.columnTypes()[o.column] != ColumnType::Real) {
            key.codes = &table.codesOf(o.column, stop);
            if (key.codes->caseTwins) return false;
        }
        keys.push_back(key);
    }
    const auto realAt = [](const Key& k, uint32_t r) {
        const size_t i = r - k.cells.firstRow;  // rows before firstRow wrap past count
        const double d = i < k.cells.count ? k.cells.cells[i].real : std::numeric_limits<double>::quiet_NaN();
        return d == 0 ? 0.0 : d;
    };
    const auto compare = [&](uint32_t a, uint32_t b) {
        for (const Key& k : keys) {
            int c = 0;
            if (k.codes) {
                const uint32_t x = k.codes->codes[a], y = k.codes->codes[b];
                c = x < y ? -1 : x > y;
            } else {
                const double x = realAt(k, a), y = realAt(k, b);
                c = std::isnan(x) ? (std::isnan(y) ? 0 : -1) : std::isnan(y) ? 1 : x < y ? -1 : x > y;
            }
            if (c) return k.descending ? -c : c;
        }
        return 0;
    };
    const size_t n = rows.size();
    const size_t parts = threadCount(n);
    // Codes only, in 64 bits side by side: one radix sort of the numbers.
    int bits = 0;
    for (const Key& k : keys) bits += k.codes ? std::max(1, int(std::bit_width(k.codes->width - 1))) : 65;
    if (bits <= 64) {
        std::vector<uint64_t> packed(n);
        onThreads(parts, parts, [&](size_t p) {
            for (size_t i = n * p / parts, end = n * (p + 1) / parts; i < end; ++i) {
                listen(stop, i);
                uint64_t value = 0;
                for (const Key& k : keys) {
                    const int width = std::max(1, int(std::bit_width(k.codes->width - 1)));
                    const uint64_t code = k.codes->codes[rows[i]];
                    value = value << width | (k.descending ? ((uint64_t(1) << width) - 1) - code : code);
                }
                packed[i] = value;
            }
        });
        sortRun(packed.data(), rows.data(), n, stop);
        for (size_t i = 1; i < n; ++i)
            if (packed[i] == packed[i - 1]) return false;
        return true;
    }
    std::vector<size_t> bounds(parts + 1);
    for (size_t p = 0; p <= parts; ++p) bounds[p] = n * p / parts;
    onThreads(parts, parts, [&](size_t p) {
        size_t steps = 0;
        std::sort(rows.data() + bounds[p], rows.data() + bounds[p + 1], [&](uint32_t a, uint32_t b) {
            listen(stop, ++steps);
            return compare(a, b) < 0;
        });
    });
    for (size_t p = 1; p < parts; ++p)
        std::inplace_merge(rows.data(), rows.data() + bounds[p], rows.data() + bounds[p + 1],
                           [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    for (size_t i = 1; i < n; ++i) {
        listen(stop, i);
        if (compare(rows[i - 1], rows[i]) == 0) return false;
    }
    return true;
}

std::optional<ColumnRows> orderedRows(const ColumnPlan& plan, const std::vector<PathValue>& values, const std::atomic<bool>* stop) {
    const size_t width = plan.items.size() + plan.order.size();
    std::vector<size_t> sequence(values.size() / std::max<size_t>(width, 1));
    std::iota(sequence.begin(), sequence.end(), size_t(0));
    if (!plan.order.empty()) {
        const size_t firstKey = plan.items.size();
        const auto compare = [&](size_t a, size_t b) {
            for (size_t k = 0; k < plan.order.size(); ++k) {
                const int c = orderOf(values[a * width + firstKey + k], values[b * width + firstKey + k]);
                if (c) return plan.order[k].descending ? -c : c;
            }
            return 0;
        };
        size_t comparisons = 0;
        std::sort(sequence.begin(), sequence.end(), [&](size_t a, size_t b) {
            listen(stop, ++comparisons);
            return compare(a, b) < 0;
        });
        for (size_t i = 1; i < sequence.size(); ++i)
            if (compare(sequence[i - 1], sequence[i]) == 0) return std::nullopt;
    }
    if (plan.limit && sequence.size() > size_t(*plan.limit)) sequence.resize(size_t(*plan.limit));
    ColumnRows out;
    out.fieldCount = plan.items.size();
    RowPart& part = out.parts.emplace_back();
    for (const size_t i : sequence)
        for (size_t f = 0; f < plan.items.size(); ++f) part.add(values[i * width + f]);
    return out;
}

}  // namespace columnrun
}  // namespace tarlo
