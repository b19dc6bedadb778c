// Control operations of the skinned windows, over the Qt widgets a layout file creates.
//
// Every operation accepts a null control and then does nothing (reads give an empty value):
// a control missing from a layout is skipped wherever it is used.
//
// Kinds: labels and texts are QLabel, buttons QPushButton, options (check boxes) QCheckBox or
// any checkable button, tab layouts QStackedWidget or QTabWidget, progress bars QProgressBar,
// combos QComboBox.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace skin {

// Resource folder: the program folder followed by the resource path ("theme"). Set once at start
// on the GUI thread.
void SetCurrentPath(const QString& programFolder);
void SetResourcePath(const QString& relativePath);
QString GetCurrentPath();
QString GetResourcePath();
QString GetResourceFolder();
// Absolute path of a file in the resource folder.
QString ResourceFile(const QString& name);

void SetText(QWidget* control, const QString& text);
QString GetText(QWidget* control);
void SetEnabled(QWidget* control, bool enabled);
void SetVisible(QWidget* control, bool visible);

// Background image by file name in the resource folder, drawn stretched over the control. An
// empty name removes it. GetBkImage returns the name last set.
void SetBkImage(QWidget* control, const QString& name);
QString GetBkImage(QWidget* control);
// Colours are 0xAARRGGBB.
void SetBkColor(QWidget* control, uint32_t argb);
uint32_t GetBkColor(QWidget* control);
void SetTextColor(QWidget* control, uint32_t argb);
uint32_t GetTextColor(QWidget* control);

// Tab layouts: shows the page of that index; out-of-range indexes change nothing.
void SelectItem(QWidget* tabLayout, int index);
int GetCurSel(QWidget* tabLayout);  // -1 without a tab layout

// Progress bars: 0 to 100.
void SetValue(QWidget* progress, int value);
int GetValue(QWidget* progress);

// Options: the checked state. Inside a click notification it is the state from before the click.
bool IsSelected(QWidget* option);

// Combos: appends a label item.
void AddItem(QWidget* combo, const QString& text);

// Position in the parent's coordinates (left, top, right, bottom as a QRect).
void SetPos(QWidget* control, const QRect& rect);
QRect GetPos(QWidget* control);

}  // namespace skin
