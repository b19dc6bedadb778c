// Plays the operator for tests: closes every modal notice of a tips popup as soon as it is up
// (of one popup, or of any), noting what it showed.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "calitips/CaliTipsControls.h"
#include "calitips/CaliTipsDlg.h"
#include "skin/SkinControls.h"
#include "skin/WindowImplBase.h"

class NoticeCloser {
  public:
    explicit NoticeCloser(CCaliTipsDlg* only = nullptr) : m_pOnly(only) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* tips = qobject_cast<CCaliTipsDlg*>(top);
                if (tips == nullptr || (m_pOnly != nullptr && tips != m_pOnly))
                    continue;
                if (!tips->IsModal() || !tips->isVisible())
                    continue;
                messages.append(
                    skin::GetText(tips->FindControl(QLatin1String(calitips::kTxtCaliResMsg))));
                pages.append(
                    skin::GetCurSel(tips->FindControl(QLatin1String(calitips::kTabWndSwitch))));
                if (beforeClose)
                    beforeClose();
                qobject_cast<QPushButton*>(
                    tips->FindControl(QLatin1String(WindowImplBase::kCloseButton)))
                    ->click();
            }
        });
        m_timer.start(5);
    }

    QStringList messages;
    QList<int> pages;
    std::function<void()> beforeClose;  // runs while the notice is still up

  private:
    CCaliTipsDlg* m_pOnly;
    QTimer m_timer;
};
