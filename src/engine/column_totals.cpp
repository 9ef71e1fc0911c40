#include "engine/column_totals.h"

#include "engine/column_eval.h"
#include "platform/parallel.h"
#include "values/total.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace tarlo {
namespace columnrun {

namespace {

// A finite real as a whole number of units of 2^scale, where no bit of it
// lies below 2^scale.
__int128 unitsOf(double x, int scale) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int field = int((bits >> 52) & 0x7FF);
    uint64_t significand = bits & ((uint64_t(1) << 52) - 1);
    if (field) significand |= uint64_t(1) << 52;
    if (significand == 0) return 0;  // a zero has no bits to place (and would shift by over 64)
    const int shift = (field ? field : 1) - 1075 - scale;
    const __int128 units = shift >= 0 ? __int128(significand) << shift : __int128(significand >> -shift);
    return bits >> 63 ? -units : units;
}

// Sum or Avg of a group's integers (whole) and reals: its total, or Decline
// for one no number holds (SQLite's own message then).
PathValue totalValue(Aggregate kind, int64_t n, __int128 whole, const ExactSum* reals) {
    const Total::Outcome o = kind == Aggregate::Sum ? Total::sumOf(n, whole, reals) : Total::averageOf(n, whole, reals);
    if (o.failure != Total::Failure::None) throw Decline{};
    if (o.kind == Total::Outcome::Kind::Null) return {};
    if (o.kind == Total::Outcome::Kind::Integer) return PathValue::ofInteger(o.integer);
    return PathValue::ofReal(o.real);
}

// StDev, StDevP, Var or VarP of a group's spread.
PathValue spreadValue(Aggregate kind, const Spread& spread) {
    const bool sample = kind == Aggregate::StDev || kind == Aggregate::Var;
    const Spread::Answer a = spread.value(sample, kind == Aggregate::StDev || kind == Aggregate::StDevP);
    if (!a.exact) throw Decline{};  // running moments follow the order rows came in: SQLite's
    return a.value ? PathValue::ofReal(*a.value) : PathValue{};
}

bool isSpread(Aggregate a) {
    return a == Aggregate::StDev || a == Aggregate::StDevP || a == Aggregate::Var || a == Aggregate::VarP;
}

}  // namespace

Accumulators::Accumulators(const ColumnPlan& plan, const CsvTable& table, size_t groups, const std::atomic<bool>* stop)
    : table_(table) {
    rowsIn_.resize(groups);  // fresh pages are zero: no fill
    for (const AggregateSpec& wanted : plan.aggregates) {
        State& s = states_.emplace_back();
        s.what = wanted;
        s.type = wanted.kind == Aggregate::CountRows ? ColumnType::Integer : table.columnTypes()[wanted.column];
        const bool total = wanted.kind == Aggregate::Sum || wanted.kind == Aggregate::Avg;
        const bool extreme = wanted.kind == Aggregate::Min || wanted.kind == Aggregate::Max;
        // A column without nulls has a value in every row: the rows are its count.
        const bool distinct = wanted.kind == Aggregate::CountDistinct;
        s.whole = wanted.kind != Aggregate::CountRows && !table.hasNulls(wanted.column);
        if (wanted.kind != Aggregate::CountRows && !distinct && (extreme || !s.whole))
            s.count.resize(groups);
        if (distinct) {
            // A bit a value a group; past 8 MB of them, SQLite counts.
            const CsvTable::ValueCodes& codes = table.codesOf(wanted.column, stop);
            s.words = (codes.width + 63) / 64;
            if (groups * s.words > (size_t(1) << 20)) throw Decline{};
            s.distinct = &codes.codes;
            s.seen.assign(groups * s.words, 0);
        }
        if (total && s.type == ColumnType::Integer) {
            s.integers.resize(groups);
            // A column of few integers is read by its codes, a byte a row.
            if (table.hasFewIntegers(wanted.column)) {
                const CsvTable::ValueCodes& codes = table.codesOf(wanted.column, stop);
                s.few = &codes.codes;
                for (const Cell& c : codes.cellOfCode) s.valueOfCode.push_back(c.integer);
            }
        }
        if (total && s.type == ColumnType::Real) {
            // Reals whose bits, times the rows, fit 126 bits add exactly as integers.
            const CsvTable::BitRange range = table.bitRangeOf(wanted.column);
            const int rowBits = std::bit_width(table.rowCount() + 1);
            if (range.finite && range.lowest >= -1000 && range.highest - range.lowest + 1 + rowBits <= 125) {
                s.scale = range.lowest;
                s.integers.resize(groups);
            } else {
                s.reals.resize(groups);
            }
        }
        if (extreme && s.type == ColumnType::Integer) s.least.resize(groups);
        if (extreme && s.type == ColumnType::Real) s.leastReal.resize(groups);
        if (isSpread(wanted.kind)) s.spreads.resize(groups);
    }
}

