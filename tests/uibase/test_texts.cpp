/*
 * Checks the table of interface texts, which is looked up by a numeric id and a language, 1 for
 * Chinese and 2 for English. The tests compare the full set of ids with a list kept here, then
 * selected wordings, the line layout of the two-sentence texts and the empty answer for unknown
 * keys. They reach the table through the shared instance or through LanguageText, and the last one
 * releases that instance to see it built again.
 */
#include <gtest/gtest.h>

#include <set>

#include "uibase/InternationalTextSupport.h"

namespace {

// The ranges hold 16 + 15 + 14 + 19 + 10 + 13 + 3 = 90 ids. A new text needs its id here and a
// higher count in the test below.
std::set<int> expectedIds() {
    std::set<int> ids;
    for (auto [first, last] :
         {std::pair{1, 16}, {32, 46}, {48, 61}, {80, 98}, {112, 121}, {140, 152}, {160, 162}}) {
        for (int id = first; id <= last; ++id)
            ids.insert(id);
    }
    return ids;
}

TEST(TextTable, HoldsExactlyItsIdsInBothLanguages) {
    const CInternationalTextSupport* texts = CInternationalTextSupport::GetInstance();
    const std::vector<int32_t> ids = texts->GetTextIds();
    // 74, the thirteen of the calibration verdict and the names of its three checks in metres
    EXPECT_EQ(ids.size(), 90u);
    // A set drops duplicates, so this comparison alone would miss an id listed twice. The size
    // check before it catches that.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), expectedIds());
    for (int32_t id : ids) {
        const QString zh = texts->GetLanguageText(id, 1);
        const QString en = texts->GetLanguageText(id, 2);
        EXPECT_FALSE(zh.isEmpty()) << id;
        EXPECT_FALSE(en.isEmpty()) << id;
        EXPECT_NE(zh, en) << id << " has no Chinese rendering";
        // Chinese texts use Chinese script (the "OK" button too).
        const bool hasHan = std::any_of(zh.begin(), zh.end(),
                                        [](QChar c) { return c.script() == QChar::Script_Han; });
        EXPECT_TRUE(hasHan) << id;
    }
}

TEST(TextTable, FixedRowsReadAsGiven) {
    struct Row {
        int id;
        const char* zh;
        const char* en;
    };
    // A null zh skips the Chinese comparison for that row, while the English is compared for each.
    // Row 4 is no translation pair, as each side names its own language.
    const Row rows[] = {
        {4, "简体中文", "English"},
        {15, "左", "Left"},
        {16, "右", "Right"},
        {12, "传感器正常，无需重新标定", "The sensors are normal, no need to be recalibrated."},
        {13, "传感器异常，请重新标定", "The sensors are abnormal, please recalibrate."},
        {114, "正在检测运算资源 . . .", "Checking computing resources . . ."},
        {117, "请将电池电量充至10%以上再进行标定。",
         "Pls charge the battery over 10% before calibration."},
        {1, nullptr, "Connect the aircraft to the computer"},
        {98, nullptr, "OK"},
        {121, nullptr, "Do not show again"},
        {60, nullptr, "Rotate the aircraft 90° in clockwise direction"},
        {119, nullptr,
         "The aircraft is being calibrated, and cannot connect with the APP. Please restart the "
         "aircraft after calibration."},
    };
    for (const Row& row : rows) {
        if (row.zh != nullptr) {
            EXPECT_EQ(LanguageText(row.id, 1), QString::fromUtf8(row.zh)) << row.id;
        }
        EXPECT_EQ(LanguageText(row.id, 2), QString::fromUtf8(row.en)) << row.id;
    }
}

TEST(TextTable, TwoSentenceTextsBreakTheLineInBothLanguages) {
    for (int id = 39; id <= 46; ++id) {
        for (int language : {1, 2}) {
            const QString text = LanguageText(id, language);
            // Exactly one break, together with the check for "2. " right after it, means that the
            // text breaks only between its two sentences.
            EXPECT_EQ(text.count(QStringLiteral("\r\n")), 1) << id << '/' << language;
            EXPECT_TRUE(text.startsWith(QStringLiteral("1. "))) << id << '/' << language;
            EXPECT_TRUE(text.contains(QStringLiteral("\r\n2. "))) << id << '/' << language;
        }
    }
    EXPECT_TRUE(LanguageText(39, 2).startsWith(QStringLiteral(
        "1. Point the front-view sensor of the aircraft to the center of the screen. "
        "\r\n2. Adjust the distance")));
}

TEST(TextTable, UnknownIdsAndLanguagesGiveEmptyText) {
    // Most of these ids sit at the edges of the gaps between the valid ranges, such as 17 and 31
    // between 16 and 32, where an off-by-one would show.
    for (int id : {0, -1, 17, 31, 47, 62, 79, 99, 111, 122, 1000}) {
        EXPECT_TRUE(LanguageText(id, 1).isEmpty()) << id;
        EXPECT_TRUE(LanguageText(id, 2).isEmpty()) << id;
    }
    for (int language : {0, 3, -1, 100}) {
        EXPECT_TRUE(LanguageText(1, language).isEmpty()) << language;
    }
}

TEST(TextTable, ReleasedInstanceIsBuiltAgainOnNextUse) {
    CInternationalTextSupport::ReleaseInstance();
    EXPECT_EQ(LanguageText(3, 2), QStringLiteral("Visual calibration"));
    EXPECT_EQ(LanguageText(3, 1), QStringLiteral("视觉标定"));
}

}  // namespace
