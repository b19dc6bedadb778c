// guideVideoShot programFolder chinese|english seconds out.png
// Opens the main window as Ocutool does, without an aircraft, clicks the guide video button,
// lets the video play for that many seconds and saves the window as the X server shows it.
// libvlc draws into its window directly, so only a grab of the screen sees the picture and its
// subtitles; run it on an X display (scripts/screenshot-guide-video.sh uses Xvfb).
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "shellcore/MainWndControls.h"
#include "shellcore/MainWndFrame.h"
#include "skin/SkinControls.h"
#include "usage_exit.h"

namespace {

constexpr const char* kUsage =
    "usage: guideVideoShot programFolder chinese|english seconds out.png\n"
    "programFolder holds the resource folder \"theme\" (its settings file is written there).\n";

}  // namespace

constexpr const char* kNeedsXDisplay =
    "guideVideoShot: needs an X display (libvlc draws only into X windows)\n";

int main(int argc, char** argv) {
    if (const std::optional<int> exitCode = tools::usageExit(argc, argv, 4, kUsage))
        return *exitCode;
    const bool chinese = std::strcmp(argv[2], "chinese") == 0;
    const bool english = std::strcmp(argv[2], "english") == 0;
    const double seconds = std::atof(argv[3]);
    if (!(chinese || english) || !(seconds > 0)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
        std::fputs(kNeedsXDisplay, stderr);
        return 1;
    }
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fputs(kNeedsXDisplay, stderr);
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[4]);
    skin::SetCurrentPath(folder);
    skin::SetResourcePath(QStringLiteral("theme"));

    MainWndOptions options;
    options.programFolder = folder;
    options.commandLineLanguage = chinese ? 1 : 2;
    options.withClient = false;
    options.benchmark = [](const std::string&) { return 100; };
    options.powerSource = [] { return platform::kPowerMains; };
    auto window = std::make_unique<MainWndFrame>(std::move(options));
    if (!window->Create(nullptr, QStringLiteral("Ocuvane"))) {
        std::fputs("guideVideoShot: cannot load the main window's layout\n", stderr);
        return 1;
    }
    window->CenterWindow();
    window->ShowWindow(true, true);

    int result = 1;
    QTimer::singleShot(500, window.get(), [&] {
        auto* video =
            qobject_cast<QPushButton*>(window->FindControl(QLatin1String(mainwnd::kBtnGuideVideo)));
        if (video == nullptr) {
            std::fprintf(stderr, "guideVideoShot: the layout has no %s\n", mainwnd::kBtnGuideVideo);
            app.quit();
            return;
        }
        video->click();
        QTimer::singleShot(static_cast<int>(seconds * 1000), window.get(), [&] {
            const QRect r = window->geometry();
            const QPixmap shot =
                window->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
            if (shot.save(out)) {
                std::printf("guideVideoShot: wrote %s (%dx%d)\n", qPrintable(out), shot.width(),
                            shot.height());
                result = 0;
            } else {
                std::fprintf(stderr, "guideVideoShot: cannot write %s\n", qPrintable(out));
            }
            app.quit();
        });
    });
    app.exec();
    window.reset();
    return result;
}
