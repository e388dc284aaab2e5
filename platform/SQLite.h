#pragma once

// A thin owner of an SQLite connection and its prepared statements, for the shared scene
// store. Values go in only as bound parameters; statement texts are the program's own.
// A Database and its Statements are used by one thread at a time.
//
// Example:
//   auto db = pf::sqlite::Database::open(path, pf::sqlite::OpenMode::ReadOnly, &error);
//   auto st = db->prepare("SELECT name FROM WidgetScene WHERE id = ?1", &error);
//   st->bind(1, std::int64_t{3});
//   while (st->step(&error) == pf::sqlite::StepResult::Row) use(st->columnText(0));

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pf::sqlite {

// Domain of the errors reported here; the code is SQLite's extended result code.
inline constexpr std::string_view kErrorDomain = "SQLiteErrorDomain";

enum class OpenMode {
    ReadOnly,         // the file must exist; nothing is ever written to it
    ReadWriteCreate,  // created (0600) when missing
};

enum class StepResult { Row, Done, Error };

// The column kinds SQLite stores.
enum class ColumnType { Integer, Real, Text, Blob, Null };

struct DatabaseDeleter {
    void operator()(sqlite3* db) const;
};
struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const;
};

class Statement {
public:
    explicit Statement(std::unique_ptr<sqlite3_stmt, StatementDeleter> statement);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds parameter `index` (1-based). A null optional binds NULL.
    bool bind(int index, std::optional<std::int64_t> value);
    bool bind(int index, std::optional<double> value);
    bool bind(int index, const std::optional<std::string>& value);
    bool bindNull(int index);

    // Runs one step. Errors are described in *error when given.
    StepResult step(ErrorPtr* error = nullptr);
    // Makes the statement runnable again, keeping its bindings.
    void reset();

    ColumnType columnType(int column) const;
    // Each reads the column of the current row; NULL reads as none. A number column read as
    // text, or text read as a number, also reads as none: the store's kinds are fixed.
    std::optional<std::int64_t> columnInteger(int column) const;
    std::optional<double> columnReal(int column) const;  // integers widen
    std::optional<std::string> columnText(int column) const;

private:
    std::unique_ptr<sqlite3_stmt, StatementDeleter> statement_;
};

class Database {
public:
    // Opens the file. ReadOnly never creates, changes or journals the file. Returns null and
    // the error when the file cannot be opened; a file that is not SQLite is found at the
    // first statement (SQLITE_NOTADB).
    static std::unique_ptr<Database> open(const std::string& path, OpenMode mode,
                                          ErrorPtr* error = nullptr);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Compiles one statement of the program's own text.
    std::unique_ptr<Statement> prepare(std::string_view sql, ErrorPtr* error = nullptr);
    // Runs statements of the program's own text that take no parameters.
    bool execute(std::string_view sql, ErrorPtr* error = nullptr);
    // The row id the last successful INSERT made.
    std::int64_t lastInsertRowId() const;
    const std::string& path() const { return path_; }
    bool isReadOnly() const { return readOnly_; }

    // The error of the connection's last failed call.
    ErrorPtr lastError(int code) const;

private:
    Database(std::unique_ptr<sqlite3, DatabaseDeleter> db, std::string path, bool readOnly);

    std::unique_ptr<sqlite3, DatabaseDeleter> db_;
    std::string path_;
    bool readOnly_;
};

}  // namespace pf::sqlite