void Accumulators::add(const Pass& pass) {
    uint32_t* rowsIn = rowsIn_.data();
    pass.each([&](uint32_t g, size_t) { ++rowsIn[g]; });
    for (State& s : states_) {
        if (s.what.kind == Aggregate::CountRows) continue;
        if (s.what.kind == Aggregate::CountDistinct) {
            uint64_t* seen = s.seen.data();
            const CodeArray& codes = *s.distinct;
            const size_t words = s.words;
            pass.each([&](uint32_t g, size_t r) {
                if (const uint32_t c = codes[r]) seen[g * words + c / 64] |= uint64_t(1) << (c % 64);  // code 0: null
            });
            continue;
        }
        const CsvTable::CellSpan span = table_.cellsOf(s.what.column);
        const ColumnType type = table_.columnTypes()[s.what.column];
        int64_t* count = s.count.empty() ? nullptr : s.count.data();
        // The cell of a row, or nothing for a null.
        const auto cellOf = [&](size_t r, Cell& c) {
            const size_t k = r - span.firstRow;  // rows before firstRow wrap past count
            if (k >= span.count) return false;
            c = span.cells[k];
            return !table_.isNull(s.what.column, c);
        };
        // body(group, cell, values the group had before) for each non-null value.
        const auto eachValue = [&](auto body) {
            if (s.whole && !count && span.firstRow == 0 && span.count >= table_.rowCount() && !pass.sortedKeys)
                return pass.each([&](uint32_t g, size_t r) { body(g, span.cells[r], 0); });  // nothing to test
            const auto value = [&](uint32_t g, size_t r) {
                Cell c;
                if (cellOf(r, c)) body(g, c, count ? count[g]++ : 0);
            };
            if (!pass.sortedKeys) return pass.each(value);  // rows in order: nothing to fetch ahead
            pass.each(value, [&](size_t r) {
                if (r - span.firstRow < span.count) __builtin_prefetch(&span.cells[r - span.firstRow]);
            });
        };
        const bool max = s.what.kind == Aggregate::Max;
        switch (s.what.kind) {
        case Aggregate::Count: eachValue([](uint32_t, Cell, int64_t) {}); break;
        case Aggregate::Sum:
        case Aggregate::Avg:
            if (s.few) {
                __int128* sums = s.integers.data();
                const uint8_t* codes = s.few->ones();
                const int64_t* value = s.valueOfCode.data();
                pass.each([&](uint32_t g, size_t r) {
                    if (const uint8_t code = codes[r]) {  // code 0: null
                        sums[g] += value[code];
                        if (count) ++count[g];
                    }
                });
            } else if (type == ColumnType::Integer) {
                __int128* sums = s.integers.data();
                eachValue([&](uint32_t g, Cell c, int64_t) { sums[g] += c.integer; });
            } else if (!s.integers.empty()) {
                __int128* sums = s.integers.data();
                const int scale = s.scale;
                eachValue([&](uint32_t g, Cell c, int64_t) { sums[g] += unitsOf(c.real, scale); });
            } else {
                ExactSum* sums = s.reals.data();
                eachValue([&](uint32_t g, Cell c, int64_t) { sums[g].add(c.real); });
            }
            break;
        case Aggregate::Min:
        case Aggregate::Max:
            if (type == ColumnType::Integer) {
                int64_t* best = s.least.data();
                eachValue([&](uint32_t g, Cell c, int64_t seen) {
                    if (!seen || (max ? c.integer > best[g] : c.integer < best[g])) best[g] = c.integer;
                });
            } else {
                double* best = s.leastReal.data();
                eachValue([&](uint32_t g, Cell c, int64_t seen) {
                    if (!seen || (max ? c.real > best[g] : c.real < best[g])) best[g] = c.real;
                });
            }
            break;
        case Aggregate::StDev:
        case Aggregate::StDevP:
        case Aggregate::Var:
        case Aggregate::VarP: {
            Spread* spreads = s.spreads.data();
            if (type == ColumnType::Integer) eachValue([&](uint32_t g, Cell c, int64_t) { spreads[g].add(double(c.integer)); });
            else eachValue([&](uint32_t g, Cell c, int64_t) { spreads[g].add(c.real); });
            break;
        }
        case Aggregate::CountRows:
        case Aggregate::CountDistinct: break;  // above
        }
    }
}

