#include "engine/column_rows.h"

#include "engine/column_eval.h"
#include "platform/error.h"
#include "platform/parallel.h"
#include "values/column_types.h"
#include "values/numbers.h"

#include <charconv>
#include <memory>
#include <type_traits>

namespace tarlo {
namespace columnrun {

namespace {

// The best `limit` values of one column in each group, in the window's
// order. Tied values show the same, so which rows SQLite numbers first
// among them changes nothing shown.
template <typename T>
struct TopLists {
    size_t limit;
    bool descending;
    std::vector<T> values;  // groups x limit, first in order first
    std::vector<uint8_t> held;
    std::vector<int64_t> nulls, rowsIn;

    TopLists(size_t groups, size_t limit, bool descending)
        : limit(limit), descending(descending), values(groups * limit), held(groups), nulls(groups), rowsIn(groups) {}
    bool before(T a, T b) const { return descending ? a > b : a < b; }
    void add(size_t g, T v) {
        T* list = &values[g * limit];
        uint8_t& n = held[g];
        if (n == limit && !before(v, list[n - 1])) return;
        size_t at = n < limit ? n++ : limit - 1;  // a full list drops its last
        while (at > 0 && before(v, list[at - 1])) {
            list[at] = list[at - 1];
            --at;
        }
        list[at] = v;
    }
    void merge(const TopLists& other) {
        for (size_t g = 0; g < held.size(); ++g) {
            for (size_t k = 0; k < other.held[g]; ++k) add(g, other.values[g * limit + k]);
            nulls[g] += other.nulls[g];
            rowsIn[g] += other.rowsIn[g];
        }
    }
};

}  // namespace

template <typename T>
std::optional<ColumnRows> topPerGroup(const ColumnPlan& plan, const CsvTable& table, const std::atomic<bool>* stop,
                                      const uint32_t* rows, size_t n) {
    const ColumnPlan::TopPerGroup& top = *plan.top;
    const CsvTable::ValueCodes& codes = table.codesOf(top.partition, stop);
    if (codes.caseTwins) return std::nullopt;
    const size_t groups = codes.width, limit = size_t(top.limit);
    const CsvTable::CellSpan span = table.cellsOf(top.order);
    const size_t parts = threadCount(n);
    std::vector<std::unique_ptr<TopLists<T>>> lists(parts);
    onThreads(parts, parts, [&](size_t p) {
        lists[p] = std::make_unique<TopLists<T>>(groups, limit, top.descending);
        TopLists<T>& mine = *lists[p];
        for (size_t i = n * p / parts, end = n * (p + 1) / parts; i < end; ++i) {
            listen(stop, i);
            const size_t r = rows ? rows[i] : i;
            const uint32_t g = codes.codes[r];
            ++mine.rowsIn[g];
            const size_t k = r - span.firstRow;
            if (k >= span.count || table.isNull(top.order, span.cells[k])) {
                ++mine.nulls[g];
                continue;
            }
            if constexpr (std::is_same_v<T, double>) mine.add(g, span.cells[k].real);
            else mine.add(g, span.cells[k].integer);
        }
    });
    for (size_t p = 1; p < parts; ++p) lists[0]->merge(*lists[p]);
    const TopLists<T>& all = *lists[0];

    ColumnRows out;
    out.fieldCount = top.fields.size();
    RowPart& part = out.parts.emplace_back();
    for (size_t g = 0; g < groups; ++g) {
        listen(stop, g);
        if (!all.rowsIn[g]) continue;
        // Nulls sort first: last in a descending order.
        const size_t held = all.held[g], nulls = size_t(std::min<int64_t>(all.nulls[g], int64_t(limit)));
        const size_t shown = std::min(limit, held + nulls);
        for (size_t k = 0; k < shown; ++k) {
            const bool null = top.descending ? k >= held : k < nulls;
            const size_t at = top.descending ? k : k - nulls;
            for (const ColumnPlan::TopPerGroup::Field field : top.fields) {
                switch (field) {
                case ColumnPlan::TopPerGroup::Field::Partition:
                    part.add(valueOfCell(table, codes.cellOfCode[g], top.partition));
                    break;
                case ColumnPlan::TopPerGroup::Field::Number: part.add(PathValue::ofInteger(int64_t(k + 1))); break;
                case ColumnPlan::TopPerGroup::Field::Order:
                    if (null) {
                        part.add(PathValue{});
                    } else if constexpr (std::is_same_v<T, double>) {
                        // A column's own value keeps the file's spelling of more than fifteen digits.
                        const double v = all.values[g * limit + at];
                        if (const std::optional<std::string> spelled = table.spellingOf(top.order, v)) part.add(*spelled, Kind::Real);
                        else part.add(PathValue::ofReal(v));
                    } else {
                        part.add(PathValue::ofInteger(all.values[g * limit + at]));
                    }
                    break;
                }
            }
        }
    }
    return out;
}

// The order column's two kinds of cells.
template std::optional<ColumnRows> topPerGroup<double>(const ColumnPlan&, const CsvTable&, const std::atomic<bool>*,
                                                      const uint32_t*, size_t);
template std::optional<ColumnRows> topPerGroup<int64_t>(const ColumnPlan&, const CsvTable&, const std::atomic<bool>*,
                                                       const uint32_t*, size_t);

void keepFirstRows(ColumnRows& rows, size_t limit) {
    for (size_t p = 0; p < rows.parts.size(); ++p) {
        const size_t in = rows.rowsIn(p);
        if (in < limit) {
            limit -= in;
            continue;
        }
        RowPart& part = rows.parts[p];
        const size_t fields = limit * rows.fieldCount;
        part.text.resize(fields ? part.ends[fields - 1] : 0);
        part.ends.resize(fields);
        part.kinds.resize(fields);
        rows.parts.resize(p + 1);
        return;
    }
}

std::optional<size_t> rowsPerPart(size_t rowBytes) {
    if (rowBytes > UINT32_MAX) return std::nullopt;
    return std::clamp<size_t>(UINT32_MAX / std::max<size_t>(rowBytes, 1), 1, columnPathTuning().rowsPerPart);
}

void writeLazily(ColumnRows& rows, size_t count, size_t perPart, const std::atomic<bool>* stop,
                 std::function<void(size_t, size_t, RowPart&)> write) {
    rows.parts.resize((count + perPart - 1) / perPart);
    rows.write = [count, perPart, stop, write = std::move(write)](size_t p, RowPart& part) {
        if (stop && stop->load(std::memory_order_relaxed)) throw Cancelled{};  // a part may be shorter than a listen's stride
        try {
            write(p * perPart, std::min(count, (p + 1) * perPart), part);
        } catch (const Decline&) {  // the bound on a part's text rules this out
            throw Error(QStringLiteral("内部エラー: 結果の一部が 4 GB を超えました。"));
        }
    };
}

std::optional<ColumnRows> rowsOf(const ColumnPlan& plan, const CsvTable& table, const std::atomic<bool>* stop,
                                 LargeArray<uint32_t> kept, bool filtered, size_t n) {
    ColumnRows out;
    out.fieldCount = plan.items.size();
    struct Source {
        size_t column;
        ColumnType type;
    };
    std::vector<Source> sources;
    size_t rowBytes = 0;
    for (const int item : plan.items) {
        const size_t c = plan.nodes[size_t(item)].index;
        sources.push_back({c, table.columnTypes()[c]});
        rowBytes += table.longestShown(c);
    }
    const std::optional<size_t> perPart = rowsPerPart(rowBytes);
    if (!perPart) return std::nullopt;
    auto rows = std::make_shared<const LargeArray<uint32_t>>(std::move(kept));
    writeLazily(out, n, *perPart, stop, [&table, stop, sources, rows, filtered](size_t begin, size_t end, RowPart& part) {
        part.ends.reserve((end - begin) * sources.size());
        part.kinds.reserve((end - begin) * sources.size());
        for (size_t i = begin; i < end; ++i) {
            listen(stop, i);
            const size_t r = filtered ? (*rows)[i] : i;
            for (const Source& s : sources) {
                const Cell c = table.cell(r, s.column);
                if (table.isNull(s.column, c)) {
                    part.add(PathValue{});
                    continue;
                }
                switch (s.type) {
                case ColumnType::Integer: part.add(PathValue::ofInteger(c.integer)); break;
                case ColumnType::Real:
                    if (const std::optional<std::string> spelled = table.spellingOf(s.column, c.real)) part.add(*spelled, Kind::Real);
                    else part.add(PathValue::ofReal(c.real));
                    break;
                case ColumnType::Date:
                case ColumnType::DateTime:
                case ColumnType::Time: part.add(momentText(s.type, c.integer), Kind::Text); break;
                case ColumnType::Text: part.add(PathValue::ofText(table.textOf(c))); break;
                }
            }
        }
    });
    return out;
}

}  // namespace columnrun

using columnrun::Decline;
using columnrun::Kind;

// Most fields are a few bytes: two fixed-size copies that overlap beat a
// call to memcpy for each.
void RowPart::appendText(std::string_view s) {
    const size_t n = s.size();
    if (n == 0 || n > 16) return text.append(s.data(), n);
    const size_t at = text.size();
    text.resize(at + n);
    char* to = text.data() + at;
    const char* from = s.data();
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

void RowPart::add(std::string_view shown, Kind kind) {
    appendText(shown);
    if (text.size() > UINT32_MAX) throw Decline{};
    ends.push_back(uint32_t(text.size()));
    kinds.push_back(kind);
}

void RowPart::addSlot(const char* slot, size_t width) {
    const size_t at = text.size();
    if (at + width > text.capacity()) text.reserve(std::max(at + width, text.capacity() * 2));
    std::memcpy(text.data() + at, slot, 16);  // whole: copies of fixed size
    if (width > 16) std::memcpy(text.data() + at + 16, slot + 16, 16);
    text.resize(at + uint8_t(slot[width - 2]));
    if (text.size() > UINT32_MAX) throw Decline{};
    ends.push_back(uint32_t(text.size()));
    kinds.push_back(Kind(slot[width - 1]));
}

void RowPart::add(const PathValue& v) {
    // Numbers are written straight into the text: room for the longest first.
    const size_t at = text.size();
    if (v.kind == Kind::Integer || v.kind == Kind::Real) {
        constexpr size_t longestNumber = 32;
        if (at + longestNumber > text.capacity()) text.reserve(std::max(at + longestNumber, text.capacity() * 2));
        char* to = text.data() + at;
        char* end = v.kind == Kind::Integer ? std::to_chars(to, to + longestNumber, v.integer).ptr : formatRealInto(to, v.real);
        text.resize(at + size_t(end - to));
    } else if (v.kind == Kind::Text) {
        appendText(v.text);
    }
    if (text.size() > UINT32_MAX) throw Decline{};  // a part past 4 GB: SQLite's rows then
    ends.push_back(uint32_t(text.size()));
    kinds.push_back(v.kind);
}

void ColumnRows::ready(size_t p) {
    if (!write || p < written || p >= parts.size()) return;
    // The reader comes to the parts in order; the next few are written together.
    const size_t count = std::min(parts.size() - p, coreCount());
    // Fresh pages cost a fault each and a shootdown when let go; a read
    // part's pages are written again instead.
    for (size_t k = 0; k < count && !spare.empty(); ++k) {
        parts[p + k] = std::move(spare.back());
        spare.pop_back();
    }
    onThreads(count, count, [&](size_t k) { write(p + k, parts[p + k]); });
    written = p + count;
}

void ColumnRows::done(size_t p) {
    if (write && p + 1 < parts.size() && spare.size() < coreCount()) {
        parts[p].clear();
        spare.push_back(std::move(parts[p]));
    }
    parts[p] = {};
}

}  // namespace tarlo
