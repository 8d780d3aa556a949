/*
 * Adapts a Qt table to the list-view calls that the scan window and the app layer make. Every item
 * is selectable and enabled but never editable, and cell text crosses as UTF-8 std::string. Menu
 * commands wrap the list in a short-lived CommandView and hand it to app functions, which read
 * cells, delete rows, use the clipboard and write files through it; the text builders get a
 * read-only ListCellsOf. The hot row follows mouse moves and viewport leaves, and HotRowDelegate
 * draws it underlined.
 */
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

#include "WebLinks.h"
#include "app/ListCommands.h"

namespace pw {

namespace {

QString DefaultChoosePath(QWidget* parent, const QString& filter) {
  // The Qt dialog asks before replacing an existing file of the name as entered.
  return QFileDialog::getSaveFileName(parent, QString(), QString(), filter);
}

// No is the default button, so Enter alone never replaces a file.
bool DefaultConfirmReplace(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, QGuiApplication::applicationDisplayName(), question,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void DefaultReportError(QWidget* parent, const QString& message) {
  QMessageBox::warning(parent, QGuiApplication::applicationDisplayName(), message);
}

// One table serves every list in the process; each CommandView call reads it afresh, so a
// replacement takes effect at once.
ResultListCtrl::SaveDialogs g_saveDialogs{DefaultChoosePath, DefaultConfirmReplace,
                                          DefaultReportError};

}  // namespace

namespace {

// The list's cells as the layer's text forms read them.
class ListCellsOf final : public app::ListCells {
 public:
  // Holds a reference only; it is built as a temporary inside one call and must not outlive the
  // list.
  explicit ListCellsOf(const ResultListCtrl& list) : m_list(list) {}
  int RowCount() const override { return m_list.GetItemCount(); }
  int ColumnCount() const override { return m_list.horizontalHeader()->count(); }
  std::string CellText(int row, int column) const override {
    return m_list.GetItemText(row, column);
  }

 private:
  const ResultListCtrl& m_list;
};

}  // namespace

// The list as the layer's commands see it.
class ResultListCtrl::CommandView final : public app::ResultListView {
 public:
  // Built on the stack for the length of one command, holding the list by reference.
  explicit CommandView(ResultListCtrl& list) : m_list(list) {}
  int RowCount() const override { return m_list.GetItemCount(); }
  int ColumnCount() const override { return m_list.horizontalHeader()->count(); }
  std::string CellText(int row, int column) const override {
    return m_list.GetItemText(row, column);
  }
  int SelectedRow() const override { return m_list.GetSelectedRow(); }
  void DeleteRow(int row) override { m_list.removeRow(row); }
  // Qualified so the call reaches the free function instead of recursing into this override.
  void OpenWebPage(const std::string& address, int showCommand) override {
    pw::OpenWebPage(QString::fromStdString(address), showCommand);
  }
  void PutOnClipboard(const std::string& text) override {
    // Qt's clipboard has no lock another program could hold: taking ownership always
    // succeeds, so there is nothing to wait for or retry.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return;
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/plain"), QByteArray::fromStdString(text));
    clipboard->setMimeData(mime);
  }
  std::string ChooseSavePath() override {
    return g_saveDialogs.choosePath(m_list.window(), QString::fromLatin1(app::kSaveFilterName))
        .toStdString();
  }
  bool FileExists(const std::string& path) override {
    return QFileInfo::exists(QString::fromStdString(path));
  }
  bool ConfirmReplace(const std::string& question) override {
    return g_saveDialogs.confirmReplace(m_list.window(), QString::fromStdString(question));
  }
  std::string WriteFile(const std::string& path, const std::string& bytes) override {
    // Written beside the target and moved over it at the end, so a failure never leaves a
    // half-written file (nor destroys the old one).
    QSaveFile file(QString::fromStdString(path));
    // An empty return means success; any failure returns its reason text.
    if (!file.open(QIODevice::WriteOnly)) return Reason(file);
    const QByteArray text = QByteArray::fromStdString(bytes);
    // A short write counts as a failure just as a failed commit does; the reason is read before
    // the temporary file is discarded.
    if (file.write(text) != text.size() || !file.commit()) {
      std::string reason = Reason(file);
      file.cancelWriting();
      return reason;
    }
    return {};
  }
  void ReportError(const std::string& message) override {
    g_saveDialogs.reportError(m_list.window(), QString::fromStdString(message));
  }

