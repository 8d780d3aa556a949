// The result list: its text forms, the clipboard, Save As, Clear List, the link commands and
// the context menu.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <string>
#include <vector>

#include "ResultListCtrl.h"
#include "WebCapture.h"
#include "WebLinks.h"

using pw::ResultListCtrl;

namespace {

using Rows = std::vector<std::vector<std::string>>;
}  // namespace
// Registers Rows so it can be a QTest data column; the macro has to be used at global scope,
// outside the anonymous namespace.
Q_DECLARE_METATYPE(Rows)
namespace {

// Heading texts by column; QStringList::value gives "Extra" for any column past the fifth.
const QStringList kHeadings = {"ObjectID", "Type", "File", "Description", "URL"};

// Builds the list the way the window and the scan do: columns first, then each row by
// inserting its first cell and setting the others.
void Fill(ResultListCtrl& list, const Rows& rows, int columns = 5) {
  for (int c = 0; c < columns; ++c) list.InsertColumn(c, kHeadings.value(c, "Extra"), 100);
  for (const auto& row : rows) {
    // An empty row still inserts a row, with an empty first cell.
    const int index = list.InsertItem(list.GetItemCount(), row.empty() ? "" : row[0], 0);
    for (int c = 1; c < static_cast<int>(row.size()); ++c) {
      QVERIFY(list.SetItemText(index, c, row[static_cast<size_t>(c)]));
    }
  }
}

// Save dialog answers and messages, for Save As without a real dialog.
QString g_chosenPath;
QString g_dialogDirectory;  // the dialog moves the current directory here, as some do
// Counts chooser calls, so a test can tell the dialog was shown exactly once.
int g_chooseCalls = 0;
// What ConfirmReplace answers; init resets it to false, which keeps the file.
bool g_replaceAnswer = false;
// Every replace question asked, in order.
QStringList g_questions;
// Every error message reported, in order.
QStringList g_errors;

// Returns an empty path for any filter other than exactly "Text Files (*.txt)"; an empty path is
// how the tests cancel. Otherwise it may move the current directory, as a real dialog can, and
// returns the chosen path.
QString ChoosePath(QWidget*, const QString& filter) {
  ++g_chooseCalls;
  if (filter != "Text Files (*.txt)") return QString();
  if (!g_dialogDirectory.isEmpty()) QDir::setCurrent(g_dialogDirectory);
  return g_chosenPath;
}
bool ConfirmReplace(QWidget*, const QString& question) {
  g_questions << question;
  return g_replaceAnswer;
}
void ReportError(QWidget*, const QString& message) { g_errors << message; }

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // A missing file reads as "<missing>", so it can never equal an expected empty text.
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return file.readAll();
}

QByteArray ClipboardText() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data == nullptr ? QByteArray("<none>") : data->data("text/plain");
}

// Sets two formats, so a test can see both that the plain text was replaced and that the html part
// went with it. The clipboard takes ownership of data.
void SetClipboardSentinel() {
  auto* data = new QMimeData;
  data->setData("text/plain", "sentinel");
  data->setData("text/html", "<b>sentinel</b>");
  QGuiApplication::clipboard()->setMimeData(data);
}

// Watches for popup menus while a right click runs its modal menu: records the first one's
// actions, then chooses the action with `chooseId` (or closes the menu when it is 0).
class PopupWatcher : public QObject {
 public:
  // Polls every 10 ms, because the right click does not return until the menu's own event loop
  // ends; the timer still fires inside that loop.
  explicit PopupWatcher(int chooseId) : m_chooseId(chooseId) {
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    m_timer.start();
  }
  // How many polls found a menu open; a menu chosen from or closed on its first poll leaves this
  // at 1.
  int popups = 0;
  // Command ids of the first menu's actions, in order, with 0 for separators.
  QList<int> ids;

 private:
  void Poll() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    ++popups;
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      // commandId is a dynamic property; an action without it also reads 0.
      const int id = action->isSeparator() ? 0 : action->property("commandId").toInt();
      if (popups == 1) ids << id;
      // A choice of 0 never matches, so the menu is closed instead.
      if (id != 0 && id == m_chooseId) chosen = action;
    }
    if (chosen != nullptr) {
      // Making the action active and pressing Return triggers it the way a user would.
      menu->setActiveAction(chosen);
      QTest::keyClick(menu, Qt::Key_Return);
    } else {
      menu->close();
    }
  }
  int m_chooseId;
  QTimer m_timer;
};

