// ocureport report.json report.html: draws the page of a calibration report. Offscreen always:
// it shows nothing, and it runs where there is no display.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ocureport/report_page.h"

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "usage: ocureport report.json report.html\n"
            "  draws the calibration report page (self-contained HTML) from report.json\n");
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: ocureport report.json report.html\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QString why;
    if (!ocureport::writeReportPage(QString::fromLocal8Bit(argv[1]),
                                    QString::fromLocal8Bit(argv[2]), why)) {
        std::fprintf(stderr, "ocureport: %s\n", why.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
