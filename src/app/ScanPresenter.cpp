#include "app/ScanPresenter.h"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "database/SiteDatabase.h"
#include "platform/LocalFiles.h"
#include "scan/RemoteRegistryStart.h"

namespace pw::app {

// The part of the presenter that posted tasks and the worker share; it outlives the presenter
// when tasks are still queued.
struct ScanPresenter::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  ScanPresenter* owner = nullptr;  // null once the presenter is gone; read on the UI thread
  bool closing = false;            // the window is closing during a scan
  std::vector<ListRow> pending;    // rows found and not yet handed to the window
};

namespace {

bool MayOfferServiceStart(const ScanRequest& request) {
  return request.address != kLocalAddress && request.mode == CredentialMode::AdminCredentials &&
         !request.userName.empty();
}

}  // namespace

bool OffersServiceStart(const ScanRequest& request, Result connectResult) {
  return MayOfferServiceStart(request) && RemoteRegistryNotRunning(connectResult);
}

std::string ServiceStartQuestion(const std::string& host) {
  return "The Remote Registry service is not running on " + host +
         ". Start it for this scan? It is stopped again afterwards.";
}

std::string WindowConnectMessage(const MessageTextService& messages, Result code,
                                 bool hintAtOffer) {
  if (RemoteRegistryNotRunning(code)) {
    std::string text = OwnMessageText(kPwRemoteRegistryUnavailable);
    if (hintAtOffer) {
      text +=
          " Start it there, or scan with an administrator's name and password: the window then "
          "offers to start it for the scan and stop it again afterwards.";
    }
    return text;
  }
  // Our own code for a refused winreg pipe is the system's refusal by another route.
  if (code == kPwRemoteRegistryDenied) code = kErrorAccessDenied;
  return MessageTextOrCode(messages, code);
}

ScanServices ScanServices::ForPlatform(PlatformServices& platform) {
  ScanServices services{platform.registry, platform.network,
                        platform.messages, {},
                        std::nullopt,      WholeScanLimit(kDefaultOperationTimeoutMs)};
  services.serviceControl = platform.serviceControl;
  static const std::unique_ptr<TargetFileService> localFiles = CreateLocalFiles();
  services.files = localFiles.get();
  services.readFacts = [](std::string_view bytes) { return ReadModuleFacts(bytes, nullptr); };
#ifdef _WIN32
  std::string appData;
  if (const wchar_t* folder = _wgetenv(L"APPDATA")) {
    std::u8string text = std::filesystem::path(folder).u8string();
    appData.assign(text.begin(), text.end());
  }
  services.siteDatabasePath = WindowsSiteDatabasePath(appData);
#else
  services.siteDatabasePath =
      UserSiteDatabasePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
#endif
  return services;
}

ScanPresenter::ScanPresenter(ScanServices services, ScannerView& view, UiDispatcher& ui)
    : m_services(std::move(services)),
      m_view(view),
      m_ui(ui),
      m_shared(std::make_shared<Shared>()),
      m_uiThread(std::this_thread::get_id()),
      m_notifier(*this),
      m_results(&m_notifier),
      m_scanner(m_services.registry, m_services.messages, m_notifier),
      m_connection(m_services.network) {
  m_shared->owner = this;
}

ScanPresenter::~ScanPresenter() {
  Close();
  // The worker waits for nothing from this thread once closing is set, so this ends.
  if (m_worker.joinable()) m_worker.join();
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  m_shared->owner = nullptr;
}

void ScanPresenter::LoadDatabases() {
  // A database that cannot be loaded leaves a working window whose scans know no object; the
  // user is told once, or every object would show red without a word why.
  bool loaded = false;
  try {
    loaded = m_services.databaseText ? m_scanner.LoadDatabase(m_services.databaseText->data(),
                                                              m_services.databaseText->size())
                                     : m_scanner.LoadDatabase();
  } catch (const std::exception&) {
    loaded = false;
  }
  const auto tellLater = [this](std::string text) {
    m_ui.Post([shared = m_shared, text = std::move(text)] {
      if (shared->owner != nullptr) shared->owner->ShowMessage(text);
    });
  };
  if (!loaded || m_scanner.DatabaseEntries() == 0) {
    tellLater(
        "The object database could not be loaded. Scans still list every object, but none "
        "can be rated, so all of them show red.");
  }
  // The site's file is used whole or not at all; the user is told why not once the window shows.
  SiteDatabaseLoad site = ReadSiteDatabaseIfPresent(m_services.siteDatabasePath);
  if (site.database) {
    m_scanner.SetSiteDatabases({site.database});
  } else if (!site.error.empty()) {
    tellLater(
        "The site database was not used; objects are rated by the built-in database alone.\n\n" +
        site.error);
  }
}