 private:
  // Never empty, so a failure cannot be mistaken for the empty text of success.
  static std::string Reason(const QSaveFile& file) {
    const std::string reason = file.errorString().toStdString();
    return reason.empty() ? std::string("unknown error") : reason;
  }
  ResultListCtrl& m_list;
};

// Runs the same option set-up as painting, so the hot-row underline can be read without drawing.
QStyleOptionViewItem HotRowDelegate::StyleFor(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  initStyleOption(&option, index);
  return option;
}

void HotRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // The delegate's parent is the list that created it; under any other parent, cells get the plain
  // style.
  const auto* list = qobject_cast<const ResultListCtrl*>(parent());
  // Only the font changes: when row 3 is hot, every cell of row 3 is underlined.
  if (list != nullptr && index.row() == list->HotRow()) option->font.setUnderline(true);
}

ResultListCtrl::ResultListCtrl(QWidget* parent) : QTableWidget(parent) {
  setItemDelegate(new HotRowDelegate(this));
  // Tracking delivers moves without a button held, which the hot row needs.
  setMouseTracking(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  // Tab leaves the list for the next control instead of walking its cells.
  setTabKeyNavigation(false);
  // Matches the 16 x 15 state pictures so they are drawn unscaled.
  setIconSize(QSize(16, 15));
  verticalHeader()->setVisible(false);
  // Rows are the font height plus 4 pixels: a 13-pixel font gives 17-pixel rows.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setHighlightSections(false);
  setFocusPolicy(Qt::StrongFocus);
}

ResultListCtrl::~ResultListCtrl() = default;

void ResultListCtrl::SetStateImages(const QList<QPixmap>& images) { m_stateImages = images; }

void ResultListCtrl::InsertColumn(int column, const QString& heading, int widthPixels) {
  // A negative index is ignored and an index past the end appends, so column 9 of 5 becomes column
  // 5.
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
  // Returns -1 for a negative row without inserting; otherwise it returns where the row really
  // went, such as 3 for row 99 on a three-row list.
  if (row < 0) return -1;
  // Like a list view, an index past the end appends.
  row = std::min(row, rowCount());
  insertRow(row);
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  // Only an in-range index with a loaded picture gets an icon; -1 means no picture.
  if (image >= 0 && image < m_stateImages.size() && !m_stateImages[image].isNull()) {
    item->setIcon(QIcon(m_stateImages[image]));
  }
  // Only column 0 gets an item; the other cells stay empty until SetItemText fills them.
  setItem(row, 0, item);
  return row;
}

QTableWidgetItem* ResultListCtrl::NewCell(const QString& text) const {
  auto* cell = new QTableWidgetItem(text);
  cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return cell;
}

void ResultListCtrl::AppendRows(const std::vector<app::ListRow>& rows) {
  if (rows.empty()) return;
  // Rows are added in one setRowCount call, so the k-th input row lands at first + k.
  const int first = rowCount();
  const int columns = columnCount();
  setRowCount(first + static_cast<int>(rows.size()));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const app::ListRow& row = rows[k];
    const int index = first + static_cast<int>(k);
    const QString tip = QString::fromStdString(row.toolTip);
    for (int column = 0; column < columns; ++column) {
      // Cells get text only within the layer's column count; a wider table gets text-less cells
      // only where a tip must show.
      const bool hasText = column < app::kListColumns;
      // Columns beyond the row's cells get an item only to carry the tool tip.
      if (!hasText && tip.isEmpty()) continue;
      QTableWidgetItem* cell =
          NewCell(hasText ? QString::fromStdString(row.cells[static_cast<std::size_t>(column)])
                          : QString());
      // The picture goes on column 0 only, with the same range check as InsertItem.
      if (column == 0 && row.image >= 0 && row.image < m_stateImages.size() &&
          !m_stateImages[row.image].isNull()) {
        cell->setIcon(QIcon(m_stateImages[row.image]));
      }
      if (!tip.isEmpty()) cell->setToolTip(tip);
      setItem(index, column, cell);
    }
  }
}

bool ResultListCtrl::SetItemText(int row, int column, const std::string& text) {
  // Returns false without any change for an out-of-range row or column.
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return false;
  const QString value = QString::fromStdString(text);
  // An existing item keeps its icon and tip; only its text changes.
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
  // Every column gets an item so the tip shows wherever the pointer rests on the row.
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
  // A cell with no item reads as an empty tip.
  return cell == nullptr ? std::string() : cell->toolTip().toStdString();
}

std::string ResultListCtrl::GetItemText(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  return cell == nullptr ? std::string() : cell->text().toStdString();
}

bool ResultListCtrl::DeleteAllItems() {
  setRowCount(0);
  // The hot row is reset because it could point past the new end.
  SetHotRow(-1);
  return true;
}

void ResultListCtrl::SetHotRow(int row) {
  // Repaints only on a change; the whole viewport is updated so both the old and the new row
  // redraw.
  if (row == m_hotRow) return;
  m_hotRow = row;
  viewport()->update();
}

void ResultListCtrl::mouseMoveEvent(QMouseEvent* event) {
  // rowAt gives -1 below the last row, which clears the underline.
  SetHotRow(rowAt(event->position().toPoint().y()));
  QTableWidget::mouseMoveEvent(event);
}

bool ResultListCtrl::viewportEvent(QEvent* event) {
  // Leaving the viewport clears the hot row; the event still goes on to the table.
  if (event->type() == QEvent::Leave) SetHotRow(-1);
  return QTableWidget::viewportEvent(event);
}

int ResultListCtrl::GetSelectedRow() const {
  // Takes the lowest selected row; with single row selection there is at most one, and -1 means
  // none.
  int first = -1;
  for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
    if (first < 0 || index.row() < first) first = index.row();
  }
  return first;
}

