#include "ResultListCtrl.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QSaveFile>
#include <QUrl>

#include "WebLinks.h"

namespace pw {

namespace {

constexpr int kUrlColumn = 4;

QString DefaultChoosePath(QWidget* parent, const QString& filter) {
  // The Qt dialog asks before replacing an existing file of the name as entered.
  return QFileDialog::getSaveFileName(parent, QString(), QString(), filter);
}

bool DefaultConfirmReplace(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, QGuiApplication::applicationDisplayName(), question,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void DefaultReportError(QWidget* parent, const QString& message) {
  QMessageBox::warning(parent, QGuiApplication::applicationDisplayName(), message);
}

ResultListCtrl::SaveDialogs g_saveDialogs{DefaultChoosePath, DefaultConfirmReplace,
                                          DefaultReportError};

// Restores the process's current directory however Save As ends.
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard() : m_saved(QDir::currentPath()) {}
  ~CurrentDirectoryGuard() { QDir::setCurrent(m_saved); }
  CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
  CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

 private:
  QString m_saved;
};

// A row's link is opened only when it is a web address: the cell text must not be able to
// start a local program or open a local file through the desktop's handlers.
bool IsWebAddress(const QString& text) {
  const QUrl url(text, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

QStyleOptionViewItem HotRowDelegate::StyleFor(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  initStyleOption(&option, index);
  return option;
}

void HotRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  const auto* list = qobject_cast<const ResultListCtrl*>(parent());
  if (list != nullptr && index.row() == list->HotRow()) option->font.setUnderline(true);
}

ResultListCtrl::ResultListCtrl(QWidget* parent) : QTableWidget(parent) {
  setItemDelegate(new HotRowDelegate(this));
  setMouseTracking(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  // Tab leaves the list for the next control instead of walking its cells.
  setTabKeyNavigation(false);
  setIconSize(QSize(16, 15));
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setHighlightSections(false);
  setFocusPolicy(Qt::StrongFocus);
}

ResultListCtrl::~ResultListCtrl() = default;

void ResultListCtrl::SetStateImages(const QList<QPixmap>& images) { m_stateImages = images; }

void ResultListCtrl::InsertColumn(int column, const QString& heading, int widthPixels) {
  if (column < 0) return;
  column = std::min(column, columnCount());
  insertColumn(column);
  auto* header = new QTableWidgetItem(heading);
  header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setHorizontalHeaderItem(column, header);
  setColumnWidth(column, widthPixels);
}

int ResultListCtrl::GetItemCount() const { return rowCount(); }

int ResultListCtrl::InsertItem(int row, const std::string& text, int image) {
  if (row < 0) return -1;
  // Like a list view, an index past the end appends.
  row = std::min(row, rowCount());
  insertRow(row);
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  if (image >= 0 && image < m_stateImages.size() && !m_stateImages[image].isNull()) {
    item->setIcon(QIcon(m_stateImages[image]));
  }
  setItem(row, 0, item);
  return row;
}

bool ResultListCtrl::SetItemText(int row, int column, const std::string& text) {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return false;
  const QString value = QString::fromStdString(text);
  if (QTableWidgetItem* existing = item(row, column)) {
    existing->setText(value);
  } else {
    auto* created = new QTableWidgetItem(value);
    created->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    setItem(row, column, created);
  }
  return true;
}

bool ResultListCtrl::SetRowToolTip(int row, const std::string& text) {
  if (row < 0 || row >= rowCount()) return false;
  const QString tip = QString::fromStdString(text);
  for (int column = 0; column < columnCount(); ++column) {
    QTableWidgetItem* cell = item(row, column);
    if (cell == nullptr) {
      cell = new QTableWidgetItem();
      cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      setItem(row, column, cell);
    }
    cell->setToolTip(tip);
  }
  return true;
}

std::string ResultListCtrl::GetRowToolTip(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  return cell == nullptr ? std::string() : cell->toolTip().toStdString();
}

std::string ResultListCtrl::GetItemText(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  return cell == nullptr ? std::string() : cell->text().toStdString();
}

bool ResultListCtrl::DeleteAllItems() {
  setRowCount(0);
  SetHotRow(-1);
  return true;
}

void ResultListCtrl::SetHotRow(int row) {
  if (row == m_hotRow) return;
  m_hotRow = row;
  viewport()->update();
}

void ResultListCtrl::mouseMoveEvent(QMouseEvent* event) {
  SetHotRow(rowAt(event->position().toPoint().y()));
  QTableWidget::mouseMoveEvent(event);
}

bool ResultListCtrl::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) SetHotRow(-1);
  return QTableWidget::viewportEvent(event);
}

int ResultListCtrl::GetSelectedRow() const {
  int first = -1;
  for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
    if (first < 0 || index.row() < first) first = index.row();
  }
  return first;
}

QByteArray ResultListCtrl::BuildListText() const {
  // Both counts are read afresh on every pass so the text matches the list as it is read.
  QByteArray text;
  for (int row = 0; row < GetItemCount(); ++row) {
    for (int column = 0; column < horizontalHeader()->count(); ++column) {
      text.append(GetItemText(row, column));
      text.append('\t');
    }
    text.append('\r');
  }
  return text;
}

QByteArray ResultListCtrl::BuildRowText(int row) const {
  QByteArray text;
  if (row < 0 || row >= GetItemCount()) return text;
  for (int column = 0; column < horizontalHeader()->count(); ++column) {
    text.append(GetItemText(row, column));
    if (column + 1 < horizontalHeader()->count()) text.append('\t');
  }
  return text;
}

void ResultListCtrl::OpenRowLink(int row) {
  if (row < 0 || row >= GetItemCount()) return;
  const QString link = QString::fromStdString(GetItemText(row, kUrlColumn));
  if (link.isEmpty() || !IsWebAddress(link)) return;
  OpenWebPage(link, kShow);
}

void ResultListCtrl::OnGetInfo() { OpenRowLink(GetSelectedRow()); }

void ResultListCtrl::OnClearList() {
  // No question: the rows are only the result of a scan and can be produced again.
  while (GetItemCount() != 0) removeRow(0);
}

void ResultListCtrl::OnCopyAll() { PutOnClipboard(BuildListText()); }

void ResultListCtrl::OnCopyRow() {
  const int row = GetSelectedRow();
  if (row < 0) return;  // the clipboard is left untouched
  PutOnClipboard(BuildRowText(row));
}

void ResultListCtrl::PutOnClipboard(const QByteArray& text) {
  // Qt's clipboard has no lock another program could hold: taking ownership always succeeds,
  // so there is nothing to wait for or retry.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("text/plain"), text);
  clipboard->setMimeData(mime);
}

void ResultListCtrl::OnSaveAs() {
  const CurrentDirectoryGuard directoryGuard;
  QString path = g_saveDialogs.choosePath(window(), QStringLiteral("Text Files (*.txt)"));
  if (path.isEmpty()) return;

  // The extension is the text after the last dot of the file name; a name ending in a dot has
  // an empty one too. Only an empty extension gets ".txt".
  const QString fileName = QFileInfo(path).fileName();
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0 || dot == fileName.size() - 1) {
    path += QStringLiteral(".txt");
    // The dialog asked only about the name as entered; the longer name is asked about here.
    if (QFileInfo::exists(path) &&
        !g_saveDialogs.confirmReplace(
            window(), QStringLiteral("%1 already exists.\nDo you want to replace it?")
                          .arg(QDir::toNativeSeparators(path)))) {
      return;
    }
  }
  WriteListFile(path);
}

