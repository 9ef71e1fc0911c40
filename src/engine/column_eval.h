// A row's values and conditions: values compared as SQLite compares them,
// and the plan's expressions worked out over a source of values (a row of
// the table, a group, a group gathered over several tables).
#pragma once

#include "engine/column_common.h"
#include "engine/column_plan.h"
#include "functions/like_pattern.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace tarlo {
namespace columnrun {

enum class Truth : uint8_t { False, True, Unknown };

template <typename T>
int sign(T a, T b) {
    return (a > b) - (a < b);
}

// Nothing when either is null. Texts ignore case, as the columns' collation does.
std::optional<int> compareValues(const PathValue& a, const PathValue& b);

// Nulls first, as SQLite sorts.
inline int orderOf(const PathValue& a, const PathValue& b) {
    if (a.kind == Kind::Null || b.kind == Kind::Null) return sign(int(a.kind != Kind::Null), int(b.kind != Kind::Null));
    return *compareValues(a, b);
}

PathValue valueOfCell(const CsvTable& table, Cell c, size_t column);

inline PathValue cellValue(const CsvTable& table, size_t row, size_t column) {
    return valueOfCell(table, table.cell(row, column), column);
}

inline Truth both(Truth a, Truth b) {
    if (a == Truth::False || b == Truth::False) return Truth::False;
    return a == Truth::Unknown || b == Truth::Unknown ? Truth::Unknown : Truth::True;
}
inline Truth either(Truth a, Truth b) {
    if (a == Truth::True || b == Truth::True) return Truth::True;
    return a == Truth::Unknown || b == Truth::Unknown ? Truth::Unknown : Truth::False;
}
inline Truth negate(Truth a) {
    return a == Truth::Unknown ? a : a == Truth::True ? Truth::False : Truth::True;
}
inline Truth truthOfOrder(std::optional<int> c, PlanNode::Op op) {
    if (!c) return Truth::Unknown;
    bool r = false;
    switch (op) {
    case PlanNode::Op::Eq: r = *c == 0; break;
    case PlanNode::Op::Ne: r = *c != 0; break;
    case PlanNode::Op::Lt: r = *c < 0; break;
    case PlanNode::Op::Le: r = *c <= 0; break;
    case PlanNode::Op::Gt: r = *c > 0; break;
    case PlanNode::Op::Ge: r = *c >= 0; break;
    }
    return r ? Truth::True : Truth::False;
}

// + and - on numbers as the engine's own operators: whole while they fit.
PathValue arithmetic(bool subtract, const PathValue& a, const PathValue& b);

template <typename Source>
PathValue valueOf(const ColumnPlan& plan, int node, const Source& source);

template <typename Source>
Truth truthOf(const ColumnPlan& plan, int index, const Source& source) {
    const PlanNode& n = plan.nodes[size_t(index)];
    const auto value = [&](size_t k) { return valueOf(plan, n.children[k], source); };
    switch (n.kind) {
    case PlanNode::Kind::Compare: return truthOfOrder(compareValues(value(0), value(1)), n.op);
    case PlanNode::Kind::And: {
        const Truth a = truthOf(plan, n.children[0], source);
        return a == Truth::False ? a : both(a, truthOf(plan, n.children[1], source));
    }
    case PlanNode::Kind::Or: {
        const Truth a = truthOf(plan, n.children[0], source);
        return a == Truth::True ? a : either(a, truthOf(plan, n.children[1], source));
    }
    case PlanNode::Kind::Not: return negate(truthOf(plan, n.children[0], source));
    case PlanNode::Kind::IsNull: return (value(0).kind == Kind::Null) != n.negated ? Truth::True : Truth::False;
    case PlanNode::Kind::Between: {
        const PathValue x = value(0);
        PathValue low = value(1), high = value(2);
        // Either end may be the greater.
        if (compareValues(low, high).value_or(0) > 0) std::swap(low, high);
        const Truth t = both(truthOfOrder(compareValues(x, low), PlanNode::Op::Ge),
                             truthOfOrder(compareValues(x, high), PlanNode::Op::Le));
        return n.negated ? negate(t) : t;
    }
    case PlanNode::Kind::In: {
        const PathValue x = value(0);
        Truth t = Truth::False;
        if (x.kind == Kind::Null) {
            t = Truth::Unknown;
        } else {
            for (size_t k = 1; k < n.children.size() && t != Truth::True; ++k) {
                const std::optional<int> c = compareValues(x, value(k));
                if (!c) t = Truth::Unknown;
                else if (*c == 0) t = Truth::True;
            }
        }
        return n.negated ? negate(t) : t;
    }
    case PlanNode::Kind::Like: {
        const PathValue x = value(0);
        if (x.kind == Kind::Null) return Truth::Unknown;
        return n.like->matches(x.text) != n.negated ? Truth::True : Truth::False;
    }
    case PlanNode::Kind::CodeTest: {
        const size_t row = source.rowIndex();  // a source without rows throws before the codes are read
        const uint8_t t = (*n.truthOfCode)[n.codes->codes[row]];
        return t == 1 ? Truth::True : t == 0 ? Truth::False : Truth::Unknown;
    }
    default: throw Decline{};
    }
}

template <typename Source>
PathValue valueOf(const ColumnPlan& plan, int index, const Source& source) {
    const PlanNode& n = plan.nodes[size_t(index)];
    switch (n.kind) {
    case PlanNode::Kind::Column: return source.column(n.index);
    case PlanNode::Kind::Literal: return n.literal;
    case PlanNode::Kind::Aggregate: return source.aggregate(n.index);
    case PlanNode::Kind::GroupKey: return source.groupKey(n.index);
    case PlanNode::Kind::Add:
    case PlanNode::Kind::Subtract:
        return arithmetic(n.kind == PlanNode::Kind::Subtract, valueOf(plan, n.children[0], source),
                          valueOf(plan, n.children[1], source));
    default: throw Decline{};
    }
}

struct RowSource {
    const CsvTable& table;
    size_t row;
    PathValue column(size_t c) const { return cellValue(table, row, c); }
    PathValue aggregate(size_t) const { throw Decline{}; }
    PathValue groupKey(size_t) const { throw Decline{}; }
    size_t rowIndex() const { return row; }
};

}  // namespace columnrun
}  // namespace tarlo
