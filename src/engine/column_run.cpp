#include "engine/column_run.h"

#include "engine/column_eval.h"
#include "engine/column_filter.h"
#include "engine/column_rows.h"
#include "engine/column_sort.h"
#include "engine/column_totals.h"
#include "platform/parallel.h"
#include "values/case_folding.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

namespace tarlo {

using namespace columnrun;

namespace {

// A group key's part of a row's group number: its column's value code, or
// the rank of the key worked out of that code.
struct KeyPart {
    const CodeArray* codes;
    const uint32_t* keyOfCode;  // null: the code itself
    int shift;
};

// Grouping a block at a time, as a column store does: each core takes its
// share of the rows a block at a time, keeps the block's rows that pass the
// filter, works out their group numbers and adds them up, all while the
// block is in the cache. Nothing as long as the file is written: not the
// kept rows, not the group numbers.
void addInBlocks(Accumulators& totals, const ColumnPlan& plan, const CsvTable& table, const std::optional<QuickFilter>& quick,
                 const std::vector<KeyPart>& keys, const std::atomic<bool>* stop) {
    const size_t rows = table.rowCount();
    const size_t parts = threadCount(rows);
    std::vector<std::unique_ptr<Accumulators>> partial(parts);
    for (size_t p = 1; p < parts; ++p) partial[p] = std::make_unique<Accumulators>(plan, table, totals.groupCount(), stop);
    onThreads(parts, parts, [&](size_t p) {
        Accumulators& mine = p == 0 ? totals : *partial[p];
        uint32_t kept[kBlockRows], group[kBlockRows];
        for (size_t from = rows * p / parts, end = rows * (p + 1) / parts; from < end; from += kBlockRows) {
            hear(stop);
            const size_t to = std::min(end, from + kBlockRows);
            const size_t count = quick ? passing(*quick, from, to, kept) : to - from;
            // Unfiltered, the block's rows are from..to and need no list.
            const auto rowOf = [&](size_t i) -> size_t { return quick ? kept[i] : from + i; };
            std::fill_n(group, count, 0);
            for (const KeyPart& key : keys) {
                const auto addCodes = [&](const auto* codes) {
                    for (size_t i = 0; i < count; ++i) {
                        const uint32_t code = codes[rowOf(i)];
                        group[i] |= (key.keyOfCode ? key.keyOfCode[code] : code) << key.shift;
                    }
                };
                switch (key.codes->bytes()) {
                case 1: addCodes(key.codes->ones()); break;
                case 2: addCodes(key.codes->twos()); break;
                default: addCodes(key.codes->fours()); break;
                }
            }
            Pass pass{0, count, quick ? kept : nullptr, {keys.empty() ? nullptr : group, 4}, 0, 1, stop};
            pass.firstRow = from;
            mine.add(pass);
        }
    });
    for (size_t p = 1; p < parts; ++p) totals.merge(*partial[p]);
}

// The groups' rows: each group's key values and aggregates, HAVING's test
// and ORDER BY's order.
std::optional<ColumnRows> groupRows(const ColumnPlan& plan, const CsvTable& table, Accumulators totals,
                                    const std::vector<const CsvTable::ValueCodes*>& codes, const KeyFields& keyFields,
                                    LargeArray<uint64_t> keyOfGroup, const std::atomic<bool>* stop) {
    const KeyFields* layout = &keyFields;
    const size_t groups = totals.groupCount();
    // A group's key values, read from a row that holds each of its codes.
    struct GroupSource {
        const CsvTable& table;
        const Accumulators& totals;
        const ColumnPlan& plan;
        const std::vector<const CsvTable::ValueCodes*>& codes;
        const KeyFields& layout;
        size_t group;
        uint64_t key;
        PathValue column(size_t c) const {
            for (size_t k = 0; k < codes.size(); ++k) {
                if (plan.groupColumns[k] != c || plan.derived[k]) continue;
                return valueOfCell(table, codes[k]->cellOfCode[layout.code(key, k)], c);
            }
            throw Decline{};
        }
        PathValue aggregate(size_t k) const { return totals.value(k, group); }
        PathValue groupKey(size_t k) const { return plan.derived[k]->keys[layout.code(key, k)]; }
        size_t rowIndex() const { throw Decline{}; }
    };
    ColumnRows out;
    out.fieldCount = plan.items.size();
    const auto sourceOf = [&](size_t g) {
        return GroupSource{table, totals, plan, codes, *layout, g, keyOfGroup.empty() ? g : keyOfGroup[g]};
    };
    const auto wanted = [&](size_t g, const GroupSource& source) {
        if (!codes.empty() && totals.rowsIn(g) == 0) return false;  // a key no row has
        return plan.having < 0 || truthOf(plan, plan.having, source) == Truth::True;
    };
    // Unordered, the groups' own order is the result's: the groups are cut
    // into runs, and each run is written into a part of its own.
    if (plan.order.empty()) {
        // Each key column's values are written once, code by code; a row
        // then copies its codes' texts.
        std::vector<ShownKeys> keyTexts(codes.size());
        size_t rowBytes = 0;
        for (size_t k = 0; k < codes.size(); ++k) {
            std::vector<PathValue> values(codes[k]->width);
            for (uint32_t code = 0; code < codes[k]->width; ++code)
                values[code] = plan.derived[k] ? plan.derived[k]->keys[code]
                                               : valueOfCell(table, codes[k]->cellOfCode[code], plan.groupColumns[k]);
            keyTexts[k] = ShownKeys(values);
            rowBytes += keyTexts[k].longest();
        }
        struct Field {
            int key = -1, aggregate = -1;  // else the item is worked out
        };
        std::vector<Field> fields(plan.items.size());
        bool workedOut = false;
        for (size_t f = 0; f < fields.size(); ++f) {
            const PlanNode& n = plan.nodes[size_t(plan.items[f])];
            if (n.kind == PlanNode::Kind::Aggregate) fields[f].aggregate = int(n.index);
            for (size_t k = 0; k < codes.size() && n.kind == PlanNode::Kind::Column; ++k)
                if (plan.groupColumns[k] == n.index && !plan.derived[k]) fields[f].key = int(k);
            if (n.kind == PlanNode::Kind::GroupKey) fields[f].key = int(n.index);
            if (fields[f].key >= 0) continue;
            workedOut |= fields[f].aggregate < 0;
            rowBytes += 32;  // a number as shown
        }
        // Rows of keys and totals alone, every total of which is known to be
        // one, are written as the reader comes to them, from the totals.
        const std::optional<size_t> perPart = rowsPerPart(rowBytes);
        if (!workedOut && plan.having < 0 && !plan.limit && perPart && totals.allAnswered(groups, stop)) {
            struct Groups {
                Accumulators totals;
                LargeArray<uint64_t> keyOfGroup;
                std::vector<const CsvTable::ValueCodes*> codes;
                KeyFields layout;
                std::vector<ShownKeys> keyTexts;
                std::vector<Field> fields;
            };
            auto held = std::make_shared<const Groups>(Groups{std::move(totals), std::move(keyOfGroup), codes, *layout,
                                                              std::move(keyTexts), fields});
            writeLazily(out, groups, *perPart, stop, [held, stop](size_t begin, size_t end, RowPart& part) {
                const Groups& h = *held;
                part.ends.reserve((end - begin) * h.fields.size());
                part.text.reserve((end - begin) * h.fields.size() * 6);
                part.kinds.reserve((end - begin) * h.fields.size());
                const auto keyOf = [&](size_t g) { return h.keyOfGroup.empty() ? g : h.keyOfGroup[g]; };
                constexpr size_t ahead = 8;  // a key column of many values is read at random: its slots are fetched ahead
                for (size_t g = begin; g < end; ++g) {
                    listen(stop, g);
                    if (g + ahead < end)
                        for (size_t k = 0; k < h.codes.size(); ++k) h.keyTexts[k].prefetch(h.layout.code(keyOf(g + ahead), k));
                    if (!h.codes.empty() && h.totals.rowsIn(g) == 0) continue;  // a key no row has
                    const uint64_t key = keyOf(g);
                    for (const Field& field : h.fields) {
                        if (field.key < 0) {
                            part.add(h.totals.value(size_t(field.aggregate), g));
                            continue;
                        }
                        const size_t k = size_t(field.key);
                        const uint32_t code = h.layout.code(key, k);
                        h.keyTexts[k].addTo(part, code);
                    }
                }
            });
            return out;
        }
        const size_t writers = threadCount(groups * 16);
        const size_t most = columnPathTuning().rowsPerPart;
        out.parts.resize(std::max(writers, (groups + most - 1) / most));
        const size_t count = out.parts.size();
        onThreads(count, writers, [&](size_t p) {
            RowPart& part = out.parts[p];
            const size_t begin = groups * p / count, end = groups * (p + 1) / count;
            part.ends.reserve((end - begin) * out.fieldCount);
            part.text.reserve((end - begin) * out.fieldCount * 6);
            part.kinds.reserve((end - begin) * out.fieldCount);
            for (size_t g = begin; g < end; ++g) {
                listen(stop, g);
                const GroupSource source = sourceOf(g);
                if (!wanted(g, source)) continue;
                for (size_t f = 0; f < fields.size(); ++f) {
                    const Field& field = fields[f];
                    if (field.key >= 0) {
                        const uint32_t code = layout->code(source.key, size_t(field.key));
                        keyTexts[size_t(field.key)].addTo(part, code);
                    } else if (field.aggregate >= 0) {
                        part.add(totals.value(size_t(field.aggregate), g));
                    } else {
                        part.add(valueOf(plan, plan.items[f], source));
                    }
                }
            }
        });
        if (plan.limit) keepFirstRows(out, size_t(*plan.limit));
        return out;
    }
    std::vector<PathValue> values;
    for (size_t g = 0; g < groups; ++g) {
        listen(stop, g);
        const GroupSource source = sourceOf(g);
        if (!wanted(g, source)) continue;
        for (const int item : plan.items) values.push_back(valueOf(plan, item, source));
        for (const ColumnPlan::OrderKey& key : plan.order) values.push_back(valueOf(plan, key.node, source));
    }

    return orderedRows(plan, values, stop);
}

// A grouping's totals, and what tells each group's key.
struct Grouping {
    Accumulators totals;
    std::vector<const CsvTable::ValueCodes*> codes;  // each key's codes
    std::vector<std::unique_ptr<CsvTable::ValueCodes>> derivedCodes;  // what codes of derived keys point to
    KeyFields layout;
    LargeArray<uint64_t> keyOfGroup;  // when the group number is a rank
};
std::optional<Grouping> groupTotals(const ColumnPlan& plan, const CsvTable& table, const std::optional<QuickFilter>& quick,
                                    const std::atomic<bool>* stop);

std::optional<ColumnRows> run(const ColumnPlan& plan, const CsvTable& table, const std::atomic<bool>* stop) {
    const size_t rows = table.rowCount();
    const bool filtered = plan.where >= 0;
    const std::optional<QuickFilter> quick = filtered ? quickFilterOf(plan, table, plan.where) : std::nullopt;
    LargeArray<uint32_t> kept;
    if (plan.projection || plan.top) {
        if (filtered) kept = keptRows(plan, table, quick, stop);
        const size_t n = filtered ? kept.size() : rows;
        if (plan.top) {
            const uint32_t* list = filtered ? kept.data() : nullptr;
            if (table.columnTypes()[plan.top->order] == ColumnType::Real) return topPerGroup<double>(plan, table, stop, list, n);
            return topPerGroup<int64_t>(plan, table, stop, list, n);
        }
        if (!plan.order.empty()) {
            if (!filtered) {
                kept.resize(rows);
                for (size_t r = 0; r < rows; ++r) kept[r] = uint32_t(r);
            }
            const bool few = plan.limit && size_t(*plan.limit) < kept.size() / 16;
            if (!(few ? firstRows(plan, table, kept, size_t(*plan.limit), stop) : sortRows(plan, table, kept, stop)))
                return std::nullopt;
        }
        const bool listed = filtered || !plan.order.empty();
        return rowsOf(plan, table, stop, std::move(kept), listed, plan.limit ? std::min(n, size_t(*plan.limit)) : n);
    }

    std::optional<Grouping> grouping = groupTotals(plan, table, quick, stop);
    if (!grouping) return std::nullopt;
    return groupRows(plan, table, std::move(grouping->totals), grouping->codes, grouping->layout,
                     std::move(grouping->keyOfGroup), stop);
}

// The totals of the groups, in the order of their keys, which is SQLite's
// GROUP BY order: a group's number is its key while the keys span a small
// range, else its rank among the keys present.
std::optional<Grouping> groupTotals(const ColumnPlan& plan, const CsvTable& table, const std::optional<QuickFilter>& quick,
                                    const std::atomic<bool>* stop) {
    const size_t rows = table.rowCount();
    const bool filtered = plan.where >= 0;
    LargeArray<uint32_t> kept;
    std::vector<const CsvTable::ValueCodes*> codes;
    std::vector<std::unique_ptr<CsvTable::ValueCodes>> derivedCodes;  // a derived key's rank, row by row
    std::vector<const CsvTable::ValueCodes*> sourceCodes;             // the codes of each key's column
    for (size_t k = 0; k < plan.groupColumns.size(); ++k) {
        const CsvTable::ValueCodes& c = table.codesOf(plan.groupColumns[k], stop);
        sourceCodes.push_back(&c);
        if (const std::optional<DerivedKey>& derived = plan.derived[k]) {
            auto& made = derivedCodes.emplace_back(std::make_unique<CsvTable::ValueCodes>());
            made->width = uint32_t(std::max<size_t>(derived->keys.size(), 1));
            codes.push_back(made.get());  // its ranks row by row are written only if the rows are sorted by key
            continue;
        }
        if (c.caseTwins) return std::nullopt;
        codes.push_back(&c);
    }
    const std::optional<KeyFields> layout = KeyFields::of(codes);
    if (!layout) return std::nullopt;
    const uint64_t span = layout->span;
    const bool dense = columnPathTuning().denseKeys && span <= columnPathTuning().denseKeys;
    size_t groups = dense && !codes.empty() ? size_t(span) : 1;
    // A derived key, more than one key or a filter give each row a group
    // number to work out: in blocks, where the groups are few enough for
    // every core to take a share of the rows.
    const bool derivedKey = std::any_of(plan.derived.begin(), plan.derived.end(), [](const auto& d) { return d.has_value(); });
    if (dense && (!filtered || quick) && (filtered || derivedKey || codes.size() > 1) &&
        (threadCount(rows) == 1 || groups <= columnPathTuning().groupsForRowShares)) {
        std::vector<KeyPart> parts;
        for (size_t k = 0; k < codes.size(); ++k)
            parts.push_back({&sourceCodes[k]->codes, plan.derived[k] ? plan.derived[k]->keyOfCode.data() : nullptr, layout->shift[k]});
        Accumulators totals(plan, table, groups, stop);
        addInBlocks(totals, plan, table, quick, parts, stop);
        return Grouping{std::move(totals), std::move(codes), std::move(derivedCodes), *layout, {}};
    }

    if (filtered) kept = keptRows(plan, table, quick, stop);
    const size_t n = filtered ? kept.size() : rows;
    const auto rowAt = [&](size_t i) -> size_t { return filtered ? kept[i] : i; };
    for (size_t k = 0, d = 0; k < codes.size(); ++k) {
        if (!plan.derived[k]) continue;
        const std::vector<uint32_t>& keyOfCode = plan.derived[k]->keyOfCode;
        const CodeArray& source = sourceCodes[k]->codes;
        LargeArray<uint32_t> keys;
        keys.resize(rows);
        const size_t parts = threadCount(rows);
        onThreads(parts, parts, [&](size_t p) {
            for (size_t r = rows * p / parts, end = rows * (p + 1) / parts; r < end; ++r) {
                listen(stop, r);
                keys[r] = keyOfCode[source[r]];
            }
        });
        derivedCodes[d]->codes = CodeArray(std::move(keys), derivedCodes[d]->width);
        ++d;
    }
    const auto keyOf = [&](size_t row) {
        uint64_t key = 0;
        for (size_t k = 0; k < codes.size(); ++k) key |= uint64_t(codes[k]->codes[row]) << layout->shift[k];
        return key;
    };
    const size_t parts = threadCount(n);
    LargeArray<uint32_t> groupStore;
    GroupNumbers groupOf;
    LargeArray<uint64_t> keyOfGroup;      // when the group number is a rank
    if (!codes.empty() && dense) {
        if (codes.size() == 1 && !filtered) {
            groupOf = GroupNumbers::of(codes[0]->codes);
        } else {
            groupStore.resize(n);
            onThreads(parts, parts, [&](size_t p) {
                for (size_t i = n * p / parts, end = n * (p + 1) / parts; i < end; ++i) {
                    listen(stop, i);
                    groupStore[i] = uint32_t(keyOf(rowAt(i)));
                }
            });
            groupOf = {groupStore.data(), 4};
        }
    }
    std::optional<KeyOrder> order;  // many keys: the rows sorted by key
    if (!codes.empty() && !dense) {
        order.emplace(n, span, keyOf, rowAt, columnPathTuning().rowsPerRun, stop);
        groups = order->groups();
    }

    // Few groups: each thread a share of the rows, merged in row order.
    // Many: each thread its share of the groups, over all rows. Rows sorted
    // by key: each thread its runs, whose groups are its own.
    Accumulators totals(plan, table, groups, stop);
    const uint32_t* rowList = filtered ? kept.data() : nullptr;
    if (order) {
        const size_t runs = order->runStart.size() - 1;
        onThreads(runs, parts, [&](size_t r) { totals.add(order->pass(r, stop)); });
        keyOfGroup = order->takeGroupKeys();
        order.reset();
    } else if (parts == 1 || groups <= std::max<size_t>(columnPathTuning().groupsForRowShares, std::min<size_t>(n / 8, 1 << 20))) {
        std::vector<std::unique_ptr<Accumulators>> partial(parts);
        for (size_t p = 1; p < parts; ++p) partial[p] = std::make_unique<Accumulators>(plan, table, groups, stop);
        onThreads(parts, parts, [&](size_t p) {
            (p == 0 ? totals : *partial[p]).add(Pass{n * p / parts, n * (p + 1) / parts, rowList, groupOf, 0, 1, stop});
        });
        for (size_t p = 1; p < parts; ++p) totals.merge(*partial[p]);
    } else {
        onThreads(parts, parts, [&](size_t p) { totals.add(Pass{0, n, rowList, groupOf, uint32_t(p), uint32_t(parts), stop}); });
    }
    return Grouping{std::move(totals), std::move(codes), std::move(derivedCodes), *layout, std::move(keyOfGroup)};
}

}  // namespace

ColumnPathTuning& columnPathTuning() {
    static ColumnPathTuning tuning;
    return tuning;
}

void appendValueName(std::string& to, const PathValue& v, bool noCase) {
    const auto put = [&](const void* bytes, size_t n) { to.append(static_cast<const char*>(bytes), n); };
    switch (v.kind) {
    case Kind::Null: to += 'n'; return;
    case Kind::Real:
        if (v.real >= -0x1p63 && v.real < 0x1p63 && std::trunc(v.real) == v.real) {
            const auto whole = int64_t(v.real);  // -0 too
            to += 'i';
            put(&whole, sizeof whole);
            return;
        }
        to += 'r';
        put(&v.real, sizeof v.real);
        return;
    case Kind::Integer:
        to += 'i';
        put(&v.integer, sizeof v.integer);
        return;
    case Kind::Text: {
        const std::string text = noCase ? foldCase(v.text) : std::string(v.text);
        const auto size = uint32_t(text.size());
        to += 't';
        put(&size, sizeof size);
        to += text;
        return;
    }
    }
}

bool takeColumnGroups(const ColumnPlan& plan, const CsvTable& table, const std::atomic<bool>* stop, const GroupTaker& take) {
    if (plan.projection || plan.top) return false;
    try {
        const std::optional<QuickFilter> quick = plan.where >= 0 ? quickFilterOf(plan, table, plan.where) : std::nullopt;
        std::optional<Grouping> grouping = groupTotals(plan, table, quick, stop);
        if (!grouping) return false;
        const Grouping& g = *grouping;
        std::vector<PathValue> keys(g.codes.size());
        for (size_t group = 0; group < g.totals.groupCount(); ++group) {
            listen(stop, group);
            if (!g.codes.empty() && g.totals.rowsIn(group) == 0) continue;  // a key no row has
            const uint64_t key = g.keyOfGroup.empty() ? group : g.keyOfGroup[group];
            for (size_t k = 0; k < keys.size(); ++k) {
                const uint32_t code = g.layout.code(key, k);
                keys[k] = plan.derived[k] ? plan.derived[k]->keys[code]
                                          : valueOfCell(table, g.codes[k]->cellOfCode[code], plan.groupColumns[k]);
            }
            take(keys, g.totals.rowsIn(group), [&](size_t k, GatheredTotal& total) { g.totals.addTo(k, group, total); });
        }
        return true;
    } catch (const Decline&) {
        return false;
    }
}

std::optional<ColumnRows> rowsOfGathered(const ColumnPlan& plan, const GatheredGroups& groups, const std::atomic<bool>* stop) {
    struct Source {
        const ColumnPlan& plan;
        const GatheredGroups& groups;
        size_t group;
        PathValue column(size_t c) const {
            for (size_t k = 0; k < plan.groupColumns.size(); ++k)
                if (plan.groupColumns[k] == c && !plan.derived[k]) return groups.key(group, k);
            throw Decline{};
        }
        PathValue aggregate(size_t a) const { return gatheredValue(plan.aggregates[a], groups.typeOf[a], groups.total(group, a)); }
        PathValue groupKey(size_t k) const { return groups.key(group, k); }
        size_t rowIndex() const { throw Decline{}; }
    };
    try {
        std::vector<PathValue> values;
        for (size_t g = 0; g < groups.count; ++g) {
            listen(stop, g);
            const Source source{plan, groups, g};
            if (plan.having >= 0 && truthOf(plan, plan.having, source) != Truth::True) continue;
            for (const int item : plan.items) values.push_back(valueOf(plan, item, source));
            for (const ColumnPlan::OrderKey& key : plan.order) values.push_back(valueOf(plan, key.node, source));
        }
        return orderedRows(plan, values, stop);
    } catch (const Decline&) {
        return std::nullopt;
    }
}

std::optional<ColumnRows> runColumnPlan(const ColumnPlan& plan, const CsvTable& table, const std::atomic<bool>* stop) {
    try {
        return run(plan, table, stop);
    } catch (const Decline&) {
        return std::nullopt;
    }
}

}  // namespace tarlo
