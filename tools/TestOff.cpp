// TestOff camId calibDir pixMarkerSide pixMarkerGap cmMarkerSide cmMarkerGap msShow
// The offline calibration of one sensor pair from a folder of stored pairs.
#include <cstdio>
#include <cstring>
#include <string>

#include "halvocalib.h"
#include "halvooffline/offlinearguments.h"
#include "halvooffline/testoff.h"
#include "testoff/QtPreview.h"

namespace {

// The example's centimetres follow from its pixels: 150 / 96 * 2.54 = 3.96875 for the marker and
// 30 / 96 * 2.54 = 0.79375 for the gap. Changing one side means recomputing the other.
constexpr const char* kUsage =
    "usage: TestOff camId calibDir pixMarkerSide pixMarkerGap cmMarkerSide cmMarkerGap msShow\n"
    "  camId          sensor pair 0..5 (0 front, 1 rear, 2 bottom, 3 right, 4 left, 5 top)\n"
    "  calibDir       folder with one raw calibration record (*.dat, 2168 bytes) and the pairs\n"
    "                 halvobase_robotvision_src_<n>.png (at least 24)\n"
    "  pixMarkerSide  marker side on the screen in pixels (100)\n"
    "  pixMarkerGap   gap between markers in pixels (20)\n"
    "  cmMarkerSide   marker side in cm (5)\n"
    "  cmMarkerGap    gap in cm (1)\n"
    "  msShow         display time per image in ms (30); 0 waits for a key; negative: benchmark\n"
    "                 (markers only, prints the milliseconds taken)\n"
    "Writes draw/, reproResult.yml, halvo/ and rect/ into calibDir, then prints 0 (or, as a\n"
    "benchmark, the milliseconds); a failed run prints -1 and exits 1, a wrong argument exits 2.\n"
    "Pictures larger than 4096 x 4096 pixels are skipped unread.\n"
    "\n"
    "Example: the self-test set shipped in the program folder's theme/selftest/front (the front\n"
    "pair, a board of 150-pixel markers with 30-pixel gaps at 96 pixels per inch) as the\n"
    "environment check runs it, and as a whole calibration on a copy:\n"
    "  TestOff 0 theme/selftest/front 150 30 3.96875 0.79375 -1\n"
    "  cp -r theme/selftest/front /tmp/front && TestOff 0 /tmp/front 150 30 3.96875 0.79375 30\n";

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for at each position before anything is parsed, so it works even after
    // incomplete or wrong arguments.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    halvooffline::OfflineCommandLine arguments;
    std::string error;
    // Wrong arguments end here with status 2, before the preview is installed or a calibration
    // starts.
    if (!halvooffline::parseOfflineArguments(argc, argv, arguments, error)) {
        std::fprintf(stderr, "%sTestOff: %s\n", kUsage, error.c_str());
        return 2;
    }
    // The engine is handed the address of this object, so it lives in main, beyond the end of the
    // TestOff call.
    testoff::QtPreview preview;
    installEnginePreview(&preview);
    // The user's values travel in argc and argv, which TestOff receives whole, not in the leading
    // arguments.
    const int result = halvooffline::TestOff(0, "", 0, 0, 0, 0, 0, argc, argv);
    std::printf("%d\n", result);
    // Only a negative result counts as failure. A benchmark that prints 37 milliseconds still
    // exits with 0.
    return result < 0 ? 1 : 0;
}
