// drawThemeImages themeDir
// Draws the pictures of the windows into themeDir (the names the windows ask for) and
// themeDir/images. Every picture is drawn at twice the size it is shown at, so it stays sharp on
// 4K screens.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "palette.h"
#include "usage_exit.h"

namespace {

constexpr const char* kUsage =
    "usage: drawThemeImages themeDir\n"
    "Writes the windows' pictures (cali_ok.png, btn_normal.png, ...) into themeDir and\n"
    "themeDir/images (aircraft_top.png, ocutool.png, ...), replacing what is there.\n";

// Blue and green are references into the shared palette, so a change there recolours these
// pictures too; the colours below belong to this program alone.
const QColor& kBlue = tools::kBrandBlue;
const QColor& kGreen = tools::kBrandGreen;
const QColor kRed(0xE5, 0x48, 0x4D);
const QColor kAmber(0xF5, 0xA6, 0x23);
const QColor kInk(0x3A, 0x40, 0x4A);
const QColor kGrey(0xB8, 0xC0, 0xCC);
const QColor kPale(0xEE, 0xF1, 0xF5);

// A transparent picture of w x h pixels with `paint` drawn on it, antialiased.
template <typename Paint>
QImage drawn(int w, int h, Paint paint) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this fill the parts that paint leaves
    // alone would show garbage.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    // Painting has to end before the image is handed back, as the painter is still attached to it.
    p.end();
    return image;
}

// Counts the pictures that could not be written, each named on standard error.
int unwritten = 0;

// A failure does not stop the run: the remaining pictures are still tried, and main turns the
// count into the exit status.
void save(const QImage& image, const QString& path) {
    if (image.save(path, "PNG"))
        return;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++unwritten;
}

QPen roundPen(const QColor& c, double width) {
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A filled disc with a white check mark, cross, exclamation or "i" on it.
enum class Sign { Check, Cross, Exclaim, Info };

// All measures are fractions of the size, so the 64 and 192 pixel badges have the same shape. At
// 192 the disc is 176.64 wide with a margin of 7.68, and the sign's stroke is 17.28.
QImage badge(int size, const QColor& color, Sign sign) {
    return drawn(size, size, [&](QPainter& p) {
        const double s = size;
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
        p.setPen(roundPen(Qt::white, s * 0.09));
        p.setBrush(Qt::NoBrush);
        switch (sign) {
            case Sign::Check: {
                QPainterPath path;
                path.moveTo(s * 0.29, s * 0.52);
                path.lineTo(s * 0.44, s * 0.67);
                path.lineTo(s * 0.72, s * 0.37);
                p.drawPath(path);
                break;
            }
            case Sign::Cross:
                p.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
                p.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
                break;
            case Sign::Exclaim:
                p.drawLine(QPointF(s * 0.5, s * 0.27), QPointF(s * 0.5, s * 0.56));
                // With a round cap a single point becomes a disc as wide as the pen, which makes
                // the dot of the exclamation mark and of the "i".
                p.drawPoint(QPointF(s * 0.5, s * 0.72));
                break;
            case Sign::Info:
                p.drawPoint(QPointF(s * 0.5, s * 0.29));
                p.drawLine(QPointF(s * 0.5, s * 0.45), QPointF(s * 0.5, s * 0.72));
                break;
        }
    });
}

QImage roundedButton(int w, int h, const QColor& color) {
    return drawn(w, h, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The radius depends on the height alone, so a wide button keeps circular corners; at a
        // height of 88 it is 19.36.
        p.drawRoundedRect(QRectF(0, 0, w, h), h * 0.22, h * 0.22);
    });
}