bool ResultListCtrl::WriteListFile(const QString& path) {
  // Written beside the target and moved over it at the end, so a failure never leaves a
  // half-written file (nor destroys the old one).
  QSaveFile file(path);
  QString reason;
  if (!file.open(QIODevice::WriteOnly)) {
    reason = file.errorString();
  } else {
    const QByteArray text = BuildListText();
    if (file.write(text) != text.size() || !file.commit()) reason = file.errorString();
  }
  if (reason.isEmpty()) return true;
  file.cancelWriting();
  g_saveDialogs.reportError(window(), QStringLiteral("The list could not be saved to %1.\n\n%2")
                                          .arg(QDir::toNativeSeparators(path), reason));
  return false;
}

ResultListCtrl::SaveDialogs ResultListCtrl::SetSaveDialogsForTesting(const SaveDialogs& dialogs) {
  const SaveDialogs previous = g_saveDialogs;
  g_saveDialogs = dialogs;
  if (g_saveDialogs.choosePath == nullptr) g_saveDialogs.choosePath = DefaultChoosePath;
  if (g_saveDialogs.confirmReplace == nullptr) g_saveDialogs.confirmReplace = DefaultConfirmReplace;
  if (g_saveDialogs.reportError == nullptr) g_saveDialogs.reportError = DefaultReportError;
  return previous;
}

std::unique_ptr<QMenu> ResultListCtrl::CreateContextMenu() {
  auto menu = std::make_unique<QMenu>(QStringLiteral("BHO"), this);
  const auto add = [&menu](const QString& text, int commandId) {
    QAction* action = menu->addAction(text);
    action->setProperty("commandId", commandId);
  };
  add(QStringLiteral("&Get Info..."), kCmdGetInfo);
  menu->addSeparator();
  add(QStringLiteral("Save &As..."), kCmdSaveAs);
  add(QStringLiteral("Copy Row..."), kCmdCopyRow);
  add(QStringLiteral("Copy All..."), kCmdCopyAll);
  menu->addSeparator();
  add(QStringLiteral("&Clear List..."), kCmdClearList);
  menu->addSeparator();
  return menu;
}

void ResultListCtrl::RunCommand(int commandId) {
  switch (commandId) {
    case kCmdSaveAs:
      OnSaveAs();
      break;
    case kCmdGetInfo:
      OnGetInfo();
      break;
    case kCmdClearList:
      OnClearList();
      break;
    case kCmdCopyRow:
      OnCopyRow();
      break;
    case kCmdCopyAll:
      OnCopyAll();
      break;
    default:
      break;
  }
}

void ResultListCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::RightButton) {
    QTableWidget::mousePressEvent(event);
    return;
  }
  // A right click on a row selects it first, so Get Info and Copy Row act on the row the user
  // pointed at; a click elsewhere leaves the selection as it was.
  const QModelIndex hit = indexAt(event->position().toPoint());
  if (hit.isValid()) {
    setCurrentIndex(hit);
    selectRow(hit.row());
  }
  event->accept();
  const std::unique_ptr<QMenu> menu = CreateContextMenu();
  const QAction* chosen = menu->exec(event->globalPosition().toPoint());
  if (chosen != nullptr) RunCommand(chosen->property("commandId").toInt());
}

void ResultListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QModelIndex hit = indexAt(event->position().toPoint());
    if (hit.isValid()) OpenRowLink(hit.row());
  }
  QTableWidget::mouseDoubleClickEvent(event);
}

void ResultListCtrl::contextMenuEvent(QContextMenuEvent* event) {
  // The menu belongs to the right mouse button alone; the menu key and Shift+F10 open nothing,
  // and the event goes no further up to the window.
  event->accept();
}

}  // namespace pw
