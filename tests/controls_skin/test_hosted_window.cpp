/*
 * Tests that a plain window attached to a CMFCContrlUI follows that control's position, size and
 * visibility. The layout is written to disk, the window's creation hook builds the control and the
 * hosted view, and the tests then resize the window or switch pages and compare the two. The view
 * is a child of the paint window and not of the control, so Qt's own parent and child handling
 * would not move or hide it. The last two tests work without a layout: one control with nothing
 * attached, one whose hosted window is deleted.
 */
#include <gtest/gtest.h>

#include <QStackedWidget>

#include "guitest.h"
#include "skin/MFCContrlUI.h"
#include "skin/SkinControls.h"
#include "skin/WindowImplBase.h"

namespace {

// A page switch whose first page holds a hosted view beside a stretchable spacer, so resizing
// the window moves and resizes the view's layout element.
constexpr const char* kLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>HostForm</class>
 <widget class="QWidget" name="root">
  <property name="geometry"><rect><x>0</x><y>0</y><width>320</width><height>240</height></rect></property>
  <layout class="QVBoxLayout" name="box">
   <property name="leftMargin"><number>10</number></property>
   <property name="topMargin"><number>20</number></property>
   <item>
    <widget class="QStackedWidget" name="tab_pages">
     <widget class="QWidget" name="page_view">
      <layout class="QHBoxLayout" name="view_box">
       <item><widget class="QWidget" name="lab_side"><property name="minimumSize"><size><width>50</width><height>10</height></size></property></widget></item>
       <item><widget class="MfcStatic_View" name="con_view"/></item>
      </layout>
     </widget>
     <widget class="QWidget" name="page_other"/>
    </widget>
   </item>
  </layout>
 </widget>
 <customwidgets>
  <customwidget><class>MfcStatic_View</class><extends>QWidget</extends></customwidget>
 </customwidgets>
</ui>
)";

// Keeps pointers to both halves of the pair for the tests. They are filled while Create() loads
// the layout and stay null if the hook never meets the class.
class HostWindow : public WindowImplBase {
  public:
    CMFCContrlUI* host = nullptr;
    QWidget* view = nullptr;

  protected:
    QString GetWindowClassName() const override { return QStringLiteral("HostWindow"); }
    QString GetSkinFile() const override { return QStringLiteral("host.xml"); }
    QWidget* CreateControl(const QString& className, QWidget* parent) override {
        // Null declines the class and leaves the widget to the loader.
        if (className != QLatin1String("MfcStatic_View"))
            return nullptr;
        host = new CMFCContrlUI(parent);
        view = new QWidget(GetPaintWindow());
        // A size the layout would not give it, so that a view that was never moved is told apart
        // from one that follows.
        view->setGeometry(0, 0, 1, 1);
        host->AttachWindow(view);
        return host;
    }
};

class HostedWindowTest : public guitest::GuiTest {
  protected:
    void SetUp() override {
        guitest::app();
        guitest::writeTheme(QStringLiteral("host.xml"), kLayout);
        // An ASSERT inside writeTheme ends only that helper; this line stops SetUp too.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(window.Create(nullptr, QStringLiteral("Host")));
        // Proves that the hook ran before the tests use the pointers.
        ASSERT_NE(window.view, nullptr);
        window.resize(320, 240);
        window.ShowWindow();
        // Layout and resize events need turns of the event loop before geometries can be compared.
        guitest::pump(20);
    }

    // The control's own geometry is relative to its page, while the view's is relative to the
    // paint window, so the control is mapped up to the window before the two are compared.
    QRect hostRectInWindow() const {
        return QRect(window.host->mapTo(&window, QPoint(0, 0)), window.host->size());
    }

    HostWindow window;
};

TEST_F(HostedWindowTest, HostedWindowFollowsItsLayoutElement) {
    EXPECT_EQ(window.view->geometry(), hostRectInWindow());
    EXPECT_GT(window.view->width(), 1);

    window.resize(640, 400);
    guitest::pump(20);
    EXPECT_EQ(window.view->geometry(), hostRectInWindow());
    // Out of reach at the first size: 320 less the margin of 10 and the spacer's 50 leaves at most
    // 260. The view must have grown with the window.
    EXPECT_GT(window.view->width(), 300);
}

TEST_F(HostedWindowTest, HidingThePageHidesTheHostedWindow) {
    QWidget* tab = window.FindControl(QStringLiteral("tab_pages"));
    EXPECT_TRUE(window.view->isVisible());
    // The events aren't pumped between the switch and the check, so the view has to be hidden and
    // shown within the call.
    skin::SelectItem(tab, 1);
    EXPECT_FALSE(window.view->isVisible());
    skin::SelectItem(tab, 0);
    EXPECT_TRUE(window.view->isVisible());
    EXPECT_EQ(window.view->geometry(), hostRectInWindow());
}

TEST(HostedWindow, WithoutAHostedWindowOnlyTheControlChanges) {
    guitest::app();
    QWidget top;
    auto* host = new CMFCContrlUI(&top);
    EXPECT_FALSE(host->AttachWindow(nullptr));
    EXPECT_EQ(host->GetHostedWindow(), nullptr);
    top.resize(200, 100);
    top.show();
    host->setGeometry(10, 10, 50, 40);
    host->hide();
    host->show();
    EXPECT_EQ(host->geometry(), QRect(10, 10, 50, 40));
    // The control itself is the only child: a refused attachment creates no window in its place.
    EXPECT_EQ(top.findChildren<QWidget*>().size(), 1);
}

TEST(HostedWindow, DestroyedHostedWindowIsForgotten) {
    guitest::app();
    QWidget top;
    auto* host = new CMFCContrlUI(&top);
    auto* view = new QWidget(&top);
    ASSERT_TRUE(host->AttachWindow(view));
    // The control isn't told; it has to notice the deletion itself, or the move, resize and hide
    // below would go through a dangling pointer.
    delete view;
    EXPECT_EQ(host->GetHostedWindow(), nullptr);
    top.show();
    host->setGeometry(0, 0, 30, 30);  // must not touch the deleted window
    host->hide();
}

}  // namespace
