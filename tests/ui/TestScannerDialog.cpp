/*
 * Qt Test suite that drives ScannerDialog through fakes instead of real services: an in-memory
 * registry holding five object keys, a scripted network, fixed message texts, and a callback that
 * collects every shown message into m_shown. Almost every test builds a fresh dialog with
 * MakeDialog, starts a scan with OnScan, and waits for ScanFinished. It then checks the list rows,
 * state pictures, shown messages and network counters. The registry, network and message fakes,
 * m_shown and g_opened are shared by all test functions. init resets the counters before each
 * test, and initTestCase fills the registry once and routes every opened link into g_opened.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "AddressCtrl.h"
#include "ControlIds.h"
#include "DialogUnits.h"
#include "FakeServiceManager.h"
#include "Pictures.h"
#include "ResultListCtrl.h"
#include "ScannerDialog.h"
#include "WebLinks.h"
#include "WindowTestDoubles.h"
#include "platform/memory/InMemoryRegistry.h"

namespace {

using pw::FindControl;
namespace ids = pw::ids;

using pw::test::EndlessRegistry;
using pw::test::FixedMessages;
using pw::test::GatedRegistry;
using pw::test::kBhoKey;
using pw::test::ScriptedNetwork;
// Database text handed to each dialog unless a test passes its own. The expected cells and
// pictures of a default scan come from its entries.
constexpr const char* kDatabase = pw::test::kWindowDatabase;

// CaptureOpen captures nothing, so the addresses it receives are kept in this namespace-level
// vector. init empties it before each test, so a test sees only the links opened during its own
// run.
std::vector<QString> g_opened;
// The int argument is ignored; only the address is recorded.
void CaptureOpen(const QString& address, int) { g_opened.push_back(address); }

}  // namespace

// QtTest uses one object for all test functions, so the members below persist from test to test.
// Only what init resets starts fresh.
class TestScannerDialog : public QObject {
  Q_OBJECT

 private:
  // Filled once in initTestCase and used by every dialog made without a registry argument. Tests
  // that need other behaviour wrap it (endless, gated, service-gated) or build their own registry.
  pw::InMemoryRegistry m_registry;
  // Its counters are checked after scans. connectResult scripts the outcome of the next
  // connection.
  ScriptedNetwork m_network;
  FixedMessages m_messages;
  // Every text the dialog shows through the callback, in order. Tests compare its size and
  // contents to prove that a message appeared exactly once or not at all.
  QStringList m_shown;

  // Without arguments this gives the shared registry, the default database text, the default
  // whole-scan limit and an empty site database path. A test overrides only the trailing
  // parameters it needs.
  std::unique_ptr<pw::ScannerDialog> MakeDialog(
      pw::RegistryService* registry = nullptr, std::string database = kDatabase,
      std::chrono::milliseconds scanLimit = pw::WholeScanLimit(pw::kDefaultOperationTimeoutMs),
      const std::string& siteDatabase = {}) {
    // Positional order: registry, network, messages, show callback, database text, scan limit. The
    // callback captures this, so each dialog must be destroyed before the test object; every
    // dialog here is local to one test function.
    pw::ScanServices services{
        registry ? *registry : m_registry,
        m_network,
        m_messages,
        [this](const std::string& text) { m_shown << QString::fromStdString(text); },
        std::move(database),
        scanLimit};
    // The site database path is not among the positional fields, so it is assigned after
    // construction.
    services.siteDatabasePath = siteDatabase;
    return std::make_unique<pw::ScannerDialog>(std::move(services));
  }
  template <typename T>
  static T* Control(pw::ScannerDialog& dialog, int id) {
    // Result is null when no widget has this id or the widget is not a T. The warning names the
    // id, so a wrong id can be found in the test log.
    auto* control = qobject_cast<T*>(FindControl(&dialog, id));
    if (control == nullptr) qWarning("control %d missing", id);
    return control;
  }
  static bool RunScan(pw::ScannerDialog& dialog) {
    // The spy is attached before OnScan so that the finish signal of this scan is counted. False
    // means no ScanFinished arrived within 10 seconds.
    QSignalSpy finished(&dialog, &pw::ScannerDialog::ScanFinished);
    dialog.OnScan();
    return finished.wait(10000);
  }
  // Renders the column-0 icon at the 16x15 state size and converts it to ARGB32, so that it
  // compares pixel for pixel with StateImage. A row without an item or icon gives a null image,
  // which matches no state picture.
  static QImage CellImage(pw::ResultListCtrl* list, int row) {
    QTableWidgetItem* item = list->item(row, 0);
    if (item == nullptr || item->icon().isNull()) return {};
    return item->icon().pixmap(QSize(16, 15)).toImage().convertToFormat(QImage::Format_ARGB32);
  }
  static QImage StateImage(const pw::ScannerDialog& dialog, int index) {
    // value() yields a null pixmap for an index outside the list instead of asserting.
    return dialog.StateImages().value(index).toImage().convertToFormat(QImage::Format_ARGB32);
  }

 private slots:
  // Runs before every test function. connectResult goes back to 0, under which connections in the
  // other tests succeed. lastUser is not reset, because each connection overwrites it.
  void init() {
    m_shown.clear();
    m_network.connectResult = 0;
    m_network.connects = m_network.cancels = 0;
    g_opened.clear();
  }

  void initTestCase() {
    // The five subkeys below are the objects that every default scan reports, which is why those
    // scans expect five rows.
    m_registry.AddKey(kBhoKey);
    for (const char* id :
         {"{11111111-1111-1111-1111-111111111111}", "{22222222-2222-2222-2222-222222222222}",
          "{33333333-3333-3333-3333-333333333333}", "{44444444-4444-4444-4444-444444444444}",
          "{99999999-9999-9999-9999-999999999999}"}) {
      m_registry.AddKey(std::string(kBhoKey) + "\\" + id);
    }
    // From here on, a link opened by any dialog lands in g_opened instead of a browser.
    pw::SetWebOpenerForTesting(CaptureOpen);
  }

  void FreshStart() {
    // Initial state before any input: local address, current-credentials mode, credential controls
    // disabled and empty, the password edit masked, and an empty list with its five fixed columns.
    auto dialog = MakeDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Plugwarden"));
    QCOMPARE(QString::fromLatin1(dialog->Address()->GetAddressText()), QStringLiteral("127.0.0.1"));
    QVERIFY(Control<QRadioButton>(*dialog, ids::kCurrentCredentials)->isChecked());
    QVERIFY(!Control<QRadioButton>(*dialog, ids::kNullSession)->isChecked());
    QVERIFY(!Control<QRadioButton>(*dialog, ids::kAdminCredentials)->isChecked());
    for (int id : {ids::kUserName, ids::kPassword, ids::kUserNameLabel, ids::kPasswordLabel}) {
      QVERIFY2(!FindControl(dialog.get(), id)->isEnabled(), qPrintable(QString::number(id)));
    }
    QVERIFY(Control<QLineEdit>(*dialog, ids::kUserName)->text().isEmpty());
    QVERIFY(Control<QLineEdit>(*dialog, ids::kPassword)->text().isEmpty());
    QCOMPARE(Control<QLineEdit>(*dialog, ids::kPassword)->echoMode(), QLineEdit::Password);

    pw::ResultListCtrl* list = dialog->ResultList();
    QCOMPARE(list->GetItemCount(), 0);
    const QStringList headings{"ObjectID", "Type", "File", "Description", "URL"};
    // Pixel widths of the five columns, together 980.
    const int widths[] = {200, 70, 150, 150, 410};
    QCOMPARE(list->columnCount(), 5);
    for (int column = 0; column < 5; ++column) {
      QCOMPARE(list->horizontalHeaderItem(column)->text(), headings[column]);
      QCOMPARE(list->columnWidth(column), widths[column]);
    }
    QCOMPARE(dialog->StateImages().size(), 3);
    QVERIFY(!dialog->windowIcon().isNull());
    QVERIFY(Control<QPushButton>(*dialog, ids::kScan)->isDefault());

    // Focus is checked only after the window is active; before that, focusWidget can be null.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
  }

  // Every control of the template, at its place in dialog units and with its text.
  void ControlsAtTheirPlaces_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QString>("text");
    const auto row = [](int id, const char* name, QRect units, const char* text) {
      QTest::newRow(name) << id << QString::fromLatin1(name) << units << QString::fromLatin1(text);
    };
    row(1000, "id1000", QRect(7, 143, 409, 213), "");
    row(1001, "id1001", QRect(350, 111, 61, 15), "BHO Scan");
    row(1002, "id1002", QRect(7, 7, 409, 54), "");
    row(1003, "id1003", QRect(12, 63, 320, 8), "");
    row(1004, "id1004", QRect(12, 74, 335, 8), "");
    row(1005, "id1005", QRect(56, 89, 100, 15), "");
    row(-1, "labelIpAddress", QRect(13, 92, 37, 8), "IP Address:");
    row(1006, "id1006", QRect(170, 91, 51, 10), "Null Session");
    row(1007, "id1007", QRect(228, 91, 72, 10), "Current credentials");
    row(1008, "id1008", QRect(307, 91, 104, 10), "Admin User Name/Password");
    row(1009, "id1009", QRect(56, 111, 100, 14), "");
    row(1012, "id1012", QRect(13, 113, 35, 8), "Username:");
    row(1010, "id1010", QRect(215, 111, 100, 14), "");
    row(1013, "id1013", QRect(172, 113, 34, 8), "Password:");
    row(-1, "labelHint", QRect(13, 129, 395, 8),
        "To scan your local computer set IP Address: 127.0.0.1 , for scanning a  remote "
        "computer administrator rights are required...");
    row(1014, "id1014", QRect(350, 75, 61, 12), "Download Now!");
    row(1015, "id1015", QRect(350, 62, 61, 12), "Download Now!");
  }
  void ControlsAtTheirPlaces() {
    QFETCH(int, id);
    QFETCH(QString, name);
    QFETCH(QRect, units);
    QFETCH(QString, text);
    auto dialog = MakeDialog();
    auto* control = dialog->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->property("controlId").toInt(), id);
    // Controls with their own identifier must also be reachable through FindControl, and reach the
    // same widget found by name.
    if (id != ids::kStatic) QCOMPARE(FindControl(dialog.get(), id), control);
    const pw::DialogBaseUnits base = pw::BaseUnitsForFont(dialog->font());
    // Template coordinates are relative to the client area below the menu bar, so the converted
    // rectangle is moved down by the menu bar's height.
    QRect expected = pw::DialogUnitsToPixels(units, base);
    expected.translate(0, dialog->MenuBarHeight());
    QCOMPARE(control->geometry(), expected);
    if (!text.isEmpty()) {
      // Buttons are checked through QAbstractButton; any other control that has a text must be a
      // QLabel.
      if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QCOMPARE(button->text(), text);
      } else {
        QCOMPARE(qobject_cast<QLabel*>(control)->text(), text);
      }
    }
    // The whole client area is 423x363 dialog units. Equal minimum and maximum sizes mean the
    // window cannot be resized.
    const QRect client = pw::DialogUnitsToPixels(QRect(0, 0, 423, 363), base);
    QCOMPARE(dialog->size(), QSize(client.width(), client.height() + dialog->MenuBarHeight()));
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
  }

  void MenuBarCommands() {
    auto dialog = MakeDialog();
    QMenuBar* bar = dialog->MenuBar();
    QCOMPARE(bar->actions().size(), 1);
    QCOMPARE(bar->actions().first()->text(), QStringLiteral("Files"));
    QStringList texts;
    QList<int> commands;
    // Separators appear as "-" in the texts but carry no command, so five commands come from the
    // nine entries.
    for (QAction* action : bar->actions().first()->menu()->actions()) {
      texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
      if (!action->isSeparator()) commands << action->property("commandId").toInt();
    }
    QCOMPARE(texts,
             (QStringList{"Product Page", "-", "Freeware Software", "-", "Password Recovery Tools",
                          "-", "Network Security Tools", "-", "About"}));
    QCOMPARE(commands, (QList<int>{32775, 32776, 32777, 32778, 32779}));
    // Triggering the first entry must pass the product page address to the opener, and nothing
    // else.
    bar->actions().first()->menu()->actions().first()->trigger();
    QCOMPARE(g_opened, std::vector<QString>{pw::LinkAddress(pw::LinkTarget::MenuProductPage)});
  }

  // Mode changes in sequence: after each, exactly one button is marked and the four
  // credential controls are enabled exactly in the admin mode; typed texts stay.
  void CredentialInvariant() {
    auto dialog = MakeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto* user = Control<QLineEdit>(*dialog, ids::kUserName);
    auto* password = Control<QLineEdit>(*dialog, ids::kPassword);
    // The sequence switches between all three modes and also clicks the current-credentials button
    // twice in a row, so clicking a button that is already checked is tested too.
    const int sequence[] = {ids::kAdminCredentials,   ids::kNullSession,
                            ids::kAdminCredentials,   ids::kCurrentCredentials,
                            ids::kCurrentCredentials, ids::kNullSession,
                            ids::kAdminCredentials};
    bool typed = false;
    // The texts are typed on the first admin step and first checked at the next step. Every later
    // mode, including those that disable the edits, must then keep them.
    for (int mode : sequence) {
      QTest::mouseClick(FindControl(dialog.get(), mode), Qt::LeftButton);
      int marked = 0;
      for (int id : {ids::kNullSession, ids::kCurrentCredentials, ids::kAdminCredentials}) {
        if (Control<QRadioButton>(*dialog, id)->isChecked()) {
          ++marked;
          QCOMPARE(id, mode);
        }
      }
      QCOMPARE(marked, 1);
      const bool admin = mode == ids::kAdminCredentials;
      for (int id : {ids::kUserName, ids::kPassword, ids::kUserNameLabel, ids::kPasswordLabel}) {
        QCOMPARE(FindControl(dialog.get(), id)->isEnabled(), admin);
      }
      // The strings take the edits' texts at each mode change.
      if (typed) {
        QCOMPARE(user->text(), QStringLiteral("administrator"));
        QCOMPARE(password->text(), QStringLiteral("s3cret"));
        QCOMPARE(dialog->UserName(), std::string("administrator"));
        QCOMPARE(dialog->Password(), std::string("s3cret"));
      }
      if (admin && !typed) {
        QTest::keyClicks(user, "administrator");
        QTest::keyClicks(password, "s3cret");
        typed = true;
      }
      // The mode reported by the dialog must follow the last clicked button.
      const pw::CredentialMode expected =
          mode == ids::kNullSession          ? pw::CredentialMode::NullSession
          : mode == ids::kCurrentCredentials ? pw::CredentialMode::CurrentCredentials
                                             : pw::CredentialMode::AdminCredentials;
      QCOMPARE(dialog->GetCredentialMode(), expected);
    }
  }

  void TabOrder() {
    auto dialog = MakeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    // Records the owner of the focus for eight Tab presses. Focus can sit on a child widget
    // without an identifier, such as an inner editor, so the walk climbs to the nearest ancestor
    // that has the controlId property. Eight steps are more than one full cycle, so the wrap back
    // to the list is seen.
    const auto walk = [&] {
      QStringList names;
      for (int i = 0; i < 8; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QWidget* owner = focus;
        while (owner != nullptr && !owner->property("controlId").isValid())
          owner = owner->parentWidget();
        names << (owner ? owner->objectName() : QStringLiteral("?"));
        QTest::keyClick(focus, Qt::Key_Tab);
      }
      return names;
    };
    // With the credentials disabled, the tab stops are the list, the scan button, the address and
    // the two download buttons. The mode buttons are not reached by Tab from the list.
    QCOMPARE(walk(), (QStringList{"id1000", "id1001", "id1005", "id1014", "id1015", "id1000",
                                  "id1001", "id1005"}));
    // In admin mode, the two enabled edits join the cycle between the address and the download
    // buttons. Focus is set back to the list so that both walks start from the same control.
    dialog->SelectCredentialMode(ids::kAdminCredentials);
    dialog->ResultList()->setFocus();
    QCOMPARE(walk(), (QStringList{"id1000", "id1001", "id1005", "id1009", "id1010", "id1014",
                                  "id1015", "id1000"}));
  }

  // A click puts the focus on a mode button; Tab then goes on in template order to the next tab
  // stop (the user name when it is enabled, else the first "Download Now!"), Shift+Tab back to
  // the address.
  void TabAfterAModeButton_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("next");
    QTest::newRow("null session") << ids::kNullSession << "id1014";
    QTest::newRow("current credentials") << ids::kCurrentCredentials << "id1014";
    QTest::newRow("admin") << ids::kAdminCredentials << "id1009";
  }
  void TabAfterAModeButton() {
    QFETCH(int, mode);
    QFETCH(QString, next);
    auto dialog = MakeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    const auto owner = [] {
      QWidget* w = QApplication::focusWidget();
      while (w != nullptr && !w->property("controlId").isValid()) w = w->parentWidget();
      return w ? w->objectName() : QStringLiteral("?");
    };
    // Two passes: Tab, then Shift+Tab. Each pass clicks the button again, so that focus starts on
    // the mode button both times.
    for (Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
      auto* button = Control<QRadioButton>(*dialog, mode);
      QTest::mouseClick(button, Qt::LeftButton);
      QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(button));
      QVERIFY(button->isChecked());
      QTest::keyClick(button, Qt::Key_Tab, modifiers);
      QCOMPARE(owner(), modifiers == Qt::NoModifier ? next : QStringLiteral("id1005"));
    }
  }

  // Told once, when the window opens, and the window still scans; every object is then red.
  void UnloadableDatabaseIsReportedOnceAndScansGoOn_data() {
    QTest::addColumn<QString>("database");
    // Two unloadable forms: text that is not well-formed XML, and well-formed XML without any
    // entries.
    QTest::newRow("not XML") << "<dataroot><BHO>";
    QTest::newRow("no entries") << "<?xml version=\"1.0\"?><other/>";
  }
  void UnloadableDatabaseIsReportedOnceAndScansGoOn() {
    QFETCH(QString, database);
    auto dialog = MakeDialog(nullptr, database.toStdString());
    // The report comes after construction, so QTRY polls for it instead of checking at once.
    QTRY_COMPARE(m_shown.size(), 1);
    QVERIFY(m_shown[0].contains(QStringLiteral("database could not be loaded")));
    // Two scans after the report must add no message: the report is given once per window, not
    // once per scan.
    QVERIFY(RunScan(*dialog));
    QVERIFY(RunScan(*dialog));
    QCOMPARE(m_shown.size(), 1);
    pw::ResultListCtrl* list = dialog->ResultList();
    QCOMPARE(list->GetItemCount(), 5);
    // With no database entries, no object is rated, so every row shows the red picture.
    for (int r = 0; r < list->GetItemCount(); ++r) {
      QCOMPARE(CellImage(list, r), StateImage(*dialog, pw::app::kImageRed));
    }
    // A good database says nothing.
    m_shown.clear();
    auto good = MakeDialog();
    // A short wait and an event pass give a deferred report time to appear before the silence is
    // checked.
    QTest::qWait(20);
    QCoreApplication::processEvents();
    QVERIFY(m_shown.isEmpty());
  }

  // A target that lists names without end: the window's scan ends at its limit with the rows
  // read so far and says the list is incomplete; closing the window stops such a scan at once.
  void EndlessTargetIsBoundedAsAWhole() {
    EndlessRegistry endless(m_registry);
    // A 300 ms whole-scan limit against a registry that never stops listing names.
    auto dialog = MakeDialog(&endless, kDatabase, std::chrono::milliseconds(300));
    QSignalSpy finished(dialog.get(), &pw::ScannerDialog::ScanFinished);
    dialog->OnScan();
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_shown.size(), 1);
    // The single message must contain both the system text and the word for an incomplete list. It
    // is printed on failure to show what was said instead.
    QVERIFY2(m_shown[0].contains(QStringLiteral("system text 1460")), qPrintable(m_shown[0]));
    QVERIFY(m_shown[0].contains(QStringLiteral("incomplete")));
    const int rows = dialog->ResultList()->GetItemCount();
    QVERIFY(rows > 0);
    // Some rows, yet fewer than the per-key subkey cap, show that the time limit ended the scan
    // rather than the cap.
    QVERIFY(rows < static_cast<int>(pw::kMaxSubkeysPerKey));

    m_shown.clear();
    // With a one-hour limit, only closing the window can end this scan in time.
    auto unbounded = MakeDialog(&endless, kDatabase, std::chrono::hours(1));
    unbounded->show();
    QVERIFY(QTest::qWaitForWindowExposed(unbounded.get()));
    unbounded->OnScan();
    QTest::qWait(100);
    QVERIFY(unbounded->IsScanRunning());
    QVERIFY(unbounded->close());
    QElapsedTimer timer;
    timer.start();
    unbounded.reset();  // waits for the worker, which stops at its next registry call
    // Destroying the window must return within five seconds, and the stopped scan must show
    // nothing.
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(m_shown.isEmpty());
  }

  // Enter scans from the address, an edit or the list; on a "Download Now!" button it presses
  // that button instead.
  void EnterKey_data() {
    QTest::addColumn<int>("focusId");
    QTest::addColumn<bool>("scans");
    QTest::newRow("address") << ids::kAddress << true;
    QTest::newRow("user name") << ids::kUserName << true;
    QTest::newRow("password") << ids::kPassword << true;
    QTest::newRow("list") << ids::kResultList << true;
    QTest::newRow("download 1014") << ids::kSecurityDownload << false;
    QTest::newRow("download 1015") << ids::kRecoveryDownload << false;
  }
  void EnterKey() {
    QFETCH(int, focusId);
    QFETCH(bool, scans);
    auto dialog = MakeDialog();
    // Admin mode enables the user name and password edits, so that they can take focus.
    dialog->SelectCredentialMode(ids::kAdminCredentials);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    QWidget* control = FindControl(dialog.get(), focusId);
    control->setFocus();
    QSignalSpy finished(dialog.get(), &pw::ScannerDialog::ScanFinished);
    // The key goes to whatever widget really holds the focus, which may be a child of the chosen
    // control.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    if (scans) {
      QVERIFY(finished.wait(10000));
      QCOMPARE(dialog->ResultList()->GetItemCount(), 5);
      QVERIFY(g_opened.empty());
    } else {
      // The decision is made at once: no scan starts and the list stays empty. Only the pressed
      // button's own link is opened.
      QVERIFY(!dialog->IsScanRunning());
      QCOMPARE(dialog->ResultList()->GetItemCount(), 0);
      const pw::LinkTarget target = focusId == ids::kSecurityDownload
                                        ? pw::LinkTarget::SecurityButton
                                        : pw::LinkTarget::RecoveryButton;
      QCOMPARE(g_opened, std::vector<QString>{pw::LinkAddress(target)});
    }
    // In both cases the window stays open; Enter never accepts the dialog.
    QVERIFY(dialog->isVisible());
  }

  void EscapeAndCloseEndWithoutQuestion_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("escape") << true;
    QTest::newRow("close box") << false;
  }
  void EscapeAndCloseEndWithoutQuestion() {
    QFETCH(bool, escape);
    auto dialog = MakeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    // Escape and the close box must both reject exactly once, hide the window, and ask or show
    // nothing.
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);
    if (escape) {
      QTest::keyClick(dialog->ResultList(), Qt::Key_Escape);
    } else {
      QVERIFY(dialog->close());
    }
    QCOMPARE(rejected.size(), 1);
    QVERIFY(!dialog->isVisible());
    QVERIFY(m_shown.isEmpty());
  }

  void ScanFillsRowsWithCellsAndPictures() {
    auto dialog = MakeDialog();
    QVERIFY(RunScan(*dialog));
    pw::ResultListCtrl* list = dialog->ResultList();
    struct Row {
      const char* id;
      const char* cells[4];
      int image;
    };
    // Expected rows in list order: the identifier, then type, file, description and URL, and the
    // picture index. The last object has no database entry, so its cells are empty and it is red.
    const Row rows[] = {
        {"{11111111-1111-1111-1111-111111111111}",
         {"BHO", "good.dll", "Good helper", "https://good.example/"},
         pw::app::kImageGreen},
        {"{22222222-2222-2222-2222-222222222222}",
         {"TB", "bar.dll", "Optional bar", "https://bar.example/"},
         pw::app::kImageYellow},
        {"{33333333-3333-3333-3333-333333333333}",
         {"BHO", "bad.dll", "Adware", "https://bad.example/"},
         pw::app::kImageRed},
        {"{44444444-4444-4444-4444-444444444444}",
         {"BHO", "lower.dll", "Lower-case risk", ""},
         pw::app::kImageRed},
        {"{99999999-9999-9999-9999-999999999999}", {"", "", "", ""}, pw::app::kImageRed},
    };
    QCOMPARE(list->GetItemCount(), static_cast<int>(std::size(rows)));
    for (int r = 0; r < static_cast<int>(std::size(rows)); ++r) {
      QCOMPARE(list->GetItemText(r, 0), std::string(rows[r].id));
      for (int c = 1; c <= 4; ++c)
        QCOMPARE(list->GetItemText(r, c), std::string(rows[r].cells[c - 1]));
      QCOMPARE(CellImage(list, r), StateImage(*dialog, rows[r].image));
    }
    // A successful local scan shows no message.
    QVERIFY(m_shown.isEmpty());
    QCOMPARE(m_network.connects, 0);  // 127.0.0.1 is scanned without a connection
    QCOMPARE(m_network.cancels, 0);
  }

  // The site's file rates before the built-in entries; one that is not in the format is not used
  // at all, and the user is told where it is wrong.
  void SiteDatabaseFromTheConfigurationFolder() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string path = folder.filePath("site-database.xml").toStdString();
    // A site file with three lines of entries. It rates {333...} as L with its own description,
    // and {999...}, unknown to the built-in database, as O.
    const std::string site =
        "<dataroot>\n<BHO><id>{33333333-3333-3333-3333-333333333333}</id><risk>L</risk>"
        "<desc>Ours</desc></BHO>\n<BHO><id>{99999999-9999-9999-9999-999999999999}</id>"
        "<risk>O</risk></BHO>\n</dataroot>\n";
    struct Case {
      std::string text;
      int images[2];  // of {333...} and {999...}
      QString message;
    };
    const Case cases[] = {
        {site, {pw::app::kImageGreen, pw::app::kImageYellow}, {}},
        {site.substr(0, site.size() - 12),
         {pw::app::kImageRed, pw::app::kImageRed},
         QString::fromStdString("The site database was not used; objects are rated by the "
                                "built-in database alone.\n\n" +
                                path + ": line 3: not well-formed XML: ")},
    };
    for (const Case& c : cases) {
      m_shown.clear();
      // The temporary stream is flushed and closed at the end of this statement, before the dialog
      // is made.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
      auto dialog =
          MakeDialog(nullptr, kDatabase, pw::WholeScanLimit(pw::kDefaultOperationTimeoutMs), path);
      if (!c.message.isEmpty()) {
        QTRY_COMPARE(m_shown.size(), 1);
        // Only the start of the message is compared, because the parser's own wording follows the
        // prefix.
        QVERIFY2(m_shown[0].startsWith(c.message), qPrintable(m_shown[0]));
      }
      QVERIFY(RunScan(*dialog));
      pw::ResultListCtrl* list = dialog->ResultList();
      QCOMPARE(list->GetItemCount(), 5);
      QCOMPARE(list->GetItemText(2, 0), std::string("{33333333-3333-3333-3333-333333333333}"));
      QCOMPARE(list->GetItemText(2, 3), std::string(c.message.isEmpty() ? "Ours" : "Adware"));
      QCOMPARE(CellImage(list, 2), StateImage(*dialog, c.images[0]));
      QCOMPARE(CellImage(list, 4), StateImage(*dialog, c.images[1]));
      // A usable site file shows nothing. A broken one is reported once, not again on the scan.
      QCOMPARE(m_shown.size(), c.message.isEmpty() ? 0 : 1);
    }
    // No file there: the built-in entries alone, and nothing to say.
    m_shown.clear();
    // An absent file is not an error: the built-in rating stays red, and no message is shown.
    auto dialog = MakeDialog(nullptr, kDatabase, pw::WholeScanLimit(pw::kDefaultOperationTimeoutMs),
                             folder.filePath("absent.xml").toStdString());
    QVERIFY(RunScan(*dialog));
    QCOMPARE(CellImage(dialog->ResultList(), 2), StateImage(*dialog, pw::app::kImageRed));
    QVERIFY(m_shown.isEmpty());
  }

  // A 32-bit object's Type cell carries the mark, in the list and in every text taken from
  // it; the class's name and module are the row's tool tip.
  void ThirtyTwoBitRowsAreMarkedAndClassesAreToolTips() {
    const std::string wow =
        "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\"
        "Explorer\\Browser Helper Objects\\";
    // The native key lists {111...}. The 32-bit key lists {111...} again and {999...}, so three
    // rows are expected: native first, then the two 32-bit ones.
    pw::InMemoryRegistry registry;
    registry.AddKey(std::string(kBhoKey) + "\\{11111111-1111-1111-1111-111111111111}");
    registry.AddKey(wow + "{11111111-1111-1111-1111-111111111111}");
    registry.AddKey(wow + "{99999999-9999-9999-9999-999999999999}");
    const std::string classes = "SOFTWARE\\Wow6432Node\\Classes\\CLSID\\";
    // Class data exists only under the 32-bit view. The native {111...} row therefore gets only
    // the load line in its tool tip, and {999...}, which has only a module, gets no "Registered
    // as" line.
    registry.SetString(classes + "{11111111-1111-1111-1111-111111111111}", "", "Good 32");
    // Stored as an expandable string; the tool tip shows it unexpanded.
    registry.SetString(classes + "{11111111-1111-1111-1111-111111111111}\\InprocServer32", "",
                       "%ProgramFiles(x86)%\\good.dll", pw::kRegExpandSz);
    registry.SetString(classes + "{99999999-9999-9999-9999-999999999999}\\InprocServer32", "",
                       "C:\\x86\\unknown.dll");
    auto dialog = MakeDialog(&registry);
    QVERIFY(RunScan(*dialog));
    pw::ResultListCtrl* list = dialog->ResultList();
    QCOMPARE(list->GetItemCount(), 3);
    QCOMPARE(list->GetItemText(0, 1), std::string("BHO"));
    QCOMPARE(list->GetItemText(1, 1), std::string("BHO (32-bit)"));
    QCOMPARE(list->GetItemText(2, 1), std::string("(32-bit)"));
    QCOMPARE(list->columnCount(), 5);
    // The tool tip is the same in every column of a row.
    for (int column = 0; column < 5; ++column) {
      // The class, then whether the browser loads the object (nothing denies it here).
      QCOMPARE(list->GetRowToolTip(0, column), std::string("Loads: allowed"));
      QCOMPARE(list->GetRowToolTip(1, column),
               std::string("Registered as: Good 32\nModule: %ProgramFiles(x86)%\\good.dll\n"
                           "Loads: allowed"));
      QCOMPARE(list->GetRowToolTip(2, column),
               std::string("Module: C:\\x86\\unknown.dll\nLoads: allowed"));
    }
    // Each row of the list text ends every cell, the last one included, with a tab, and the row
    // with a carriage return alone. The 32-bit {111...} row takes its cells from the database like
    // the native one.
    QCOMPARE(list->BuildListText(),
             QByteArray("{11111111-1111-1111-1111-111111111111}\tBHO\tgood.dll\tGood helper\t"
                        "https://good.example/\t\r"
                        "{11111111-1111-1111-1111-111111111111}\tBHO (32-bit)\tgood.dll\tGood "
                        "helper\thttps://good.example/\t\r"
                        "{99999999-9999-9999-9999-999999999999}\t(32-bit)\t\t\t\t\r"));
    // A single row's text joins its five cells with four tabs and has no trailing separator.
    QCOMPARE(list->BuildRowText(2),
             QByteArray("{99999999-9999-9999-9999-999999999999}\t(32-bit)\t\t\t"));
  }

  void SecondScanReplacesTheFirstsRows() {
    auto dialog = MakeDialog();
    QVERIFY(RunScan(*dialog));
    // A marker in the first row shows whether the second scan clears the list or leaves old rows
    // in place.
    dialog->ResultList()->SetItemText(0, 1, "marker");
    QVERIFY(RunScan(*dialog));
    QCOMPARE(dialog->ResultList()->GetItemCount(), 5);
    QCOMPARE(dialog->ResultList()->GetItemText(0, 1), std::string("BHO"));
  }

  void FailedLoginShowsOneMessageAndNoRows() {
    auto dialog = MakeDialog();
    QVERIFY(RunScan(*dialog));
    QCOMPARE(dialog->ResultList()->GetItemCount(), 5);
    // A remote address makes the next scan connect, and this result makes that connection fail.
    m_network.connectResult = 1326;  // logon failure
    dialog->Address()->SetAddress(0x0A000005);
    dialog->SelectCredentialMode(ids::kNullSession);
    QVERIFY(RunScan(*dialog));
    // The failure removes the previous scan's five rows as well. No cancel follows, because no
    // connection was set up. Null session passes an empty user name.
    QCOMPARE(m_shown, QStringList{"Login Failed!"});
    QCOMPARE(dialog->ResultList()->GetItemCount(), 0);
    QCOMPARE(m_network.connects, 1);
    QCOMPARE(m_network.cancels, 0);
    QCOMPARE(m_network.lastUser, std::string());
  }

  // An empty address entry reads 0.0.0.0: no computer, so no connection, only "Login Failed!".
  void AddressesThatNameNoComputerFailTheLogin_data() {
    QTest::addColumn<quint32>("address");
    QTest::newRow("empty entry") << quint32(0);
    QTest::newRow("broadcast") << quint32(0xFFFFFFFF);
  }
  void AddressesThatNameNoComputerFailTheLogin() {
    QFETCH(quint32, address);
    auto dialog = MakeDialog();
    dialog->Address()->SetAddress(address);
    QVERIFY(RunScan(*dialog));
    QCOMPARE(m_shown, QStringList{"Login Failed!"});
    QCOMPARE(m_network.connects, 0);
    QCOMPARE(dialog->ResultList()->GetItemCount(), 0);
  }

  void UnreachableRegistryShowsItsText() {
    pw::InMemoryRegistry broken;
    // Connecting to this registry fails with code 53. The shown text is the fixed message text for
    // that code.
    broken.FailConnect(53);
    auto dialog = MakeDialog(&broken);
    dialog->Address()->SetAddress(0x0A000005);
    QVERIFY(RunScan(*dialog));
    QCOMPARE(m_shown, QStringList{"system text 53"});
    QCOMPARE(dialog->ResultList()->GetItemCount(), 0);
    // One cancel: the network connection opened for the remote address is given up after the
    // registry fails.
    QCOMPARE(m_network.cancels, 1);
  }

  // A computer whose Remote Registry service is stopped: the window's own question box asks
  // once; Yes scans with the service started and put back, No shows the message of before.
  void ServiceStartIsAskedInTheWindowsBox_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
  }
  void ServiceStartIsAskedInTheWindowsBox() {
    QFETCH(bool, yes);
    pw::test::FakeServiceManager service;
    // The registry answers only while the fake service reports it is running.
    pw::test::ServiceGatedRegistry registry(m_registry, [&] { return service.Running(); });
    // Built by hand instead of with MakeDialog, because the service control must be set. The scan
    // limit keeps its default.
    pw::ScanServices services{
        registry, m_network, m_messages,
        [this](const std::string& text) { m_shown << QString::fromStdString(text); },
        std::string(kDatabase)};
    services.serviceControl = &service;
    pw::ScannerDialog dialog(std::move(services));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.Address()->SetAddress(0x0A000005);
    dialog.SelectCredentialMode(ids::kAdminCredentials);
    Control<QLineEdit>(dialog, ids::kUserName)->setText("admin");

    // The user, answering each question box that opens.
    QStringList questions;
    QTimer answerer;
    // Stands in for the user: every 10 ms it looks for a modal message box and answers it. The
    // dialog's event loop keeps running during the scan, so the box is found while it waits.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      questions << box->text();
      QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
      QCOMPARE(box->icon(), QMessageBox::Question);
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    answerer.start(10);
    QVERIFY(RunScan(dialog));
    answerer.stop();

    // Exactly one question, naming the address, whatever the answer.
    QCOMPARE(questions, QStringList{"The Remote Registry service is not running on 10.0.0.5. "
                                    "Start it for this scan? It is stopped again afterwards."});
    QCOMPARE(dialog.ResultList()->GetItemCount(), yes ? 5 : 0);
    if (yes) {
      QVERIFY(m_shown.isEmpty());
      QCOMPARE(service.state, pw::ServiceState::Stopped);  // put back
    } else {
      // The service's sentence, without the offer just declined.
      QCOMPARE(m_shown, QStringList{QString::fromStdString(
                            pw::OwnMessageText(pw::kPwRemoteRegistryUnavailable))});
      QVERIFY(!m_shown[0].contains("offers"));
    }
    // Yes starts the service once and stops it once afterwards. No touches the service not at all.
    const std::vector<std::string> log = service.Log();
    QCOMPARE(std::count(log.begin(), log.end(), std::string("start")), yes ? 1 : 0);
    QCOMPARE(std::count(log.begin(), log.end(), std::string("stop")), yes ? 1 : 0);
  }

  // The credentials a scan uses are the ones at its start, even if the edits change meanwhile;
  // a second scan cannot start while one runs, and the window shows that one is running.
  void RunningScanIsGuarded() {
    // The worker blocks inside the registry until Open is called, so the scan can be observed
    // while it runs.
    GatedRegistry gated(m_registry);
    auto dialog = MakeDialog(&gated);
    dialog->Address()->SetAddress(0x0A000005);
    dialog->SelectCredentialMode(ids::kAdminCredentials);
    Control<QLineEdit>(*dialog, ids::kUserName)->setText("first");
    QSignalSpy finished(dialog.get(), &pw::ScannerDialog::ScanFinished);
    dialog->OnScan();
    QVERIFY(dialog->IsScanRunning());
    // Scan button disabled and busy cursor only while the worker is held.
    QTRY_VERIFY(gated.Waiting());
    auto* scan = Control<QPushButton>(*dialog, ids::kScan);
    QVERIFY(!scan->isEnabled());
    QCOMPARE(dialog->cursor().shape(), Qt::BusyCursor);
    // The edit changes after the start. The refused second scan must neither connect again nor use
    // "second".
    Control<QLineEdit>(*dialog, ids::kUserName)->setText("second");
    dialog->OnScan();  // refused: the running scan keeps its document and list
    QCOMPARE(m_network.connects, 1);
    gated.Open();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(m_network.lastUser, std::string("first"));
    QCOMPARE(dialog->ResultList()->GetItemCount(), 5);
    // After the finish, the scan button is enabled again and the busy cursor is gone.
    QVERIFY(scan->isEnabled());
    QVERIFY(dialog->cursor().shape() != Qt::BusyCursor);
  }

  // Closing while the worker is held: the window goes at once and keeps answering events,
  // the worker ends without showing anything, and destroying the window waits for it.
  void CloseDuringScan() {
    GatedRegistry gated(m_registry);
    auto dialog = MakeDialog(&gated);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->OnScan();
    QTRY_VERIFY(gated.Waiting());
    // Close succeeds and hides the window even though the worker is still held.
    QVERIFY(dialog->close());
    QVERIFY(!dialog->isVisible());
    QVERIFY(dialog->IsScanRunning());
    bool timerRan = false;
    // A zero-delay timer that fires proves the event loop is not blocked after the close.
    QTimer::singleShot(0, [&] { timerRan = true; });
    QTRY_VERIFY(timerRan);  // the user-interface thread is not blocked
    // The gate opens from a timer, so it fires only during the wait inside reset. Opening it
    // before reset would not test that wait.
    QTimer::singleShot(20, [&] { gated.Open(); });
    dialog.reset();  // waits for the worker, answering its calls meanwhile
    QVERIFY(m_shown.isEmpty());
  }

  // Conversion uses x * averageWidth / 4 and y * height / 8, rounded half up. For the list row:
  // 7*6/4 = 10.5 gives 11, 143*13/8 = 232.375 gives 232, 409*6/4 = 613.5 gives 614, and 213*13/8 =
  // 346.125 gives 346.
  void DialogUnitConversion_data() {
    QTest::addColumn<int>("averageWidth");
    QTest::addColumn<int>("height");
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QRect>("pixels");
    // 6 x 13 is the classic 8-point base; the list and the whole client area.
    QTest::newRow("list") << 6 << 13 << QRect(7, 143, 409, 213) << QRect(11, 232, 614, 346);
    // 423*6/4 = 634.5 gives 635, and 363*13/8 = 589.875 gives 590.
    QTest::newRow("client") << 6 << 13 << QRect(0, 0, 423, 363) << QRect(0, 0, 635, 590);
    // 1*5/4 = 1.25 gives 1, 1*12/8 = 1.5 gives 2, 2*5/4 = 2.5 gives 3, and 3*12/8 = 4.5 gives 5.
    // So exact halves round up.
    QTest::newRow("rounds half up") << 5 << 12 << QRect(1, 1, 2, 3) << QRect(1, 2, 3, 5);
    // All values are exact here: 350*8/4 = 700, 111*16/8 = 222, 61*2 = 122 and 15*2 = 30.
    QTest::newRow("wide font") << 8 << 16 << QRect(350, 111, 61, 15) << QRect(700, 222, 122, 30);
  }
  void DialogUnitConversion() {
    QFETCH(int, averageWidth);
    QFETCH(int, height);
    QFETCH(QRect, units);
    QFETCH(QRect, pixels);
    QCOMPARE(pw::DialogUnitsToPixels(units, pw::DialogBaseUnits{averageWidth, height}), pixels);
  }

  void BaseUnitsFollowTheFont() {
    QFont small = pw::DialogFont();
    QFont large = small;
    // Tripling the point size must more than double both base units. Characters stay narrower than
    // they are tall.
    large.setPointSize(small.pointSize() * 3);
    const pw::DialogBaseUnits a = pw::BaseUnitsForFont(small);
    const pw::DialogBaseUnits b = pw::BaseUnitsForFont(large);
    QVERIFY(a.averageWidth > 0 && a.height > 0);
    QVERIFY(b.averageWidth > 2 * a.averageWidth);
    QVERIFY(b.height > 2 * a.height);
    QVERIFY(a.averageWidth < a.height);
  }

  void MinimisedIconCentring_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("position");
    // The data fit (client - icon + 1) / 2 with division truncating toward zero. For 36 that is
    // 5/2 = 2, for 35 it is 4/2 = 2, for 20 it is -11/2 = -5, and for the wide case it is 69/2 =
    // 34 across and 1/2 = 0 down.
    QTest::newRow("36") << QSize(36, 36) << QPoint(2, 2);
    QTest::newRow("35") << QSize(35, 35) << QPoint(2, 2);
    QTest::newRow("20 truncates toward zero") << QSize(20, 20) << QPoint(-5, -5);
    QTest::newRow("wide") << QSize(100, 32) << QPoint(34, 0);
  }
  void MinimisedIconCentring() {
    QFETCH(QSize, client);
    QFETCH(QPoint, position);
    QCOMPARE(pw::CentredIconPosition(client, QSize(32, 32)), position);
  }

  void PicturesFromResources() {
    const QList<QPixmap> states = pw::LoadStateImages();
    QCOMPARE(states.size(), 3);
    // Every state picture is 16x15, with a transparent top-left corner.
    for (const QPixmap& state : states) {
      QCOMPARE(state.size(), QSize(16, 15));
      QCOMPARE(qAlpha(state.toImage().pixel(0, 0)), 0);  // mask corner is transparent
    }
    // Centre-left of each disc, beside the arrow: green, yellow, red.
    const auto hue = [&](int index) { return QColor(states[index].toImage().pixel(4, 10)).hue(); };
    QVERIFY(hue(0) > 90 && hue(0) < 150);
    QVERIFY(hue(1) > 40 && hue(1) < 70);
    QVERIFY(hue(2) < 15 || hue(2) > 345);

    // The program icon must offer both the 32x32 and the 16x16 size.
    const QIcon icon = pw::ProgramIcon();
    QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
    QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
    QCOMPARE(QPixmap(":/pw/banner140.png").size(), QSize(609, 86));
    QCOMPARE(QPixmap(":/pw/cursor131.png").size(), QSize(32, 32));
    // The hand's fingertip is the hot spot.
    QVERIFY(qAlpha(QImage(":/pw/cursor131.png").pixel(5, 0)) != 0);
  }

  void TealBecomesTransparent() {
    // A 48-pixel strip is cut into three 16-pixel pictures, so pixel (20,7) becomes (4,7) of the
    // second picture, and (21,7) becomes (5,7).
    QImage strip(48, 15, QImage::Format_RGB32);
    strip.fill(pw::kStateMaskColour);
    strip.setPixel(20, 7, qRgb(200, 0, 0));
    strip.setPixel(21, 7, qRgb(0, 128, 129));  // near the mask colour, kept
    const QList<QPixmap> pictures = pw::CutStateImages(strip);
    QCOMPARE(pictures.size(), 3);
    const QImage second = pictures[1].toImage();
    // Only pixels of exactly the mask colour become transparent. The neighbouring colour keeps its
    // value, and a null image gives no pictures.
    QCOMPARE(qAlpha(second.pixel(0, 0)), 0);
    QCOMPARE(second.pixel(4, 7), qRgb(200, 0, 0));
    QCOMPARE(second.pixel(5, 7), qRgb(0, 128, 129));
    QVERIFY(pw::CutStateImages(QImage()).isEmpty());
  }
};

// The class declares Q_OBJECT inside this source file, so the generated moc file must be included
// here.
QTEST_MAIN(TestScannerDialog)
#include "TestScannerDialog.moc"
