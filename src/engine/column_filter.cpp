#include "engine/column_filter.h"

#include "engine/column_eval.h"
#include "platform/parallel.h"

#include <algorithm>
#include <limits>

namespace tarlo {
namespace columnrun {

namespace {

CellBound boundOf(CsvTable::CellSpan cells, PlanNode::Op op, int64_t value) {
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min() + 1, highest = std::numeric_limits<int64_t>::max();
    const CellBound none{cells, 1, 0};
    switch (op) {
    case PlanNode::Op::Eq: return value < lowest ? none : CellBound{cells, value, value};
    case PlanNode::Op::Ne: return {cells, value, value, true};
    case PlanNode::Op::Lt: return value <= lowest ? none : CellBound{cells, lowest, value - 1};
    case PlanNode::Op::Le: return {cells, lowest, value};
    case PlanNode::Op::Gt: return value == highest ? none : CellBound{cells, std::max(value + 1, lowest), highest};
    case PlanNode::Op::Ge: return {cells, std::max(value, lowest), highest};
    }
    return none;
}

// Null (INT64_MIN, or no cell) is within no bound: every least is above it.
bool passes(const CellBound& b, size_t row) {
    const size_t i = row - b.cells.firstRow;  // rows before firstRow wrap past count
    if (i >= b.cells.count) return false;     // null
    const int64_t v = b.cells.cells[i].integer;
    const bool inside = uint64_t(v) - uint64_t(b.least) <= uint64_t(b.most) - uint64_t(b.least);
    return b.outside ? !inside && v != kNullInteger : inside;
}

}  // namespace

std::optional<QuickFilter> quickFilterOf(const ColumnPlan& plan, const CsvTable& table, int index) {
    const PlanNode& n = plan.nodes[size_t(index)];
    if (n.kind == PlanNode::Kind::And) {
        auto left = quickFilterOf(plan, table, n.children[0]), right = quickFilterOf(plan, table, n.children[1]);
        if (!left || !right) return std::nullopt;
        left->bounds.insert(left->bounds.end(), right->bounds.begin(), right->bounds.end());
        for (CodePass& c : right->codes) {
            const auto same = std::find_if(left->codes.begin(), left->codes.end(), [&](const CodePass& l) { return l.codes == c.codes; });
            if (same == left->codes.end()) {
                left->codes.push_back(std::move(c));
                continue;
            }
            for (size_t k = 0; k < c.passes.size(); ++k) same->passes[k] &= c.passes[k];
        }
        return left;
    }
    if (n.kind == PlanNode::Kind::CodeTest) {
        CodePass pass{&n.codes->codes, std::vector<uint8_t>(n.truthOfCode->size())};
        for (size_t k = 0; k < pass.passes.size(); ++k) pass.passes[k] = (*n.truthOfCode)[k] == 1;
        return QuickFilter{{}, {std::move(pass)}};
    }
    if (n.kind != PlanNode::Kind::Compare) return std::nullopt;
    const PlanNode* column = &plan.nodes[size_t(n.children[0])];
    const PlanNode* literal = &plan.nodes[size_t(n.children[1])];
    PlanNode::Op op = n.op;
    if (column->kind == PlanNode::Kind::Literal) {
        std::swap(column, literal);
        // The literal on the left: the same bound seen from the column.
        static constexpr PlanNode::Op mirrored[] = {PlanNode::Op::Eq, PlanNode::Op::Ne, PlanNode::Op::Gt,
                                                    PlanNode::Op::Ge, PlanNode::Op::Lt, PlanNode::Op::Le};
        op = mirrored[size_t(op)];
    }
    if (column->kind != PlanNode::Kind::Column || literal->kind != PlanNode::Kind::Literal ||
        literal->literal.kind != Kind::Integer)
        return std::nullopt;
    const ColumnType type = table.columnTypes()[column->index];
    if (type == ColumnType::Text || type == ColumnType::Real) return std::nullopt;
    return QuickFilter{{boundOf(table.cellsOf(column->index), op, literal->literal.integer)}, {}};
}

size_t passing(const QuickFilter& filter, size_t from, size_t to, uint32_t* out) {
    for (const CellBound& b : filter.bounds)
        if (!b.outside && b.least > b.most) return 0;  // an empty range: nothing passes
    const auto keep = [&](auto test) {
        size_t k = 0;
        for (size_t j = 0, m = to - from; j < m; ++j) {
            out[k] = out[j];
            k += test(out[j]);
        }
        to = from + k;
    };
    size_t start = 0;  // the tests done on the dense rows
    if (!filter.bounds.empty()) {
        size_t k = 0;
        const CellBound& b = filter.bounds[0];
        for (size_t r = from; r < to; ++r) {
            out[k] = uint32_t(r);
            k += passes(b, r);
        }
        to = from + k;
        start = 1;
    } else {
        for (size_t r = from; r < to; ++r) out[r - from] = uint32_t(r);
    }
    for (size_t i = start; i < filter.bounds.size(); ++i) keep([&](uint32_t r) { return passes(filter.bounds[i], r); });
    for (const CodePass& c : filter.codes) keep([&](uint32_t r) { return c.passes[(*c.codes)[r]] != 0; });
    return to - from;
}

LargeArray<uint32_t> keptRows(const ColumnPlan& plan, const CsvTable& table, const std::optional<QuickFilter>& quick,
                              const std::atomic<bool>* stop) {
    const size_t rows = table.rowCount();
    const size_t parts = threadCount(rows);
    std::vector<LargeArray<uint32_t>> pieces(parts);
    onThreads(parts, parts, [&](size_t p) {
        const size_t begin = rows * p / parts, end = rows * (p + 1) / parts;
        if (quick) {
            // Room for every row, so a row is written without a test.
            LargeArray<uint32_t>& piece = pieces[p];
            piece.resize(end - begin);
            size_t count = 0;
            for (size_t from = begin; from < end; from += kBlockRows) {
                hear(stop);
                count += passing(*quick, from, std::min(end, from + kBlockRows), piece.data() + count);
            }
            piece.resize(count);
            return;
        }
        LargeArray<uint32_t> piece;  // its own, not in a slot beside the others': their sizes would share a cache line
        for (size_t r = begin; r < end; ++r) {
            listen(stop, r);
            if (truthOf(plan, plan.where, RowSource{table, r}) == Truth::True) piece.push_back(uint32_t(r));
        }
        pieces[p] = std::move(piece);
    });
    LargeArray<uint32_t> kept = std::move(pieces[0]);
    for (size_t p = 1; p < parts; ++p) kept.append(pieces[p].data(), pieces[p].size());
    return kept;
}

}  // namespace columnrun
}  // namespace tarlo
