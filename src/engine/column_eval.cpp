#include "engine/column_eval.h"

#include "values/case_folding.h"

#include <cmath>

namespace tarlo {
namespace columnrun {

namespace {

// A whole number and a real, compared exactly as SQLite compares them.
int compareIntegerReal(int64_t a, double b) {
    if (b < -0x1p63) return 1;
    if (b >= 0x1p63) return -1;
    const double whole = std::trunc(b);
    const auto w = int64_t(whole);
    if (a != w) return a < w ? -1 : 1;
    const double fraction = b - whole;
    return fraction > 0 ? -1 : fraction < 0 ? 1 : 0;
}

}  // namespace

std::optional<int> compareValues(const PathValue& a, const PathValue& b) {
    if (a.kind == Kind::Null || b.kind == Kind::Null) return std::nullopt;
    if (a.kind == Kind::Text || b.kind == Kind::Text) {
        if (a.kind != b.kind) return a.kind == Kind::Text ? 1 : -1;  // numbers before texts
        const int c = compareIgnoringCase(a.text, b.text);
        return sign(c, 0);
    }
    if (a.kind == Kind::Integer && b.kind == Kind::Integer) return sign(a.integer, b.integer);
    if (a.kind == Kind::Integer) return compareIntegerReal(a.integer, b.real);
    if (b.kind == Kind::Integer) return -compareIntegerReal(b.integer, a.real);
    return sign(a.real, b.real);
}

PathValue valueOfCell(const CsvTable& table, Cell c, size_t column) {
    const ColumnType type = table.columnTypes()[column];
    if (table.isNull(column, c)) return {};
    switch (type) {
    case ColumnType::Real: return PathValue::ofReal(c.real);
    case ColumnType::Text: return PathValue::ofText(table.textOf(c));
    default: return PathValue::ofInteger(c.integer);
    }
}

PathValue arithmetic(bool subtract, const PathValue& a, const PathValue& b) {
    if (a.kind == Kind::Null || b.kind == Kind::Null) return {};
    if (a.kind == Kind::Integer && b.kind == Kind::Integer) {
        int64_t r;
        if (!(subtract ? __builtin_sub_overflow(a.integer, b.integer, &r) : __builtin_add_overflow(a.integer, b.integer, &r)))
            return PathValue::ofInteger(r);
    }
    const double x = a.kind == Kind::Integer ? double(a.integer) : a.real;
    const double y = b.kind == Kind::Integer ? double(b.integer) : b.real;
    const double r = subtract ? x - y : x + y;
    if (!std::isfinite(r)) throw Decline{};  // the engine's own message
    return PathValue::ofReal(r);
}

}  // namespace columnrun
}  // namespace tarlo
