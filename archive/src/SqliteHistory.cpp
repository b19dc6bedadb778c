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
#include "StoredFiles.h"
#include "ocuarchive/History.h"

namespace ocuarchive {

namespace {

using detail::Dialect;

// How long a write waits for another station's transaction before the database counts as locked.
constexpr int kBusyTimeoutMs = 2000;

class SqliteHistory final : public History {
  public:
    explicit SqliteHistory(std::string path) : m_path(std::move(path)) {}
    // A failed sqlite3_open_v2 usually still hands out a connection that must be closed, so this
    // also cleans up after an unsuccessful open(). Closing a null handle does nothing.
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

    bool ReadRun(int64_t id, HistoryRow& row, std::vector<RunFile>& files,
                 std::string& error) override {
        files.clear();
        // One read transaction: the row and its files as one writer left them.
        int rc = exec("BEGIN");
        if (rc != SQLITE_OK)
            return fail(rc, error);
        std::vector<HistoryRow> rows;
        rc = select(detail::SelectRunSql(Dialect::Sqlite), {detail::TextParam(std::to_string(id))},
                    [&](sqlite3_stmt* s) {
                        HistoryRow r;
                        if (detail::FromValues(textsOf(s), r))
                            rows.push_back(std::move(r));
                    });
        std::vector<detail::StoredFile> stored;
        if (rc == SQLITE_OK)
            rc = select(detail::SelectFilesSql(Dialect::Sqlite),
                        {detail::TextParam(std::to_string(id))},
                        [&](sqlite3_stmt* s) { stored.push_back(detail::FileRowOf(textsOf(s))); });
        bool ok = rc == SQLITE_OK || fail(rc, error);
        if (ok && rows.empty()) {
            error = "run " + std::to_string(id) + " is not in the history " + m_path;
            ok = false;
        }
        for (size_t i = 0; ok && i < stored.size(); ++i) {
            RunFile file;
            ok = detail::AssembleFile(stored[i], &SqliteHistory::readPiece, this, file, error);
            if (ok)
                files.push_back(std::move(file));
        }
        exec("COMMIT");
        if (ok)
            row = rows[0];
        return ok;
    }

    bool List(const HistoryFilter& filter, std::vector<HistoryRow>& rows,
              std::string& error) override {
        rows.clear();
        const int rc = select(detail::SelectSql(Dialect::Sqlite, filter),
                              detail::FilterParams(filter), [&](sqlite3_stmt* s) {
                                  HistoryRow row;
                                  if (detail::FromValues(textsOf(s), row))
                                      rows.push_back(std::move(row));
                              });
        return rc == SQLITE_OK || fail(rc, error);
    }

  private:
    int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    static detail::Values textsOf(sqlite3_stmt* statement) {
        detail::Values values(static_cast<size_t>(sqlite3_column_count(statement)));
        for (size_t i = 0; i < values.size(); ++i) {
            const unsigned char* text = sqlite3_column_text(statement, static_cast<int>(i));
            if (text != nullptr)
                values[i] = reinterpret_cast<const char*>(text);
        }
        return values;
    }

    int bind(sqlite3_stmt* statement, const std::vector<detail::Param>& params) {
        int rc = SQLITE_OK;
        for (size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i) {
            const int at = static_cast<int>(i) + 1;
            const detail::Param& p = params[i];
            switch (p.kind) {
                case detail::Param::Kind::Null:
                    rc = sqlite3_bind_null(statement, at);
                    break;
                case detail::Param::Kind::Text:
                    rc = sqlite3_bind_text(statement, at, p.text.c_str(), -1, SQLITE_TRANSIENT);
                    break;
                case detail::Param::Kind::Bytes:
                    rc = sqlite3_bind_blob64(statement, at, p.bytes->data(), p.bytes->size(),
                                             SQLITE_STATIC);
                    break;
            }
        }
        return rc;
    }

