// The history table, defined once for both back ends: its columns in order, a row as the text
// values both databases take as parameters, and the statements in each dialect.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ocuarchive/History.h"

namespace ocuarchive::detail {

enum class Dialect { Sqlite, Postgres };

inline constexpr const char* kTable = "ocutool_runs";

// A missing value (an unknown figure) is SQL NULL.
using Values = std::vector<std::optional<std::string>>;

Values ToValues(const HistoryRow& row);
// False when the values do not have the table's shape.
bool FromValues(const Values& values, HistoryRow& row);

std::string CreateTableSql(Dialect dialect);
std::string InsertSql(Dialect dialect);
// Sets every column of the "uploading" row whose station and folder follow the row's values.
std::string CompleteSql(Dialect dialect);
// ToValues of the row, then its station and folder.
Values CompleteValues(const HistoryRow& row);
// A table made before runs had a state gets the column; all its rows are completed runs.
std::string AddStateSql(Dialect dialect);
// Newest first; the filter's non-empty fields become parameters, aircraft before sensor.
std::string SelectSql(Dialect dialect, const HistoryFilter& filter);
std::vector<std::string> FilterValues(const HistoryFilter& filter);

}  // namespace ocuarchive::detail
