#include "skin/WindowImplBase.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QUiLoader>
#include <QVBoxLayout>

#include "skin/SkinControls.h"

class WindowImplBase::Loader : public QUiLoader {
  public:
    explicit Loader(WindowImplBase* window) : m_pWindow(window), m_known(availableWidgets()) {}

    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        if (!m_known.contains(className)) {
            if (QWidget* own = m_pWindow->CreateControl(className, parent)) {
                own->setObjectName(name);
                return own;
            }
        }
        return QUiLoader::createWidget(className, parent, name);
    }

  private:
    WindowImplBase* m_pWindow;
    QStringList m_known;
};

WindowImplBase::WindowImplBase() : QWidget(nullptr, Qt::Window) {}

WindowImplBase::~WindowImplBase() {
    for (QBasicTimer* timer : std::as_const(m_timers))
        delete timer;
}

QString WindowImplBase::GetSkinFolder() const {
    return skin::GetCurrentPath();
}

bool WindowImplBase::Create(QWidget* parent, const QString& title) {
    if (parent != nullptr) {
        setParent(parent, Qt::Window | Qt::Dialog);
    }
    setWindowTitle(title);
    setObjectName(GetWindowClassName());

    QFile file(QDir(GetSkinFolder()).filePath(skin::GetResourcePath() + '/' + GetSkinFile()));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Loader loader(this);
    loader.setWorkingDirectory(QDir(skin::GetResourceFolder()));
    QWidget* root = loader.load(&file, this);
    if (root == nullptr)
        return false;

    m_pRoot = root;
    resolveStyleSheetImages();
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(root);
    resize(root->size().expandedTo(root->minimumSizeHint()));
    wireControls();
    InitWindow();
    return true;
}

void WindowImplBase::resolveStyleSheetImages() {
    // Style sheets resolve relative image paths against the current folder; a layout means its
    // resource folder.
    static const QRegularExpression relativeUrl(
        QStringLiteral(R"(url\(\s*(["']?)(?![a-zA-Z][a-zA-Z0-9+.-]*:|/)([^"')]+)\1\s*\))"));
    const QDir resources(skin::GetResourceFolder());
    QList<QWidget*> widgets = m_pRoot->findChildren<QWidget*>();
    widgets.prepend(m_pRoot);
    for (QWidget* w : widgets) {
        QString css = w->styleSheet();
        if (!css.contains(QLatin1String("url(")))
            continue;
        QString resolved;
        qsizetype from = 0;
        for (auto it = relativeUrl.globalMatch(css); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            resolved += css.mid(from, m.capturedStart() - from);
            resolved +=
                QStringLiteral("url(\"%1\")").arg(resources.filePath(m.captured(2).trimmed()));
            from = m.capturedEnd();
        }
        resolved += css.mid(from);
        w->setStyleSheet(resolved);
    }
}

void WindowImplBase::wireControls() {
    const QList<QWidget*> all = m_pRoot->findChildren<QWidget*>();
    m_pRoot->setMouseTracking(true);
    m_pRoot->installEventFilter(this);
    for (QWidget* w : all) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            connect(button, &QAbstractButton::clicked, this,
                    [this, button](bool checked) { onButtonClicked(button, checked); });
        }
    }
}

void WindowImplBase::onButtonClicked(QWidget* control, bool checkedAfterClick) {
    // The notification has to see an option as it was before the click, so the toggle is undone
    // while the notification runs and redone afterwards.
    auto* button = static_cast<QAbstractButton*>(control);
    const bool toggles = button->isCheckable();
    if (toggles) {
        const QSignalBlocker block(button);
        button->setChecked(!checkedAfterClick);
    }
    Notify(QStringLiteral("click"), control);
    if (toggles && button->isChecked() == !checkedAfterClick) {
        const QSignalBlocker block(button);
        button->setChecked(checkedAfterClick);
    }
}

void WindowImplBase::Notify(const QString& type, QWidget* control) {
    if (type == QLatin1String("click"))
        OnClick(control);
}

void WindowImplBase::OnClick(QWidget* control) {
    if (control != nullptr && control->objectName() == QLatin1String(kCloseButton))
        close();
}

void WindowImplBase::OnMouseMove(const QPoint&) {}

