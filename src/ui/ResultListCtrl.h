#pragma once
#include <QByteArray>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/ControlIds.h"
#include "app/ListText.h"

class QMenu;

namespace pw {

// Draws the row under the pointer underlined, as a list view with hot-row underlining does.
class HotRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The options a cell is drawn with.
  QStyleOptionViewItem StyleFor(const QModelIndex& index) const;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The result list, control 1000: a report list with one row per object and five columns
// (ObjectID, Type, File, Description, URL), a state picture beside column 0, and its own
// context menu (Get Info, Save As, Copy Row, Copy All, Clear List).
// Cell texts are UTF-8 narrow text on the way in and out.
class ResultListCtrl : public QTableWidget {
  Q_OBJECT
 public:
  explicit ResultListCtrl(QWidget* parent = nullptr);
  ~ResultListCtrl() override;

  // List-view operations the window and the scan run use.
  void SetStateImages(const QList<QPixmap>& images);  // index 0 green, 1 yellow, 2 red
  void InsertColumn(int column, const QString& heading, int widthPixels);
  int GetItemCount() const;
  int InsertItem(int row, const std::string& text, int image);  // returns the new row's index
  // Appends a scan's rows, each with its picture, cells and tool tip, in one pass.
  void AppendRows(const std::vector<app::ListRow>& rows);
  bool SetItemText(int row, int column, const std::string& text);
  std::string GetItemText(int row, int column) const;
  // The tool tip of every cell of a row (cells not yet set are made empty).
  bool SetRowToolTip(int row, const std::string& text);
  std::string GetRowToolTip(int row, int column) const;
  bool DeleteAllItems();
  int GetSelectedRow() const;              // the first selected row, or -1
  int HotRow() const { return m_hotRow; }  // the row under the pointer, or -1

  // The exact texts of the list: every cell followed by TAB, each row ended by one CR
  // (whole list); the selected row's cells joined by TAB (single row).
  QByteArray BuildListText() const;
  QByteArray BuildRowText(int row) const;

  // Commands of the context menu.
  void OnGetInfo();
  void OnSaveAs();
  void OnClearList();
  void OnCopyAll();
  void OnCopyRow();

  // Command ids of the context menu (menu 136); its actions carry them as property "commandId".
  static constexpr int kCmdSaveAs = ids::kCmdSaveAs;
  static constexpr int kCmdGetInfo = ids::kCmdGetInfo;
  static constexpr int kCmdClearList = ids::kCmdClearList;
  static constexpr int kCmdCopyRow = ids::kCmdCopyRow;
  static constexpr int kCmdCopyAll = ids::kCmdCopyAll;

  // Builds the context menu (items, access keys, separators; every item enabled). The caller
  // owns it. Choosing an item does not run it: RunCommand does, with the action's commandId.
  std::unique_ptr<QMenu> CreateContextMenu();
  // Runs the command with the given id; unknown ids do nothing.
  void RunCommand(int commandId);

  // The Save dialog and the two messages Save As may show, replaceable so tests never block.
  struct SaveDialogs {
    // Returns the chosen full path, or an empty text when the user cancels.
    QString (*choosePath)(QWidget* parent, const QString& filter);
    // Asks whether an existing file may be replaced; true means replace.
    bool (*confirmReplace)(QWidget* parent, const QString& question);
    // Tells the user that the file could not be written.
    void (*reportError)(QWidget* parent, const QString& message);
  };
  static SaveDialogs SetSaveDialogsForTesting(const SaveDialogs& dialogs);  // returns previous

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  class CommandView;
  QTableWidgetItem* NewCell(const QString& text) const;
  void SetHotRow(int row);

  QList<QPixmap> m_stateImages;
  int m_hotRow = -1;
};

}  // namespace pw
