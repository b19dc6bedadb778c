// ocureport report.json report.html: draws the page of a calibration report. Offscreen always:
// it shows nothing, and it runs where there is no display.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ocureport/fleet_page.h"
#include "ocureport/report_page.h"

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "usage: ocureport report.json report.html\n"
            "       ocureport --fleet fleet.json fleet.html\n"
            "  draws the calibration report page (self-contained HTML) from report.json, or\n"
            "  the fleet page from the fleet's data that `ocuctl fleet-report` writes\n");
        return 0;
    }
    // argc counts the program name, so the report form has 3 and the fleet form 4. Four without
    // --fleet in front end in the usage text and exit code 2.
    const bool fleet = argc == 4 && std::strcmp(argv[1], "--fleet") == 0;
    if (argc != 3 && !fleet) {
        std::fprintf(stderr,
                     "usage: ocureport report.json report.html\n"
                     "       ocureport --fleet fleet.json fleet.html\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The platform variable has to be set before this line, because Qt picks its platform plugin
    // while the application object is built. The charts are drawn through widgets, which need a
    // QApplication.
    QApplication app(argc, argv);
    QString why;
    // With --fleet both paths sit one place further along in argv.
    const QString in = QString::fromLocal8Bit(argv[fleet ? 2 : 1]);
    const QString out = QString::fromLocal8Bit(argv[fleet ? 3 : 2]);
    if (!(fleet ? ocureport::writeFleetPage(in, out, why)
                : ocureport::writeReportPage(in, out, why))) {
        // Exit code 1 means the page failed, 2 a wrong call.
        std::fprintf(stderr, "ocureport: %s\n", why.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