QWidget* WindowImplBase::CreateControl(const QString&, QWidget*) {
    return nullptr;
}

bool WindowImplBase::HandleMessage(int, skin::WPARAM, skin::LPARAM) {
    return false;
}

void WindowImplBase::dispatchMessage(int message, skin::WPARAM wParam, skin::LPARAM lParam) {
    if (HandleMessage(message, wParam, lParam))
        return;
    if (message == skin::WM_CLOSE)
        close();
}

void WindowImplBase::SendMessage(int message, skin::WPARAM wParam, skin::LPARAM lParam) {
    dispatchMessage(message, wParam, lParam);
}

QWidget* WindowImplBase::FindControl(const QString& name) const {
    if (m_pRoot == nullptr || name.isEmpty())
        return nullptr;
    if (m_pRoot->objectName() == name)
        return m_pRoot;
    return m_pRoot->findChild<QWidget*>(name);
}

QWidget* WindowImplBase::FindSubControlByPoint(const QPoint& windowPos) const {
    return childAt(windowPos);
}

void WindowImplBase::CenterWindow() {
    QRect area;
    if (QWidget* owner = parentWidget()) {
        area = owner->window()->frameGeometry();
    } else if (QScreen* screen =
                   this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isEmpty())
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
}

void WindowImplBase::ShowWindow(bool show, bool takeFocus) {
    if (!show) {
        hide();
        return;
    }
    this->show();
    raise();
    if (takeFocus)
        activateWindow();
}

int WindowImplBase::ShowModal() {
    if (m_pModalLoop != nullptr) {
        raise();
        activateWindow();
        return 0;
    }
    if (isVisible())
        hide();  // modality only changes while hidden
    setWindowModality(Qt::ApplicationModal);
    ShowWindow(true, true);
    QEventLoop loop;
    m_pModalLoop = &loop;
    const int result = isVisible() ? loop.exec() : 0;
    m_pModalLoop = nullptr;
    setWindowModality(Qt::NonModal);
    return result;
}

void WindowImplBase::SetIcon(const QString& imageFile) {
    setWindowIcon(QIcon(imageFile));
}

void WindowImplBase::SetTimer(int id, int periodMs) {
    QBasicTimer*& timer = m_timers[id];
    if (timer == nullptr)
        timer = new QBasicTimer;
    timer->start(periodMs, this);
}

void WindowImplBase::KillTimer(int id) {
    if (QBasicTimer* timer = m_timers.value(id, nullptr))
        timer->stop();
}

bool WindowImplBase::IsTimerRunning(int id) const {
    const QBasicTimer* timer = m_timers.value(id, nullptr);
    return timer != nullptr && timer->isActive();
}

void WindowImplBase::timerEvent(QTimerEvent* event) {
    for (auto it = m_timers.cbegin(); it != m_timers.cend(); ++it) {
        if (it.value()->timerId() == event->timerId()) {
            dispatchMessage(skin::WM_TIMER, it.key(), 0);
            return;
        }
    }
    QWidget::timerEvent(event);
}

bool WindowImplBase::event(QEvent* event) {
    if (event->type() == skin::WindowMessageEvent::eventType()) {
        const auto* message = static_cast<skin::WindowMessageEvent*>(event);
        dispatchMessage(message->message(), message->wParam(), message->lParam());
        return true;
    }
    return QWidget::event(event);
}

bool WindowImplBase::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        auto* widget = qobject_cast<QWidget*>(watched);
        const auto* move = static_cast<QMouseEvent*>(event);
        // An ignored move climbs to every parent; only the widget it was meant for reports it.
        const QPoint local = move->position().toPoint();
        if (widget != nullptr && widget->childAt(local) == nullptr) {
            OnMouseMove(widget->mapTo(this, local));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WindowImplBase::closeEvent(QCloseEvent* event) {
    OnClose();
    QWidget::closeEvent(event);
}

void WindowImplBase::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_bWindowInitSent && m_pRoot != nullptr) {
        m_bWindowInitSent = true;
        Notify(QStringLiteral("windowinit"), m_pRoot);
    }
}

void WindowImplBase::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_pModalLoop != nullptr && !event->spontaneous())
        m_pModalLoop->quit();
}