    // Runs a statement, handing each row to `each`; the result code of the whole.
    template <typename Each>
    int select(const std::string& sql, const std::vector<detail::Param>& params, Each&& each) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr);
        if (rc == SQLITE_OK)
            rc = bind(statement, params);
        while (rc == SQLITE_OK) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE)
                break;
            if (step != SQLITE_ROW) {
                rc = sqlite3_errcode(m_db);
                break;
            }
            each(statement);
        }
        sqlite3_finalize(statement);
        return rc;
    }

    // The run's row and files in one transaction. `complete`: the station's "uploading" row of
    // the run folder is replaced, and must be there; else the row is inserted unless its run
    // key is recorded already (an "uploading" row of that key is then completed).
    bool WriteRun(const HistoryRow& row, const detail::StoredRun& stored, bool complete,
                  int64_t& id, std::string& error) override {
        int rc = exec("BEGIN IMMEDIATE");
        if (rc != SQLITE_OK)
            return fail(rc, error);
        bool missing = false;
        rc = writeRunRows(row, stored, complete, id, missing);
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

    int writeRunRows(const HistoryRow& row, const detail::StoredRun& stored, bool complete,
                     int64_t& id, bool& missing) {
        std::vector<detail::Param> values = detail::RowParams(row);
        id = 0;
        int rc = SQLITE_OK;
        bool update = false;
        if (complete) {
            rc = select(detail::UploadingRowSql(Dialect::Sqlite),
                        {detail::TextParam(row.station), detail::TextParam(row.folder)},
                        [&](sqlite3_stmt* s) { id = sqlite3_column_int64(s, 0); });
            missing = rc == SQLITE_OK && id == 0;
            update = true;
        } else if (!row.runKey.empty()) {
            std::string state;
            rc = select(detail::RowOfKeySql(Dialect::Sqlite), {detail::TextParam(row.runKey)},
                        [&](sqlite3_stmt* s) {
                            id = sqlite3_column_int64(s, 0);
                            const auto* text = sqlite3_column_text(s, 1);
                            state = text != nullptr ? reinterpret_cast<const char*>(text) : "";
                        });
            // Recorded before, with its files: the number it has; unless only its start was.
            if (rc != SQLITE_OK || (id != 0 && !(state == "uploading" && row.state != state)))
                return rc;
            update = id != 0;
        }
        if (rc != SQLITE_OK || missing)
            return rc;
        if (update) {
            values.push_back(detail::TextParam(std::to_string(id)));
            rc = select(detail::UpdateRunSql(Dialect::Sqlite), values, [](sqlite3_stmt*) {});
            if (rc == SQLITE_OK)
                rc = select(detail::DeleteFilesSql(Dialect::Sqlite),
                            {detail::TextParam(std::to_string(id))}, [](sqlite3_stmt*) {});
        } else {
            rc = select(detail::InsertSql(Dialect::Sqlite), values,
                        [&](sqlite3_stmt* s) { id = sqlite3_column_int64(s, 0); });
        }
        if (rc == SQLITE_OK) {
            FileStatements statements{*this, rc};
            detail::StoreFiles(stored, std::to_string(id), statements);
        }
        return rc;
    }

    // The statements of the run's files on this connection; the first failure's code goes to
    // `rc`.
    struct FileStatements final : detail::FileStatements {
        FileStatements(SqliteHistory& history, int& rc) : history(history), rc(rc) {}
        bool InsertBlob(const std::vector<detail::Param>& params) override {
            rc = history.select(detail::InsertBlobSql(Dialect::Sqlite), params,
                                [](sqlite3_stmt*) {});
            return rc == SQLITE_OK;
        }
        bool InsertFile(const std::vector<detail::Param>& params) override {
            rc = history.select(detail::InsertFileSql(Dialect::Sqlite), params,
                                [](sqlite3_stmt*) {});
            return rc == SQLITE_OK;
        }
        SqliteHistory& history;
        int& rc;
    };

    static bool readPiece(void* context, const std::string& sha256, std::string& packing,
                          std::vector<uint8_t>& content, std::string& error) {
        auto* self = static_cast<SqliteHistory*>(context);
        bool found = false;
        const int rc = self->select(
            detail::SelectBlobSql(Dialect::Sqlite), {detail::TextParam(sha256)},
            [&](sqlite3_stmt* s) {
                const auto* text = sqlite3_column_text(s, 0);
                packing = text != nullptr ? reinterpret_cast<const char*>(text) : "";
                const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(s, 1));
                content.assign(blob, blob + sqlite3_column_bytes(s, 1));
                found = true;
            });
        if (rc != SQLITE_OK)
            return self->fail(rc, error);
        return found;
    }

    // A truncated or overwritten file may open and even answer simple reads; the quick check
    // reads every page once.
    bool checkIntact(std::string& error) {
        sqlite3_stmt* check = nullptr;
        // The argument 1 ends the check at the first problem, so one row is enough: "ok" or a
        // description of that problem.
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
        // A file that is not a database at all already fails in the prepare or step, and fail()
        // words it as damaged too.
        if (rc != SQLITE_OK)
            return fail(rc, error);
        if (verdict != "ok") {
            error = "history database " + m_path + " is damaged (" + verdict + ")";
            return false;
        }
        return true;
    }

    // Only a database that lacks part of the schema is written to here, so a read-only history
    // can still be listed.
    bool ensureTable(std::string& error) {
        // Two stations opening a new file at once: the second finds the first's schema.
        for (int attempt = 0;; ++attempt) {
            int present = 0;
            bool table = false;
            std::vector<detail::AddedColumn> missing = detail::AddedColumns();
            int rc = select(
                "SELECT count(*) FROM sqlite_master WHERE name IN (?, ?, ?, ?)",
                {detail::TextParam(detail::kTable),
                 detail::TextParam(std::string(detail::kTable) + "_key"),
                 detail::TextParam(detail::kBlobTable), detail::TextParam(detail::kFileTable)},
                [&](sqlite3_stmt* s) { present = sqlite3_column_int(s, 0); });
            if (rc == SQLITE_OK)
                rc = select(std::string("PRAGMA table_info(") + detail::kTable + ")", {},
                            [&](sqlite3_stmt* s) {
                                const auto* name =
                                    reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
                                table = true;
                                if (name != nullptr)
                                    std::erase_if(missing, [&](const detail::AddedColumn& c) {
                                        return std::string(c.name) == name;
                                    });
                            });
            if (rc != SQLITE_OK || (present == 4 && missing.empty()))
                return rc == SQLITE_OK || fail(rc, error);
            std::string sql =
                "BEGIN IMMEDIATE;\n" + detail::CreateTableSql(Dialect::Sqlite) + ";\n";
            for (const detail::AddedColumn& column : missing) {
                if (table)
                    sql += detail::AddColumnSql(column) + ";\n";
            }
            sql += detail::SchemaSql(Dialect::Sqlite) + ";\nCOMMIT";
            rc = exec(sql.c_str());
            if (rc == SQLITE_OK)
                return true;
            if (attempt == 1) {
                fail(rc, error);
                exec("ROLLBACK");
                return false;
            }
            exec("ROLLBACK");
        }
    }

    // Returns false in every case, so callers can write "return fail(rc, error)". Call it before
    // any further SQLite call on the connection, since sqlite3_errmsg describes the latest one.
    // Without a connection the text comes from the code alone.
    bool fail(int rc, std::string& error) const {
        const char* detail = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        std::string what;
        // Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and
        // 517 & 0xff is 5, SQLITE_BUSY.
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
