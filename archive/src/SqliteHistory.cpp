// The history as one SQLite file. Written with SQLite's own C interface: its result codes tell a
// locked database from a read-only or a damaged one, which is what the run has to report, and a
// connection may be used from whichever single thread the run happens on.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "HistoryColumns.h"
#include "ocuarchive/History.h"

namespace ocuarchive {

namespace {

using detail::Dialect;

// How long a write waits for another station's transaction before the database counts as locked.
constexpr int kBusyTimeoutMs = 2000;

class SqliteHistory final : public History {
  public:
    explicit SqliteHistory(std::string path) : m_path(std::move(path)) {}
    ~SqliteHistory() override { sqlite3_close_v2(m_db); }

    bool open(std::string& error) {
        // The file itself is never a link: SQLite refuses one anywhere in the path it opens, and
        // the folder was resolved to its real path before.
        const int rc = sqlite3_open_v2(
            m_path.c_str(), &m_db,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (rc != SQLITE_OK)
            return fail(rc, error);
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        return checkIntact(error) && ensureTable(error);
    }

    std::string Describe() const override { return "SQLite " + m_path; }

    bool Record(const HistoryRow& row, std::string& error) override {
        return write(detail::InsertSql(Dialect::Sqlite), detail::ToValues(row), false, error);
    }

    bool Complete(const HistoryRow& row, std::string& error) override {
        return write(detail::CompleteSql(Dialect::Sqlite), detail::CompleteValues(row), true,
                     error);
    }

    bool List(const HistoryFilter& filter, std::vector<HistoryRow>& rows,
              std::string& error) override {
        rows.clear();
        sqlite3_stmt* select = nullptr;
        int rc = sqlite3_prepare_v2(m_db, detail::SelectSql(Dialect::Sqlite, filter).c_str(), -1,
                                    &select, nullptr);
        const std::vector<std::string> params = detail::FilterValues(filter);
        for (size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i)
            rc = sqlite3_bind_text(select, static_cast<int>(i) + 1, params[i].c_str(), -1,
                                   SQLITE_TRANSIENT);
        while (rc == SQLITE_OK) {
            const int step = sqlite3_step(select);
            if (step == SQLITE_DONE)
                break;
            if (step != SQLITE_ROW) {
                rc = sqlite3_errcode(m_db);
                break;
            }
            detail::Values values(static_cast<size_t>(sqlite3_column_count(select)));
            for (size_t i = 0; i < values.size(); ++i) {
                const unsigned char* text = sqlite3_column_text(select, static_cast<int>(i));
                if (text != nullptr)
                    values[i] = reinterpret_cast<const char*>(text);
            }
            HistoryRow row;
            if (detail::FromValues(values, row))
                rows.push_back(std::move(row));
        }
        sqlite3_finalize(select);
        return rc == SQLITE_OK || fail(rc, error);
    }

  private:
    int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    // One statement in its own transaction; `oneRow`: it must change exactly one row.
    bool write(const std::string& sql, const detail::Values& values, bool oneRow,
               std::string& error) {
        int rc = exec("BEGIN IMMEDIATE");
        if (rc != SQLITE_OK)
            return fail(rc, error);
        sqlite3_stmt* statement = nullptr;
        rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr);
        if (rc == SQLITE_OK) {
            for (size_t i = 0; i < values.size() && rc == SQLITE_OK; ++i) {
                const int at = static_cast<int>(i) + 1;
                rc = values[i] ? sqlite3_bind_text(statement, at, values[i]->c_str(), -1,
                                                   SQLITE_TRANSIENT)
                               : sqlite3_bind_null(statement, at);
            }
            if (rc == SQLITE_OK)
                rc = sqlite3_step(statement) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(m_db);
        }
        sqlite3_finalize(statement);
        const bool missing = rc == SQLITE_OK && oneRow && sqlite3_changes(m_db) != 1;
        if (rc == SQLITE_OK && !missing)
            rc = exec("COMMIT");
        if (rc != SQLITE_OK || missing) {
            if (missing)
                error = "history database " + m_path + " holds no run of this station in " +
                        "uploading state for that folder to complete";
            else
                fail(rc, error);
            exec("ROLLBACK");
            return false;
        }
        return true;
    }