bool ScanPresenter::Closing() const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_shared->closing;
}

void ScanPresenter::ShowMessage(const std::string& text) {
  if (Closing() && IsScanRunning()) return;
  if (m_services.showMessage) {
    m_services.showMessage(text);
    return;
  }
  m_view.ShowMessage(text);
}

bool ScanPresenter::StartScan(const ScanRequest& request) {
  if (IsScanRunning()) return false;  // one scan at a time: the worker owns the results
  if (!m_password.Assign(request.password)) {
    ShowMessage("The password is longer than " + std::to_string(Secret::kMaxLength) +
                " characters.");
    return false;
  }
  // The worker's copy of the request goes without the password: only m_password holds it.
  ScanRequest job = request;
  Wipe(job.password);
  job.password.clear();
  m_view.ClearRows();
  try {
    m_results.SetDocument("");
  } catch (const std::exception& error) {
    ShowMessage(std::string("The scan could not start: ") + error.what());
    m_password.Wipe();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->closing = false;
    m_shared->pending.clear();
  }
  m_serviceCancel = false;
  // The whole scan is bounded: a target that lists names without end cannot hold it.
  m_scanner.SetDeadline(std::chrono::steady_clock::now() + m_services.scanLimit);
  m_running = true;
  m_view.ScanRunningChanged(true);
  try {
    m_worker = std::thread([this, job = std::move(job)] { RunWorker(job); });
  } catch (const std::system_error& error) {
    m_password.Wipe();
    m_running = false;
    m_view.ScanRunningChanged(false);
    ShowMessage(std::string("The scan could not start: ") + error.what());
    return false;
  }
  return true;
}

void ScanPresenter::RunWorker(const ScanRequest& request) {
  try {
    const auto onRow = [this](const ObjectRecord& record) { QueueRow(MakeListRow(record)); };
    ScanParts parts{m_scanner, m_connection, m_results, m_notifier};
    // The files need an administrator of a remote target; the list is shown before they are read.
    if (m_services.files != nullptr &&
        (request.address == kLocalAddress || request.mode == CredentialMode::AdminCredentials)) {
      parts.afterRows = [this](const std::string& machineName) { ReadModuleFiles(machineName); };
    }
    // A scan that may end in the question keeps its messages back until it is known whether
    // it does: the question replaces the message that the service is not running.
    const bool mayAsk = m_services.serviceControl != nullptr && MayOfferServiceStart(request);
    // Where the question follows, its message is shown only after No: it must not offer again.
    const bool hintAtOffer = m_services.serviceControl != nullptr && !mayAsk;
    m_scanner.SetConnectMessage([this, hintAtOffer](Result code) {
      return WindowConnectMessage(m_services.messages, code, hintAtOffer);
    });
    if (mayAsk) m_notifier.Hold();
    const ScanOutcome outcome =
        RunScan(parts, request.address, request.mode, request.userName, m_password.Value(), onRow);
    const std::vector<std::string> held = m_notifier.Release();
    // Asked once: the scan with the service started does not ask again, whatever its end.
    if (mayAsk && outcome == ScanOutcome::RegistryUnavailable &&
        OffersServiceStart(request, m_scanner.ConnectResult()) &&
        AskFromWorker(ServiceStartQuestion(request.address))) {
      ServiceWaits waits = m_services.serviceWaits;
      waits.cancel = &m_serviceCancel;
      ServiceStartPlan plan{*m_services.serviceControl, std::move(waits)};
      parts.serviceStart = &plan;
      m_results.SetDocument("");
      RunScan(parts, request.address, request.mode, request.userName, m_password.Value(), onRow);
    } else {
      for (const std::string& text : held) m_notifier.ShowMessage(text);
    }
  } catch (const std::exception& error) {
    for (const std::string& text : m_notifier.Release()) m_notifier.ShowMessage(text);
    m_notifier.ShowMessage(std::string("The scan was abandoned: ") + error.what());
  }
  m_password.Wipe();
  // The last thing the worker does; the window learns of the end only after every row.
  m_ui.Post([shared = m_shared] {
    if (shared->owner != nullptr) shared->owner->OnWorkerEnded();
  });
}

