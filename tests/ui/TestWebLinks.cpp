// The web link table, the link labels, the banner and the About box.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <vector>

#include "LinkLabels.h"
#include "WebCapture.h"
#include "WebLinks.h"

using pw::LinkTarget;

// Checks the link layer through a swapped-in opener: init installs CaptureOpen with
// SetWebOpenerForTesting and clears g_opened, so every open made by a label, the banner, the
// dialog or OpenLinkTarget is recorded in g_opened as an address and show command instead of
// reaching the desktop, and cleanup puts the saved opener back. Data-driven slots pair each
// LinkTarget with its exact address and show command, and widget tests click real, exposed widgets
// and count the captured opens. The metatype declaration lets LinkTarget serve as a QTest data
// column read back with QFETCH. A final slot holds IsWebAddress to the verdict of QUrl's tolerant
// parser.
Q_DECLARE_METATYPE(pw::LinkTarget)

namespace {

// Reads the colour the widget paints its text with in the given palette group, through its own
// foreground role rather than a fixed role, and accepts only pure blue (0, 0, 255); any other
// shade fails.
bool IsBlue(const QWidget& widget, QPalette::ColorGroup group) {
  return widget.palette().color(group, widget.foregroundRole()) == QColor(0, 0, 255);
}

}  // namespace

