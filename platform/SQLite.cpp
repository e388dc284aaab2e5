/*
 * Wraps SQLite's C API: Database opens a connection and prepares or executes SQL, and Statement
 * binds parameters, steps through rows and reads columns as optional values. Connections and
 * statements are held by unique_ptr with deleters that close or finalize them. Failures come back
 * as a null pointer, false or StepResult::Error, and an Error carrying SQLite's extended code and
 * message is written through an optional out-pointer.
 */
#include "platform/SQLite.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <utility>

#include "platform/ScopedFd.h"

namespace pf::sqlite {

namespace {

// The Error's info dictionary holds only the message, under the localized-description key.
ErrorPtr makeError(int code, std::string text) {
    Dictionary info{{std::string(kLocalizedDescriptionKey), Value(std::move(text))}};
    return std::make_shared<Error>(std::string(kErrorDomain), code, info);
}

}  // namespace

// sqlite3_close_v2 defers the close while statements of the connection are still unfinalized,
// rather than failing.
void DatabaseDeleter::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void StatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Statement::Statement(std::unique_ptr<sqlite3_stmt, StatementDeleter> statement)
    : statement_(std::move(statement)) {}

// An empty optional binds SQL NULL; the result is true only for SQLITE_OK, so an index out of
// range gives false.
bool Statement::bind(int index, std::optional<std::int64_t> value) {
    if (!value) return bindNull(index);
    return sqlite3_bind_int64(statement_.get(), index, *value) == SQLITE_OK;
}

bool Statement::bind(int index, std::optional<double> value) {
    if (!value) return bindNull(index);
    return sqlite3_bind_double(statement_.get(), index, *value) == SQLITE_OK;
}

bool Statement::bind(int index, const std::optional<std::string>& value) {
    if (!value) return bindNull(index);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away after binding; the
    // explicit length keeps embedded NUL bytes.
    return sqlite3_bind_text(statement_.get(), index, value->data(),
                             static_cast<int>(value->size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Statement::bindNull(int index) {
    return sqlite3_bind_null(statement_.get(), index) == SQLITE_OK;
}

// Row means a row is ready to read and Done means the statement finished; any other code is an
// error whose details are read from the statement's connection.
StepResult Statement::step(ErrorPtr* error) {
    int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW) return StepResult::Row;
    if (rc == SQLITE_DONE) return StepResult::Done;
    if (error) {
        sqlite3* db = sqlite3_db_handle(statement_.get());
        *error = makeError(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    }
    return StepResult::Error;
}

// Rewinds the statement so it can be stepped again; bound values stay in place.
void Statement::reset() { sqlite3_reset(statement_.get()); }

// Any storage class other than the four typed ones maps to Null.
ColumnType Statement::columnType(int column) const {
    switch (sqlite3_column_type(statement_.get(), column)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Real;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

// Text and blobs give nullopt instead of SQLite's own conversion.
std::optional<std::int64_t> Statement::columnInteger(int column) const {
    switch (columnType(column)) {
        case ColumnType::Integer:
            return sqlite3_column_int64(statement_.get(), column);
        case ColumnType::Real: {
            double d = sqlite3_column_double(statement_.get(), column);
            // A real outside the integer range has no integer value (the cast would be UB).
            if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
            // The cast truncates toward zero: 2.7 gives 2 and -2.7 gives -2; NaN fails both
            // comparisons above and gives nullopt.
            return static_cast<std::int64_t>(d);
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> Statement::columnReal(int column) const {
    switch (columnType(column)) {
        case ColumnType::Integer:
        case ColumnType::Real:
            // An integer column is converted to double, so values beyond 2^53 may lose precision.
            return sqlite3_column_double(statement_.get(), column);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> Statement::columnText(int column) const {
    if (columnType(column) != ColumnType::Text) return std::nullopt;
    const auto* text = sqlite3_column_text(statement_.get(), column);
    int size = sqlite3_column_bytes(statement_.get(), column);
    // The byte count excludes the terminating NUL, and the copy stays valid after the next step or
    // reset.
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

Database::Database(std::unique_ptr<sqlite3, DatabaseDeleter> db, std::string path, bool readOnly)
    : db_(std::move(db)), path_(std::move(path)), readOnly_(readOnly) {}

std::unique_ptr<Database> Database::open(const std::string& path, OpenMode mode, ErrorPtr* error) {
    // NOMUTEX opens the connection without its own mutex, so one connection must not be used by
    // two threads at once.
    int flags = SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::ReadOnly) {
        flags |= SQLITE_OPEN_READONLY;
    } else {
        // SQLite would create the file with 0644 less the umask; it holds the user's scenes,
        // so it is made 0600 first (its journal takes the file's mode).
        ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        // The descriptor serves only to create the file; an existing file keeps its mode, since
        // O_CREAT's mode applies only to a new file.
        if (!fd) {
            if (error) *error = makeError(SQLITE_CANTOPEN, "cannot create " + path);
            return nullptr;
        }
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Owned before rc is checked because sqlite3_open_v2 can return a connection even on failure;
    // with raw null, the message comes from the plain code.
    std::unique_ptr<sqlite3, DatabaseDeleter> db(raw);
    if (rc != SQLITE_OK) {
        if (error) {
            *error = makeError(raw ? sqlite3_extended_errcode(raw) : rc,
                               raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        }
        return nullptr;
    }
    // Later calls then return extended result codes directly.
    sqlite3_extended_result_codes(raw, 1);
    return std::unique_ptr<Database>(new Database(std::move(db), path, mode == OpenMode::ReadOnly));
}

std::unique_ptr<Statement> Database::prepare(std::string_view sql, ErrorPtr* error) {
    sqlite3_stmt* raw = nullptr;
    // Only the first statement in sql is compiled; the rest is ignored, since the tail is not
    // read.
    int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, StatementDeleter> statement(raw);
    // SQL with no statement in it, such as an empty string, succeeds with a null handle and is
    // treated as a failure here.
    if (rc != SQLITE_OK || !raw) {
        if (error) *error = lastError(rc);
        return nullptr;
    }
    return std::make_unique<Statement>(std::move(statement));
}

bool Database::execute(std::string_view sql, ErrorPtr* error) {
    // Copied because sqlite3_exec needs a NUL-terminated string; it runs each statement in turn
    // and stops at the first that fails.
    std::string text(sql);
    int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        if (error) *error = lastError(rc);
        return false;
    }
    return true;
}

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_.get()); }

// The connection's extended code wins; the given code is used only when the connection reports
// SQLITE_OK, e.g. lastError(SQLITE_MISUSE) after no recorded error carries SQLITE_MISUSE.
ErrorPtr Database::lastError(int code) const {
    int extended = sqlite3_extended_errcode(db_.get());
    return makeError(extended != SQLITE_OK ? extended : code, sqlite3_errmsg(db_.get()));
}

}  // namespace pf::sqlite
