// The history in a PostgreSQL database shared by a line of stations, through libpq: a plain C
// library with no driver plug-in to find at run time, and the same parameterised statements as
// the SQLite back end.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "HistoryColumns.h"
#include "StoredFiles.h"
#include "ocuarchive/History.h"
#include "showntext.h"

namespace ocuarchive {

namespace {

using detail::Dialect;

// Nothing waits for the database forever. A station whose database host does not answer waits
// this long to connect (a connection string with its own connect_timeout wins). Once connected,
// a statement waits at most kLockTimeout for a lock another connection holds (a table locked by
// a migration, a forgotten transaction) and runs at most kStatementTimeout; the server enforces
// both. A server or network that stops answering altogether is given kAnswerDeadline by the
// client, after which the connection is dropped. A history that does not answer is then a
// reason, as a locked SQLite file is, and the run goes on.
constexpr const char* kConnectTimeoutS = "10";
constexpr int kLockTimeoutMs = 3000;
constexpr int kStatementTimeoutMs = 10000;
constexpr int kAnswerDeadlineMs = 15000;

std::string trimmed(const char* text) {
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return shownText(s);  // the server's words, printed on a terminal
}

class PostgresHistory final : public History {
  public:
    ~PostgresHistory() override { PQfinish(m_conn); }

    bool open(const std::string& connection, std::string& error) {
        const char* keys[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {kConnectTimeoutS, connection.c_str(), nullptr};
        m_conn = PQconnectdbParams(keys, values, 1);
        if (m_conn == nullptr || PQstatus(m_conn) != CONNECTION_OK) {
            error = "history database (PostgreSQL) cannot be reached: " +
                    trimmed(m_conn != nullptr ? PQerrorMessage(m_conn) : "out of memory");
            return false;
        }
        // The server's notices ("relation already exists, skipping") are not the tool's output.
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
        m_description = std::string("PostgreSQL database ") + trimmed(PQdb(m_conn)) + " on " +
                        trimmed(PQhost(m_conn));
        // Set on the session, after whatever the connection string asked for, so they hold.
        if (!command("SET lock_timeout = " + std::to_string(kLockTimeoutMs), {}, error) ||
            !command("SET statement_timeout = " + std::to_string(kStatementTimeoutMs), {}, error))
            return false;
        // Two stations starting at once may both try to create the schema; the loser finds it.
        return ensureSchema(error) || (m_conn != nullptr && !m_locked && ensureSchema(error));
    }

    std::string Describe() const override { return m_description; }

    bool ReadRun(int64_t id, HistoryRow& row, std::vector<RunFile>& files,
                 std::string& error) override {
        files.clear();
        // One snapshot: the row and its files as one writer committed them.
        if (!command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}, error))
            return false;
        const bool ok = readRun(id, row, files, error);
        std::string ignored;
        command("COMMIT", {}, ignored);
        return ok;
    }

    bool List(const HistoryFilter& filter, std::vector<HistoryRow>& rows,
              std::string& error) override {
        rows.clear();
        PGresult* result = query(detail::SelectSql(Dialect::Postgres, filter),
                                 detail::FilterParams(filter), error);
        if (result == nullptr)
            return false;
        for (int r = 0; r < PQntuples(result); ++r) {
            HistoryRow row;
            if (detail::FromValues(textsOf(result, r), row))
                rows.push_back(std::move(row));
        }
        PQclear(result);
        return true;
    }

