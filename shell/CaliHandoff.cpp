#include "CaliHandoff.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "InternationalTextSupport.h"
#include "ShellMessages.h"

namespace {

// Title text of each camera id's calibration (front, rear, bottom, right, left, top).
constexpr int kTitleText[] = {32, 33, 35, 37, 36, 34};

// Stands in for the calibration dialog until it exists: it carries the sensor's title and takes
// part in the messages the main window exchanges with the dialog.
class CaliDialogPlaceholder : public QWidget {
  public:
    CaliDialogPlaceholder(const CaliDialogSetup& setup)
        : QWidget(setup.parent, Qt::Window), m_pMainWnd(setup.mainWnd) {
        setObjectName(QStringLiteral("CCaliMainDlg"));
        const int camId = setup.camId >= 0 && setup.camId < 6 ? setup.camId : 0;
        const QString title = LanguageText(kTitleText[camId], setup.language);
        setWindowTitle(title);
        auto* label = new QLabel(title, this);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("font-size: 20pt; color: #1F2329;"));
        auto* box = new QVBoxLayout(this);
        box->addWidget(label);
    }

  protected:
    bool event(QEvent* event) override {
        if (event->type() == skin::WindowMessageEvent::eventType()) {
            const auto* message = static_cast<skin::WindowMessageEvent*>(event);
            if (message->message() == WM_CALI_DISCONNECTED ||
                message->message() == skin::WM_CLOSE) {
                close();
            }
            return true;
        }
        return QWidget::event(event);
    }
    void closeEvent(QCloseEvent* event) override {
        skin::PostWindowMessage(m_pMainWnd, WM_CALI_CLOSED);
        QWidget::closeEvent(event);
    }

  private:
    QObject* m_pMainWnd;
};

}  // namespace

std::unique_ptr<QWidget> CreateCalibrationDialog(const CaliDialogSetup& setup) {
    auto dialog = std::make_unique<CaliDialogPlaceholder>(setup);
    dialog->showMaximized();
    return dialog;
}
