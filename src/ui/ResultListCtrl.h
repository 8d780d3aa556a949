#pragma once
#include <QByteArray>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QTableWidget>

namespace pw {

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
  bool SetItemText(int row, int column, const std::string& text);
  std::string GetItemText(int row, int column) const;
  bool DeleteAllItems();
  int GetSelectedRow() const;  // the first selected row, or -1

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
};

}  // namespace pw
