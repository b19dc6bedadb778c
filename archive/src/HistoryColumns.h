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
// Each distinct piece of a run file once, by its SHA-256; and which pieces make each run's files.
inline constexpr const char* kBlobTable = "ocutool_blobs";
inline constexpr const char* kFileTable = "ocutool_run_files";

// A missing value (an unknown figure) is SQL NULL.
using Values = std::vector<std::optional<std::string>>;

// The row's columns (without its id), in the order of InsertSql's parameters.
Values ToValues(const HistoryRow& row);
// The id and then the row's columns, as SelectSql and SelectRunSql give them; false when the
// values do not have the table's shape.
bool FromValues(const Values& values, HistoryRow& row);
// The row's columns alone, as ToValues gives them (the id is left as it is).
bool FromRowValues(const Values& values, HistoryRow& row);

std::string CreateTableSql(Dialect dialect);
// Answers the new row's id, or nothing when a row with the same run key is there already.
std::string InsertSql(Dialect dialect);
// What a history of runs with files needs beside the runs table, statements separated by ";\n";
// every one of them does nothing where its object exists.
std::string SchemaSql(Dialect dialect);
// The columns a runs table made by an older tool lacks, and how to add one.
struct AddedColumn {
    const char* name;
    const char* definition;  // its type and default
};
std::vector<AddedColumn> AddedColumns();
std::string AddColumnSql(const AddedColumn& column);
// The id and state of the row with the run key $1 (locked for the transaction in PostgreSQL).
std::string RowOfKeySql(Dialect dialect);
// The id of the "uploading" row of station $1 and folder $2 (locked likewise).
std::string UploadingRowSql(Dialect dialect);
// Sets every column of the row with the id that follows the row's values.
std::string UpdateRunSql(Dialect dialect);
// The run's file rows ($1 its id), replaced when a run is completed.
std::string DeleteFilesSql(Dialect dialect);
// sha256, size, packing, content; a piece stored already is left as it is.
std::string InsertBlobSql(Dialect dialect);
// run_id, name, sha256, size, pieces (the pieces' digests joined by ',').
std::string InsertFileSql(Dialect dialect);
std::string SelectFilesSql(Dialect dialect);
std::string SelectBlobSql(Dialect dialect);
std::string SelectRunSql(Dialect dialect);
// Newest first; the filter's non-empty fields become parameters, aircraft before sensor.
std::string SelectSql(Dialect dialect, const HistoryFilter& filter);
std::vector<std::string> FilterValues(const HistoryFilter& filter);

}  // namespace ocuarchive::detail