class TestWebLinks : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function and before each data row, so every case starts with an empty
  // capture list; the returned value is the opener that was in place, kept for cleanup.
  void init() {
    g_opened.clear();
    m_previousOpener = pw::SetWebOpenerForTesting(CaptureOpen);
  }
  // Restores whichever opener init replaced, so no later test keeps the capture function.
  void cleanup() { pw::SetWebOpenerForTesting(m_previousOpener); }

  // Every trigger's address, byte for byte, and its show command.
  void linkTargets_data() {
    // Each row names a target, its whole expected address and its show command; the two button
    // rows expect 5 and every other row expects 1.
    QTest::addColumn<LinkTarget>("target");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("show");
    QTest::newRow("banner") << LinkTarget::Banner
                            << "https://plugwarden.example/?utm_source=PLUGWARDEN_APP_BANNER"
                               "&utm_medium=PLUGWARDEN_APP_BANNER&utm_campaign=PLUGWARDEN_APP"
                            << 1;
    QTest::newRow("label default") << LinkTarget::LabelDefault
                                   << "https://plugwarden.example/?utm_source=PLUGWARDEN_APP_LINK"
                                      "&utm_medium=PLUGWARDEN_APP_LINK&utm_campaign=PLUGWARDEN_APP"
                                   << 1;
    QTest::newRow("line 1003") << LinkTarget::RecoveryAdLine
                               << "https://plugwarden.example/password-recovery/"
                                  "?utm_source=PLUGWARDEN_APP&utm_medium=PLUGWARDEN_APP_LINK"
                                  "&utm_campaign=PLUGWARDEN_APP"
                               << 1;
    QTest::newRow("line 1004") << LinkTarget::NetworkAdLine
                               << "https://plugwarden.example/?utm_source=PLUGWARDEN_APP"
                                  "&utm_medium=PLUGWARDEN_APP_LINK&utm_campaign=PLUGWARDEN_APP"
                               << 1;
    QTest::newRow("button 1015") << LinkTarget::RecoveryButton
                                 << "https://plugwarden.example/password-recovery/"
                                    "?utm_source=PLUGWARDEN_APP"
                                    "&utm_medium=PLUGWARDEN_APP_RECOVERYBUTTON"
                                    "&utm_campaign=PLUGWARDEN_APP"
                                 << 5;
    QTest::newRow("button 1014") << LinkTarget::SecurityButton
                                 << "https://plugwarden.example/network-auditor/"
                                    "?utm_source=PLUGWARDEN_APP"
                                    "&utm_medium=PLUGWARDEN_APP_SECURITYBUTTON"
                                    "&utm_campaign=PLUGWARDEN_APP"
                                 << 5;
    QTest::newRow("menu 32775") << LinkTarget::MenuProductPage
                                << "https://plugwarden.example/plugwarden/"
                                   "?utm_source=PLUGWARDEN_APP&utm_medium=PLUGWARDEN_APP"
                                   "&utm_campaign=PLUGWARDEN_APP"
                                << 1;
    QTest::newRow("menu 32776") << LinkTarget::MenuFreeware
                                << "https://plugwarden.example/freeware/"
                                   "?utm_source=PLUGWARDEN_APP&utm_medium=PLUGWARDEN_APP"
                                   "&utm_campaign=PLUGWARDEN_APP"
                                << 1;
    QTest::newRow("menu 32777") << LinkTarget::MenuPasswordRecovery
                                << "https://plugwarden.example/password-recovery/"
                                   "?utm_source=PLUGWARDEN_APP&utm_medium=PLUGWARDEN_APP"
                                   "&utm_campaign=PLUGWARDEN_APP"
                                << 1;
    QTest::newRow("menu 32778") << LinkTarget::MenuNetworkSecurity
                                << "https://plugwarden.example/?utm_source=PLUGWARDEN_APP"
                                   "&utm_medium=PLUGWARDEN_APP&utm_campaign=PLUGWARDEN_APP"
                                << 1;
  }
  void linkTargets() {
    // Checks address and show command both as plain lookups and through the open path, so a target
    // whose lookup is right but whose open passes different values still fails.
    QFETCH(LinkTarget, target);
    QFETCH(QString, address);
    QFETCH(int, show);
    QCOMPARE(pw::LinkAddress(target), address);
    QCOMPARE(pw::LinkShowCommand(target), show);
    pw::OpenLinkTarget(target);
    // Exactly one capture per open call; a missing or extra call fails here, before the indexing
    // below.
    QCOMPARE(g_opened.size(), size_t{1});
    // Comparing the UTF-8 bytes rather than the QStrings makes this the byte-for-byte check the
    // data rows promise.
    QCOMPARE(g_opened[0].address.toUtf8(), address.toUtf8());
    QCOMPARE(g_opened[0].showCommand, show);
  }

  // Handing in no opener puts the desktop's back rather than leaving a null one to call.
  void openerSeamRestores() {
    // The first swap returns the opener installed by init, showing the setter hands back the
    // previous value.
    QVERIFY(pw::SetWebOpenerForTesting(nullptr) == &CaptureOpen);
    // After nullptr went in, reinstalling CaptureOpen returns what was in place; being neither
    // null nor CaptureOpen shows the null was swapped for a different, non-null opener.
    const pw::WebOpener restored = pw::SetWebOpenerForTesting(CaptureOpen);
    QVERIFY(restored != nullptr);
    QVERIFY(restored != &CaptureOpen);
  }

  void linkLabelOpensItsAddress() {
    // The parent counts the mouse presses that reach it, so the test can see which clicks the
    // label keeps and which it passes on.
    struct Window : QWidget {
      int presses = 0;
      void mousePressEvent(QMouseEvent*) override { ++presses; }
    } window;
    auto* label = new pw::LinkLabel(&window);
    label->setText("Some advertisement");
    label->resize(200, 20);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A new label starts with the LabelDefault address before any SetURL call.
    QCOMPARE(label->URL(), pw::LinkAddress(LinkTarget::LabelDefault));
    QTest::mouseClick(label, Qt::LeftButton);
    label->SetURL("https://example.org/x?y=1");
    QTest::mouseClick(label, Qt::LeftButton);
    QTest::mouseClick(label, Qt::RightButton);  // only the left button opens
    QTest::mouseClick(label, Qt::MiddleButton);
    // Two captures: the left click before SetURL and the one after it; the right and middle clicks
    // open nothing.
    QCOMPARE(g_opened.size(), size_t{2});
    QCOMPARE(g_opened[0].address, pw::LinkAddress(LinkTarget::LabelDefault));
    QCOMPARE(g_opened[0].showCommand, pw::kShowNormal);
    QCOMPARE(g_opened[1].address, QString("https://example.org/x?y=1"));
    QCOMPARE(g_opened[1].showCommand, pw::kShowNormal);
    QCOMPARE(window.presses, 2);  // the window hears of the other buttons, not of the links
  }

  // An empty address takes the label's own text, and keeps it after the text changes.
  void linkLabelWithEmptyAddressOpensItsText() {
    // A top-level label, so it can be exposed and clicked without a parent.
    pw::LinkLabel label;
    label.setText("https://example.org/own");
    label.SetURL(QString());
    label.resize(200, 20);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QTest::mouseClick(&label, Qt::LeftButton);
    // By the first click the text has become the stored address, which is why the later setText
    // leaves the second open unchanged.
    QCOMPARE(label.URL(), QString("https://example.org/own"));
    label.setText("changed");
    QTest::mouseClick(&label, Qt::LeftButton);
    QCOMPARE(g_opened.size(), size_t{2});
    QCOMPARE(g_opened[0].address, QString("https://example.org/own"));
    QCOMPARE(g_opened[1].address, QString("https://example.org/own"));
  }

  void linkLabelLooks() {
    QWidget window;
    // A distinct 13-point font on the parent lets the test tell the dialog's font apart from any
    // default the label might pick.
    QFont dialogFont("Sans Serif", 13);
    window.setFont(dialogFont);
    auto* label = new pw::LinkLabel(&window);
    label->setText("link");
    // Blue and underlined in every state, the dialog's own font otherwise.
    QVERIFY(IsBlue(*label, QPalette::Active));
    QVERIFY(IsBlue(*label, QPalette::Inactive));
    QVERIFY(label->font().underline());
    QCOMPARE(label->font().pointSize(), 13);
    // The underline must live on the label's font alone; the parent's font staying plain shows the
    // label did not alter the font it inherited.
    QVERIFY(!window.font().underline());
    QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    // The custom cursor comes from a resource that may be absent; without it the label must keep
    // the arrow, with it a bitmap cursor whose hotspot is (5, 0).
    if (QPixmap(":/pw/cursor131.png").isNull()) {
      QCOMPARE(label->cursor().shape(), Qt::ArrowCursor);
    } else {
      QCOMPARE(label->cursor().shape(), Qt::BitmapCursor);
      QCOMPARE(label->cursor().hotSpot(), QPoint(5, 0));
    }
  }

  void bannerOpensTheHomePage() {
    pw::BannerLabel banner;
    // Sized like the banner picture, so the click at (600, 80) near the bottom-right corner still
    // lands inside; the right click before it must open nothing.
    banner.resize(609, 86);
    banner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&banner));
    QTest::mouseClick(&banner, Qt::RightButton);
    QTest::mouseClick(&banner, Qt::LeftButton, {}, QPoint(600, 80));
    // Only the left click counts, so a right-click open would make this two.
    QCOMPARE(g_opened.size(), size_t{1});
    QCOMPARE(g_opened[0].address,
             QString("https://plugwarden.example/?utm_source=PLUGWARDEN_APP_BANNER"
                     "&utm_medium=PLUGWARDEN_APP_BANNER&utm_campaign=PLUGWARDEN_APP"));
    QCOMPARE(g_opened[0].showCommand, pw::kShowNormal);
    QCOMPARE(banner.focusPolicy(), Qt::NoFocus);
    const QPixmap picture(":/pw/banner140.png");
    // The pixmap size is checked only when the picture resource loads; a null picture gives
    // nothing to compare.
    if (!picture.isNull()) QCOMPARE(banner.pixmap().size(), QSize(609, 86));
  }

  void aboutBoxTexts() {
    pw::AboutDialog about;
    QCOMPARE(about.windowTitle(), QString("About Plugwarden"));
    QStringList texts;
    // Collects every non-empty label text so the failure message below can list what the box
    // actually shows.
    for (const QLabel* label : about.findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) texts << label->text();
    }
    // PW_VERSION must be a string literal here, since it is joined to the prefix by literal
    // concatenation.
    QVERIFY2(texts.contains("Plugwarden Version " PW_VERSION), qPrintable(texts.join('|')));
    // The two link lines are found by object name, so renaming either breaks both this test and
    // the click test below.
    auto* notice = about.findChild<pw::LinkLabel*>("id1010");
    auto* web = about.findChild<pw::LinkLabel*>("id1011");
    QVERIFY(notice != nullptr);
    QVERIFY(web != nullptr);
    QCOMPARE(notice->text(), pw::AboutNoticeText());
    QCOMPARE(web->text(), pw::AboutWebAddressText());
    QVERIFY(!notice->text().isEmpty());
    QVERIFY(web->text().startsWith("https://"));
    auto* ok = about.findChild<QPushButton*>("id1");
    QVERIFY(ok != nullptr);
    QCOMPARE(ok->text(), QString("OK"));
    QVERIFY(ok->isDefault());

    // OK is the only control the Tab key reaches.
    QList<QWidget*> tabStops;
    // Any widget whose policy includes the TabFocus bit counts, which covers StrongFocus and
    // WheelFocus too; the labels' NoFocus keeps them out.
    for (QWidget* child : about.findChildren<QWidget*>()) {
      if (child->focusPolicy() & Qt::TabFocus) tabStops << child;
    }
    QCOMPARE(tabStops, QList<QWidget*>{ok});
  }

  // Both lines are links to the home page with the link query, the notice line included.
  void aboutBoxLinesOpenTheHomePage_data() {
    // Each row holds an object name looked up in the shown dialog.
    QTest::addColumn<QString>("line");
    QTest::newRow("notice 1010") << "id1010";
    QTest::newRow("web address 1011") << "id1011";
  }
  void aboutBoxLinesOpenTheHomePage() {
    QFETCH(QString, line);
    pw::AboutDialog about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto* label = about.findChild<pw::LinkLabel*>(line);
    QVERIFY(label != nullptr);
    QVERIFY(label->isVisible());
    // The label must lie wholly inside the dialog, or a click at its position could miss it.
    QVERIFY(about.rect().contains(label->geometry()));
    // Clicks 2 pixels from the left edge at mid-height, a point inside even a short text.
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(2, label->height() / 2));
    QCOMPARE(g_opened.size(), size_t{1});
    // The same string as the LabelDefault row above, so both lines carry the default link query.
    QCOMPARE(g_opened[0].address,
             QString("https://plugwarden.example/?utm_source=PLUGWARDEN_APP_LINK"
                     "&utm_medium=PLUGWARDEN_APP_LINK&utm_campaign=PLUGWARDEN_APP"));
    QCOMPARE(g_opened[0].showCommand, pw::kShowNormal);
    QVERIFY(about.isVisible());  // a link click does not close the box
  }

  void aboutBoxClosesWithOkAndEscape_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("OK") << false;
    QTest::newRow("Escape") << true;
  }
  void aboutBoxClosesWithOkAndEscape() {
    QFETCH(bool, escape);
    pw::AboutDialog about;
    // exec() blocks in its own event loop, so the click or key press is queued with a zero timer
    // to run once that loop is running.
    QTimer::singleShot(0, &about, [&about, escape] {
      if (escape) {
        QTest::keyClick(&about, Qt::Key_Escape);
      } else {
        QTest::mouseClick(about.findChild<QPushButton*>("id1"), Qt::LeftButton);
      }
    });
    QTimer watchdog;  // a box that ignores both would otherwise hang the test
    watchdog.setSingleShot(true);
    // done(99) ends exec with a code that is neither Accepted nor Rejected, so a box that ignores
    // both shows up as a failed comparison.
    connect(&watchdog, &QTimer::timeout, &about, [&about] { about.done(99); });
    watchdog.start(5000);
    const int result = about.exec();
    QCOMPARE(result, escape ? int(QDialog::Rejected) : int(QDialog::Accepted));
    // Closing the box, either way, must open nothing.
    QCOMPARE(g_opened.size(), size_t{0});
  }

  // The row links the list opens are judged without Qt; the rule agrees with Qt's own URL
  // parser (tolerant, a host, http or https), which the window used before.
  void webAddressRuleAgreesWithQUrl() {
    // Mixes addresses QUrl accepts with missing schemes, other schemes, empty hosts, spaces and a
    // bad port; the expected answer for each is computed from QUrl rather than written down. The
    // one literal is split after its hex escapes because a hex escape would otherwise swallow the
    // following c as another hex digit.
    const char* const texts[] = {"http://example.org/",
                                 "https://example.org/info?id=1#top",
                                 "HTTP://EXAMPLE.ORG",
                                 "http://user:pw@example.org:8080/x",
                                 "http://[::1]:8080/",
                                 "http://b\xc3\xbc"
                                 "cher.example/",
                                 "http://example.org/a b",
                                 "",
                                 "example.org",
                                 "file:///etc/passwd",
                                 "/usr/bin/xterm",
                                 "javascript:alert(1)",
                                 "ftp://example.org/",
                                 "http:example.org",
                                 "http:///path",
                                 "http://:80/",
                                 "http://exa mple.org/",
                                 "http://example.org:80x/",
                                 "mailto:a@example.org",
                                 "https://good.example/",
                                 "http://a/",
                                 "http://row0/"};
    for (const char* text : texts) {
      // Tolerant mode matches how the window parsed links; the scheme is lowered so an upper-case
      // HTTP still counts.
      const QUrl url(QString::fromUtf8(text), QUrl::TolerantMode);
      const QString scheme = url.scheme().toLower();
      const bool qt = url.isValid() && !url.host().isEmpty() &&
                      (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
      // The text doubles as the failure message, naming the address on which the two rules
      // disagree.
      QVERIFY2(pw::app::IsWebAddress(text) == qt, text);
    }
    // Except control characters: Qt would escape them, but a shell is handed the text as it is,
    // and no real link carries them.
    for (const char* text : {"http://example.org/\r\nX: y", "http://example.org/\x01"}) {
      // Pinning that QUrl accepts these shows that IsWebAddress rejecting them is a real
      // difference from QUrl, not agreement.
      QVERIFY(QUrl(QString::fromUtf8(text), QUrl::TolerantMode).isValid());
      QVERIFY2(!pw::app::IsWebAddress(text), text);
    }
  }

 private:
  // The opener that was in place before init swapped in the capture; null until the first init
  // runs.
  pw::WebOpener m_previousOpener = nullptr;
};

// Generates main with an application object, which the tests need because they create and show
// widgets.
QTEST_MAIN(TestWebLinks)
#include "TestWebLinks.moc"
