#pragma once
// The main window: dialog 102 over the presentation layer. The layer runs the scans and builds
// every text; this class makes the dialog, binds its controls and answers its messages.
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "Controls.h"
#include "Dialog.h"
#include "MessageBoxes.h"
#include "ResultList.h"
#include "app/ScanPresenter.h"

namespace pw::win32ui {

inline constexpr UINT kRunPostedTasks = WM_APP + 2;

class ScannerWindow final : public Dialog, public app::ScannerView, public app::UiDispatcher {
 public:
  // opener: how web pages are opened (the shell; tests record instead).
  ScannerWindow(app::ScanServices services, PageOpener opener = OpenWithShell);
  ~ScannerWindow() override;
  ScannerWindow(const ScannerWindow&) = delete;
  ScannerWindow& operator=(const ScannerWindow&) = delete;

  // Runs the window modally until it is closed.
  void RunModal();
  // Makes the window without a loop of its own (tests drive it through its messages); it is
  // destroyed on close or with this object.
  HWND Create();

  ResultList& List() { return m_resultList; }
  AddressEntry& Address() { return m_address; }
  app::ScanPresenter& Presenter() { return *m_presenter; }

  // app::ScannerView
  void ClearRows() override;
  void AppendRows(const std::vector<app::ListRow>& rows) override;
  void UpdateToolTips(const std::vector<std::string>& toolTips) override;
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& question) override;
  void ScanRunningChanged(bool running) override;
  // app::UiDispatcher
  void Post(std::function<void()> task) override;

  // The About box, modal over this window; aboutShown (tests) sees it open before its loop.
  void ShowAbout();
  std::function<void(HWND about)> aboutShown;

 private:
  BOOL OnInitDialog() override;
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnDestroyed() override;
  void OnCommand(int id);
  void OnScan();
  void SelectCredentialMode(int buttonId);
  CredentialMode GetCredentialMode() const;
  bool OnPaint();
  void Close();
  void RunPostedTasks();
  std::string ControlText(int id) const;

  PageOpener m_opener;
  HICON m_icon;
  AddressEntry m_address;
  BannerLabel m_banner;
  LinkLabel m_recoveryAdLink;
  LinkLabel m_networkAdLink;
  ResultList m_resultList;
  std::unique_ptr<app::ScanPresenter> m_presenter;
  HWND m_focusDuringScan = nullptr;  // where the scan button's focus went while it is disabled
  bool m_modal = false;
  std::mutex m_tasksMutex;
  std::deque<std::function<void()>> m_tasks;
  HWND m_postTarget = nullptr;  // under m_tasksMutex: where posted tasks go; null once closed
};

}  // namespace pw::win32ui
