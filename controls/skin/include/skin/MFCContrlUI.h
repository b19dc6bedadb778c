// A layout control that keeps an ordinary child window of the skinned window on its own
// rectangle and in its own visibility, so video, pictures and camera views take part in the
// layout like any control. It does not own the hosted window; the window that created it does.
#pragma once

#include <QPointer>
#include <QWidget>

class CMFCContrlUI : public QWidget {
    Q_OBJECT

  public:
    explicit CMFCContrlUI(QWidget* parent = nullptr);

    // Hosts the window; false (and nothing changes) for a null window.
    bool AttachWindow(QWidget* hosted);
    QWidget* GetHostedWindow() const { return m_hosted; }

  protected:
    // The control's rectangle (in the skinned window's coordinates) goes to the hosted window.
    virtual void SetPos(const QRect& windowRect);
    virtual void SetInternVisible(bool visible);

    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void followAncestors();
    void updatePos();

    QPointer<QWidget> m_hosted;
    QList<QPointer<QWidget>> m_watched;  // ancestors whose moves shift this control
};
