/*
 * Keeps a hosted widget aligned with this control and shows or hides it along with it. The
 * control's own move, resize and show events, and moves or resizes of its ancestors seen through
 * an event filter, lead to updatePos, which passes the rectangle to SetPos. The hosted pointer
 * becomes null when that widget is destroyed, and later calls then leave it alone.
 */
#include "skin/MFCContrlUI.h"

#include <QEvent>

CMFCContrlUI::CMFCContrlUI(QWidget* parent) : QWidget(parent) {}

bool CMFCContrlUI::AttachWindow(QWidget* hosted) {
    if (hosted == nullptr)
        return false;
    m_hosted = hosted;
    m_hosted->raise();
    updatePos();
    SetInternVisible(isVisible());
    return true;
}

void CMFCContrlUI::SetPos(const QRect& windowRect) {
    if (m_hosted == nullptr)
        return;
    QWidget* host = m_hosted->parentWidget();
    // Goes through global coordinates because the hosted widget's parent need not be an ancestor
    // of this control: global (300, 200) with the parent's origin at (100, 50) gives (200, 150).
    const QPoint topLeft =
        host != nullptr ? host->mapFromGlobal(mapToGlobal(QPoint(0, 0))) : windowRect.topLeft();
    m_hosted->setGeometry(QRect(topLeft, windowRect.size()));
}

void CMFCContrlUI::SetInternVisible(bool visible) {
    if (m_hosted == nullptr)
        return;
    if (visible) {
        m_hosted->show();
    } else {
        m_hosted->hide();
    }
}

void CMFCContrlUI::updatePos() {
    QWidget* top = window();
    SetPos(QRect(mapTo(top, QPoint(0, 0)), size()));
}

void CMFCContrlUI::followAncestors() {
    // Ancestors can be re-parented by the loader while the layout is built, so the chain is taken
    // when the control is shown.
    for (const QPointer<QWidget>& w : std::as_const(m_watched)) {
        // Filters on the old chain come off first, so a widget that is no longer above this
        // control stops moving the hosted one. Destroyed ancestors read as null.
        if (w != nullptr)
            w->removeEventFilter(this);
    }
    m_watched.clear();
    for (QWidget* w = parentWidget(); w != nullptr && !w->isWindow(); w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
    }
}

void CMFCContrlUI::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    updatePos();
}

void CMFCContrlUI::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updatePos();
}

void CMFCContrlUI::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followAncestors();
    // Placed before it is shown, so the hosted widget does not first appear at an old position.
    updatePos();
    SetInternVisible(true);
}

void CMFCContrlUI::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    SetInternVisible(false);
}

bool CMFCContrlUI::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        updatePos();
    return QWidget::eventFilter(watched, event);
}