QByteArray ResultListCtrl::BuildListText() const {
  return QByteArray::fromStdString(app::BuildListText(ListCellsOf(*this)));
}

QByteArray ResultListCtrl::BuildRowText(int row) const {
  return QByteArray::fromStdString(app::BuildRowText(ListCellsOf(*this), row));
}

void ResultListCtrl::OnGetInfo() {
  // Each command builds a fresh view that lives only for the call.
  CommandView view(*this);
  app::GetInfo(view);
}

void ResultListCtrl::OnClearList() {
  CommandView view(*this);
  app::ClearList(view);
}

void ResultListCtrl::OnCopyAll() {
  CommandView view(*this);
  app::CopyAll(view);
}

void ResultListCtrl::OnCopyRow() {
  CommandView view(*this);
  app::CopyRow(view);
}

void ResultListCtrl::OnSaveAs() {
  CommandView view(*this);
  app::SaveAs(view);
}

ResultListCtrl::SaveDialogs ResultListCtrl::SetSaveDialogsForTesting(const SaveDialogs& dialogs) {
  // Null entries fall back to the defaults, so passing all nulls restores the real dialogs; the
  // old table is returned for restoring.
  const SaveDialogs previous = g_saveDialogs;
  g_saveDialogs = dialogs;
  if (g_saveDialogs.choosePath == nullptr) g_saveDialogs.choosePath = DefaultChoosePath;
  if (g_saveDialogs.confirmReplace == nullptr) g_saveDialogs.confirmReplace = DefaultConfirmReplace;
  if (g_saveDialogs.reportError == nullptr) g_saveDialogs.reportError = DefaultReportError;
  return previous;
}

std::unique_ptr<QMenu> ResultListCtrl::CreateContextMenu() {
  // Parented to the list for placement; the unique_ptr still owns and deletes it.
  auto menu = std::make_unique<QMenu>(QStringLiteral("BHO"), this);
  for (const app::MenuEntry& entry : app::kListMenu) {
    if (entry.text == nullptr) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromLatin1(entry.text));
    // The id rides on the action and is read back after exec.
    action->setProperty("commandId", entry.commandId);
  }
  return menu;
}

void ResultListCtrl::RunCommand(int commandId) {
  CommandView view(*this);
  app::RunListCommand(view, commandId);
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
  // Accepted before the menu opens so no parent also handles the press.
  event->accept();
  const std::unique_ptr<QMenu> menu = CreateContextMenu();
  // exec blocks until a choice or a dismissal; a dismissal gives nullptr and runs nothing.
  const QAction* chosen = menu->exec(event->globalPosition().toPoint());
  if (chosen != nullptr) RunCommand(chosen->property("commandId").toInt());
}

void ResultListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QModelIndex hit = indexAt(event->position().toPoint());
    // A double click off the rows opens nothing, but the table still gets the event.
    if (hit.isValid()) {
      CommandView view(*this);
      app::OpenRowLink(view, hit.row());
    }
  }
  QTableWidget::mouseDoubleClickEvent(event);
}

void ResultListCtrl::contextMenuEvent(QContextMenuEvent* event) {
  // The menu belongs to the right mouse button alone; the menu key and Shift+F10 open nothing,
  // and the event goes no further up to the window.
  event->accept();
}

}  // namespace pw