// The aircraft seen from above: body, four arms and rotor discs; the nose points up.
QImage aircraftTop(int w, int h) {
    return drawn(w, h, [&](QPainter& p) {
        const QPointF c(w / 2.0, h / 2.0);
        const double arm = h * 0.36;
        const double rotor = h * 0.17;
        // Angles run clockwise from the nose, and taking 90 off turns them to the painter's x
        // axis, where y grows downwards. For -45 this gives -135 degrees, so both cosine and sine
        // are negative and the tip lies up and to the left. At h = 600, arm is 216 and the tip is
        // about 206 left of and 153 above the centre.
        for (double angle : {-45.0, 45.0, 135.0, 225.0}) {
            const double rad = (angle - 90.0) * M_PI / 180.0;
            const QPointF tip(c.x() + std::cos(rad) * arm * 1.35, c.y() + std::sin(rad) * arm);
            p.setPen(roundPen(kGrey, h * 0.045));
            p.drawLine(c, tip);
            p.setPen(QPen(kGrey, h * 0.012));
            p.setBrush(QColor(0xDD, 0xE3, 0xEA, 150));
            p.drawEllipse(tip, rotor * 1.25, rotor);
            p.setPen(Qt::NoPen);
            p.setBrush(kInk);
            p.drawEllipse(tip, h * 0.025, h * 0.025);
        }
        // The body is drawn after the arms, so it covers the point where they meet.
        p.setPen(QPen(kInk, h * 0.012));
        p.setBrush(kPale);
        p.drawRoundedRect(QRectF(c.x() - h * 0.13, c.y() - h * 0.2, h * 0.26, h * 0.4), h * 0.08,
                          h * 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        // This dot lies above the centre and is the only mark that tells the nose from the tail.
        p.drawEllipse(QPointF(c.x(), c.y() - h * 0.14), h * 0.025, h * 0.025);
    });
}

// A camera lens: the picture of a sensor button.
QImage lens(int size) {
    // Drawn from the outside in, each disc covering the middle of the one before, so the order of
    // the calls matters.
    return drawn(size, size, [&](QPainter& p) {
        const double s = size;
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94));
        p.setPen(QPen(kBlue, s * 0.06));
        // The pen is centred on the ellipse's edge, so the ring runs from 0.03 to 0.09 of the size
        // and its outer edge meets that of the white disc. The white brush is still set and fills
        // the inside again.
        p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(QRectF(s * 0.24, s * 0.24, s * 0.52, s * 0.52));
        p.setBrush(QColor(0x5A, 0x9C, 0xFF));
        p.drawEllipse(QRectF(s * 0.35, s * 0.35, s * 0.3, s * 0.3));
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawEllipse(QRectF(s * 0.41, s * 0.39, s * 0.09, s * 0.09));
    });
}

// A laptop with a cable to the aircraft: the picture while no aircraft is ready.
QImage connectAircraft(int w, int h) {
    return drawn(w, h, [&](QPainter& p) {
        // The scene is laid out in units, 200 across and 74 high. At 400 x 150 one unit is 2
        // pixels and the shift below is 150 - 148 = 2, which sets the scene on the lower edge; a
        // height under 74 units would cut off its top.
        const double u = w / 200.0;
        p.translate(0, h - 74 * u);
        // Laptop.
        p.setPen(QPen(kInk, 2.2 * u));
        p.setBrush(kPale);
        p.drawRoundedRect(QRectF(6 * u, 14 * u, 78 * u, 52 * u), 4 * u, 4 * u);
        p.setBrush(QColor(0xD6, 0xE8, 0xFF));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(12 * u, 20 * u, 66 * u, 40 * u));
        p.setPen(QPen(kInk, 2.2 * u));
        p.setBrush(kGrey);
        QPainterPath base;
        base.moveTo(0, 70 * u);
        base.lineTo(90 * u, 70 * u);
        base.lineTo(84 * u, 66 * u);
        base.lineTo(6 * u, 66 * u);
        base.closeSubpath();
        p.drawPath(base);
        // Marker grid on the laptop screen.
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 5; ++col) {
                // The grid spans 17 to 73 across and 24 to 56 down, which keeps it inside the
                // screen of 12 to 78 and 20 to 60. More rows or columns need a smaller step.
                p.drawRect(QRectF((17 + col * 12) * u, (24 + row * 12) * u, 8 * u, 8 * u));
            }
        }
        // Cable.
        QPainterPath cable;
        cable.moveTo(90 * u, 62 * u);
        // The cable ends at 130, inside the area of the aircraft picture that starts at 126, so
        // the aircraft has to be drawn after it to lie over its end.
        cable.cubicTo(110 * u, 62 * u, 112 * u, 40 * u, 130 * u, 44 * u);
        p.setPen(roundPen(kBlue, 2.6 * u));
        p.setBrush(Qt::NoBrush);
        p.drawPath(cable);
        // Aircraft.
        const QImage drone = aircraftTop(int(70 * u), int(56 * u));
        p.drawImage(QRectF(126 * u, 18 * u, 70 * u, 56 * u), drone);
    });
}

