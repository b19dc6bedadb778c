/*
 * Keeps the shell's settings in an INI file in the program folder and settles which language
 * applies. SettingsPath gives the path that LoadSettings and WriteSettings take, and an empty path
 * makes both return false. Loading falls back on writing when the file cannot be opened for
 * reading, then reads the values back through QSettings.
 */
#include "uibase/ShellSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "desktopinfo/desktopinfo.h"

namespace {

constexpr const char* kSection = "BASIC_INFO";
constexpr const char* kLanguageKey = "Language";
constexpr const char* kNoNeedTipsKey = "NoNeedTipsRestart";
constexpr const char* kEngineSection = "ENGINE";
constexpr const char* kCornerRefinementKey = "CornerRefinement";

}  // namespace

// An empty folder must stay an empty path: QDir would take it as the current directory.
QString SettingsPath(const QString& programFolder) {
    if (programFolder.isEmpty())
        return QString();
    return QDir(programFolder).filePath(QStringLiteral("Ocuvane.ini"));
}

bool LoadSettings(const QString& path, ShellSettings& settings) {
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Opening for writing creates the file, and the values the caller passed in become its
        // first contents.
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.close();
        WriteSettings(path, settings);
    }
    file.close();

    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QString::fromLatin1(kSection));
    // A missing key or text that is not a number gives 0.
    settings.language = ini.value(QString::fromLatin1(kLanguageKey), 0).toInt();
    settings.noNeedTipsRestart = ini.value(QString::fromLatin1(kNoNeedTipsKey), 0).toInt();
    ini.endGroup();
    // The group must be closed by now, or this key would be looked up below BASIC_INFO.
    const QByteArray word = ini.value(QString::fromLatin1(kEngineSection) + QLatin1Char('/') +
                                      QString::fromLatin1(kCornerRefinementKey))
                                .toString()
                                .toLatin1();
    // Set before parsing, so that the caller's earlier value is not what remains if the word
    // yields none.
    settings.cornerRefinement = kDefaultCornerRefinement;
    parseCornerRefinement(std::string_view(word.constData(), word.size()),
                          settings.cornerRefinement);
    return true;
}

bool WriteSettings(const QString& path, const ShellSettings& settings) {
    // QSettings would create a missing folder; the file belongs in the program folder only.
    if (path.isEmpty() || !QFileInfo(path).dir().exists())
        return false;
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QString::fromLatin1(kSection));
    ini.setValue(QString::fromLatin1(kLanguageKey), QString::number(settings.language));
    ini.setValue(QString::fromLatin1(kNoNeedTipsKey), QString::number(settings.noNeedTipsRestart));
    ini.endGroup();
    const std::string_view word = cornerRefinementWord(settings.cornerRefinement);
    ini.setValue(QString::fromLatin1(kEngineSection) + QLatin1Char('/') +
                     QString::fromLatin1(kCornerRefinementKey),
                 QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())));
    // Writes now, so that the status below covers the write; the destructor would do it too late
    // to report.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

// The command line wins over the stored choice, and the system's language counts only when neither
// is set.
int ResolveLanguage(int storedLanguage, int commandLineLanguage, int systemLanguage) {
    if (commandLineLanguage != platform::kLanguageNone)
        return commandLineLanguage;
    if (storedLanguage == platform::kLanguageNone)
        return systemLanguage;
    return storedLanguage;
}

// Every value other than Chinese shows as English.
int DisplayLanguage(int language) {
    return language == platform::kLanguageChinese ? platform::kLanguageChinese
                                                  : platform::kLanguageEnglish;
}