void ScanPresenter::ReadModuleFiles(const std::string& machineName) {
  ModuleFileOptions options;
  options.service = m_services.files;
  options.readFacts = m_services.readFacts;
  AddModuleFilesAfterWalk(m_results, m_services.registry, machineName, options,
                          [this] { return Closing(); });
  std::vector<std::string> tips;
  for (const ObjectRecord& record : ReadResults(m_results)) {
    tips.push_back(MakeListRow(record).toolTip);
  }
  // After the rows' own tasks, which were posted first.
  m_ui.Post([shared = m_shared, tips = std::move(tips)] {
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->closing) return;
    }
    if (shared->owner != nullptr) shared->owner->m_view.UpdateToolTips(tips);
  });
}

void ScanPresenter::QueueRow(ListRow row) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->closing) return;  // the window is going; the rest of the walk is not shown
    first = m_shared->pending.empty();
    m_shared->pending.push_back(std::move(row));
  }
  // One task takes every row queued until it runs, so rows arrive in batches as large as the
  // window's thread lets them grow, in order, and before any later message.
  if (!first) return;
  m_ui.Post([shared = m_shared] {
    std::vector<ListRow> rows;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->closing) return;
      rows.swap(shared->pending);
    }
    if (shared->owner != nullptr && !rows.empty()) shared->owner->m_view.AppendRows(rows);
  });
}

void ScanPresenter::OnWorkerEnded() {
  if (!m_running) return;
  if (m_worker.joinable()) m_worker.join();
  m_running = false;
  m_view.ScanRunningChanged(false);
}

void ScanPresenter::Close() {
  if (!IsScanRunning()) return;
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->closing = true;
    m_shared->pending.clear();
  }
  m_shared->changed.notify_all();
  // The walk stops at its next registry call instead of reading on for nobody, and a service
  // start stops waiting and is put back.
  m_scanner.SetDeadline(std::chrono::steady_clock::now());
  m_serviceCancel = true;
}

bool ScanPresenter::AskFromWorker(const std::string& question) {
  const std::shared_ptr<Shared> shared = m_shared;
  auto yes = std::make_shared<bool>(false);
  const std::chrono::milliseconds limit = m_services.scanLimit;
  const bool asked = RunOnUiThread([shared, yes, question, limit] {
    ScanPresenter* owner = shared->owner;
    if (owner == nullptr || owner->Closing()) return;
    *yes = owner->m_view.AskYesNo(question);
    // The scan with the service started gets a whole scan's time of its own; set here, on the
    // thread that closes the window, so a close meanwhile is not undone.
    if (*yes && shared->owner != nullptr && !owner->Closing()) {
      owner->m_scanner.SetDeadline(std::chrono::steady_clock::now() + limit);
    }
  });
  return asked && *yes;
}

bool ScanPresenter::RunOnUiThread(std::function<void()> task) {
  const std::shared_ptr<Shared> shared = m_shared;
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->closing) return false;
  }
  m_ui.Post([shared, done, task = std::move(task)] {
    task();
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      *done = true;
    }
    shared->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->changed.wait(lock, [&] { return *done || shared->closing; });
  return *done && !shared->closing;
}

std::vector<std::string> ScanPresenter::WorkerNotifier::Release() {
  m_holding = false;
  return std::exchange(m_held, {});
}

void ScanPresenter::WorkerNotifier::ShowMessage(const std::string& text) {
  ScanPresenter& owner = m_owner;
  if (std::this_thread::get_id() == owner.m_uiThread) {
    owner.ShowMessage(text);
    return;
  }
  if (m_holding) {
    m_held.push_back(text);
    return;
  }
  // Shown on the window's thread while the worker waits, as the box is modal to the scan too.
  const std::shared_ptr<Shared> shared = owner.m_shared;
  owner.RunOnUiThread([shared, text] {
    if (shared->owner != nullptr) shared->owner->ShowMessage(text);
  });
}

}  // namespace pw::app
