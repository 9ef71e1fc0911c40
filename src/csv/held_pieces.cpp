// A file too big to hold, of which a statement needs only some columns:
// those gathered from its pieces into one table, the whole file or a
// share of it at a time, so that a join of two such files meets the
// smaller held instead of scanning it once for each row of the other.
#include "csv/csv_table.h"
#include "csv/pieced_file.h"

#include <cstring>
#include <unordered_map>

namespace tarlo {

std::shared_ptr<const CsvTable> CsvTable::heldFrom(PieceStream& stream, const ColumnWish& wish, size_t mostBytes) {
    auto table = std::shared_ptr<CsvTable>(new CsvTable);
    std::vector<bool> holds;  // by column: read for the statement
    std::unordered_map<uint64_t, uint64_t> moved;  // a piece's text slices, and where their text now stands
    while (const std::shared_ptr<const CsvTable> piece = stream.next()) {
        const size_t width = piece->names_.size();
        if (holds.empty()) {
            table->path_ = piece->path_;
            table->format_ = piece->format_;
            table->names_ = piece->names_;
            table->types_ = piece->types_;
            table->columns_.resize(width);
            table->spellings_.resize(width);
            table->nullIntegers_.assign(width, kNullInteger);
            for (size_t c = 0; c < width; ++c)
                holds.push_back((piece->loaded_.empty() || piece->loaded_[c]) && wish.has(piece->names_[c]));
            if (std::find(holds.begin(), holds.end(), false) != holds.end()) table->loaded_ = holds;
        }
        if (piece->names_ != table->names_ || piece->types_ != table->types_ || piece->rows_ > kMaxRows - table->rows_)
            return nullptr;
        // Only the held columns' texts, each spelling of a piece once, as the piece keeps them.
        moved.clear();
        for (size_t c = 0; c < width; ++c) {
            if (!holds[c]) continue;
            if (piece->nullIntegers_[c] != kNullInteger) return nullptr;
            LargeArray<Cell>& cells = table->columns_[c].cells;
            const bool text = table->types_[c] == ColumnType::Text;
            // A column a long row opened in a later piece: null in the rows before.
            for (size_t r = cells.size(); r < table->rows_; ++r) cells.push_back(table->nullCellOf(c));
            for (size_t r = 0; r < piece->rows_; ++r) {
                Cell cell = piece->cell(r, c);
                if (text && !piece->isNull(c, cell)) {
                    uint64_t slice;  // its offset and length: one piece's text for one spelling
                    std::memcpy(&slice, &cell.text, sizeof slice);
                    const auto [at, fresh] = moved.try_emplace(slice, table->text_.size());
                    if (fresh) table->text_.append(piece->text_.data() + cell.text.offset(), cell.text.length());
                    cell.text = FieldRef(at->second, cell.text.length());
                }
                cells.push_back(cell);
            }
            if (const auto& spelt = piece->spellings_[c])
                for (const auto& [bits, spelling] : spelt->texts) {
                    double value;
                    std::memcpy(&value, &bits, sizeof value);
                    table->keepSpelling(c, value, spelling);
                }
        }
        table->rows_ += piece->rows_;
        if (table->memoryBytes() > mostBytes) break;  // the next share holds the pieces after
    }
    if (holds.empty()) return nullptr;  // no piece: nothing to hold
    table->makeRoomForIndexes(table->names_.size());
    return table;
}

}  // namespace tarlo
