// TestOff camId calibDir pixMarkerSide pixMarkerGap cmMarkerSide cmMarkerGap msShow
// The offline calibration of one sensor pair from a folder of stored pairs.
#include <cstdio>
#include <cstring>

#include "halvocalib.h"
#include "testoff/QtPreview.h"

namespace {

constexpr const char* kUsage =
    "usage: TestOff camId calibDir pixMarkerSide pixMarkerGap cmMarkerSide cmMarkerGap msShow\n"
    "  camId          sensor pair 0..5 (0 front, 1 rear, 2 bottom, 3 right, 4 left, 5 top)\n"
    "  calibDir       folder with one raw calibration record (*.dat) and the pairs\n"
    "                 halvobase_robotvision_src_<n>.png\n"
    "  pixMarkerSide  marker side on the screen in pixels (100)\n"
    "  pixMarkerGap   gap between markers in pixels (20)\n"
    "  cmMarkerSide   marker side in cm (5)\n"
    "  cmMarkerGap    gap in cm (1)\n"
    "  msShow         display time per image in ms (30); 0 waits for a key; negative: benchmark\n"
    "                 (markers only, prints the milliseconds taken, -1 on failure)\n"
    "Writes draw/, reproResult.yml, halvo/ and rect/ into calibDir.\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    testoff::QtPreview preview;
    installEnginePreview(&preview);
    const int result = HalvoCalibRt::TestOff(0, "", 0, 0, 0, 0, 0, argc, argv);
    if (argc < 8) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::printf("%d\n", result);
    return result < 0 ? 1 : 0;
}
