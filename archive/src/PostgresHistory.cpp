// The history in a PostgreSQL database shared by a line of stations, through libpq: a plain C
// library with no driver plug-in to find at run time, and the same parameterised statements as
// the SQLite back end.
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

#include <string>

#include "HistoryColumns.h"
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
        // Two stations starting at once may both try to create the table; the loser finds it.
        if (!command(detail::CreateTableSql(Dialect::Postgres), {}, error) &&
            (m_conn == nullptr || m_locked ||
             !command(detail::CreateTableSql(Dialect::Postgres), {}, error)))
            return false;
        return ensureStateColumn(error);
    }

    std::string Describe() const override { return m_description; }

    bool Record(const HistoryRow& row, std::string& error) override {
        if (!command("BEGIN", {}, error))
            return false;
        if (command(detail::InsertSql(Dialect::Postgres), detail::ToValues(row), error) &&
            command("COMMIT", {}, error))
            return true;
        // A failed statement leaves the transaction aborted: without this every later write on
        // the connection would fail too.
        std::string ignored;
        command("ROLLBACK", {}, ignored);
        return false;
    }

    bool Complete(const HistoryRow& row, std::string& error) override {
        if (!command("BEGIN", {}, error))
            return false;
        PGresult* result =
            run(detail::CompleteSql(Dialect::Postgres), detail::CompleteValues(row), error);
        if (result == nullptr)
            return false;
        const bool updated = PQresultStatus(result) == PGRES_COMMAND_OK;
        const bool one = updated && std::string(PQcmdTuples(result)) == "1";
        if (!updated)
            error = failure(result);
        else if (!one)
            error = "history " + m_description +
                    " holds no run of this station in uploading state for that folder to complete";
        PQclear(result);
        if (one && command("COMMIT", {}, error))
            return true;
        std::string ignored;
        command("ROLLBACK", {}, ignored);
        return false;
    }

    bool List(const HistoryFilter& filter, std::vector<HistoryRow>& rows,
              std::string& error) override {
        rows.clear();
        detail::Values params;
        for (const std::string& value : detail::FilterValues(filter))
            params.emplace_back(value);
        PGresult* result = run(detail::SelectSql(Dialect::Postgres, filter), params, error);
        if (result == nullptr)
            return false;
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            error = failure(result);
            PQclear(result);
            return false;
        }
        for (int r = 0; r < PQntuples(result); ++r) {
            detail::Values values(static_cast<size_t>(PQnfields(result)));
            for (int c = 0; c < PQnfields(result); ++c) {
                if (!PQgetisnull(result, r, c))
                    values[static_cast<size_t>(c)] = PQgetvalue(result, r, c);
            }
            HistoryRow row;
            if (detail::FromValues(values, row))
                rows.push_back(std::move(row));
        }
        PQclear(result);
        return true;
    }

  private:
    // A table made before runs had a state gets the column. Looked up first: altering a table
    // takes a lock that would make every station wait for every other's open transactions.
    bool ensureStateColumn(std::string& error) {
        PGresult* result = run(std::string("SELECT 1 FROM information_schema.columns WHERE "
                                           "table_schema = current_schema() AND table_name = '") +
                                   detail::kTable + "' AND column_name = 'state'",
                               {}, error);
        if (result == nullptr)
            return false;
        const bool listed = PQresultStatus(result) == PGRES_TUPLES_OK;
        const bool present = listed && PQntuples(result) > 0;
        if (!listed)
            error = failure(result);
        PQclear(result);
        if (!listed)
            return false;
        return present || command(detail::AddStateSql(Dialect::Postgres), {}, error);
    }

    // The statement's last result, or null with `error` set when there is none: the connection
    // is gone, or the server did not answer within kAnswerDeadlineMs (the connection is then
    // dropped: a late answer would belong to no statement).
    PGresult* run(const std::string& sql, const detail::Values& params, std::string& error) {
        if (m_conn == nullptr) {
            error = "history " + m_description + " is not connected (it stopped answering before)";
            return nullptr;
        }
        std::vector<const char*> texts;
        for (const auto& p : params)
            texts.push_back(p ? p->c_str() : nullptr);
        if (PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(texts.size()), nullptr,
                              texts.data(), nullptr, nullptr, 0) != 1) {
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

    bool command(const std::string& sql, const detail::Values& params, std::string& error) {
        PGresult* result = run(sql, params, error);
        if (result == nullptr)
            return false;
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!ok)
            error = failure(result);
        PQclear(result);
        return ok;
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
