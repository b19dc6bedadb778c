// The history in a PostgreSQL database shared by a line of stations, through libpq: a plain C
// library with no driver plug-in to find at run time, and the same parameterised statements as
// the SQLite back end.
#include <libpq-fe.h>

#include "HistoryColumns.h"
#include "ocuarchive/History.h"

namespace ocuarchive {

namespace {

using detail::Dialect;

// A station whose database host does not answer waits this long, not forever; a connection
// string with its own connect_timeout wins.
constexpr const char* kConnectTimeoutS = "10";

std::string trimmed(const char* text) {
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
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
        m_description =
            std::string("PostgreSQL database ") + PQdb(m_conn) + " on " + trimmed(PQhost(m_conn));
        // Two stations starting at once may both try to create the table; the loser finds it.
        if (!command(detail::CreateTableSql(Dialect::Postgres), {}, error) &&
            !command(detail::CreateTableSql(Dialect::Postgres), {}, error))
            return false;
        return true;
    }

    std::string Describe() const override { return m_description; }

    bool Record(const HistoryRow& row, std::string& error) override {
        if (!command("BEGIN", {}, error))
            return false;
        if (command(detail::InsertSql(Dialect::Postgres), detail::ToValues(row), error) &&
            command("COMMIT", {}, error))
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
        PGresult* result = run(detail::SelectSql(Dialect::Postgres, filter), params);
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
    PGresult* run(const std::string& sql, const detail::Values& params) {
        std::vector<const char*> texts;
        for (const auto& p : params)
            texts.push_back(p ? p->c_str() : nullptr);
        return PQexecParams(m_conn, sql.c_str(), static_cast<int>(texts.size()), nullptr,
                            texts.data(), nullptr, nullptr, 0);
    }

    bool command(const std::string& sql, const detail::Values& params, std::string& error) {
        PGresult* result = run(sql, params);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!ok)
            error = failure(result);
        PQclear(result);
        return ok;
    }

    std::string failure(const PGresult* result) const {
        const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
        if (message == nullptr || message[0] == '\0')
            message = PQerrorMessage(m_conn);
        return "history " + m_description + " failed: " + trimmed(message);
    }

    PGconn* m_conn = nullptr;
    std::string m_description = "PostgreSQL";
};

}  // namespace

std::unique_ptr<History> OpenPostgresHistory(const std::string& connection, std::string& error) {
    auto history = std::make_unique<PostgresHistory>();
    if (!history->open(connection, error))
        return nullptr;
    return history;
}

}  // namespace ocuarchive