    // A truncated or overwritten file may open and even answer simple reads; the quick check
    // reads every page once.
    bool checkIntact(std::string& error) {
        sqlite3_stmt* check = nullptr;
        int rc = sqlite3_prepare_v2(m_db, "PRAGMA quick_check(1)", -1, &check, nullptr);
        std::string verdict;
        if (rc == SQLITE_OK) {
            if (sqlite3_step(check) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(check, 0);
                verdict = text != nullptr ? reinterpret_cast<const char*>(text) : "";
            } else {
                rc = sqlite3_errcode(m_db);
            }
        }
        sqlite3_finalize(check);
        if (rc != SQLITE_OK)
            return fail(rc, error);
        if (verdict != "ok") {
            error = "history database " + m_path + " is damaged (" + verdict + ")";
            return false;
        }
        return true;
    }

    // Only a database without the table is written to here, so a read-only history can still
    // be listed.
    bool ensureTable(std::string& error) {
        sqlite3_stmt* find = nullptr;
        int rc = sqlite3_prepare_v2(m_db,
                                    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                                    -1, &find, nullptr);
        bool present = false;
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_text(find, 1, detail::kTable, -1, SQLITE_STATIC);
        if (rc == SQLITE_OK) {
            const int step = sqlite3_step(find);
            present = step == SQLITE_ROW;
            if (step != SQLITE_ROW && step != SQLITE_DONE)
                rc = sqlite3_errcode(m_db);
        }
        sqlite3_finalize(find);
        if (rc == SQLITE_OK && !present)
            rc = exec(detail::CreateTableSql(Dialect::Sqlite).c_str());
        if (rc == SQLITE_OK && present && !hasStateColumn())
            rc = exec(detail::AddStateSql(Dialect::Sqlite).c_str());
        return rc == SQLITE_OK || fail(rc, error);
    }

    bool hasStateColumn() {
        sqlite3_stmt* probe = nullptr;
        const std::string sql = std::string("SELECT state FROM ") + detail::kTable + " LIMIT 0";
        const bool has = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &probe, nullptr) == SQLITE_OK;
        sqlite3_finalize(probe);
        return has;
    }

    bool fail(int rc, std::string& error) const {
        const char* detail = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        std::string what;
        switch (rc & 0xff) {
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
                what = "is locked by another program";
                break;
            case SQLITE_READONLY:
            case SQLITE_PERM:
                what = "is read-only";
                break;
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB:
                what = "is damaged";
                break;
            case SQLITE_CANTOPEN:
                what = "cannot be opened";
                break;
            case SQLITE_FULL:
                what = "has no room left";
                break;
            default:
                what = "failed";
                break;
        }
        error = "history database " + m_path + " " + what + " (" + detail + ")";
        return false;
    }

    const std::string m_path;
    sqlite3* m_db = nullptr;
};

}  // namespace

std::unique_ptr<History> OpenSqliteHistory(const std::string& path, std::string& error) {
    // The history is a plain file in its folder: a link planted there would make a database of
    // whatever it names, a device or a pipe would hang or be trashed. The folder is the
    // operator's and may be reached through links; it is resolved, the file's name is not.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char real[PATH_MAX];
    if (::realpath(folder.empty() ? "/" : folder.c_str(), real) == nullptr) {
        error = "history database " + path + " cannot be opened (" + std::strerror(errno) + ")";
        return nullptr;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = "history database " + path + " is not a regular file in the archive folder (" +
                (S_ISLNK(st.st_mode)   ? "a link"
                 : S_ISDIR(st.st_mode) ? "a folder"
                                       : "a device or pipe") +
                "); it is not used and is left as it is";
        return nullptr;
    }
    auto history = std::make_unique<SqliteHistory>(std::string(real) + "/" + name);
    if (!history->open(error))
        return nullptr;
    return history;
}

}  // namespace ocuarchive
