/*
 * Shows images in named windows and can block until a key, a closed window or a time limit ends
 * the wait. open() starts the Qt application if needed and makes the window; show() copies the
 * image into it and runs a local event loop, which the window's handlers quit through its waiting
 * pointer. show() ignores names that were not opened.
 */
#include "QtPreview.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

#include <cstdlib>

namespace testoff {

namespace {

// Only looks at the environment and does not try to connect. A variable that is set but empty
// counts as absent.
bool displayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// A copy of the 8-bit grey, BGR or BGRA image; null for any other kind.
QImage toImage(const cv::Mat& image) {
    if (image.empty() || image.depth() != CV_8U)
        return QImage();
    QImage::Format format;
    switch (image.channels()) {
        case 1:
            format = QImage::Format_Grayscale8;
            break;
        case 3:
            format = QImage::Format_BGR888;
            break;
        case 4:
            // ARGB32 is a 32-bit word with alpha on top; on a little-endian machine its bytes lie
            // in memory as B, G, R, A, which matches BGRA.
            format = QImage::Format_ARGB32;
            break;
        default:
            return QImage();
    }
    // This constructor only wraps the matrix's memory, so copy() is needed for the picture to
    // outlive the matrix. The step is passed because rows may be padded.
    return QImage(image.data, image.cols, image.rows, static_cast<qsizetype>(image.step), format)
        .copy();
}

}  // namespace

// One resizable window: the last picture, fitted into it with its proportions kept. A key or
// closing the window ends the wait that show() runs.
class PreviewRaster final : public QRasterWindow {
  public:
    explicit PreviewRaster(const std::string& name) { setTitle(QString::fromStdString(name)); }

    void setPicture(QImage picture) {
        // Only the first picture sizes the window; later ones keep the size the user gave it.
        // Width and height are limited separately: 4000 x 1000 on a 1920 x 1080 area gives a 1920
        // x 1000 window, in which paintEvent draws 1920 x 480, 260 pixels down.
        if (picture_.isNull()) {
            QSize size = picture.size();
            if (screen())
                size = size.boundedTo(screen()->availableSize());
            resize(size);
        }
        picture_ = std::move(picture);
        update();
    }

    QEventLoop* waiting = nullptr;  // the wait in progress, if any

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
        if (picture_.isNull())
            return;
        const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                           fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture_);
    }

    void keyPressEvent(QKeyEvent*) override { endWait(); }

    bool event(QEvent* event) override {
        if (event->type() == QEvent::Close)
            endWait();
        return QRasterWindow::event(event);
    }

  private:
    void endWait() {
        if (waiting)
            waiting->quit();
    }

    QImage picture_;
};

QtPreview::QtPreview() = default;
QtPreview::~QtPreview() = default;

bool QtPreview::startApplication() {
    if (application_)
        return true;
    if (!displayAvailable())
        return false;
    // The chosen or usual platform first, then one that needs no display rather than an abort.
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    // Has to precede the application object, which reads the variable while it is built. With
    // nothing chosen, the list is "xcb;wayland;offscreen", tried in that order.
    qputenv("QT_QPA_PLATFORM",
            (chosen.isEmpty() ? QByteArray("xcb;wayland") : chosen) + ";offscreen");
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
    const QString platform = QGuiApplication::platformName();
    keysReachUs_ = platform != "offscreen" && platform != "minimal";
    return true;
}

bool QtPreview::open(const std::string& name) {
    if (!startApplication())
        return false;
    if (!windows_.count(name))
        windows_[name] = std::make_unique<PreviewRaster>(name);
    return true;
}

void QtPreview::show(const std::string& name, const cv::Mat& image, int waitMs) {
    const auto found = windows_.find(name);
    if (found == windows_.end())
        return;
    QImage picture = toImage(image);
    if (picture.isNull())
        return;
    PreviewRaster& window = *found->second;
    window.setPicture(std::move(picture));
    window.show();
    // Without keys, a wait that has no time limit would not end, so pending events are handled
    // once instead. A positive waitMs still waits, as the timer ends it.
    if (waitMs <= 0 && !keysReachUs_) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop wait;
    window.waiting = &wait;
    // The loop is the timer's context object: if a key ends the wait early, the loop's destruction
    // cancels the pending shot.
    if (waitMs > 0)
        QTimer::singleShot(waitMs, &wait, &QEventLoop::quit);
    wait.exec();
    // The loop lives on this stack frame, so a later key press must not find the old pointer.
    window.waiting = nullptr;
}

void QtPreview::close(const std::string& name) {
    windows_.erase(name);
}

}  // namespace testoff