QPoint CellCentre(ResultListCtrl& list, int row, int column) {
  // Centre of a cell in viewport coordinates, which the mouse events sent to the viewport expect.
  return list.visualRect(list.model()->index(row, column)).center();
}

}  // namespace

class TestResultList : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function: it clears the recorded calls, then installs the web-open
  // capture and the test save dialogs, keeping the previous ones for cleanup.
  void init() {
    g_opened.clear();
    g_questions.clear();
    g_errors.clear();
    g_chooseCalls = 0;
    g_replaceAnswer = false;
    g_dialogDirectory.clear();
    m_previousOpener = pw::SetWebOpenerForTesting(CaptureOpen);
    m_previousDialogs =
        ResultListCtrl::SetSaveDialogsForTesting({ChoosePath, ConfirmReplace, ReportError});
  }
  // Runs after each test and restores what init replaced, so the next test starts from the earlier
  // setting.
  void cleanup() {
    pw::SetWebOpenerForTesting(m_previousOpener);
    ResultListCtrl::SetSaveDialogsForTesting(m_previousDialogs);
  }

  void listOperations() {
    ResultListCtrl list;
    Fill(list, {});
    QCOMPARE(list.columnCount(), 5);
    QCOMPARE(list.horizontalHeaderItem(4)->text(), QString("URL"));
    QCOMPARE(list.columnWidth(0), 100);
    QCOMPARE(list.GetItemCount(), 0);
    QCOMPARE(list.GetSelectedRow(), -1);

    // An index past the end appends; a negative one is refused.
    QCOMPARE(list.InsertItem(7, "first", 0), 0);
    // Inserting at 0 returns index 0 and pushes "first" down to row 1.
    QCOMPARE(list.InsertItem(0, "before", 2), 0);
    QCOMPARE(list.InsertItem(-1, "never", 0), -1);
    QCOMPARE(list.GetItemCount(), 2);
    QCOMPARE(list.GetItemText(0, 0), std::string("before"));
    QCOMPARE(list.GetItemText(1, 0), std::string("first"));

    // UTF-8 bytes come back unchanged.
    QVERIFY(list.SetItemText(1, 4, "http://example.org/\xc3\xa9"));
    QCOMPARE(list.GetItemText(1, 4), std::string("http://example.org/\xc3\xa9"));
    // Row 2 and column 5 are each one past the end, and both are refused.
    QVERIFY(!list.SetItemText(2, 0, "no such row"));
    QVERIFY(!list.SetItemText(0, 5, "no such column"));
    QCOMPARE(list.GetItemText(0, 3), std::string());  // never set
    QCOMPARE(list.GetItemText(9, 0), std::string());

    list.selectRow(1);
    QCOMPARE(list.GetSelectedRow(), 1);
    list.selectRow(0);  // single selection: the earlier row replaces the later one
    QCOMPARE(list.GetSelectedRow(), 0);
    QCOMPARE(list.selectionModel()->selectedRows().size(), 1);

    // DeleteAllItems removes the rows only; the columns stay.
    QVERIFY(list.DeleteAllItems());
    QCOMPARE(list.GetItemCount(), 0);
    QCOMPARE(list.columnCount(), 5);
  }

  // The row under the pointer is drawn underlined, every cell of it; none once the pointer has
  // left the list or the rows are gone.
  void hotRowUnderline() {
    ResultListCtrl list;
    Fill(list, {{"a", "1", "", "", ""}, {"b", "2", "", "", ""}, {"c", "3", "", "", ""}});
    list.resize(600, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    auto* delegate = dynamic_cast<pw::HotRowDelegate*>(list.itemDelegate());
    QVERIFY(delegate != nullptr);
    // Lists each row with any underlined cell. A row underlined only in part shows as -100 - row,
    // so partial underlining cannot pass as a whole row.
    const auto underlined = [&] {
      QList<int> rows;
      for (int row = 0; row < list.rowCount(); ++row) {
        bool all = true, any = false;
        for (int column = 0; column < 5; ++column) {
          bool u = delegate->StyleFor(list.model()->index(row, column)).font.underline();
          all = all && u;
          any = any || u;
        }
        if (any) rows << (all ? row : -100 - row);
      }
      return rows;
    };
    // A plain move with no button, as hover tracking receives it.
    const auto move = [&](QPoint at) {
      QMouseEvent event(QEvent::MouseMove, at, list.viewport()->mapToGlobal(at), Qt::NoButton,
                        Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(list.viewport(), &event);
    };
    QCOMPARE(underlined(), QList<int>{});
    move(CellCentre(list, 1, 3));
    QCOMPARE(list.HotRow(), 1);
    QCOMPARE(underlined(), QList<int>{1});
    move(CellCentre(list, 2, 0));
    QCOMPARE(underlined(), QList<int>{2});
    move(QPoint(5, list.viewport()->height() - 2));  // below the last row
    QCOMPARE(underlined(), QList<int>{});
    move(CellCentre(list, 0, 1));
    QCOMPARE(underlined(), QList<int>{0});
    // Leaving the viewport clears the hot row.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list.viewport(), &leave);
    QCOMPARE(underlined(), QList<int>{});
    // The row is made hot again, so the reset to -1 that follows comes from DeleteAllItems and not
    // from the pointer leaving.
    move(CellCentre(list, 0, 1));
    list.DeleteAllItems();
    QCOMPARE(list.HotRow(), -1);
  }

  // The state index picks a picture from the list given to SetStateImages: 0 is green and 2 is
  // red. Index 3 is past the three pictures and -1 picks none, so both of those rows have a null
  // icon. Each pixel is sampled near the centre of the 16 by 15 picture.
  void stateImages() {
    ResultListCtrl list;
    QPixmap green(16, 15);
    green.fill(Qt::green);
    QPixmap red(16, 15);
    red.fill(Qt::red);
    list.SetStateImages({green, QPixmap(16, 15), red});
    Fill(list, {});
    list.InsertItem(0, "a", 0);
    list.InsertItem(1, "b", 2);
    list.InsertItem(2, "c", 3);  // no such picture: the row shows none
    list.InsertItem(3, "d", -1);
    QCOMPARE(list.item(0, 0)->icon().pixmap(16, 15).toImage().pixelColor(8, 7), QColor(Qt::green));
    QCOMPARE(list.item(1, 0)->icon().pixmap(16, 15).toImage().pixelColor(8, 7), QColor(Qt::red));
    QVERIFY(list.item(2, 0)->icon().isNull());
    QVERIFY(list.item(3, 0)->icon().isNull());
  }

  // The list text ends every cell, the last one too, with TAB, and every row with CR and no LF.
  // The row text joins cells with TAB and has no trailing TAB or CR. Example: A,B,C,D,"" gives
  // "A\tB\tC\tD\t\t\r" for the list and "A\tB\tC\tD\t" for the row, where the final TAB separates
  // the empty URL.
  void textForms_data() {
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QByteArray>("listText");
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("rowText");

    QTest::newRow("empty list") << Rows{} << 5 << QByteArray() << 0 << QByteArray();
    QTest::newRow("one row, empty URL")
        << Rows{{"A", "B", "C", "D", ""}} << 5 << QByteArray("A\tB\tC\tD\t\t\r") << 0
        << QByteArray("A\tB\tC\tD\t");
    QTest::newRow("two rows")
        << Rows{{"{1}", "BHO", "a.dll", "First", "http://a/"},
                {"{2}", "TB", "b.dll", "Second", "http://b/"}}
        << 5
        << QByteArray("{1}\tBHO\ta.dll\tFirst\thttp://a/\t\r{2}\tTB\tb.dll\tSecond\thttp://b/\t\r")
        << 1 << QByteArray("{2}\tTB\tb.dll\tSecond\thttp://b/");
    // Cells are copied raw, so an embedded TAB or CR cannot be told apart from a separator.
    QTest::newRow("TAB and CR inside cells are not escaped")
        << Rows{{"x\ty", "line\rbreak", "", "", "q\"uote"}} << 5
        << QByteArray("x\ty\tline\rbreak\t\t\tq\"uote\t\r") << 0
        << QByteArray("x\ty\tline\rbreak\t\t\tq\"uote");
    QTest::newRow("all cells empty") << Rows{{"", "", "", "", ""}} << 5
                                     << QByteArray("\t\t\t\t\t\r") << 0 << QByteArray("\t\t\t\t");
    // The literal is split after \x9f so the "e" that follows is not read as another hex digit.
    QTest::newRow("UTF-8 text kept byte for byte")
        << Rows{{"{3}", "BHO", "\xc3\xa4.dll",
                 "Gr\xc3\xbc\xc3\x9f"
                 "e",
                 ""}}
        << 5
        << QByteArray(
               "{3}\tBHO\t\xc3\xa4.dll\tGr\xc3\xbc\xc3\x9f"
               "e\t\t\r")
        << 0
        << QByteArray(
               "{3}\tBHO\t\xc3\xa4.dll\tGr\xc3\xbc\xc3\x9f"
               "e\t");
    // The cell count comes from the header, not from a constant five.
    QTest::newRow("three columns")
        << Rows{{"a", "b", "c"}, {"d", "e", "f"}} << 3 << QByteArray("a\tb\tc\t\rd\te\tf\t\r") << 1
        << QByteArray("d\te\tf");
  }

  void textForms() {
    QFETCH(Rows, rows);
    QFETCH(int, columns);
    QFETCH(QByteArray, listText);
    QFETCH(int, row);
    QFETCH(QByteArray, rowText);
    ResultListCtrl list;
    Fill(list, rows, columns);
    QCOMPARE(list.BuildListText(), listText);
    // No LF anywhere: each row ends in CR alone.
    QVERIFY(!list.BuildListText().contains('\n'));
    // For the empty list, row 0 gives an empty text.
    QCOMPARE(list.BuildRowText(row), rowText);
  }

  void copyAllPutsExactlyTheListText_data() {
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty list") << Rows{} << QByteArray();
    QTest::newRow("two rows") << Rows{{"a", "b", "c", "d", "e"}, {"f", "", "", "", "\xc3\xa9"}}
                              << QByteArray("a\tb\tc\td\te\t\rf\t\t\t\t\xc3\xa9\t\r");
  }
  // The sentinel is set first, so the test proves OnCopyAll replaced the whole clipboard. Even for
  // an empty list the plain text becomes empty instead of staying "sentinel".
  void copyAllPutsExactlyTheListText() {
    QFETCH(Rows, rows);
    QFETCH(QByteArray, expected);
    ResultListCtrl list;
    Fill(list, rows);
    SetClipboardSentinel();
    list.OnCopyAll();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data != nullptr);
    // Plain text only: the sentinel's other format is gone and nothing is offered beside it.
    QCOMPARE(data->formats(), QStringList{"text/plain"});
    QCOMPARE(data->data("text/plain"), expected);
  }

  void copyRow() {
    ResultListCtrl list;
    Fill(list, {{"a", "b", "c", "d", "e"}, {"", "", "", "", ""}});

    SetClipboardSentinel();
    list.OnCopyRow();  // nothing selected: the clipboard is not touched
    QCOMPARE(ClipboardText(), QByteArray("sentinel"));
    // The html part surviving shows the clipboard was not rewritten at all.
    QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat("text/html"));

    list.selectRow(0);
    list.OnCopyRow();
    QCOMPARE(ClipboardText(), QByteArray("a\tb\tc\td\te"));
    // A copy replaces every format with plain text alone.
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});

    list.selectRow(1);
    list.OnCopyRow();
    // An all-empty row still copies its four separators.
    QCOMPARE(ClipboardText(), QByteArray("\t\t\t\t"));
  }

  // Clear List asks nothing and reports nothing. Rows and the selection go, the columns stay, and
  // the list text becomes empty.
  void clearList() {
    ResultListCtrl list;
    list.OnClearList();  // an empty list stays empty
    QCOMPARE(list.GetItemCount(), 0);
    Fill(list, {{"a", "b", "c", "d", "e"}, {"f"}, {"g"}});
    list.selectRow(1);
    list.OnClearList();
    QCOMPARE(list.GetItemCount(), 0);
    QCOMPARE(list.GetSelectedRow(), -1);
    QCOMPARE(list.columnCount(), 5);
    QCOMPARE(list.BuildListText(), QByteArray());
    QCOMPARE(g_errors, QStringList());  // no question, no message
    QCOMPARE(g_questions, QStringList());
  }

  // ".txt" is added only when the file name part has no dot. A dot in a folder name does not
  // count, and a trailing dot gives "report..txt". A leading dot counts as an extension, and any
  // existing extension is kept whatever its case.
  void saveAsNames_data() {
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "report"
                                  << "report.txt";
    QTest::newRow("other extension kept") << "report.csv"
                                          << "report.csv";
    QTest::newRow("upper-case extension kept") << "REPORT.TXT"
                                               << "REPORT.TXT";
    QTest::newRow("name ending with a dot") << "report."
                                            << "report..txt";
    QTest::newRow("dot only in the folder name") << "sub.dir/report"
                                                 << "sub.dir/report.txt";
    QTest::newRow("dot file has an extension") << ".report"
                                               << ".report";
  }
  // The test dialog moves the current directory elsewhere. The save must still write to the chosen
  // absolute path, and the current directory must afterwards be as before.
  void saveAsNames() {
    QFETCH(QString, entered);
    QFETCH(QString, written);
    QTemporaryDir target;
    QTemporaryDir elsewhere;
    QVERIFY(QDir(target.path()).mkpath("sub.dir"));
    const QString before = QDir::currentPath();
    g_chosenPath = target.filePath(entered);
    g_dialogDirectory = elsewhere.path();

    ResultListCtrl list;
    Fill(list, {{"{1}", "BHO", "a.dll", "One", ""}, {"{2}", "TB", "b.dll", "Two", "http://b/"}});
    list.OnSaveAs();

    QCOMPARE(g_chooseCalls, 1);
    QCOMPARE(QDir::currentPath(), before);
    QCOMPARE(ReadFile(target.filePath(written)),
             QByteArray("{1}\tBHO\ta.dll\tOne\t\t\r{2}\tTB\tb.dll\tTwo\thttp://b/\t\r"));
    // Only the one file was made (besides the folder the table needs).
    QStringList made = QDir(target.path()).entryList(QDir::Files | QDir::Hidden);
    // Hidden entries are counted too, so a leftover dot file would show up.
    made += QDir(target.filePath("sub.dir")).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(made.size(), 1);
    QCOMPARE(g_errors, QStringList());
    QCOMPARE(g_questions, QStringList());
  }

  // Saving replaces the old content entirely, and after Clear List a save truncates the file to
  // nothing.
  void saveAsReplacesAndEmptyListTruncates() {
    QTemporaryDir target;
    const QString path = target.filePath("old.csv");
    {
      QFile old(path);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("a much longer text that was there before and must not survive");
    }
    g_chosenPath = path;  // the dialog itself asked about this name
    ResultListCtrl list;
    Fill(list, {{"x"}});
    list.OnSaveAs();
    QCOMPARE(ReadFile(path), QByteArray("x\t\t\t\t\t\r"));
    list.OnClearList();
    list.OnSaveAs();
    QCOMPARE(ReadFile(path), QByteArray());
    QCOMPARE(g_questions, QStringList());  // the name as entered was the dialog's question
  }

  // The dialog asked only about "report"; "report.txt" exists, so the list asks again.
  void saveAsAsksBeforeReplacingTheLongerName_data() {
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QByteArray>("afterwards");
    QTest::newRow("no keeps the file") << false << QByteArray("keep me");
    QTest::newRow("yes replaces it") << true << QByteArray("n\t\t\t\t\t\r");
  }
  // The dialog's answer decides the outcome: No leaves "keep me", Yes writes the list. Either way,
  // no file named "report" as entered is made.
  void saveAsAsksBeforeReplacingTheLongerName() {
    QFETCH(bool, replace);
    QFETCH(QByteArray, afterwards);
    QTemporaryDir target;
    {
      QFile old(target.filePath("report.txt"));
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("keep me");
    }
    g_chosenPath = target.filePath("report");
    g_replaceAnswer = replace;
    const QString before = QDir::currentPath();
    g_dialogDirectory = target.path();
    ResultListCtrl list;
    Fill(list, {{"n"}});
    list.OnSaveAs();
    QCOMPARE(g_questions.size(), 1);
    // The question names the full native path with the extension added.
    QVERIFY2(g_questions[0].contains(QDir::toNativeSeparators(target.filePath("report.txt"))),
             qPrintable(g_questions[0]));
    QCOMPARE(ReadFile(target.filePath("report.txt")), afterwards);
    QVERIFY(!QFile::exists(target.filePath("report")));
    QCOMPARE(QDir::currentPath(), before);
    QCOMPARE(g_errors, QStringList());
  }

  // An empty path from the dialog means cancel. Nothing is written where the dialog moved to, no
  // error is reported, and the current directory is as before.
  void saveAsCancelled() {
    QTemporaryDir target;
    QTemporaryDir elsewhere;
    g_chosenPath.clear();
    g_dialogDirectory = elsewhere.path();
    const QString before = QDir::currentPath();
    ResultListCtrl list;
    Fill(list, {{"a"}});
    list.OnSaveAs();
    QCOMPARE(g_chooseCalls, 1);
    QCOMPARE(QDir::currentPath(), before);
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(g_errors, QStringList());
  }

  // A file that cannot be created is reported with the system's reason and leaves nothing.
  void saveAsCannotCreate() {
    QTemporaryDir target;
    QTemporaryDir elsewhere;
    {
      QFile plain(target.filePath("plain"));
      QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    // A path below an ordinary file fails for every user, root included.
    g_chosenPath = target.filePath("plain/report");
    g_dialogDirectory = elsewhere.path();
    const QString before = QDir::currentPath();
    ResultListCtrl list;
    Fill(list, {{"a"}});
    list.OnSaveAs();
    QCOMPARE(QDir::currentPath(), before);
    QCOMPARE(g_errors.size(), 1);
    // The error names the path with .txt already added, since the extension is applied before the
    // file is opened.
    QVERIFY2(g_errors[0].contains(QDir::toNativeSeparators(target.filePath("plain/report.txt"))),
             qPrintable(g_errors[0]));
    // The reason follows the path; a bare "could not be saved" would not tell the user why.
    QVERIFY2(g_errors[0].section("\n\n", 1).trimmed().size() > 0, qPrintable(g_errors[0]));
    // Nothing is left beside the plain file, and that file is still empty.
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"plain"});
    QCOMPARE(ReadFile(target.filePath("plain")), QByteArray());
  }

  // The program's own replace question: Yes and No, and Enter alone keeps the file.
  void saveAsReplaceQuestionKeepsTheFileOnEnter() {
    // A null confirm hook makes the list ask with its own question box.
    ResultListCtrl::SetSaveDialogsForTesting({ChoosePath, nullptr, ReportError});
    QTemporaryDir target;
    {
      QFile old(target.filePath("report.txt"));
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("keep me");
    }
    g_chosenPath = target.filePath("report");
    ResultListCtrl list;
    Fill(list, {{"n"}});
    QString question;
    QMessageBox::StandardButtons buttons;
    bool enterIsNo = false;
    QTimer answerer;
    // The box is modal and blocks inside OnSaveAs, so this 10 ms timer runs in its event loop.
    // Once the box appears, the timer stops, records the text, buttons and default, and presses
    // Enter.
    connect(&answerer, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      answerer.stop();
      question = box->text();
      buttons = box->standardButtons();
      enterIsNo = box->defaultButton() == box->button(QMessageBox::No);
      QTest::keyClick(box, Qt::Key_Return);
    });
    answerer.start(10);
    QTimer watchdog;  // a box the timer did not find would otherwise wait for a user
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->reject();
      }
    });
    // Ten seconds, well beyond the answerer's 10 ms polling.
    watchdog.start(10000);
    list.OnSaveAs();
    QVERIFY2(question.contains(QDir::toNativeSeparators(target.filePath("report.txt"))),
             qPrintable(question));
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(enterIsNo);
    QCOMPARE(ReadFile(target.filePath("report.txt")), QByteArray("keep me"));
  }

  // The real Save dialog: one "Text Files (*.txt)" filter, asks before replacing, and the
  // name typed into it goes through the same extension rule.
  void saveAsThroughTheQtDialog() {
    // A null chooser hook makes the list open a real QFileDialog.
    ResultListCtrl::SetSaveDialogsForTesting({nullptr, ConfirmReplace, ReportError});
    QTemporaryDir target;
    ResultListCtrl list;
    Fill(list, {{"q"}});
    QStringList filters;
    bool confirms = false;
    // A zero-delay single shot runs once the modal dialog's event loop starts. It records the
    // filters and whether overwrite confirmation is on, selects a file named "typed" and accepts
    // the dialog through its slot.
    QTimer::singleShot(0, this, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      filters = dialog->nameFilters();
      confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite) &&
                 dialog->acceptMode() == QFileDialog::AcceptSave;
      dialog->setDirectory(target.path());
      dialog->selectFile(target.filePath("typed"));
      QMetaObject::invokeMethod(dialog, "accept");
    });
    QTimer watchdog;  // a dialog the timer did not find would otherwise wait for a user
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->reject();
      }
    });
    watchdog.start(10000);
    list.OnSaveAs();
    QCOMPARE(filters, QStringList{"Text Files (*.txt)"});
    QVERIFY(confirms);
    // The name typed into the real dialog also got .txt.
    QCOMPARE(ReadFile(target.filePath("typed.txt")), QByteArray("q\t\t\t\t\t\r"));
  }

  // Only http and https addresses of the selected row are opened. Nothing is opened when no row is
  // selected, when the address is empty, or for any other scheme or a plain path.
  void getInfo_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("select");
    QTest::addColumn<QString>("opened");
    QTest::newRow("selected row") << "http://example.org/info?id=1" << 1
                                  << "http://example.org/info?id=1";
    QTest::newRow("https") << "https://example.org/" << 1 << "https://example.org/";
    QTest::newRow("nothing selected") << "http://example.org/" << -1 << "";
    QTest::newRow("empty URL") << "" << 1 << "";
    // Only web pages: a cell must not be able to open a local file or start a program.
    QTest::newRow("local file") << "file:///etc/passwd" << 1 << "";
    QTest::newRow("plain path") << "/usr/bin/xterm" << 1 << "";
    QTest::newRow("script") << "javascript:alert(1)" << 1 << "";
  }
  void getInfo() {
    QFETCH(QString, url);
    QFETCH(int, select);
    QFETCH(QString, opened);
    ResultListCtrl list;
    // Row 0 carries its own address, so opening the wrong row would be caught.
    Fill(list, {{"{0}", "", "", "", "http://row0/"}, {"{1}", "", "", "", url.toStdString()}});
    if (select >= 0) list.selectRow(select);
    list.OnGetInfo();
    if (opened.isEmpty()) {
      QCOMPARE(g_opened.size(), size_t{0});
    } else {
      QCOMPARE(g_opened.size(), size_t{1});
      QCOMPARE(g_opened[0].address, opened);
      QCOMPARE(g_opened[0].showCommand, pw::kShow);
    }
  }

  void doubleClick() {
    ResultListCtrl list;
    Fill(list, {{"{0}", "", "", "", "http://row0/"},
                {"{1}", "", "", "", ""},
                {"{2}", "", "", "", "http://row2/"}});
    list.resize(600, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.selectRow(0);

    // The row under the pointer counts, not the selection, and any column of it.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 2, 1));
    QCOMPARE(g_opened.size(), size_t{1});
    QCOMPARE(g_opened[0].address, QString("http://row2/"));
    QCOMPARE(g_opened[0].showCommand, pw::kShow);

    g_opened.clear();
    // A row with an empty address opens nothing.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 1, 0));  // empty
    // 30 pixels below the last row hits no row at all.
    const QPoint below(20, list.visualRect(list.model()->index(2, 0)).bottom() + 30);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, below);
    QCOMPARE(g_opened.size(), size_t{0});
  }

  void contextMenuItems() {
    ResultListCtrl list;
    const auto menu = list.CreateContextMenu();
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 8);
    const QStringList texts = {"&Get Info...", "", "Save &As...",    "Copy Row...",
                               "Copy All...",  "", "&Clear List...", ""};
    const QList<int> ids = {32773, 0, 32772, 32780, 32781, 0, 32774, 0};
    // Compared position by position; a 0 in ids marks where a separator must be.
    for (int i = 0; i < actions.size(); ++i) {
      QAction* action = actions[i];
      QCOMPARE(action->isSeparator(), ids[i] == 0);
      if (action->isSeparator()) continue;
      QCOMPARE(action->text(), texts[i]);
      QCOMPARE(action->property("commandId").toInt(), ids[i]);
      QVERIFY(action->isEnabled());
      QVERIFY(!action->isCheckable());
      QVERIFY(action->shortcut().isEmpty());  // only the menu's own access keys
    }
  }

  // A right click opens the menu anywhere: on a row, below the rows, in an empty list; the
  // clicked row is selected first, so the chosen command acts on it.
  void rightClickOpensTheMenu_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("clickRow");  // -1: below the last row
    QTest::addColumn<int>("choose");
    QTest::addColumn<QByteArray>("clipboard");
    QTest::newRow("on a row, Copy Row") << 3 << 2 << 32780 << QByteArray("r2\t\t\t\t");
    // Below the rows the selection stays on row 0, so Copy Row copies r0.
    QTest::newRow("below the rows, Copy Row keeps the old selection")
        << 3 << -1 << 32780 << QByteArray("r0\t\t\t\t");
    QTest::newRow("empty list, Copy All") << 0 << -1 << 32781 << QByteArray();
    // Choosing 0 closes the menu, so the clipboard keeps the sentinel.
    QTest::newRow("closed without a choice") << 2 << 1 << 0 << QByteArray("sentinel");
  }
  void rightClickOpensTheMenu() {
    QFETCH(int, rows);
    QFETCH(int, clickRow);
    QFETCH(int, choose);
    QFETCH(QByteArray, clipboard);
    ResultListCtrl list;
    Rows content;
    // Each row has only its first cell, so a copied row is its name followed by four TABs.
    for (int r = 0; r < rows; ++r) content.push_back({"r" + std::to_string(r)});
    Fill(list, content);
    list.resize(600, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    if (rows > 0) list.selectRow(0);
    SetClipboardSentinel();

    const QPoint at = clickRow >= 0 ? CellCentre(list, clickRow, 2) : QPoint(30, 250);
    // The watcher must exist before the click, because the click does not return until the menu
    // closes.
    PopupWatcher watcher(choose);
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, at);
    // QTRY_VERIFY keeps the event loop running until the condition holds or its timeout passes.
    QTRY_VERIFY(watcher.popups >= 1);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    QCOMPARE(watcher.ids, (QList<int>{32773, 0, 32772, 32780, 32781, 0, 32774, 0}));
    QCOMPARE(ClipboardText(), clipboard);
    if (clickRow >= 0) QCOMPARE(list.GetSelectedRow(), clickRow);
  }

  // The menu key, Shift+F10 and a keyboard context-menu request open nothing, and the request
  // is not handed on to the window either.
  void keyboardOpensNoMenu() {
    // A parent that counts the context-menu events reaching it; the list must not pass the request
    // up.
    struct Window : QWidget {
      int requests = 0;
      void contextMenuEvent(QContextMenuEvent*) override { ++requests; }
    } window;
    auto* list = new ResultListCtrl(&window);
    Fill(*list, {{"a"}});
    window.resize(400, 300);
    list->resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    list->setFocus();
    list->selectRow(0);

    PopupWatcher watcher(0);
    QTest::keyClick(list, Qt::Key_Menu);
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(5, 5),
                              list->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(list, &request);
    // A short wait gives any popup time to open and the watcher time to poll.
    QTest::qWait(50);
    QCOMPARE(watcher.popups, 0);
    QCOMPARE(window.requests, 0);
    QCOMPARE(g_opened.size(), size_t{0});
  }

 private:
  // What init replaced, handed back by cleanup.
  pw::WebOpener m_previousOpener = nullptr;
  ResultListCtrl::SaveDialogs m_previousDialogs{};
};

QTEST_MAIN(TestResultList)
#include "TestResultList.moc"