void Accumulators::merge(const Accumulators& other) {
    for (size_t g = 0; g < rowsIn_.size(); ++g) rowsIn_[g] += other.rowsIn_[g];
    for (size_t k = 0; k < states_.size(); ++k) {
        State& s = states_[k];
        const State& o = other.states_[k];
        const bool max = s.what.kind == Aggregate::Max;
        for (size_t g = 0; g < rowsIn_.size(); ++g) {
            const int64_t theirs = o.count.empty() ? other.rowsIn_[g] : o.count[g];
            if (!theirs) continue;
            const bool first = !s.count.empty() && s.count[g] == 0;
            if (!s.count.empty()) s.count[g] += theirs;
            if (!s.integers.empty()) s.integers[g] += o.integers[g];
            if (!s.reals.empty()) s.reals[g].merge(o.reals[g]);
            if (!s.spreads.empty()) s.spreads[g].merge(o.spreads[g]);
            for (size_t w = 0; w < s.words; ++w) s.seen[g * s.words + w] |= o.seen[g * s.words + w];
            if (!s.least.empty() && (first || (max ? o.least[g] > s.least[g] : o.least[g] < s.least[g])))
                s.least[g] = o.least[g];
            if (!s.leastReal.empty() && (first || (max ? o.leastReal[g] > s.leastReal[g] : o.leastReal[g] < s.leastReal[g])))
                s.leastReal[g] = o.leastReal[g];
        }
    }
}

void Accumulators::addTo(size_t k, size_t g, GatheredTotal& total) const {
    const State& s = states_[k];
    const int64_t n = s.count.empty() ? rowsIn_[g] : s.count[g];
    total.count += n;
    switch (s.what.kind) {
    case Aggregate::CountRows:
    case Aggregate::Count: break;
    case Aggregate::CountDistinct: {
        // Its codes are this table's: the values go by name.
        const CsvTable::ValueCodes& codes = table_.codesOf(s.what.column);
        std::string name;
        for (size_t w = 0; w < s.words; ++w)
            for (uint64_t bits = s.seen[g * s.words + w]; bits; bits &= bits - 1) {
                const size_t code = w * 64 + size_t(std::countr_zero(bits));
                name.clear();
                appendValueName(name, valueOfCell(table_, codes.cellOfCode[code], s.what.column), true);
                total.distinct.insert(name);
            }
        break;
    }
    case Aggregate::Sum:
    case Aggregate::Avg:
        if (s.type == ColumnType::Integer) {
            total.integer += s.integers[g];
        } else if (!s.integers.empty()) {
            // Units of 2^scale in pieces of 32 bits, each of which a double holds exactly.
            const __int128 units = s.integers[g];
            unsigned __int128 magnitude = units < 0 ? -static_cast<unsigned __int128>(units) : static_cast<unsigned __int128>(units);
            for (int shift = 0; magnitude != 0; shift += 32, magnitude >>= 32) {
                const double piece = std::ldexp(double(uint32_t(magnitude & 0xFFFFFFFFu)), shift + s.scale);
                total.reals.add(units < 0 ? -piece : piece);
            }
        } else {
            total.reals.merge(s.reals[g]);
        }
        break;
    case Aggregate::Min:
    case Aggregate::Max: {
        if (!n) break;
        const bool max = s.what.kind == Aggregate::Max;
        if (s.type == ColumnType::Integer) {
            const int64_t v = s.least[g];
            if (!total.held || (max ? v > total.least : v < total.least)) total.least = v;
        } else {
            const double v = s.leastReal[g];
            if (!total.held || (max ? v > total.leastReal : v < total.leastReal)) total.leastReal = v;
        }
        total.held = true;
        break;
    }
    case Aggregate::StDev:
    case Aggregate::StDevP:
    case Aggregate::Var:
    case Aggregate::VarP: total.spread.merge(s.spreads[g]); break;
    }
}

