#include "HistoryColumns.h"

#include <cstdio>
#include <cstdlib>

namespace ocuarchive::detail {

namespace {

enum class Type { Text, Real, Flag };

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
    {"state", Type::Text},
};
constexpr size_t kColumnCount = std::size(kColumns);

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
    return *end == '\0' ? value : -1;
}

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
            row.state};
}

bool FromValues(const Values& v, HistoryRow& row) {
    if (v.size() != kColumnCount)
        return false;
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
    return true;
}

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
        }
    }
    return sql + ")";
}

std::string InsertSql(Dialect dialect) {
    std::string values;
    for (size_t i = 0; i < kColumnCount; ++i)
        values += (i == 0 ? "" : ", ") + placeholder(dialect, i);
    return std::string("INSERT INTO ") + kTable + " (" + columnList() + ") VALUES (" + values + ")";
}

std::string CompleteSql(Dialect dialect) {
    std::string set;
    for (size_t i = 0; i < kColumnCount; ++i)
        set += std::string(i == 0 ? "" : ", ") + kColumns[i].name + " = " + placeholder(dialect, i);
    return std::string("UPDATE ") + kTable + " SET " + set +
           " WHERE station = " + placeholder(dialect, kColumnCount) +
           " AND folder = " + placeholder(dialect, kColumnCount + 1) + " AND state = 'uploading'";
}

Values CompleteValues(const HistoryRow& row) {
    Values values = ToValues(row);
    values.emplace_back(row.station);
    values.emplace_back(row.folder);
    return values;
}

std::string AddStateSql(Dialect dialect) {
    return std::string("ALTER TABLE ") + kTable + " ADD COLUMN " +
           (dialect == Dialect::Postgres ? "IF NOT EXISTS " : "") +
           "state TEXT NOT NULL DEFAULT 'done'";
}

std::string SelectSql(Dialect dialect, const HistoryFilter& filter) {
    std::string sql = "SELECT " + columnList() + " FROM " + kTable;
    size_t next = 0;
    std::string where;
    if (!filter.aircraft.empty())
        where += "aircraft = " + placeholder(dialect, next++);
    if (!filter.sensor.empty())
        where += (where.empty() ? "" : " AND ") + ("sensor = " + placeholder(dialect, next++));
    if (!where.empty())
        sql += " WHERE " + where;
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
