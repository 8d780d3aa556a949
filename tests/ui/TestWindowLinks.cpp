// The main window's web links: banner, the two advertisement lines, the two "Download Now!"
// buttons, the "Files" menu's page commands and its About command.
#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QtTest>
#include <vector>

#include "ControlIds.h"
#include "LinkLabels.h"
#include "ScannerDialog.h"
#include "WebCapture.h"
#include "WebLinks.h"

namespace {

// Looks only one level down: each menu-bar entry that has a submenu, then that submenu's own
// actions, matched on their "commandId" property. Entries without a submenu are skipped. Deeper
// submenus are not searched. The result is nullptr when nothing matches.
QAction* MenuCommand(pw::ScannerDialog& dialog, int commandId) {
  for (QAction* top : dialog.MenuBar()->actions()) {
    if (top->menu() == nullptr) continue;
    for (QAction* action : top->menu()->actions()) {
      if (action->property("commandId").toInt() == commandId) return action;
    }
  }
  return nullptr;
}

}  // namespace

class TestWindowLinks : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The opener is swapped before the dialog exists, and cleanupTestCase restores it only after
    // the dialog is destroyed, so every click in these tests lands in g_opened.
    m_previousOpener = pw::SetWebOpenerForTesting(CaptureOpen);
    m_dialog = std::make_unique<pw::ScannerDialog>();
    m_dialog->show();
    // Waits until the window is exposed, so the visibility checks and synthetic clicks below act
    // on a shown window.
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
  }
  void cleanupTestCase() {
    m_dialog.reset();
    pw::SetWebOpenerForTesting(m_previousOpener);
  }
  // Runs before every test function and every data row, so each row's count of opened pages starts
  // at zero.
  void init() { g_opened.clear(); }

  // Line 1004 leads to the home page while its button 1014 leads to the auditor's page; line
  // 1003 and button 1015 share the recovery page with different mediums.
  void triggers_data() {
    // Rows with a nonzero control are clicked; rows with 0 look up their menu command instead.
    QTest::addColumn<int>("control");  // a control id, or 0 with a menu command
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("address");
    // The show command the opener must receive: the two "Download Now!" buttons expect 5, every
    // other row 1.
    QTest::addColumn<int>("show");
    QTest::newRow("banner 1002") << 1002 << 0
                                 << "https://plugwarden.example/?utm_source=PLUGWARDEN_APP_BANNER"
                                    "&utm_medium=PLUGWARDEN_APP_BANNER&utm_campaign=PLUGWARDEN_APP"
                                 << 1;
    QTest::newRow("line 1003") << 1003 << 0
                               << "https://plugwarden.example/password-recovery/"
                                  "?utm_source=PLUGWARDEN_APP&utm_medium=PLUGWARDEN_APP_LINK"
                                  "&utm_campaign=PLUGWARDEN_APP"
                               << 1;
    QTest::newRow("line 1004") << 1004 << 0
                               << "https://plugwarden.example/?utm_source=PLUGWARDEN_APP"
                                  "&utm_medium=PLUGWARDEN_APP_LINK&utm_campaign=PLUGWARDEN_APP"
                               << 1;
    QTest::newRow("button 1014") << 1014 << 0
                                 << "https://plugwarden.example/network-auditor/"
                                    "?utm_source=PLUGWARDEN_APP"
                                    "&utm_medium=PLUGWARDEN_APP_SECURITYBUTTON"
                                    "&utm_campaign=PLUGWARDEN_APP"
                                 << 5;
    QTest::newRow("button 1015") << 1015 << 0
                                 << "https://plugwarden.example/password-recovery/"
                                    "?utm_source=PLUGWARDEN_APP"
                                    "&utm_medium=PLUGWARDEN_APP_RECOVERYBUTTON"
                                    "&utm_campaign=PLUGWARDEN_APP"
                                 << 5;
    QTest::newRow("menu 32775") << 0 << 32775
                                << "https://plugwarden.example/plugwarden/"
                                   "?utm_source=PLUGWARDEN_APP&utm_medium=PLUGWARDEN_APP"
                                   "&utm_campaign=PLUGWARDEN_APP"
                                << 1;
    QTest::newRow("menu 32776") << 0 << 32776
                                << "https://plugwarden.example/freeware/"
                                   "?utm_source=PLUGWARDEN_APP&utm_medium=PLUGWARDEN_APP"
                                   "&utm_campaign=PLUGWARDEN_APP"
                                << 1;
    QTest::newRow("menu 32777") << 0 << 32777
                                << "https://plugwarden.example/password-recovery/"
                                   "?utm_source=PLUGWARDEN_APP&utm_medium=PLUGWARDEN_APP"
                                   "&utm_campaign=PLUGWARDEN_APP"
                                << 1;
    QTest::newRow("menu 32778") << 0 << 32778
                                << "https://plugwarden.example/?utm_source=PLUGWARDEN_APP"
                                   "&utm_medium=PLUGWARDEN_APP&utm_campaign=PLUGWARDEN_APP"
                                << 1;
  }
  void triggers() {
    QFETCH(int, control);
    QFETCH(int, command);
    QFETCH(QString, address);
    QFETCH(int, show);
    if (control != 0) {
      QWidget* widget = pw::FindControl(m_dialog.get(), control);
      QVERIFY2(widget != nullptr, qPrintable(QString::number(control)));
      QVERIFY(widget->isVisible());
      // Only buttons have their caption checked; the banner and the advertisement lines are
      // clicked without one.
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        QCOMPARE(button->text(), QString("Download Now!"));
      }
      // Clicks 3 pixels in from the left edge at half the height; for example, a 20-pixel-high
      // widget is clicked at (3, 10).
      QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, widget->height() / 2));
    } else {
      QAction* action = MenuCommand(*m_dialog, command);
      QVERIFY(action != nullptr);
      // trigger() emits the action's signal directly, so any page it opens is already captured
      // when the checks below run.
      action->trigger();
    }
    // Exactly one page per row: a control that opened nothing, or opened twice, fails here.
    QCOMPARE(g_opened.size(), size_t{1});
    QCOMPARE(g_opened[0].address.toUtf8(), address.toUtf8());
    QCOMPARE(g_opened[0].showCommand, show);
  }

  void adLinesLookLikeLinks() {
    for (int id : {1003, 1004}) {
      auto* line = qobject_cast<pw::LinkLabel*>(pw::FindControl(m_dialog.get(), id));
      QVERIFY(line != nullptr);
      QVERIFY(!line->text().isEmpty());
      QVERIFY(line->font().underline());
      // The Inactive colour group is checked, and it must be pure blue (0, 0, 255).
      QCOMPARE(line->palette().color(QPalette::Inactive, QPalette::WindowText), QColor(0, 0, 255));
    }
  }

  // Each About request builds a new box; both of its lines open the home page.
  void aboutCommandOpensANewBoxEachTime() {
    QAction* about = MenuCommand(*m_dialog, 32779);
    QVERIFY(about != nullptr);
    std::vector<const QObject*> boxes;
    for (int round = 0; round < 2; ++round) {
      // Queued before trigger() below, this fires once the About box's modal loop is running, and
      // it finds the box as the active modal widget. It clicks the line named "id1010" and accepts
      // the box, which lets trigger() return. If some other modal widget is active, it leaves it
      // for the watchdog.
      QTimer::singleShot(0, this, [&boxes] {
        auto* box = qobject_cast<pw::AboutDialog*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        boxes.push_back(box);
        auto* line = box->findChild<pw::LinkLabel*>("id1010");
        if (line != nullptr) QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(2, 2));
        box->accept();
      });
      // A local timer, so it stops when each round ends and cannot fire into the next round's box.
      QTimer watchdog;  // closes whatever is still open so a missing box cannot hang the test
      watchdog.setSingleShot(true);
      connect(&watchdog, &QTimer::timeout, this, [] {
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
      });
      watchdog.start(5000);
      // Returns only once the box has been closed, either by the queued lambda or by the watchdog
      // after 5000 ms.
      about->trigger();
    }
    // One box per round, so two rounds must have seen two boxes.
    QCOMPARE(boxes.size(), size_t{2});
    QCOMPARE(m_dialog->findChildren<pw::AboutDialog*>().size(), 0);  // destroyed when closed
    // One click per round, so two pages in all.
    QCOMPARE(g_opened.size(), size_t{2});
    for (const Opened& opened : g_opened) {
      QCOMPARE(opened.address, pw::LinkAddress(pw::LinkTarget::LabelDefault));
    }
  }

 private:
  // The opener that was in place before the swap; cleanupTestCase puts it back.
  pw::WebOpener m_previousOpener = nullptr;
  // Owned here so that cleanupTestCase can destroy the dialog before the opener is restored.
  std::unique_ptr<pw::ScannerDialog> m_dialog;
};

// Supplies main(), which creates the application object that the widgets need.
QTEST_MAIN(TestWindowLinks)
#include "TestWindowLinks.moc"
