#include "app/ListCommands.h"

#include <filesystem>
#include <system_error>

#include "app/ControlIds.h"
#include "app/LinkTargets.h"

namespace pw::app {
namespace {

// Restores the process's current directory however Save As ends: some Save dialogs move it.
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard() { m_saved = std::filesystem::current_path(m_error); }
  ~CurrentDirectoryGuard() {
    if (m_error) return;
    std::error_code ignored;
    std::filesystem::current_path(m_saved, ignored);
  }
  CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
  CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

 private:
  std::error_code m_error;
  std::filesystem::path m_saved;
};

}  // namespace

SavePath SaveAsPath(std::string_view chosen) {
  // The extension is the text after the last dot of the file name (the part after the last
  // separator); a name ending in a dot has an empty one too.
#ifdef _WIN32
  const std::size_t separator = chosen.find_last_of("/\\");
#else
  const std::size_t separator = chosen.rfind('/');
#endif
  const std::string_view name =
      separator == std::string_view::npos ? chosen : chosen.substr(separator + 1);
  const std::size_t dot = name.rfind('.');
  SavePath result{std::string(chosen), false};
  if (dot == std::string_view::npos || dot + 1 == name.size()) {
    result.path += ".txt";
    result.extended = true;
  }
  return result;
}

std::string ReplaceQuestion(std::string_view path) {
  return std::string(path) + " already exists.\nDo you want to replace it?";
}

std::string SaveFailedMessage(std::string_view path, std::string_view reason) {
  return "The list could not be saved to " + std::string(path) + ".\n\n" + std::string(reason);
}

std::optional<std::string> RowLink(const ListCells& list, int row) {
  if (row < 0 || row >= list.RowCount()) return std::nullopt;
  std::string link = list.CellText(row, kUrlColumn);
  if (link.empty() || !IsWebAddress(link)) return std::nullopt;
  return link;
}

void OpenRowLink(ResultListView& list, int row) {
  if (const std::optional<std::string> link = RowLink(list, row)) list.OpenWebPage(*link, kShow);
}

void GetInfo(ResultListView& list) { OpenRowLink(list, list.SelectedRow()); }

void SaveAs(ResultListView& list) {
  const CurrentDirectoryGuard directoryGuard;
  const std::string chosen = list.ChooseSavePath();
  if (chosen.empty()) return;
  const SavePath target = SaveAsPath(chosen);
  // The dialog asked only about the name as entered; the longer name is asked about here.
  if (target.extended && list.FileExists(target.path) &&
      !list.ConfirmReplace(ReplaceQuestion(target.path))) {
    return;
  }
  const std::string reason = list.WriteFile(target.path, BuildListText(list));
  if (!reason.empty()) list.ReportError(SaveFailedMessage(target.path, reason));
}

void CopyAll(ResultListView& list) { list.PutOnClipboard(BuildListText(list)); }

void CopyRow(ResultListView& list) {
  const int row = list.SelectedRow();
  if (row < 0) return;  // the clipboard is left untouched
  list.PutOnClipboard(BuildRowText(list, row));
}

void ClearList(ResultListView& list) {
  // No question: the rows are only the result of a scan and can be produced again.
  while (list.RowCount() != 0) list.DeleteRow(0);
}

void RunListCommand(ResultListView& list, int commandId) {
  switch (commandId) {
    case ids::kCmdSaveAs:
      SaveAs(list);
      break;
    case ids::kCmdGetInfo:
      GetInfo(list);
      break;
    case ids::kCmdClearList:
      ClearList(list);
      break;
    case ids::kCmdCopyRow:
      CopyRow(list);
      break;
    case ids::kCmdCopyAll:
      CopyAll(list);
      break;
    default:
      break;
  }
}

}  // namespace pw::app
