#include "skin/SkinControls.h"

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVariant>

namespace skin {

namespace {

QString g_currentPath;   // GUI thread only, set at start
QString g_resourcePath;  // GUI thread only, set at start

// The layer's own look of a control lives in dynamic properties and is turned into the control's
// style sheet, so image and colours can be set independently of each other.
constexpr const char* kBkImage = "skinBkImage";
constexpr const char* kBkColor = "skinBkColor";
constexpr const char* kTextColor = "skinTextColor";

QString cssColor(uint32_t argb) {
    const QColor c = QColor::fromRgba(argb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

void applyStyle(QWidget* control) {
    QString css;
    const QVariant bkColor = control->property(kBkColor);
    if (bkColor.isValid())
        css += QStringLiteral("background-color: %1;").arg(cssColor(bkColor.toUInt()));
    const QVariant textColor = control->property(kTextColor);
    if (textColor.isValid())
        css += QStringLiteral("color: %1;").arg(cssColor(textColor.toUInt()));
    const QString image = control->property(kBkImage).toString();
    if (!image.isEmpty()) {
        css += QStringLiteral("border-image: url(\"%1\") 0 0 0 0 stretch stretch;")
                   .arg(ResourceFile(image));
    }
    control->setStyleSheet(css);
}

// Changes one of the look's properties and restyles the control; nothing for no control.
void setLook(QWidget* control, const char* property, const QVariant& value) {
    if (control == nullptr)
        return;
    control->setProperty(property, value);
    applyStyle(control);
}

uint32_t lookColor(QWidget* control, const char* property) {
    return control != nullptr ? control->property(property).toUInt() : 0;
}

}  // namespace

void SetCurrentPath(const QString& programFolder) {
    g_currentPath = programFolder;
}
void SetResourcePath(const QString& relativePath) {
    g_resourcePath = relativePath;
}
QString GetCurrentPath() {
    return g_currentPath;
}
QString GetResourcePath() {
    return g_resourcePath;
}

QString GetResourceFolder() {
    return QDir::cleanPath(QDir(g_currentPath).filePath(g_resourcePath));
}

QString ResourceFile(const QString& name) {
    return QDir(GetResourceFolder()).filePath(name);
}

void SetText(QWidget* control, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
    } else if (control != nullptr) {
        control->setWindowTitle(text);
    }
}

QString GetText(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    return control != nullptr ? control->windowTitle() : QString();
}

void SetEnabled(QWidget* control, bool enabled) {
    if (control != nullptr)
        control->setEnabled(enabled);
}

void SetVisible(QWidget* control, bool visible) {
    if (control != nullptr)
        control->setVisible(visible);
}

void SetBkImage(QWidget* control, const QString& name) {
    setLook(control, kBkImage, name);
}

QString GetBkImage(QWidget* control) {
    return control != nullptr ? control->property(kBkImage).toString() : QString();
}

void SetBkColor(QWidget* control, uint32_t argb) {
    setLook(control, kBkColor, argb);
}

uint32_t GetBkColor(QWidget* control) {
    return lookColor(control, kBkColor);
}

void SetTextColor(QWidget* control, uint32_t argb) {
    setLook(control, kTextColor, argb);
}

uint32_t GetTextColor(QWidget* control) {
    return lookColor(control, kTextColor);
}

void SelectItem(QWidget* tabLayout, int index) {
    if (auto* stack = qobject_cast<QStackedWidget*>(tabLayout)) {
        if (index >= 0 && index < stack->count())
            stack->setCurrentIndex(index);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(tabLayout)) {
        if (index >= 0 && index < tabs->count())
            tabs->setCurrentIndex(index);
    }
}

int GetCurSel(QWidget* tabLayout) {
    if (auto* stack = qobject_cast<QStackedWidget*>(tabLayout))
        return stack->currentIndex();
    if (auto* tabs = qobject_cast<QTabWidget*>(tabLayout))
        return tabs->currentIndex();
    return -1;
}

void SetValue(QWidget* progress, int value) {
    if (auto* bar = qobject_cast<QProgressBar*>(progress))
        bar->setValue(value);
}

int GetValue(QWidget* progress) {
    auto* bar = qobject_cast<QProgressBar*>(progress);
    return bar != nullptr ? bar->value() : 0;
}

bool IsSelected(QWidget* option) {
    auto* button = qobject_cast<QAbstractButton*>(option);
    return button != nullptr && button->isChecked();
}

void AddItem(QWidget* combo, const QString& text) {
    if (auto* box = qobject_cast<QComboBox*>(combo))
        box->addItem(text);
}

void SetPos(QWidget* control, const QRect& rect) {
    if (control != nullptr)
        control->setGeometry(rect);
}

QRect GetPos(QWidget* control) {
    return control != nullptr ? control->geometry() : QRect();
}

}  // namespace skin