bool Accumulators::allAnswered(size_t groups, const std::atomic<bool>* stop) const {
    for (size_t k = 0; k < states_.size(); ++k) {
        const Aggregate kind = states_[k].what.kind;
        if (kind != Aggregate::Sum && kind != Aggregate::Avg && !isSpread(kind)) continue;
        std::atomic<bool> declined{false};
        const size_t parts = threadCount(groups);
        onThreads(parts, parts, [&](size_t p) {
            for (size_t g = groups * p / parts, end = groups * (p + 1) / parts; g < end; ++g) {
                listen(stop, g);
                if (!rowsIn_[g] && groups > 1) continue;  // a key no row has is not shown
                try {
                    value(k, g);
                } catch (const Decline&) {
                    declined = true;
                    return;
                }
            }
        });
        if (declined) return false;
    }
    return true;
}

PathValue Accumulators::value(size_t k, size_t g) const {
    const State& s = states_[k];
    const int64_t n = s.count.empty() ? rowsIn_[g] : s.count[g];
    switch (s.what.kind) {
    case Aggregate::CountRows:
    case Aggregate::Count: return PathValue::ofInteger(n);
    case Aggregate::CountDistinct: {
        int64_t values = 0;
        for (size_t w = 0; w < s.words; ++w) values += std::popcount(s.seen[g * s.words + w]);
        return PathValue::ofInteger(values);
    }
    case Aggregate::Sum:
    case Aggregate::Avg: {
        if (s.type == ColumnType::Real && !s.integers.empty()) {
            const Total::Outcome o = s.what.kind == Aggregate::Sum ? Total::sumOfUnits(n, s.integers[g], s.scale)
                                                                   : Total::averageOfUnits(n, s.integers[g], s.scale);
            if (o.failure != Total::Failure::None) throw Decline{};
            return o.kind == Total::Outcome::Kind::Null ? PathValue{} : PathValue::ofReal(o.real);
        }
        const bool integers = s.type == ColumnType::Integer;
        return totalValue(s.what.kind, n, integers ? s.integers[g] : 0, integers ? nullptr : &s.reals[g]);
    }
    case Aggregate::StDev:
    case Aggregate::StDevP:
    case Aggregate::Var:
    case Aggregate::VarP: return spreadValue(s.what.kind, s.spreads[g]);
    case Aggregate::Min:
    case Aggregate::Max:
        if (!n) return {};
        if (s.type == ColumnType::Integer) return PathValue::ofInteger(s.least[g]);
        return PathValue::ofReal(s.leastReal[g]);
    }
    return {};
}

PathValue gatheredValue(const AggregateSpec& what, ColumnType type, const GatheredTotal& t) {
    const int64_t n = t.count;
    switch (what.kind) {
    case Aggregate::CountRows:
    case Aggregate::Count: return PathValue::ofInteger(n);
    case Aggregate::CountDistinct: return PathValue::ofInteger(int64_t(t.distinct.size()));
    case Aggregate::Sum:
    case Aggregate::Avg: {
        const bool integers = type == ColumnType::Integer;
        return totalValue(what.kind, n, integers ? t.integer : 0, integers ? nullptr : &t.reals);
    }
    case Aggregate::StDev:
    case Aggregate::StDevP:
    case Aggregate::Var:
    case Aggregate::VarP: return spreadValue(what.kind, t.spread);
    case Aggregate::Min:
    case Aggregate::Max:
        if (!t.held) return {};
        return type == ColumnType::Integer ? PathValue::ofInteger(t.least) : PathValue::ofReal(t.leastReal);
    }
    return {};
}

}  // namespace columnrun
}  // namespace tarlo
