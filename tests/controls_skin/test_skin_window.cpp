/*
 * Tests the layout-driven window base from creation to closing, together with window messages,
 * timers and the skin functions that work on single controls. Most tests share a fixture that
 * writes a layout, creates a ProbeWindow from it and reads back what the window's overrides
 * recorded. Messages are posted from a worker thread, from the GUI thread and to an object on
 * another thread; they arrive through the event loop, so a test has to wait for them before it
 * compares. Values carried by a message are computed from its number, so a lost, swapped or
 * damaged one shows up.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "guitest.h"
#include "skin/MFCContrlUI.h"
#include "skin/SkinControls.h"
#include "skin/WindowImplBase.h"

namespace {

// The tests depend on these names and on their order. One custom class is taken by the creation
// hook and one is declined, the page switch has exactly two pages, and the label's style names a
// relative, an absolute and a qrc image.
constexpr const char* kLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>ProbeForm</class>
 <widget class="QWidget" name="root">
  <property name="geometry"><rect><x>0</x><y>0</y><width>400</width><height>300</height></rect></property>
  <layout class="QVBoxLayout" name="box">
   <item>
    <widget class="QStackedWidget" name="tab_pages">
     <widget class="QWidget" name="page_host">
      <layout class="QVBoxLayout" name="host_box">
       <item><widget class="MfcStatic_Probe" name="con_probe"/></item>
      </layout>
     </widget>
     <widget class="QWidget" name="page_empty"/>
    </widget>
   </item>
   <item><widget class="QPushButton" name="btn_go"><property name="text"><string>Go</string></property></widget></item>
   <item><widget class="QPushButton" name="closebtn"/></item>
   <item><widget class="QCheckBox" name="op_box"/></item>
   <item><widget class="QProgressBar" name="pro_bar"/></item>
   <item>
    <widget class="QLabel" name="lab_picture">
     <property name="styleSheet"><string>border-image: url(images/a.png); background: url("/abs/b.png"); image: url(qrc:/c.png);</string></property>
    </widget>
   </item>
   <item><widget class="MfcStatic_Unknown" name="con_unknown"/></item>
  </layout>
 </widget>
 <customwidgets>
  <customwidget><class>MfcStatic_Probe</class><extends>QWidget</extends></customwidget>
  <customwidget><class>MfcStatic_Unknown</class><extends>QWidget</extends></customwidget>
 </customwidgets>
</ui>
)";

// Records what the base class reports instead of acting on it. The lists are plain members without
// a lock, so they may be read only on the GUI thread, where the overrides run.
class ProbeWindow : public WindowImplBase {
  public:
    // Only stores the file name; nothing is loaded before Create(), which lets the fixture write
    // the file after this object exists.
    explicit ProbeWindow(QString layout = QStringLiteral("probe.xml"))
        : m_layout(std::move(layout)) {}

    // Entries have the form type:objectName, such as click:btn_go.
    QStringList notes;
    QStringList createdClasses;
    QList<guitest::Message> messages;
    int initCalls = 0;
    int closeCalls = 0;
    // The option's state as read inside OnClick, overwritten by each click on op_box.
    bool selectedDuringClick = false;
    QList<QPoint> moves;
    CMFCContrlUI* host = nullptr;
    QWidget* hosted = nullptr;

  protected:
    QString GetWindowClassName() const override { return QStringLiteral("ProbeWindow"); }
    QString GetSkinFile() const override { return m_layout; }
    void InitWindow() override { ++initCalls; }
    bool HandleMessage(int message, skin::WPARAM w, skin::LPARAM l) override {
        // Messages below WM_USER, such as WM_CLOSE, are left to the base class. Claiming them here
        // would keep a posted close from closing the window.
        if (message < skin::WM_USER)
            return false;
        messages.append({message, w, l, QThread::currentThread() == thread()});
        return true;
    }
    void Notify(const QString& type, QWidget* control) override {
        notes << type + ':' + control->objectName();
        // Recording comes on top of the base class's handling and does not replace it.
        WindowImplBase::Notify(type, control);
    }
    void OnClick(QWidget* control) override {
        if (control->objectName() == QLatin1String("op_box")) {
            selectedDuringClick = skin::IsSelected(control);
        }
        WindowImplBase::OnClick(control);
    }
    void OnClose() override { ++closeCalls; }
    void OnMouseMove(const QPoint& pos) override { moves.append(pos); }
    QWidget* CreateControl(const QString& className, QWidget* parent) override {
        // Noted before the decision, so declined classes are listed too.
        createdClasses << className;
        // Ignores case, so the layout's MfcStatic_Probe matches this lower-case spelling.
        if (className.compare(QLatin1String("mfcstatic_probe"), Qt::CaseInsensitive) != 0) {
            return nullptr;
        }
        host = new CMFCContrlUI(parent);
        // The hosted window goes under the paint window, while its control takes the place in the
        // layout.
        hosted = new QWidget(GetPaintWindow());
        host->AttachWindow(hosted);
        return host;
    }

  private:
    QString m_layout;
};

class SkinWindowTest : public guitest::GuiTest {
  protected:
    void SetUp() override {
        guitest::app();
        // Has to come before Create(), which reads the file.
        guitest::writeTheme(QStringLiteral("probe.xml"), kLayout);
        ASSERT_TRUE(window.Create(nullptr, QStringLiteral("Probe")));
    }
    ProbeWindow window;
};

TEST_F(SkinWindowTest, BuildsFromLayoutAndFindsControlsByName) {
    EXPECT_EQ(window.initCalls, 1);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Probe"));
    for (const char* name : {"tab_pages", "btn_go", "closebtn", "op_box", "pro_bar", "con_probe"}) {
        EXPECT_NE(window.FindControl(QString::fromLatin1(name)), nullptr) << name;
    }
    EXPECT_EQ(window.FindControl(QStringLiteral("btn_missing")), nullptr);
    // Qt widgets have an empty objectName by default, so an empty name must not match the first
    // unnamed one.
    EXPECT_EQ(window.FindControl(QString()), nullptr);
    EXPECT_EQ(window.FindControl(QStringLiteral("root")), window.GetRoot());
}

// The file was never written. Create() reports the failure, InitWindow() isn't called, and a
// lookup in the window without controls gives null.
TEST_F(SkinWindowTest, MissingLayoutFailsWithoutInitialisation) {
    ProbeWindow other(QStringLiteral("absent.xml"));
    EXPECT_FALSE(other.Create(nullptr, QStringLiteral("Absent")));
    EXPECT_EQ(other.initCalls, 0);
    EXPECT_EQ(other.FindControl(QStringLiteral("btn_go")), nullptr);
}

TEST_F(SkinWindowTest, UnknownClassesGoThroughTheCreationHook) {
    // The hook sees only the two classes that aren't Qt's own, in the order of the layout.
    EXPECT_EQ(window.createdClasses, (QStringList{QStringLiteral("MfcStatic_Probe"),
                                                  QStringLiteral("MfcStatic_Unknown")}));
    EXPECT_EQ(qobject_cast<CMFCContrlUI*>(window.FindControl(QStringLiteral("con_probe"))),
              window.host);
    // Declined by the hook: the loader's plain widget, still named.
    QWidget* plain = window.FindControl(QStringLiteral("con_unknown"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(qobject_cast<CMFCContrlUI*>(plain), nullptr);
}

// Creating the window isn't enough for the notification; the first show sends it, and hiding and
// showing again must not repeat it.
TEST_F(SkinWindowTest, WindowInitIsNotifiedOnceOnFirstShow) {
    EXPECT_FALSE(window.notes.contains(QStringLiteral("windowinit:root")));
    window.ShowWindow();
    window.hide();
    window.ShowWindow();
    EXPECT_EQ(window.notes.count(QStringLiteral("windowinit:root")), 1);
}

// Both buttons send a click notification, but only the one named closebtn closes the window. The
// ordinary button goes first, while the window is still open to be checked.
TEST_F(SkinWindowTest, ClickIsNotifiedByNameAndCloseButtonCloses) {
    window.ShowWindow();
    qobject_cast<QPushButton*>(window.FindControl(QStringLiteral("btn_go")))->click();
    EXPECT_TRUE(window.notes.contains(QStringLiteral("click:btn_go")));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.closeCalls, 0);

    qobject_cast<QPushButton*>(window.FindControl(QStringLiteral("closebtn")))->click();
    EXPECT_TRUE(window.notes.contains(QStringLiteral("click:closebtn")));
    EXPECT_EQ(window.closeCalls, 1);
    EXPECT_FALSE(window.isVisible());
}

// OnClick runs with the old state and the box changes afterwards: the first click reads false and
// leaves it checked, the second reads true and leaves it unchecked. A handler that wants the new
// state has to invert what it reads.
TEST_F(SkinWindowTest, OptionReportsItsStateFromBeforeTheClick) {
    auto* box = qobject_cast<QCheckBox*>(window.FindControl(QStringLiteral("op_box")));
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->isChecked());
    box->click();
    EXPECT_FALSE(window.selectedDuringClick);
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_TRUE(window.selectedDuringClick);
    EXPECT_FALSE(box->isChecked());
}

TEST_F(SkinWindowTest, PostedMessagesArriveOnTheGuiThreadInOrder) {
    std::thread worker([this] {
        for (int i = 1; i <= 11; ++i) {
            // Number i carries i * 10 and -i, so the third message arrives as WM_USER + 3 with 30
            // and -3, stored at index 2.
            skin::PostWindowMessage(&window, skin::WM_USER + i, i * 10, -i);
        }
    });
    // Joined before any event is handled, so posting must not wait for the receiver; if it did,
    // both threads would block here.
    worker.join();
    ASSERT_TRUE(guitest::waitUntil([this] { return window.messages.size() == 11; }));
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(window.messages[i].message, skin::WM_USER + i + 1);
        EXPECT_EQ(window.messages[i].wParam, (i + 1) * 10);
        EXPECT_EQ(window.messages[i].lParam, -(i + 1));
        EXPECT_TRUE(window.messages[i].onGuiThread);
    }
    // Without a target the post is refused and says so in its result.
    EXPECT_FALSE(skin::PostWindowMessage(nullptr, skin::WM_USER + 1));
}

// The worker posts while the GUI thread is already handling what came before, and nothing but
// the messages themselves orders the two threads until the join at the end.
TEST_F(SkinWindowTest, MessagesPostedWhileTheGuiThreadRunsArriveWholeAndInOrder) {
    constexpr int kCount = 300;
    std::thread worker([this] {
        for (int i = 1; i <= kCount; ++i) {
            skin::PostWindowMessage(&window, skin::WM_USER + i, i * 10, -i);
            // Six short pauses in 300 posts, so that the GUI thread can catch up and drain the
            // queue between bursts.
            if (i % 50 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const bool all = guitest::waitUntil([this] { return window.messages.size() == kCount; });
    // Joined before the ASSERT: returning from the test with a joinable std::thread would
    // terminate the whole program.
    worker.join();
    ASSERT_TRUE(all);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(window.messages[i].message, skin::WM_USER + i + 1);
        EXPECT_EQ(window.messages[i].wParam, (i + 1) * 10);
        EXPECT_EQ(window.messages[i].lParam, -(i + 1));
        EXPECT_TRUE(window.messages[i].onGuiThread);
    }
}

// Keeps, in one list for all its instances, which object received which message.
class OrderSink : public QObject {
  public:
    // The log is shared and not owned, so it must outlive every sink that writes to it.
    OrderSink(int id, std::vector<std::pair<int, int>>* log) : m_id(id), m_pLog(log) {}

  protected:
    bool event(QEvent* event) override {
        // Passing other events on is needed for the ordering test: a queued invokeMethod call is
        // itself an event that QObject::event carries out.
        if (event->type() != skin::WindowMessageEvent::eventType())
            return QObject::event(event);
        m_pLog->emplace_back(m_id, static_cast<skin::WindowMessageEvent*>(event)->message());
        return true;
    }

  private:
    int m_id;
    std::vector<std::pair<int, int>>* m_pLog;  // GUI thread only
};

// Posted on the GUI thread itself: nothing is handled inside the call, each message reaches the
// object it names, in the order of posting, also among other calls queued in between; a message
// to an object destroyed before it is handled is dropped without touching it.
TEST_F(SkinWindowTest, MessagesFromTheGuiThreadKeepTheirTargetsAndTheQueueOrder) {
    // Declared before the sinks and therefore destroyed after them.
    std::vector<std::pair<int, int>> log;
    OrderSink first(1, &log);
    OrderSink second(2, &log);
    auto gone = std::make_unique<OrderSink>(3, &log);
    EXPECT_TRUE(skin::PostWindowMessage(&first, skin::WM_USER + 1));
    EXPECT_TRUE(skin::PostWindowMessage(gone.get(), skin::WM_USER + 2));
    // An ordinary queued call between the messages, logged as {0, 0}. Its place in the log shows
    // whether window messages overtake other queued work.
    QMetaObject::invokeMethod(
        &first, [&log] { log.emplace_back(0, 0); }, Qt::QueuedConnection);
    EXPECT_TRUE(skin::PostWindowMessage(&second, skin::WM_USER + 3));
    EXPECT_TRUE(skin::PostWindowMessage(&first, skin::WM_USER + 4));
    // Nothing may have been delivered while the posts were being made.
    EXPECT_TRUE(log.empty());
    // Destroys the third sink with its message still waiting. Number 2 must be missing from the
    // log without disturbing the messages around it.
    gone.reset();
    ASSERT_TRUE(guitest::waitUntil([&log] { return log.size() >= 4; }));
    // Four entries are expected; the extra time would let a wrong fifth one turn up.
    guitest::pump(20);
    const std::vector<std::pair<int, int>> expected{
        {1, skin::WM_USER + 1}, {0, 0}, {2, skin::WM_USER + 3}, {1, skin::WM_USER + 4}};
    EXPECT_EQ(log, expected);
}

// An object that lives on a thread of its own gets its messages there, not on the GUI thread,
// also one posted while it still lived on the GUI thread and not handled before it moved.
TEST_F(SkinWindowTest, MessagesToAnObjectOnAnotherThreadArriveOnItsThread) {
    QThread other;
    other.start();
    // Has no parent, because Qt refuses to move an object with a parent to another thread.
    auto* recorder = new guitest::MessageRecorder;
    // Still queued for the GUI thread when the object moves, so it has to follow the object.
    EXPECT_TRUE(skin::PostWindowMessage(recorder, skin::WM_USER + 6, 60, -6));
    recorder->moveToThread(&other);
    // The recorder is deleted on its own thread when that thread ends.
    QObject::connect(&other, &QThread::finished, recorder, &QObject::deleteLater);
    EXPECT_TRUE(skin::PostWindowMessage(recorder, skin::WM_USER + 7, 70, -7));
    EXPECT_TRUE(skin::PostWindowMessage(recorder, skin::WM_USER + 8, 80, -8));
    const bool arrived =
        guitest::waitUntil([recorder] { return recorder->messages().size() == 3; });
    // Copied before quit(), since the recorder may be gone once the thread has finished.
    QList<guitest::Message> received = recorder->messages();
    other.quit();
    // A QThread must not be destroyed while it runs, so the thread is ended before the first
    // ASSERT that could leave the test.
    other.wait();
    ASSERT_TRUE(arrived);
    // Only the thread and the content matter in this test, not the order of arrival, so the
    // messages are sorted by number before comparing: index 0 is WM_USER + 6 with 60 and -6.
    std::sort(
        received.begin(), received.end(),
        [](const guitest::Message& a, const guitest::Message& b) { return a.message < b.message; });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].message, skin::WM_USER + 6 + i);
        EXPECT_EQ(received[i].wParam, 60 + 10 * i);
        EXPECT_EQ(received[i].lParam, -6 - i);
        EXPECT_FALSE(received[i].onGuiThread);
    }
}

TEST_F(SkinWindowTest, PostedCloseClosesTheWindow) {
    window.ShowWindow();
    // HandleMessage in ProbeWindow returns false for WM_CLOSE, so this covers the base class's own
    // handling.
    skin::PostWindowMessage(&window, skin::WM_CLOSE);
    ASSERT_TRUE(guitest::waitUntil([this] { return !window.isVisible(); }));
    EXPECT_EQ(window.closeCalls, 1);
}

TEST_F(SkinWindowTest, ShowModalReturnsWhenTheWindowCloses) {
    bool wasModal = false;
    // Set up before ShowModal(), which blocks until the window closes. The callback runs inside
    // the modal loop; without it the test would hang.
    QTimer::singleShot(20, &window, [this, &wasModal] {
        wasModal = window.IsModal() && window.isVisible();
        window.close();
    });
    window.ShowModal();
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(window.IsModal());
    EXPECT_FALSE(window.isVisible());
}

// Takes timer messages before ProbeWindow sees them; that class would decline them as being below
// WM_USER and record nothing.
class TimerWindow : public ProbeWindow {
  public:
    QList<skin::WPARAM> ticks;

  protected:
    bool HandleMessage(int message, skin::WPARAM w, skin::LPARAM l) override {
        if (message == skin::WM_TIMER) {
            ticks.append(w);
            return true;
        }
        return ProbeWindow::HandleMessage(message, w, l);
    }
};

TEST(SkinWindowTimer, TimersArriveAsTimerMessagesWithTheirId) {
    guitest::app();
    guitest::writeTheme(QStringLiteral("probe.xml"), kLayout);
    TimerWindow window;
    ASSERT_TRUE(window.Create(nullptr, QStringLiteral("Timers")));
    // The identifier comes first, then the interval of 5 milliseconds.
    window.SetTimer(2048, 5);
    EXPECT_TRUE(window.IsTimerRunning(2048));
    EXPECT_FALSE(window.IsTimerRunning(7));
    ASSERT_TRUE(guitest::waitUntil([&] { return window.ticks.size() >= 3; }));
    // Every tick so far must carry the identifier it was started with.
    EXPECT_EQ(window.ticks.count(2048), window.ticks.size());
    window.KillTimer(2048);
    EXPECT_FALSE(window.IsTimerRunning(2048));
    const qsizetype stopped = window.ticks.size();
    // Time for about six more ticks at 5 ms, had the timer survived.
    guitest::pump(30);
    EXPECT_EQ(window.ticks.size(), stopped);
}

// Qt offers a mouse move that a child doesn't accept to its parents as well, so a window watching
// its children could easily see one move several times. It must be reported once, mapped from the
// button's (3, 4) to the window.
TEST_F(SkinWindowTest, MouseMovesReachTheWindowOnceInWindowCoordinates) {
    window.ShowWindow();
    QWidget* go = window.FindControl(QStringLiteral("btn_go"));
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 4), go->mapToGlobal(QPointF(3, 4)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(go, &move);
    ASSERT_EQ(window.moves.size(), 1);
    EXPECT_EQ(window.moves[0], go->mapTo(&window, QPoint(3, 4)));
    // The same coordinates lead back to the button, so a reported point can be passed straight to
    // the lookup.
    EXPECT_EQ(window.FindSubControlByPoint(window.moves[0]), go);
}

TEST_F(SkinWindowTest, LayoutImagesAreFoundInTheResourceFolder) {
    // Only the relative path is rewritten, to a quoted path in the resource folder. The absolute
    // path and the qrc address stay as they were written, including the missing quotes of the
    // latter.
    const QString css = window.FindControl(QStringLiteral("lab_picture"))->styleSheet();
    EXPECT_TRUE(css.contains(QStringLiteral("url(\"") +
                             skin::ResourceFile(QStringLiteral("images/a.png")) +
                             QStringLiteral("\")")))
        << css.toStdString();
    EXPECT_TRUE(css.contains(QStringLiteral("url(\"/abs/b.png\")"))) << css.toStdString();
    EXPECT_TRUE(css.contains(QStringLiteral("url(qrc:/c.png)"))) << css.toStdString();
}

// Callers may pass on the result of a failed FindControl() unchecked. Setters do nothing, and
// getters return a neutral value: empty text, no selection as -1, zero, false or an empty
// rectangle.
TEST(SkinControls, NullControlsAreSkipped) {
    skin::SetText(nullptr, QStringLiteral("x"));
    skin::SetEnabled(nullptr, false);
    skin::SetVisible(nullptr, false);
    skin::SetBkImage(nullptr, QStringLiteral("a.png"));
    skin::SetBkColor(nullptr, 0xFF000000);
    skin::SetTextColor(nullptr, 0xFF000000);
    skin::SelectItem(nullptr, 1);
    skin::SetValue(nullptr, 10);
    skin::AddItem(nullptr, QStringLiteral("x"));
    skin::SetPos(nullptr, QRect(1, 2, 3, 4));
    EXPECT_EQ(skin::GetText(nullptr), QString());
    EXPECT_EQ(skin::GetBkImage(nullptr), QString());
    EXPECT_EQ(skin::GetCurSel(nullptr), -1);
    EXPECT_EQ(skin::GetValue(nullptr), 0);
    EXPECT_FALSE(skin::IsSelected(nullptr));
    EXPECT_EQ(skin::GetPos(nullptr), QRect());
}

TEST_F(SkinWindowTest, ControlOperationsChangeTheControls) {
    QWidget* tab = window.FindControl(QStringLiteral("tab_pages"));
    skin::SelectItem(tab, 1);
    EXPECT_EQ(skin::GetCurSel(tab), 1);
    // The switch has pages 0 and 1 only.
    skin::SelectItem(tab, 2);  // out of range: unchanged
    EXPECT_EQ(skin::GetCurSel(tab), 1);

    QWidget* bar = window.FindControl(QStringLiteral("pro_bar"));
    skin::SetValue(bar, 40);
    EXPECT_EQ(skin::GetValue(bar), 40);

    QWidget* go = window.FindControl(QStringLiteral("btn_go"));
    skin::SetText(go, QStringLiteral("Start"));
    EXPECT_EQ(skin::GetText(go), QStringLiteral("Start"));
    // Image, background and text colour are set one after another and read back together, so a
    // setter that wiped out the others' part of the style would fail here.
    skin::SetBkImage(go, QStringLiteral("btn_normal.png"));
    skin::SetBkColor(go, 0xFF007AFF);
    skin::SetTextColor(go, 0xFFFFFFFF);
    // The getter returns the name as it was given, while the style sheet below holds the resolved
    // path.
    EXPECT_EQ(skin::GetBkImage(go), QStringLiteral("btn_normal.png"));
    EXPECT_EQ(skin::GetBkColor(go), 0xFF007AFFu);
    EXPECT_EQ(skin::GetTextColor(go), 0xFFFFFFFFu);
    EXPECT_TRUE(go->styleSheet().contains(skin::ResourceFile(QStringLiteral("btn_normal.png"))));
    // Colours are 0xAARRGGBB: 0xFF007AFF is alpha 255, red 0, green 0x7A = 122 and blue 255,
    // written to the style with alpha last.
    EXPECT_TRUE(go->styleSheet().contains(QStringLiteral("rgba(0, 122, 255, 255)")));
    // An empty name takes the image rule out of the style altogether.
    skin::SetBkImage(go, QString());
    EXPECT_FALSE(go->styleSheet().contains(QStringLiteral("border-image")));
}

}  // namespace
