// Grouped statements over a file read in pieces, on the column path: each
// piece is planned and grouped as a table of its own, and its groups'
// totals are added to the file's, found by their keys' values. Only the
// groups and one piece stand in memory, never the whole file.
#pragma once

#include "csv/pieced_file.h"
#include "engine/column_run.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tarlo {

// A piece's plan, with the table it reads (the piece, or the piece joined
// with other files).
struct PlannedPiece {
    ColumnPlan plan;
    std::shared_ptr<const CsvTable> table;
};
using PiecePlanner = std::function<std::optional<PlannedPiece>(const std::shared_ptr<const CsvTable>& piece)>;

struct PiecedRows {
    ColumnRows rows;
    std::optional<size_t> crosstabHeadings;  // as the plan's
};

// The pieces a statement reads, in order: a file's, or a file's once for
// each share of another file held in turn.
struct PieceSource {
    // The next piece; null past the last, or with declined set where SQLite must answer.
    std::function<std::shared_ptr<const CsvTable>()> next;
    bool declined = false;
    // Whether a joined row comes in the file's order of rows, as TOP
    // without ORDER BY shows them: not where shares of another are held in turn.
    bool inRowOrder = true;
    // Whether the pieces are still read to the end once the first rows
    // are found: a guess at the file's types is checked to its end.
    bool readToTheEnd = false;
};

// The statement's rows, or nothing where SQLite answers it: a piece the
// column path does not take or plans otherwise, keys equal but for case,
// more groups than mostGroupBytes holds. Throws Cancelled once stop is
// set, and what reading a piece throws.
std::optional<PiecedRows> runOnPieces(PieceSource& source, const PiecePlanner& planFor, size_t mostGroupBytes,
                                      const std::atomic<bool>* stop);

// The same over a file's pieces, each read with the columns of wish; share
// hears the share of the file read.
std::optional<PiecedRows> runOnPieces(const PiecedFile& file, const ColumnWish& wish, const PiecePlanner& planFor,
                                      size_t mostGroupBytes, std::atomic<double>* share, const std::atomic<bool>* stop);

}  // namespace tarlo