// The chevron of the language list.
QImage chevron(int w, int h) {
    return drawn(w, h, [&](QPainter& p) {
        // A new painter has no brush, so the open path stays a line and is not filled.
        p.setPen(roundPen(kInk, h * 0.22));
        QPainterPath path;
        path.moveTo(w * 0.15, h * 0.25);
        path.lineTo(w * 0.5, h * 0.75);
        path.lineTo(w * 0.85, h * 0.25);
        p.drawPath(path);
    });
}

QImage appIcon(int size) {
    return drawn(size, size, [&](QPainter& p) {
        const double s = size;
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
        // The lens is drawn near its final size instead of being scaled down: for 256 it is 174
        // pixels, placed in a square of 174.08.
        p.drawImage(QRectF(s * 0.16, s * 0.16, s * 0.68, s * 0.68), lens(int(s * 0.68)));
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come first: argv[1] is read below without a check of its own.
    if (const std::optional<int> exitCode = tools::usageExit(argc, argv, 1, kUsage))
        return *exitCode;
    // It shows nothing, so it draws where there is no display too.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt chooses its platform plugin in this constructor, so the variable has to be set before it.
    // The 0 passed to setenv keeps a value that the caller has already set.
    QGuiApplication app(argc, argv);
    const QString theme = QString::fromLocal8Bit(argv[1]);
    // mkpath creates themeDir along with images and also succeeds when both exist, so this one
    // call prepares both folders.
    if (!QDir().mkpath(theme + "/images")) {
        std::fprintf(stderr, "cannot create %s/images\n", qPrintable(theme));
        return 1;
    }
    save(badge(192, kGreen, Sign::Check), theme + "/cali_ok.png");
    save(badge(192, kRed, Sign::Cross), theme + "/cali_ng.png");
    save(badge(192, kAmber, Sign::Exclaim), theme + "/warning.png");
    save(roundedButton(320, 88, kBlue), theme + "/btn_normal.png");
    save(badge(64, kGreen, Sign::Check), theme + "/vision_mark_ok.png");
    save(badge(64, kRed, Sign::Cross), theme + "/vision_mark_ng.png");
    save(aircraftTop(760, 600), theme + "/images/aircraft_top.png");
    save(lens(176), theme + "/images/sensor_button.png");
    save(connectAircraft(400, 150), theme + "/images/connect_aircraft.png");
    save(badge(192, QColor(0x8A, 0x94, 0xA3), Sign::Cross), theme + "/images/link_lost.png");
    save(badge(192, kBlue, Sign::Info), theme + "/images/info.png");
    save(appIcon(256), theme + "/images/ocutool.png");
    save(chevron(24, 16), theme + "/images/combo_arrow.png");
    // Pictures that were written stay in place, but one missing picture is enough to fail the run.
    if (unwritten > 0) {
        std::fprintf(stderr, "%d pictures not written\n", unwritten);
        return 1;
    }
    std::printf("pictures written into %s\n", qPrintable(theme));
    return 0;
}
