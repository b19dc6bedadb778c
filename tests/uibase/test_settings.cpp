/*
 * Exercises the settings file as a round trip through disk, and the rules that choose the
 * interface language. The fixture gives each of its tests an emptied folder of its own, so a test
 * starts without a file and then lets LoadSettings create one, writes raw INI text itself, or
 * calls WriteSettings. Results are checked both in the ShellSettings fields and in the raw text of
 * the file. The language tests at the end work on plain numbers and need no folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>

#include "uibase/ShellSettings.h"

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    // The folder is named after the running test, so tests do not see each other's file. It is
    // cleared at the start because it stays on disk afterwards, and a file left from an earlier
    // run would spoil the first-start test.
    void SetUp() override {
        const QString name =
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder = QDir::current().filePath(QStringLiteral("settings_") + name);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        path = SettingsPath(folder);
    }

    // A file that cannot be opened reads as an empty string, so the text checks that follow fail
    // instead of the helper stopping the test.
    QString readFile() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Opening with WriteOnly truncates, so a second call in one test replaces the text. The file
    // is closed when the helper returns, so the content is on disk before LoadSettings reads it. A
    // failed ASSERT leaves only this helper, not the calling test.
    void writeFile(const char* text) const {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QString folder;
    QString path;
};

TEST_F(SettingsTest, PathIsTheProgramFolderFile) {
    EXPECT_EQ(path, folder + QStringLiteral("/Ocuvane.ini"));
    EXPECT_TRUE(SettingsPath(QString()).isEmpty());
}

TEST_F(SettingsTest, FirstStartCreatesTheFileWithEnglishAndTheNotice) {
    ShellSettings settings;
    ASSERT_TRUE(LoadSettings(path, settings));
    EXPECT_EQ(settings.language, 2);
    EXPECT_EQ(settings.noNeedTipsRestart, 0);
    const QString text = readFile();
    EXPECT_TRUE(text.contains(QStringLiteral("[BASIC_INFO]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Language=2"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("NoNeedTipsRestart=0"))) << text.toStdString();
}

TEST_F(SettingsTest, ExistingValuesAreReadAndMissingKeysReadAsZero) {
    writeFile("[BASIC_INFO]\nLanguage=1\nNoNeedTipsRestart=1\n");
    ShellSettings settings;
    ASSERT_TRUE(LoadSettings(path, settings));
    EXPECT_EQ(settings.language, 1);
    EXPECT_EQ(settings.noNeedTipsRestart, 1);

    // The key is missing although the file exists, so language becomes 0 and not the 2 of a first
    // start. ResolveLanguage later takes such a 0 as no choice.
    writeFile("[BASIC_INFO]\nNoNeedTipsRestart=1\n");
    ShellSettings other;
    ASSERT_TRUE(LoadSettings(path, other));
    EXPECT_EQ(other.language, 0);
    EXPECT_EQ(other.noNeedTipsRestart, 1);
}

TEST_F(SettingsTest, WriteKeepsBothKeysAsDecimalText) {
    ShellSettings settings;
    settings.language = 1;
    settings.noNeedTipsRestart = 1;
    ASSERT_TRUE(WriteSettings(path, settings));
    const QString text = readFile();
    EXPECT_TRUE(text.contains(QStringLiteral("Language=1")));
    EXPECT_TRUE(text.contains(QStringLiteral("NoNeedTipsRestart=1")));
    ShellSettings back;
    // 7 is a value the file does not hold, so the 1 expected below can only come from reading it.
    back.language = 7;
    ASSERT_TRUE(LoadSettings(path, back));
    EXPECT_EQ(back.language, 1);
    EXPECT_EQ(back.noNeedTipsRestart, 1);
}

TEST_F(SettingsTest, EngineCornerRefinementIsReadWithEdgesAsDefault) {
    struct Case {
        const char* file;
        CornerRefinement expected;
    };
    // The words match in lower case only. A missing key, an empty value, an unknown word or the
    // wrong section gives Edges.
    const Case cases[] = {
        {"[BASIC_INFO]\nLanguage=2\n", CornerRefinement::Edges},  // no [ENGINE] section
        {"[ENGINE]\nCornerRefinement=none\n", CornerRefinement::None},
        {"[ENGINE]\nCornerRefinement=subpix\n", CornerRefinement::Subpix},
        {"[ENGINE]\nCornerRefinement=edges\n", CornerRefinement::Edges},
        {"[ENGINE]\nCornerRefinement=NONE\n", CornerRefinement::Edges},  // not a word it knows
        {"[ENGINE]\nCornerRefinement=\n", CornerRefinement::Edges},
        {"[BASIC_INFO]\nCornerRefinement=none\n", CornerRefinement::Edges},  // wrong section
    };
    for (const Case& c : cases) {
        writeFile(c.file);
        ShellSettings settings;
        // Starts from a value other than the expected one, so a load that leaves the field
        // untouched fails. For None it starts at Subpix, for the others at None.
        settings.cornerRefinement = c.expected == CornerRefinement::None ? CornerRefinement::Subpix
                                                                         : CornerRefinement::None;
        ASSERT_TRUE(LoadSettings(path, settings)) << c.file;
        EXPECT_EQ(settings.cornerRefinement, c.expected) << c.file;
    }
}

TEST_F(SettingsTest, EngineCornerRefinementIsWrittenAndReadBack) {
    ShellSettings settings;
    settings.cornerRefinement = CornerRefinement::None;
    ASSERT_TRUE(WriteSettings(path, settings));
    const QString text = readFile();
    // The key must follow its section header directly, with a bare line feed between them, since
    // readFile does not translate line ends.
    EXPECT_TRUE(text.contains(QStringLiteral("[ENGINE]\nCornerRefinement=none")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Language=2"))) << text.toStdString();
    ShellSettings back;
    ASSERT_TRUE(LoadSettings(path, back));
    EXPECT_EQ(back.cornerRefinement, CornerRefinement::None);
}

TEST_F(SettingsTest, UncreatableFileLeavesTheDefaults) {
    // The parent folders do not exist, so neither loading nor writing can create the file. Both
    // must return false, and the failed load must leave 2 and 0 in place.
    const QString missing = SettingsPath(folder + QStringLiteral("/no/such/folder"));
    ShellSettings settings;
    EXPECT_FALSE(LoadSettings(missing, settings));
    EXPECT_EQ(settings.language, 2);
    EXPECT_EQ(settings.noNeedTipsRestart, 0);
    EXPECT_FALSE(WriteSettings(missing, settings));
    EXPECT_FALSE(LoadSettings(QString(), settings));
}

TEST(LanguageResolution, CommandLineThenFileThenSystem) {
    struct Case {
        int stored, commandLine, system, expected;
    };
    // The expected values follow one rule: the first nonzero number of command line, file and
    // system wins. So 5, 0, 1 gives 5, and three zeros give 0.
    const Case cases[] = {
        {2, 1, 2, 1},                // "chinese" on the command line wins over the file
        {1, 2, 1, 2},                // "english" too
        {0, 0, 1, 1},                // missing or 0 in the file: the system language
        {0, 0, 2, 2}, {0, 0, 0, 0},  // neither Chinese nor English: stays none
        {2, 0, 1, 2},                // a stored language is kept
        {1, 0, 2, 1}, {5, 0, 1, 5},  // an odd stored value is kept too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveLanguage(c.stored, c.commandLine, c.system), c.expected)
            << c.stored << '/' << c.commandLine << '/' << c.system;
    }
}

// ResolveLanguage can return 0 or an odd number such as 5. DisplayLanguage narrows the language to
// one of the two that have texts.
TEST(LanguageResolution, TextsFallBackToEnglishForAnythingButChinese) {
    EXPECT_EQ(DisplayLanguage(1), 1);
    for (int language : {0, 2, 3, -1})
        EXPECT_EQ(DisplayLanguage(language), 2) << language;
}

}  // namespace
