/*
 * Settings are built in layers over the same three fields: ReadArchiveSection takes the INI file's
 * values, ApplyOverrides lays the ones collected by ParseArchiveArgument over them, and Resolved
 * fills gaps. The table kKeys ties a field to its INI key and its option, so the loops treat the
 * fields alike. Resolved belongs last: a folder applied after it would stay relative. It leaves an
 * empty database empty, which OpenHistory reads as the choice of SQLite.
 */
#include "ocuarchive/ArchiveSettings.h"

#include <QFileInfo>
#include <QSettings>

#include <libpq-fe.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace ocuarchive {

namespace {

struct Key {
    const char* name;
    std::string ArchiveSettings::*field;
    const char* option;
};
// A new setting needs a row here to be read, overridden and parsed; the text of ArchiveUsage is
// separate and has to be extended by hand.
constexpr Key kKeys[] = {
    {"Folder", &ArchiveSettings::folder, "--archive"},
    {"Database", &ArchiveSettings::database, "--database"},
    {"Station", &ArchiveSettings::station, "--station"},
};

// A relative XDG_DATA_HOME is ignored, as the XDG convention demands. Without HOME the result
// starts at ".", which Resolved then makes absolute against the working directory.
std::string dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.local/share";
}

std::string hostName() {
    // Zeroed and one byte longer than gethostname is told, so a name cut off at the limit still
    // ends in a NUL.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "station";
    return name;
}

}  // namespace

void ReadArchiveSection(const std::string& iniPath, ArchiveSettings& settings) {
    const QString path = QString::fromStdString(iniPath);
    // QSettings would happily create the file; a missing one only means "no settings".
    if (iniPath.empty() || !QFileInfo(path).isFile())
        return;
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("ARCHIVE"));
    for (const Key& key : kKeys) {
        const QString value = ini.value(QString::fromLatin1(key.name)).toString().trimmed();
        // A blank value counts as missing: "Station=" followed by spaces keeps the earlier
        // station.
        if (!value.isEmpty())
            settings.*key.field = value.toStdString();
    }
    ini.endGroup();
}

void ApplyOverrides(const ArchiveSettings& overrides, ArchiveSettings& settings) {
    for (const Key& key : kKeys) {
        if (!(overrides.*key.field).empty())
            settings.*key.field = overrides.*key.field;
    }
}

ArchiveSettings Resolved(ArchiveSettings settings) {
    if (settings.folder.empty())
        settings.folder = dataHome() + "/Ocutool/archive";
    // The history names run folders by this path, so it must not depend on where a tool ran.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(settings.folder, ec);
    if (!ec)
        settings.folder = absolute.lexically_normal().string();
    // Normalising keeps a trailing slash, so "/data/archive/" is cut to "/data/archive" and both
    // spellings name one folder; the size test keeps "/" itself.
    while (settings.folder.size() > 1 && settings.folder.back() == '/')
        settings.folder.pop_back();
    if (settings.station.empty())
        settings.station = hostName();
    return settings;
}

bool ConnectionHasPassword(const std::string& connection) {
    char* problem = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &problem);
    PQfreemem(problem);
    if (options == nullptr)
        return connection.find("password") != std::string::npos;  // unreadable: be careful
    bool found = false;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        // The parser lists every option it knows, set or not, so only a non-empty value shows that
        // a password was given.
        if (std::string(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0')
            found = true;
    }
    PQconninfoFree(options);
    return found;
}

int ParseArchiveArgument(int argc, char** argv, int i, ArchiveSettings& overrides) {
    const std::string arg = argv[i];
    for (const Key& key : kKeys) {
        if (arg != key.option)
            continue;
        // The count is tested first because argv[argc] is a null pointer.
        if (i + 1 >= argc || argv[i + 1][0] == '\0')
            return -1;
        // Every user of the machine reads a program's arguments (`ps`, /proc/<pid>/cmdline).
        if (key.field == &ArchiveSettings::database && ConnectionHasPassword(argv[i + 1]))
            return -1;
        overrides.*key.field = argv[i + 1];
        return 2;
    }
    return 0;
}

const char* ArchiveUsage() {
    return "  --archive DIR        archive folder of every upload (else [ARCHIVE] Folder in\n"
           "                       Ocuvane.ini, else ~/.local/share/Ocutool/archive)\n"
           "  --database CONN      PostgreSQL connection string of the history (else [ARCHIVE]\n"
           "                       Database; with neither, history.sqlite in the archive folder).\n"
           "                       A password here is refused, as every user sees a program's\n"
           "                       arguments: libpq takes it from ~/.pgpass (or the file named\n"
           "                       by PGPASSFILE), or from PGPASSWORD\n"
           "  --station NAME       station named in each history row (else [ARCHIVE] Station,\n"
           "                       else the host name)\n";
}

}  // namespace ocuarchive
