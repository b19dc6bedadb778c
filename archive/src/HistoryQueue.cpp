/*
 * Keeps runs that wait to be recorded as one small JSON file per run in a folder under the
 * archive, and later replays them into a history, oldest first. An entry holds the row alone: the
 * run's files are collected from the row's folder at replay. The folder is the only state, so
 * QueueRun, QueuedRuns and ReplayQueue each work from what is on disk. An entry is removed only
 * after RecordRun has succeeded, so an interrupted replay repeats a run instead of losing it.
 */
#include "ocuarchive/HistoryQueue.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <algorithm>
#include <filesystem>

#include "HistoryColumns.h"
#include "ocuarchive/RunFolder.h"

namespace ocuarchive {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxEntryBytes = 64u << 10;
constexpr const char* kSuffix = ".json";

// The key becomes the entry's file name, so nothing but 32 lower-case hex digits passes: no slash
// or dot can reach the path.
bool isKey(const std::string& key) {
    return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Values are stored by position, in the order of ToValues, and an unknown value stays JSON null,
// distinct from an empty string.
QByteArray entryOf(const HistoryRow& row) {
    QJsonArray values;
    for (const auto& v : detail::ToValues(row))
        values.append(v ? QJsonValue(QString::fromStdString(*v)) : QJsonValue(QJsonValue::Null));
    return QJsonDocument(QJsonObject{{"columns", values}}).toJson(QJsonDocument::Compact);
}

// Text that is not JSON yields an empty column list, which FromRowValues refuses for its shape.
bool rowOf(const std::vector<uint8_t>& bytes, HistoryRow& row) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(
        reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    const QJsonArray columns = doc.object().value("columns").toArray();
    detail::Values values;
    for (const QJsonValue& v : columns) {
        if (v.isNull())
            values.emplace_back(std::nullopt);
        else if (v.isString())
            values.emplace_back(v.toString().toStdString());
        else
            return false;
    }
    return detail::FromRowValues(values, row) && isKey(row.runKey);
}

struct Entry {
    std::string path;
    fs::file_time_type time;
};

std::vector<Entry> entries(const std::string& archiveFolder) {
    std::vector<Entry> found;
    std::error_code ec;
    // With no queue folder yet, `ec` is set and the loop has nothing to visit: an empty queue.
    for (const auto& e : fs::directory_iterator(QueueFolder(archiveFolder), ec)) {
        const std::string name = e.path().filename().string();
        // The length test comes first because size() - 5 would wrap round for a shorter name.
        // symlink_status does not follow links, so a link is skipped.
        if (e.symlink_status(ec).type() != fs::file_type::regular || name.size() < 6 ||
            name.substr(name.size() - 5) != kSuffix || !isKey(name.substr(0, name.size() - 5)))
            continue;
        found.push_back({e.path().string(), e.last_write_time(ec)});
    }
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    return found;
}

}  // namespace

std::string QueueFolder(const std::string& archiveFolder) {
    return archiveFolder + "/history-queue";
}

bool QueueRun(const std::string& archiveFolder, const HistoryRow& row, std::string& error) {
    if (!isKey(row.runKey)) {
        error = "a run without a key cannot wait in the queue";
        return false;
    }
    const std::string folder = QueueFolder(archiveFolder);
    // mkdir makes one level only: the archive folder must exist already.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create the queue folder " + folder;
        return false;
    }
    const QByteArray entry = entryOf(row);
    return WriteNewFile(folder + "/" + row.runKey + kSuffix, entry.constData(),
                        static_cast<size_t>(entry.size()), error);
}

size_t QueuedRuns(const std::string& archiveFolder) {
    return entries(archiveFolder).size();
}

ReplayOutcome ReplayQueue(History& history, const std::string& archiveFolder) {
    ReplayOutcome out;
    const std::vector<Entry> queued = entries(archiveFolder);
    for (size_t i = 0; i < queued.size(); ++i) {
        std::vector<uint8_t> bytes;
        std::string error;
        HistoryRow row;
        if (!ReadWholeFile(queued[i].path, kMaxEntryBytes, bytes, error) || !rowOf(bytes, row)) {
            out.problems.push_back(queued[i].path + " is not a queued run" +
                                   (error.empty() ? "" : " (" + error + ")"));
            // An unreadable entry stays on disk and does not hold up those after it.
            ++out.left;
            continue;
        }
        std::vector<RunFile> files;
        std::string why;
        if (!CollectRunFiles(row.folder, files, why)) {
            // The row is what must not be lost; the files it could not take are said with it.
            files.clear();
            row.note +=
                (row.note.empty() ? "" : "; ") + ("its files were not kept in the history: " + why);
        }
        int64_t id = 0;
        if (!history.RecordRun(row, files, id, error)) {
            out.problems.push_back(error);
            // The failed entry and all after it remain: with 5 queued and a failure at i = 2, this
            // adds 3.
            out.left += static_cast<int>(queued.size() - i);
            break;
        }
        std::error_code ignored;
        fs::remove(queued[i].path, ignored);
        ++out.recorded;
    }
    return out;
}

}  // namespace ocuarchive
