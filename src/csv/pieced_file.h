// A table file too big to hold, read a piece at a time. Opening it reads
// the whole file once: where its pieces start (always at a record's start),
// how many rows each holds, and each column's type from every value, as a
// whole load would type it. A piece is then read again on demand, parsed
// and typed as the whole file, so every piece gives the values a whole
// load would.
// Or it reads the first piece alone and types the columns from it, a
// guess that a stream of the pieces (PieceStream) checks piece by piece as
// the statement reads them: one pass over the file where the guess holds.
#pragma once

#include "csv/csv_table.h"
#include "platform/file_io.h"

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <optional>

namespace tarlo {

class PiecedFile {
public:
    // Pieces of about pieceBytes of the file's bytes (more where one record
    // is longer). Throws Error as a load would, and for a file in UTF-16,
    // which is not read in pieces.
    // The table it gives is the file's columns and their types, with no
    // rows; its pieces() is the file.
    // guess: types from the first piece only (never for a format that
    // declares types, whose every value is checked before a row is read).
    static std::shared_ptr<const CsvTable> open(const QString& path, const ParseProgress& progress,
                                                const TableFormat& format, size_t pieceBytes, bool guess = false);
    // Whether the types are the file's, read from every value; else a
    // guess from the first piece, and only that piece is known.
    bool typedWhole() const { return !next_; }
    size_t pieceCount() const { return pieces_.size(); }
    // The rows of the pieces known.
    size_t rowCount() const { return rows_; }
    size_t firstRowOf(size_t piece) const { return pieces_[piece].firstRow; }
    // The share of the file's bytes before piece k.
    double shareBefore(size_t k) const { return size_ > 0 ? double(pieces_[k].offset) / double(size_) : 0; }
    // Piece k as a table typed as the file, with the columns of wish (the
    // others empty). Throws Error when the file has changed since it was
    // opened, Cancelled when stop is set.
    std::shared_ptr<const CsvTable> piece(size_t k, const std::atomic<bool>* stop = nullptr, const ColumnWish& wish = {}) const;
    // As CsvTable::lineOfValue, one piece at a time.
    qint64 lineOfValue(size_t column, std::string_view value) const;

private:
    friend class PieceStream;
    struct Piece {
        qint64 offset = 0;
        size_t bytes = 0;
        size_t firstRow = 0;
        qint64 firstLine = 0;  // the file's line the piece starts on
    };
    PiecedFile() = default;
    qint64 lineOffsetOf(const Piece& piece) const;
    // The piece's text in UTF-8, after the header's for a later piece.
    TextBuffer textOf(const Piece& piece, const std::atomic<bool>* stop) const;
    // Bytes of the file's charset in UTF-8.
    TextBuffer decoded(TextBuffer bytes, const std::atomic<bool>* stop) const;
    CsvData parse(const Piece& piece, TextBuffer utf8, const ParseProgress& progress = {}, const ColumnChoice& choose = {}) const;
    // The piece's rows parsed, as a table typed as the file.
    std::shared_ptr<const CsvTable> tableOf(const Piece& piece, CsvData data, const ParseProgress& heard) const;

    QString path_;
    TableFormat format_;
    Charset charset_ = Charset::Utf8;
    FileIdentity identity_;
    QByteArray header_;  // the header record's bytes, put before each later piece
    std::vector<Piece> pieces_;
    size_t rows_ = 0;
    qint64 size_ = 0;
    std::vector<ColumnType> types_;
    // Of a guess: where the pieces after the first start, and each
    // column's typing after the first piece, which a later piece must leave as it is.
    struct Next {
        qint64 offset = 0;
        qint64 line = 0;
        size_t pieceBytes = 0;
    };
    std::optional<Next> next_;
    std::vector<TypeInference> guesses_;
};

// Thrown where a file's pieces turn out not to be typed as its first one
// was (or not to be UTF-8 as it was): its types are then read from every
// value, and the statement is answered again.
struct GuessFailed {};

// The pieces of a file in order, each as PiecedFile::piece gives it, read
// ahead on every core. Of a file typed from its first piece, the later
// pieces are cut from the file as they are read and each is typed again:
// one that would type a column otherwise throws GuessFailed.
class PieceStream {
public:
    PieceStream(const PiecedFile& file, const ColumnWish& wish, const std::atomic<bool>* stop);
    ~PieceStream();
    PieceStream(const PieceStream&) = delete;
    PieceStream& operator=(const PieceStream&) = delete;
    // The next piece, or null past the last. Throws Cancelled once stop is
    // set, Error as reading a piece does, GuessFailed.
    std::shared_ptr<const CsvTable> next();
    // The share of the file's bytes before the piece next last gave.
    double share() const;
    // Whether next has given its null: every piece was read.
    bool ended() const { return ended_; }

private:
    struct Read {
        std::shared_ptr<const CsvTable> table;
        qint64 offset = 0;
        bool failed = false;
    };
    void readAhead();

    const PiecedFile& file_;
    ColumnWish wish_;
    const std::atomic<bool>* stop_;
    std::atomic<bool> abandoned_{false};  // set on the way out: the reads ahead stop
    size_t known_ = 0;                    // the file's known pieces asked for
    std::unique_ptr<class PieceCutter> cutter_;
    std::deque<std::future<Read>> ahead_;
    qint64 offset_ = 0;  // of the piece next last gave; the file's size past the last
    bool ended_ = false;
};

}  // namespace tarlo
