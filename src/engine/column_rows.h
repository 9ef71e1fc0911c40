// The result's rows as they are written: in parts, as the reader comes to
// them, the kept rows' columns, each key column's values shown once by code,
// and ROW_NUMBER's best rows of each partition.
#pragma once

#include "engine/column_common.h"
#include "engine/column_run.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace tarlo {
namespace columnrun {

// A key column's values as shown, by code. While none is longer than 30
// bytes, each has a slot of 16 or 32 (its last two bytes: size and kind),
// so that a row reads a value from one line of cache and copies it whole.
class ShownKeys {
public:
    ShownKeys() = default;
    explicit ShownKeys(const std::vector<PathValue>& values) {
        for (const PathValue& v : values) {
            texts_.add(v);
            longest_ = std::max<size_t>(longest_, texts_.field(texts_.kinds.size() - 1).size());
        }
        if (longest_ + 2 > 32) return;
        width_ = longest_ + 2 > 16 ? 32 : 16;
        slots_.resize(values.size() * width_);
        for (size_t code = 0; code < values.size(); ++code) {
            const std::string_view shown = texts_.field(code);
            char* slot = slots_.data() + code * width_;
            std::memcpy(slot, shown.data(), shown.size());
            slot[width_ - 2] = char(shown.size());
            slot[width_ - 1] = char(texts_.kinds[code]);
        }
        texts_ = {};
    }
    size_t longest() const { return longest_; }
    void prefetch(uint32_t code) const {
        if (!slots_.empty()) __builtin_prefetch(slots_.data() + size_t(code) * width_);
    }
    void addTo(RowPart& part, uint32_t code) const {
        if (!slots_.empty()) return part.addSlot(slots_.data() + size_t(code) * width_, width_);
        part.add(texts_.field(code), texts_.kinds[code]);
    }

private:
    RowPart texts_;
    std::vector<char> slots_;
    size_t width_ = 0;
    size_t longest_ = 0;
};

// Drops the rows after the first limit.
void keepFirstRows(ColumnRows& rows, size_t limit);

// How many rows a part holds when a row takes at most rowBytes: few
// enough that a part's text stays within its 32-bit ends. None when one
// row could pass them.
std::optional<size_t> rowsPerPart(size_t rowBytes);

// Sets rows to write count items (rows or groups) in parts of perPart as
// the reader comes to them.
void writeLazily(ColumnRows& rows, size_t count, size_t perPart, const std::atomic<bool>* stop,
                 std::function<void(size_t, size_t, RowPart&)> write);

// The kept rows' columns, shown as SQLite shows them through the table:
// reals keep the file's spelling of more than fifteen digits, dates are
// texts. Written as the reader comes to them, on every core.
std::optional<ColumnRows> rowsOf(const ColumnPlan& plan, const CsvTable& table, const std::atomic<bool>* stop,
                                 LargeArray<uint32_t> kept, bool filtered, size_t n);

// ROW_NUMBER's first rows of each partition, over the kept rows (all where
// rows is null), T the order column's cells' kind: double or int64_t.
template <typename T>
std::optional<ColumnRows> topPerGroup(const ColumnPlan& plan, const CsvTable& table, const std::atomic<bool>* stop,
                                      const uint32_t* rows, size_t n);

}  // namespace columnrun
}  // namespace tarlo
