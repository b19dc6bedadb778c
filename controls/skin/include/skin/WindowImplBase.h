// Base of every skinned window: a top-level window whose controls come from a Qt Designer layout
// file in the resource folder, loaded at run time.
//
// A subclass supplies the class name, skin folder and layout file and the hooks below. Clicks
// arrive as the notification "click" (through Notify, which routes it to OnClick), the first
// showing as "windowinit". Images named in the layout's style sheets are relative to the resource
// folder. Window messages posted to the window (PostWindowMessage) reach
// HandleMessage on the GUI thread; window timers arrive as WM_TIMER with their id.
#pragma once

#include <QBasicTimer>
#include <QEventLoop>
#include <QMap>
#include <QString>
#include <QWidget>

#include "skin/WindowMessage.h"

class WindowImplBase : public QWidget {
    Q_OBJECT

  public:
    WindowImplBase();
    ~WindowImplBase() override;

    // Builds the window from its layout file and runs InitWindow. A parent makes the window a
    // secondary window of it (kept above it, centred on it). False when the layout cannot be
    // loaded; the window then stays empty and InitWindow does not run.
    bool Create(QWidget* parent, const QString& title);

    void CenterWindow();
    void ShowWindow(bool show = true, bool takeFocus = true);
    // Shows the window modally and returns when it has been closed or hidden. While one modal
    // showing runs, a second call only brings the window to the front and returns 0.
    int ShowModal();
    bool IsModal() const { return m_pModalLoop != nullptr; }
    void SetIcon(const QString& imageFile);
    WindowImplBase* GetHWND() { return this; }

    // Synchronous message on the GUI thread; other threads use PostWindowMessage.
    void SendMessage(int message, skin::WPARAM wParam = 0, skin::LPARAM lParam = 0);

    // The control of that name in the layout, or null when the layout has none.
    QWidget* FindControl(const QString& name) const;
    // A click on the control of this name closes the window (OnClick).
    static constexpr char kCloseButton[] = "closebtn";
    QWidget* GetRoot() const { return m_pRoot; }
    QWidget* GetPaintWindow() { return this; }
    // The innermost control at a point in window coordinates, or null.
    QWidget* FindSubControlByPoint(const QPoint& windowPos) const;

    // Window timers: WM_TIMER with the id every period; setting a running id restarts it.
    void SetTimer(int id, int periodMs);
    void KillTimer(int id);
    bool IsTimerRunning(int id) const;

  protected:
    virtual QString GetWindowClassName() const = 0;
    // Folder that holds the resource folder; the program folder by default.
    virtual QString GetSkinFolder() const;
    virtual QString GetSkinFile() const = 0;

    // Runs once after the layout is built.
    virtual void InitWindow() {}
    // The program's own messages; true when handled. Unhandled WM_CLOSE closes the window.
    virtual bool HandleMessage(int message, skin::WPARAM wParam, skin::LPARAM lParam);
    // Sees every notification; the base routes "click" to OnClick.
    virtual void Notify(const QString& type, QWidget* control);
    // The base closes the window for a control named "closebtn".
    virtual void OnClick(QWidget* control);
    // Runs before the window closes (user, "closebtn" or WM_CLOSE).
    virtual void OnClose() {}
    // Mouse moves anywhere over the window, in window coordinates.
    virtual void OnMouseMove(const QPoint& windowPos);
    // Called by the loader for layout classes Qt does not know; null leaves the element to the
    // loader's default (a plain widget).
    virtual QWidget* CreateControl(const QString& className, QWidget* parent);

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    class Loader;
    void dispatchMessage(int message, skin::WPARAM wParam, skin::LPARAM lParam);
    void resolveStyleSheetImages();
    void wireControls();
    void onButtonClicked(QWidget* button, bool checkedAfterClick);

    QWidget* m_pRoot = nullptr;
    QEventLoop* m_pModalLoop = nullptr;
    bool m_bWindowInitSent = false;
    QMap<int, QBasicTimer*> m_timers;  // window timer id -> Qt timer, GUI thread only
};