  private:
    // The statement's last result, or null with `error` set when there is none: the connection
    // is gone, or the server did not answer within kAnswerDeadlineMs (the connection is then
    // dropped: a late answer would belong to no statement).
    // Bytes go in binary, text as text; `binaryResult` asks for the answer in binary too.
    PGresult* run(const std::string& sql, const std::vector<detail::Param>& params,
                  std::string& error, bool binaryResult = false) {
        if (m_conn == nullptr) {
            error = "history " + m_description + " is not connected (it stopped answering before)";
            return nullptr;
        }
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const detail::Param& p : params) {
            const bool bytes = p.kind == detail::Param::Kind::Bytes;
            values.push_back(p.kind == detail::Param::Kind::Null ? nullptr
                             : bytes ? reinterpret_cast<const char*>(p.bytes->data())
                                     : p.text.c_str());
            lengths.push_back(bytes ? static_cast<int>(p.bytes->size()) : 0);
            formats.push_back(bytes ? 1 : 0);
        }
        if (PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                              values.data(), lengths.data(), formats.data(),
                              binaryResult ? 1 : 0) != 1) {
            error = "history " + m_description + " failed: " + trimmed(PQerrorMessage(m_conn));
            return nullptr;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerDeadlineMs);
        PGresult* last = nullptr;
        for (;;) {
            while (PQisBusy(m_conn)) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd socket{PQsocket(m_conn), POLLIN, 0};
                const int ready =
                    left.count() > 0 ? ::poll(&socket, 1, static_cast<int>(left.count())) : 0;
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0) {
                    PQclear(last);
                    PQfinish(m_conn);
                    m_conn = nullptr;
                    error = "history " + m_description + " did not answer within " +
                            std::to_string(kAnswerDeadlineMs / 1000) + " s; not used any more";
                    return nullptr;
                }
                if (PQconsumeInput(m_conn) != 1) {
                    PQclear(last);
                    error =
                        "history " + m_description + " failed: " + trimmed(PQerrorMessage(m_conn));
                    return nullptr;
                }
            }
            PGresult* next = PQgetResult(m_conn);
            if (next == nullptr)
                break;
            PQclear(last);
            last = next;
        }
        if (last == nullptr)
            error = "history " + m_description + " failed: " + trimmed(PQerrorMessage(m_conn));
        return last;
    }

    // The rows the statement answers, or null with `error` set when it answers none (it failed,
    // or run() gave nothing). The caller clears the result.
    PGresult* query(const std::string& sql, const std::vector<detail::Param>& params,
                    std::string& error, bool binaryResult = false) {
        PGresult* result = run(sql, params, error, binaryResult);
        if (result != nullptr && PQresultStatus(result) != PGRES_TUPLES_OK) {
            error = failure(result);
            PQclear(result);
            return nullptr;
        }
        return result;
    }

    bool command(const std::string& sql, const std::vector<detail::Param>& params,
                 std::string& error) {
        PGresult* result = run(sql, params, error);
        if (result == nullptr)
            return false;
        const bool ok =
            PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        if (!ok)
            error = failure(result);
        PQclear(result);
        return ok;
    }

    static detail::Values textsOf(const PGresult* result, int r) {
        detail::Values values(static_cast<size_t>(PQnfields(result)));
        for (int c = 0; c < PQnfields(result); ++c) {
            if (!PQgetisnull(result, r, c))
                values[static_cast<size_t>(c)] = PQgetvalue(result, r, c);
        }
        return values;
    }

    // The first `count` values of a one-row answer as text, each empty when there is no row
    // or the value is NULL.
    bool firstRow(const std::string& sql, const std::vector<detail::Param>& params, int count,
                  std::vector<std::string>& values, std::string& error) {
        PGresult* result = query(sql, params, error);
        if (result == nullptr)
            return false;
        const bool found = PQntuples(result) > 0 && PQnfields(result) >= count;
        values.assign(static_cast<size_t>(count), "");
        for (int c = 0; found && c < count; ++c) {
            if (!PQgetisnull(result, 0, c))
                values[static_cast<size_t>(c)] = PQgetvalue(result, 0, c);
        }
        PQclear(result);
        return true;
    }

    // A one-value answer as text (an id), empty when there is no row.
    bool single(const std::string& sql, const std::vector<detail::Param>& params,
                std::string& value, std::string& error) {
        std::vector<std::string> values;
        const bool ok = firstRow(sql, params, 1, values, error);
        value = ok ? values[0] : "";
        return ok;
    }

    // The id and state of the row recorded with `runKey`, both empty when there is none.
    bool rowOfKey(const std::string& runKey, std::string& number, std::string& state,
                  std::string& error) {
        std::vector<std::string> values;
        if (!firstRow(detail::RowOfKeySql(Dialect::Postgres), {detail::TextParam(runKey)}, 2,
                      values, error))
            return false;
        number = values[0];
        state = values[1];
        return true;
    }

    // The first column of every row of the answer, as text.
    bool column(const std::string& sql, std::vector<std::string>& values, std::string& error) {
        values.clear();
        PGresult* result = query(sql, {}, error);
        if (result == nullptr)
            return false;
        for (int r = 0; r < PQntuples(result); ++r)
            values.emplace_back(PQgetvalue(result, r, 0));
        PQclear(result);
        return true;
    }

    bool ensureSchema(std::string& error) {
        // Most opens find everything there: one read, no lock.
        const std::vector<detail::AddedColumn> added = detail::AddedColumns();
        const auto columnsSql = [&added]() {
            std::string sql = std::string(
                                  "SELECT column_name FROM information_schema.columns WHERE "
                                  "table_schema = current_schema() AND ((table_name = '") +
                              detail::kTable + "' AND column_name IN (";
            for (size_t i = 0; i < added.size(); ++i)
                sql += std::string(i == 0 ? "'" : ", '") + added[i].name + "'";
            return sql + ")) OR (table_name IN ('" + detail::kBlobTable + "', '" +
                   detail::kFileTable + "') AND column_name = 'sha256'))";
        };
        std::vector<std::string> present;
        if (!column(columnsSql(), present, error))
            return false;
        if (present.size() == added.size() + 2)
            return true;
        // Many stations starting on a new database at once: one makes the schema while the
        // others wait for it (CREATE ... IF NOT EXISTS alone is not safe against a concurrent
        // CREATE), then find it made.
        if (!command("BEGIN", {}, error))
            return false;
        bool ok = command("SELECT pg_advisory_xact_lock(7305361)", {}, error) &&
                  command(detail::CreateTableSql(Dialect::Postgres), {}, error) &&
                  column(columnsSql(), present, error);
        for (size_t i = 0; ok && i < added.size(); ++i) {
            if (std::find(present.begin(), present.end(), added[i].name) == present.end())
                ok = command(detail::AddColumnSql(added[i]), {}, error);
        }
        const std::string sql = detail::SchemaSql(Dialect::Postgres);
        for (size_t from = 0; ok && from < sql.size();) {
            const size_t end = std::min(sql.find(";\n", from), sql.size());
            ok = command(sql.substr(from, end - from), {}, error);
            from = end + 2;
        }
        if (ok && command("COMMIT", {}, error))
            return true;
        std::string ignored;
        command("ROLLBACK", {}, ignored);
        return false;
    }

    // The run's row and files in one transaction. `complete`: the station's "uploading" row of
    // the run folder is replaced, and must be there; else the row is inserted unless its run
    // key is recorded already (an "uploading" row of that key is then completed). The row found
    // is locked until the end, so two writers of one run (a run's end and a replay of it) take
    // turns and the second finds the first's work.
    bool WriteRun(const HistoryRow& row, const detail::StoredRun& stored, bool complete,
                  int64_t& id, std::string& error) override {
        if (!command("BEGIN", {}, error))
            return false;
        if (writeRunRows(row, stored, complete, id, error) && command("COMMIT", {}, error))
            return true;
        // A failed statement leaves the transaction aborted: without this every later write on
        // the connection would fail too.
        std::string ignored;
        command("ROLLBACK", {}, ignored);
        return false;
    }

    bool writeRunRows(const HistoryRow& row, const detail::StoredRun& stored, bool complete,
                      int64_t& id, std::string& error) {
        std::vector<detail::Param> values = detail::RowParams(row);
        std::string number;
        bool update = false;
        if (complete) {
            if (!single(detail::UploadingRowSql(Dialect::Postgres),
                        {detail::TextParam(row.station), detail::TextParam(row.folder)}, number,
                        error))
                return false;
            if (number.empty()) {
                error = "history " + m_description +
                        " holds no run of this station in uploading state for that folder to "
                        "complete";
                return false;
            }
            update = true;
        } else if (!row.runKey.empty()) {
            std::string state;
            if (!rowOfKey(row.runKey, number, state, error))
                return false;
            id = std::strtoll(number.c_str(), nullptr, 10);
            // Recorded before, with its files: the number it has; unless only its start was.
            if (!number.empty() && !(state == "uploading" && row.state != state))
                return true;
            update = !number.empty();
        }
        if (update) {
            values.push_back(detail::TextParam(number));
            if (!command(detail::UpdateRunSql(Dialect::Postgres), values, error) ||
                !command(detail::DeleteFilesSql(Dialect::Postgres), {detail::TextParam(number)},
                         error))
                return false;
        } else {
            if (!single(detail::InsertSql(Dialect::Postgres), values, number, error))
                return false;
            if (number.empty()) {
                // Another writer recorded the same run since the look-up: the number it has.
                std::string state;
                if (!rowOfKey(row.runKey, number, state, error))
                    return false;
                id = std::strtoll(number.c_str(), nullptr, 10);
                return true;
            }
        }
        id = std::strtoll(number.c_str(), nullptr, 10);
        FileStatements statements{*this, error};
        return detail::StoreFiles(stored, number, statements);
    }

    // The statements of the run's files on this connection; the first failure's reason goes to
    // `error`.
    struct FileStatements final : detail::FileStatements {
        FileStatements(PostgresHistory& history, std::string& error)
            : history(history), error(error) {}
        bool InsertBlob(const std::vector<detail::Param>& params) override {
            return history.command(detail::InsertBlobSql(Dialect::Postgres), params, error);
        }
        bool InsertFile(const std::vector<detail::Param>& params) override {
            return history.command(detail::InsertFileSql(Dialect::Postgres), params, error);
        }
        PostgresHistory& history;
        std::string& error;
    };

    bool readRun(int64_t id, HistoryRow& row, std::vector<RunFile>& files, std::string& error) {
        const std::vector<detail::Param> key = {detail::TextParam(std::to_string(id))};
        PGresult* result = query(detail::SelectRunSql(Dialect::Postgres), key, error);
        if (result == nullptr)
            return false;
        bool found = false;
        if (PQntuples(result) == 1)
            found = detail::FromValues(textsOf(result, 0), row);
        else
            error = "run " + std::to_string(id) + " is not in the history " + m_description;
        PQclear(result);
        if (!found)
            return false;
        result = query(detail::SelectFilesSql(Dialect::Postgres), key, error);
        if (result == nullptr)
            return false;
        std::vector<detail::StoredFile> stored;
        for (int r = 0; r < PQntuples(result); ++r)
            stored.push_back(detail::FileRowOf(textsOf(result, r)));
        PQclear(result);
        for (const detail::StoredFile& f : stored) {
            RunFile file;
            if (!detail::AssembleFile(f, &PostgresHistory::readPiece, this, file, error))
                return false;
            files.push_back(std::move(file));
        }
        return true;
    }

    static bool readPiece(void* context, const std::string& sha256, std::string& packing,
                          std::vector<uint8_t>& content, std::string& error) {
        auto* self = static_cast<PostgresHistory*>(context);
        PGresult* result = self->query(detail::SelectBlobSql(Dialect::Postgres),
                                       {detail::TextParam(sha256)}, error, true);
        if (result == nullptr)
            return false;
        bool found = false;
        if (PQntuples(result) == 1) {
            packing.assign(PQgetvalue(result, 0, 0),
                           static_cast<size_t>(PQgetlength(result, 0, 0)));
            const auto* bytes = reinterpret_cast<const uint8_t*>(PQgetvalue(result, 0, 1));
            content.assign(bytes, bytes + PQgetlength(result, 0, 1));
            found = true;
        }
        PQclear(result);
        return found;
    }

    // Said as SQLite's are: a lock another connection holds, a statement that ran out of time,
    // or the server's own words.
    std::string failure(const PGresult* result) {
        const char* state =
            result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        const std::string code = state != nullptr ? state : "";
        m_locked = code == "55P03";  // lock_not_available
        if (m_locked)
            return "history " + m_description +
                   " is locked by another connection (no lock within " +
                   std::to_string(kLockTimeoutMs / 1000) + " s)";
        if (code == "57014")  // query_canceled: the statement time-out
            return "history " + m_description + " did not answer within " +
                   std::to_string(kStatementTimeoutMs / 1000) + " s";
        const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
        if (message == nullptr || message[0] == '\0')
            message = PQerrorMessage(m_conn);
        return "history " + m_description + " failed: " + trimmed(message);
    }

    PGconn* m_conn = nullptr;
    std::string m_description = "PostgreSQL";
    bool m_locked = false;  // the last failure was a lock another connection holds
};

}  // namespace

std::unique_ptr<History> OpenPostgresHistory(const std::string& connection, std::string& error) {
    auto history = std::make_unique<PostgresHistory>();
    if (!history->open(connection, error))
        return nullptr;
    return history;
}

}  // namespace ocuarchive
