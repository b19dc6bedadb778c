// Every control name the code looks up is in the skin file of its window: a control renamed or
// removed in the file fails here by name, not later as a null control in some other test.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QString>
#include <QXmlStreamReader>

#include "build_paths.h"
#include "calidialog/CaliMainDlgControls.h"
#include "calitips/CaliTipsControls.h"
#include "halvobase.h"
#include "shellcore/MainWndControls.h"
#include "skin/WindowImplBase.h"

namespace {

// The names of the widgets, layouts and spacers of a skin file; empty when it cannot be read.
QSet<QString> skinNames(const char* file) {
    QSet<QString> names;
    QFile skin(QString::fromStdString(buildpaths::SourceDir()) + QStringLiteral("/theme/") +
               QLatin1String(file));
    if (!skin.open(QIODevice::ReadOnly))
        return names;
    QXmlStreamReader xml(&skin);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            (xml.name() == u"widget" || xml.name() == u"layout" || xml.name() == u"spacer")) {
            const QString name = xml.attributes().value(QStringLiteral("name")).toString();
            if (!name.isEmpty())
                names.insert(name);
        }
    }
    return xml.hasError() ? QSet<QString>() : names;
}

#define OCU_MAIN_WINDOW_NAME(constant, name) mainwnd::constant,
#define OCU_CALI_DIALOG_NAME(constant, name) calidlg::constant,
#define OCU_CALI_TIPS_NAME(constant, name) calitips::constant,
const char* const kMainWindow[] = {OCU_MAIN_WINDOW_CONTROLS(OCU_MAIN_WINDOW_NAME)};
const char* const kCaliDialog[] = {OCU_CALI_DIALOG_CONTROLS(OCU_CALI_DIALOG_NAME)};
const char* const kCaliTips[] = {OCU_CALI_TIPS_CONTROLS(OCU_CALI_TIPS_NAME)
                                     WindowImplBase::kCloseButton};
#undef OCU_MAIN_WINDOW_NAME
#undef OCU_CALI_DIALOG_NAME
#undef OCU_CALI_TIPS_NAME

template <size_t N>
void expectAllIn(const char* file, const char* const (&wanted)[N]) {
    const QSet<QString> names = skinNames(file);
    ASSERT_FALSE(names.isEmpty()) << file;
    for (const char* name : wanted)
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name << " not in " << file;
}

}  // namespace

TEST(ControlNames, MainWindowHasEveryName) {
    expectAllIn("mainwndframe.xml", kMainWindow);
    const QSet<QString> names = skinNames("mainwndframe.xml");
    for (int camId = 0; camId < HalvoBase::kSensorCount; ++camId) {
        const QString word = QLatin1String(HalvoBase::sensorWord(camId));
        for (const QString& name : {mainwnd::CameraButton(word), mainwnd::CameraLabel(word),
                                    mainwnd::CameraStatusMark(word)})
            EXPECT_TRUE(names.contains(name)) << name.toStdString();
    }
}

TEST(ControlNames, CalibrationDialogHasEveryName) {
    expectAllIn("cali_main_dlg.xml", kCaliDialog);
}

TEST(ControlNames, TipsPopupHasEveryName) {
    expectAllIn("calitips_wnd_frame.xml", kCaliTips);
}
