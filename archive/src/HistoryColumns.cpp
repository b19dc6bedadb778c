/*
 * Builds the SQL text for both dialects and turns a HistoryRow into nullable texts and back;
 * running the statements is left to the caller. The table, insert, update and select statements
 * take their columns from kColumns, while ToValues and FromRowValues repeat that order by hand, so
 * a new column must go into the same position in all three. Values travel through placeholders and
 * are not pasted into the SQL, which is why the order of binding matters throughout.
 */
#include "HistoryColumns.h"

#include <cstdio>
#include <cstdlib>

namespace ocuarchive::detail {

namespace {

// Key: a text that may be missing (NULL); rows recorded before runs had keys have none.
enum class Type { Text, Real, Flag, Key };

// The type only steers CreateTableSql; the conversions to and from values do not consult it.
struct Column {
    const char* name;
    Type type;
};

// The order of ToValues and FromValues.
constexpr Column kColumns[] = {
    {"time_utc", Type::Text}, {"station", Type::Text},
    {"aircraft", Type::Text}, {"sensor", Type::Text},
    {"kind", Type::Text},     {"verdict", Type::Text},
    {"rms_px", Type::Real},   {"epipolar_mean_px", Type::Real},
    {"uploaded", Type::Flag}, {"verified", Type::Flag},
    {"folder", Type::Text},   {"note", Type::Text},
    {"state", Type::Text},    {"run_key", Type::Key},
    {"figures", Type::Key},
};
constexpr size_t kColumnCount = std::size(kColumns);

// The negated test also catches NaN, so an unknown figure is stored as NULL: -1 becomes NULL here
// and figureOf makes it -1 again. Seventeen significant digits bring a double back exactly.
std::optional<std::string> figure(double value) {
    if (!(value >= 0))
        return std::nullopt;
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return std::string(text);
}

double figureOf(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return -1;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    // Trailing characters make the whole text unknown: "0.5px" gives -1, not 0.5.
    return *end == '\0' ? value : -1;
}

// PostgreSQL counts from one, so index 0 is "$1". The plain "?" carries no number and is bound by
// its position in the text, so statements must use their indexes in ascending order.
std::string placeholder(Dialect dialect, size_t index) {
    if (dialect != Dialect::Postgres)
        return "?";
    std::string text = std::to_string(index + 1);
    text.insert(text.begin(), '$');
    return text;
}

std::string columnList() {
    std::string list;
    for (const Column& c : kColumns)
        list += std::string(list.empty() ? "" : ", ") + c.name;
    return list;
}

}  // namespace

// An empty run key must become NULL: the unique index accepts many NULLs, but two empty strings
// would collide and the second run would be dropped by the insert's conflict clause.
Values ToValues(const HistoryRow& row) {
    return {row.timeIso,
            row.station,
            row.aircraft,
            row.sensor,
            row.kind,
            row.verdict,
            figure(row.rmsPx),
            figure(row.epipolarMeanPx),
            std::string(row.uploaded ? "1" : "0"),
            std::string(row.verified ? "1" : "0"),
            row.folder,
            row.note,
            row.state,
            row.runKey.empty() ? std::nullopt : std::optional<std::string>(row.runKey),
            row.figures.empty() ? std::nullopt : std::optional<std::string>(row.figures)};
}

// Expects the id ahead of the columns, as SelectRunSql and SelectSql return them: 1 + 15 values.
// On false the row may already hold a changed id.
bool FromValues(const Values& all, HistoryRow& row) {
    if (all.size() != kColumnCount + 1 || !all[0])
        return false;
    char* end = nullptr;
    row.id = std::strtoll(all[0]->c_str(), &end, 10);
    // An empty text parses as 0 with nothing left over, so it is the range test that refuses it.
    if (*end != '\0' || row.id <= 0)
        return false;
    return FromRowValues(Values(all.begin() + 1, all.end()), row);
}

bool FromRowValues(const Values& v, HistoryRow& row) {
    if (v.size() != kColumnCount)
        return false;
    // NULL reads as an empty text, which gives a run without key or figures the same empty fields
    // it had before ToValues.
    const auto text = [&](size_t i) { return v[i].value_or(std::string()); };
    row.timeIso = text(0);
    row.station = text(1);
    row.aircraft = text(2);
    row.sensor = text(3);
    row.kind = text(4);
    row.verdict = text(5);
    row.rmsPx = figureOf(v[6]);
    row.epipolarMeanPx = figureOf(v[7]);
    row.uploaded = text(8) == "1";
    row.verified = text(9) == "1";
    row.folder = text(10);
    row.note = text(11);
    row.state = text(12);
    row.runKey = text(13);
    row.figures = text(14);
    return true;
}

// Both forms of the id are numbered by the database when an insert leaves it out, as InsertSql
// does.
std::string CreateTableSql(Dialect dialect) {
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + kTable + " (id " +
                      (dialect == Dialect::Postgres ? "BIGSERIAL" : "INTEGER") + " PRIMARY KEY";
    for (const Column& c : kColumns) {
        sql += std::string(", ") + c.name;
        switch (c.type) {
            case Type::Text:
                sql += " TEXT NOT NULL";
                break;
            case Type::Real:
                sql += dialect == Dialect::Postgres ? " DOUBLE PRECISION" : " REAL";
                break;
            case Type::Flag:
                sql += " INTEGER NOT NULL";
                break;
            case Type::Key:
                sql += " TEXT";
                break;
        }
    }
    return sql + ")";
}

// The conflict clause needs the unique index that SchemaSql creates. When no row comes back,
// RowOfKeySql finds the number and state of the run that holds the key.
std::string InsertSql(Dialect dialect) {
    std::string values;
    for (size_t i = 0; i < kColumnCount; ++i)
        values += (i == 0 ? "" : ", ") + placeholder(dialect, i);
    // A run recorded already (its key is there) is not recorded again: no row comes back.
    return std::string("INSERT INTO ") + kTable + " (" + columnList() + ") VALUES (" + values +
           ") ON CONFLICT (run_key) DO NOTHING RETURNING id";
}

// The index names run_key, so an older table must first get its AddedColumns. The result is three
// statements in one string, and the run table must exist before them because the file table refers
// to it.
std::string SchemaSql(Dialect dialect) {
    const bool pg = dialect == Dialect::Postgres;
    return std::string("CREATE UNIQUE INDEX IF NOT EXISTS ") + kTable + "_key ON " + kTable +
           " (run_key);\n" + "CREATE TABLE IF NOT EXISTS " + kBlobTable +
           " (sha256 TEXT PRIMARY KEY, size BIGINT NOT NULL, packing TEXT NOT NULL, content " +
           (pg ? "BYTEA" : "BLOB") + " NOT NULL);\n" + "CREATE TABLE IF NOT EXISTS " + kFileTable +
           " (run_id BIGINT NOT NULL REFERENCES " + kTable +
           " (id), name TEXT NOT NULL, sha256 TEXT NOT NULL, size BIGINT NOT NULL, pieces TEXT "
           "NOT NULL, PRIMARY KEY (run_id, name))";
}

// A NOT NULL column can join a table that already has rows only with a default, hence the one on
// state.
std::vector<AddedColumn> AddedColumns() {
    // The rows of a table made before runs had a state are all completed runs; rows made before
    // runs had keys and figures have none.
    return {{"state", "TEXT NOT NULL DEFAULT 'done'"}, {"run_key", "TEXT"}, {"figures", "TEXT"}};
}

std::string AddColumnSql(const AddedColumn& column) {
    return std::string("ALTER TABLE ") + kTable + " ADD COLUMN " + column.name + " " +
           column.definition;
}

// On PostgreSQL the row stays locked until the transaction ends, so its state cannot change
// between this read and the update that follows. SQLite has no such clause; its write lock covers
// the whole database.
std::string RowOfKeySql(Dialect dialect) {
    return std::string("SELECT id, state FROM ") + kTable +
           " WHERE run_key = " + placeholder(dialect, 0) +
           (dialect == Dialect::Postgres ? " FOR UPDATE" : "");
}

// Should several unfinished rows share a station and folder, the highest id, the latest recorded,
// is taken.
std::string UploadingRowSql(Dialect dialect) {
    return std::string("SELECT id FROM ") + kTable + " WHERE station = " + placeholder(dialect, 0) +
           " AND folder = " + placeholder(dialect, 1) +
           " AND state = 'uploading' ORDER BY id DESC LIMIT 1" +
           (dialect == Dialect::Postgres ? " FOR UPDATE" : "");
}

// The values are those of ToValues followed by the id: $1 to $15 set the columns and $16 picks the
// row.
std::string UpdateRunSql(Dialect dialect) {
    std::string set;
    for (size_t i = 0; i < kColumnCount; ++i)
        set += std::string(i == 0 ? "" : ", ") + kColumns[i].name + " = " + placeholder(dialect, i);
    return std::string("UPDATE ") + kTable + " SET " + set +
           " WHERE id = " + placeholder(dialect, kColumnCount);
}

// Only the run's file entries go; the contents stay, since other runs may refer to the same
// digest.
std::string DeleteFilesSql(Dialect dialect) {
    return std::string("DELETE FROM ") + kFileTable + " WHERE run_id = " + placeholder(dialect, 0);
}

// Content whose digest is stored already is skipped without an error, so a caller can offer every
// piece without asking first.
std::string InsertBlobSql(Dialect dialect) {
    return std::string("INSERT INTO ") + kBlobTable + " (sha256, size, packing, content) VALUES (" +
           placeholder(dialect, 0) + ", " + placeholder(dialect, 1) + ", " +
           placeholder(dialect, 2) + ", " + placeholder(dialect, 3) +
           ") ON CONFLICT (sha256) DO NOTHING";
}

// There is no conflict clause: a name the run already has breaks the primary key and fails the
// statement, so replacing files means running DeleteFilesSql first.
std::string InsertFileSql(Dialect dialect) {
    return std::string("INSERT INTO ") + kFileTable +
           " (run_id, name, sha256, size, pieces) VALUES (" + placeholder(dialect, 0) + ", " +
           placeholder(dialect, 1) + ", " + placeholder(dialect, 2) + ", " +
           placeholder(dialect, 3) + ", " + placeholder(dialect, 4) + ")";
}

std::string SelectFilesSql(Dialect dialect) {
    return std::string("SELECT name, sha256, size, pieces FROM ") + kFileTable +
           " WHERE run_id = " + placeholder(dialect, 0) + " ORDER BY name";
}

std::string SelectBlobSql(Dialect dialect) {
    return std::string("SELECT packing, content FROM ") + kBlobTable +
           " WHERE sha256 = " + placeholder(dialect, 0);
}

std::string SelectRunSql(Dialect dialect) {
    return "SELECT id, " + columnList() + " FROM " + kTable +
           " WHERE id = " + placeholder(dialect, 0);
}

// The counter advances only for filters in use: with a sensor alone, the sensor is $1, not $2.
// FilterValues has to test the same fields in the same order.
std::string SelectSql(Dialect dialect, const HistoryFilter& filter) {
    std::string sql = "SELECT id, " + columnList() + " FROM " + kTable;
    size_t next = 0;
    std::string where;
    if (!filter.aircraft.empty())
        where += "aircraft = " + placeholder(dialect, next++);
    if (!filter.sensor.empty())
        where += (where.empty() ? "" : " AND ") + ("sensor = " + placeholder(dialect, next++));
    if (!where.empty())
        sql += " WHERE " + where;
    // ISO times sort as text in order of time; the id settles runs that started in the same
    // second.
    return sql + " ORDER BY time_utc DESC, id DESC";
}

std::vector<std::string> FilterValues(const HistoryFilter& filter) {
    std::vector<std::string> values;
    if (!filter.aircraft.empty())
        values.push_back(filter.aircraft);
    if (!filter.sensor.empty())
        values.push_back(filter.sensor);
    return values;
}

}  // namespace ocuarchive::detail
