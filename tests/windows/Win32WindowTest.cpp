// plugwarden.exe's window driven in this process through its messages, on an in-memory registry
// (the same objects and database as the Qt window's tests), under Wine and a virtual display.
#include <windows.h>
// after windows.h, on which it builds
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "FakeServiceManager.h"
#include "ScannerWindow.h"
#include "WindowTestDoubles.h"
#include "app/AddressText.h"
#include "app/LinkTargets.h"
#include "app/ListCommands.h"
#include "app/ListText.h"
#include "platform/memory/InMemoryRegistry.h"
#include "platform/win32/WideText.h"

namespace {

using pw::LinkTarget;
using pw::win32ui::ScannerWindow;

using pw::test::FixedMessages;
using pw::test::GatedRegistry;
using pw::test::kBhoKey;
using pw::test::ScriptedNetwork;
// Builds a ScannerWindow over an in-memory registry seeded from kRows, drives its dialog with
// messages from this thread and compares controls, resources, clipboard, written files and
// recorded page openings with fixed expectations. Make seeds m_registry and replaces any earlier
// window, so a test can call it again with a wrapping registry or a service controller. Sent
// messages run at once, but posted messages and timers run only inside PumpUntil or a modal loop
// such as a message box or menu. ReadTemplate reads dialog resources of the running executable so
// each template can be compared with the window made from it. QuestionAnswerer answers boxes that
// block the test thread in their own loops.
constexpr const char* kDatabase = pw::test::kWindowDatabase;

struct Row {
  const char* cells[5];
  int image;
};
// Each row's first cell names a subkey that Make creates under kBhoKey. The other cells and the
// image are what the list must show for that id, in this row order. The last row exercises empty
// cells.
const Row kRows[] = {
    {{"{11111111-1111-1111-1111-111111111111}", "BHO", "good.dll", "Good helper",
      "https://good.example/"},
     pw::app::kImageGreen},
    {{"{22222222-2222-2222-2222-222222222222}", "TB", "bar.dll", "Optional bar",
      "https://bar.example/"},
     pw::app::kImageYellow},
    {{"{33333333-3333-3333-3333-333333333333}", "BHO", "bad.dll", "Adware", "https://bad.example/"},
     pw::app::kImageRed},
    {{"{44444444-4444-4444-4444-444444444444}", "BHO", "lower.dll", "Lower-case risk", ""},
     pw::app::kImageRed},
    {{"{99999999-9999-9999-9999-999999999999}", "", "", "", ""}, pw::app::kImageRed},
};

// The buffer starts zeroed, so a failed call gives an empty string; texts longer than 511
// characters are cut off.
std::string Text(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return pw::NarrowText(buffer);
}

std::string ClassOf(HWND window) {
  wchar_t buffer[64] = {};
  GetClassNameW(window, buffer, 64);
  return pw::NarrowText(buffer);
}

// Dialog template 102 as the program carries it (DLGTEMPLATEEX).
struct TemplateItem {
  // Read from DLGITEMTEMPLATEEX; x, y, cx and cy are dialog units, not pixels.
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  int id = 0;
  std::string className, text;  // an ordinal text reads as "#n"
};
// menu holds "#n" for an ordinal menu. pointSize and font stay empty unless the style has
// DS_SETFONT.
struct DialogTemplate {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::string menu, title, font;
  int pointSize = 0;
  std::vector<TemplateItem> items;
};

// Walks the template with one moving pointer, and every read advances it. Each field must
// therefore be read in the resource's own layout, including those whose values are thrown away.
DialogTemplate ReadTemplate(int id) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));  // RT_DIALOG
  const auto* at = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  auto word = [&] {
    WORD w;
    // memcpy reads the value without assuming the pointer is aligned for a WORD.
    memcpy(&w, at, 2);
    at += 2;
    return w;
  };
  auto dword = [&] {
    DWORD d;
    memcpy(&d, at, 4);
    at += 4;
    return d;
  };
  auto text = [&]() -> std::string {
    const WORD first = word();
    if (first == 0) return {};
    // An ordinal is 0xFFFF followed by its number, returned as "#n"; menu 137 gives "#137".
    if (first == 0xFFFF) return "#" + std::to_string(word());
    // Any other first WORD is already the first character, so the text starts with it and the loop
    // reads on to the terminating zero.
    std::wstring out(1, static_cast<wchar_t>(first));
    while (WORD w = word()) out += static_cast<wchar_t>(w);
    return pw::NarrowText(out);
  };
  // Predefined classes are stored as ordinals 0x80 to 0x82. They are turned into names so the
  // tests can compare them with GetClassName results.
  auto className = [&] {
    const std::string name = text();
    const std::pair<const char*, const char*> ordinals[] = {
        {"#128", "Button"}, {"#129", "Edit"}, {"#130", "Static"}};
    for (const auto& [ordinal, known] : ordinals)
      if (name == ordinal) return std::string(known);
    return name;
  };
  DialogTemplate dialog;
  // dlgVer 1 with signature 0xFFFF marks the extended layout; reading an older DLGTEMPLATE with
  // this code would misplace every later field.
  EXPECT_EQ(word(), 1);       // dlgVer
  EXPECT_EQ(word(), 0xFFFF);  // signature
  dword();                    // helpID
  dialog.exStyle = dword();
  dialog.style = dword();
  const WORD count = word();
  dialog.x = static_cast<short>(word());
  dialog.y = static_cast<short>(word());
  dialog.cx = static_cast<short>(word());
  dialog.cy = static_cast<short>(word());
  dialog.menu = text();
  text();  // window class
  dialog.title = text();
  if (dialog.style & DS_SETFONT) {
    dialog.pointSize = word();
    word();  // weight
    // Italic and charset are one byte each, so one WORD read skips both.
    word();  // italic, charset
    dialog.font = text();
  }
  for (WORD i = 0; i < count; ++i) {
    // Every item starts on a DWORD boundary, so the address is rounded up: 0x1006 + 3 = 0x1009,
    // and masking the low two bits gives 0x1008.
    at = reinterpret_cast<const BYTE*>((reinterpret_cast<uintptr_t>(at) + 3) & ~uintptr_t{3});
    TemplateItem item;
    dword();  // helpID
    item.exStyle = dword();
    item.style = dword();
    item.x = static_cast<short>(word());
    item.y = static_cast<short>(word());
    item.cx = static_cast<short>(word());
    item.cy = static_cast<short>(word());
    item.id = static_cast<int>(dword());
    item.className = className();
    item.text = text();
    // The WORD gives the byte count of the creation data that follows, which is skipped.
    at += word();  // creation data
    dialog.items.push_back(item);
  }
  return dialog;
}

// Turns the window's messages until the condition holds (false after ten seconds).
bool PumpUntil(HWND dialog, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // Messages pass through IsDialogMessage so that Tab, Enter and Escape act as in a dialog's
      // own loop. Once the dialog is destroyed, messages are dispatched plainly.
      if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    // The condition is checked after the queue is drained, so work done by the messages just
    // dispatched counts.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    // Waits at most 10 ms, and wakes early when any message arrives for this thread, including one
    // posted by a worker.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// The clipboard's CF_TEXT bytes; "<none>" when it holds no text.
std::string ClipboardText(HWND owner) {
  std::string text = "<none>";
  // OpenClipboard fails while another window holds the clipboard, so the call is retried up to 50
  // times, 20 ms apart, for about one second.
  for (int attempt = 0; attempt < 50 && !OpenClipboard(owner); ++attempt) Sleep(20);
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    const auto* bytes = static_cast<const char*>(GlobalLock(data));
    // strnlen is bounded by the block size, so the copy stops at the first NUL or at the end of
    // the allocation.
    text.assign(bytes, strnlen(bytes, GlobalSize(data)));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

// The clipboard's CF_UNICODETEXT characters; "<none>" when it holds no text.
std::wstring ClipboardUnicode(HWND owner) {
  std::wstring text = L"<none>";
  for (int attempt = 0; attempt < 50 && !OpenClipboard(owner); ++attempt) Sleep(20);
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    const auto* chars = static_cast<const wchar_t*>(GlobalLock(data));
    // GlobalSize counts bytes, so it is divided by sizeof(wchar_t) to bound the scan in
    // characters.
    text.assign(chars, wcsnlen(chars, GlobalSize(data) / sizeof(wchar_t)));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

// Puts a known text on the clipboard, so a command that must leave the clipboard alone can be told
// from one that replaced it.
void SetClipboardText(HWND owner, const std::string& text) {
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  // The terminating NUL is copied as well, since CF_TEXT data ends with one. Once SetClipboardData
  // succeeds, the clipboard owns the block.
  memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  SetClipboardData(CF_TEXT, block);
  CloseClipboard();
}

class Win32WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The list view and IP address classes come from the common controls library. They must be
    // registered before a template that names them is created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_INTERNET_CLASSES};
    InitCommonControlsEx(&controls);
  }

  void SetUp() override { Make(m_registry); }

  // The keys always go into m_registry, even when registry is a wrapper around it, so every
  // registry used sees the same data. The old window is destroyed before the new one is built, so
  // a test can rebuild mid-run.
  void Make(pw::RegistryService& registry, pw::ServiceControlService* serviceControl = nullptr) {
    m_registry.AddKey(kBhoKey);
    for (const Row& row : kRows) m_registry.AddKey(std::string(kBhoKey) + "\\" + row.cells[0]);
    // Class information for the first row: its tool tip.
    const std::string firstClass = std::string("SOFTWARE\\Classes\\CLSID\\") + kRows[0].cells[0];
    // The CLSID key's default value and its InprocServer32 path are what the first row's tool tip
    // shows. The other ids have no class key.
    m_registry.SetString(firstClass, "", "Good Helper Class");
    m_registry.SetString(firstClass + "\\InprocServer32", "", "C:\\Good\\good.dll");
    m_window.reset();
    // The show callback records each text the window would display. The opener records the address
    // and show command instead of opening anything.
    pw::app::ScanServices services{registry, m_network, m_messages,
                                   [this](const std::string& text) { m_shown.push_back(text); },
                                   std::string(kDatabase)};
    services.serviceControl = serviceControl;
    m_window = std::make_unique<ScannerWindow>(
        std::move(services),
        [this](const std::string& address, int show) { m_opened.emplace_back(address, show); });
    m_dialog = m_window->Create();
    ASSERT_NE(m_dialog, nullptr);
    m_list = GetDlgItem(m_dialog, 1000);
  }

  // Destroying the ScannerWindow must also destroy its dialog; this check catches a dialog left
  // behind.
  void TearDown() override {
    m_window.reset();
    EXPECT_FALSE(IsWindow(m_dialog));
  }

  HWND Item(int id) const { return GetDlgItem(m_dialog, id); }
  int Rows() const { return static_cast<int>(SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0)); }
  // Reads through the window's list object rather than the list view control.
  std::string Cell(int row, int column) const { return m_window->List().CellText(row, column); }
  // The command goes to the list view control, not to the dialog.
  void ListCommand(int id) { SendMessageW(m_list, WM_COMMAND, static_cast<WPARAM>(id), 0); }

  // Clicks "BHO Scan" and pumps until the presenter reports no running scan and the button is
  // enabled again. Returns false if that does not happen within PumpUntil's ten seconds.
  bool Scan() {
    SendMessageW(Item(1001), BM_CLICK, 0, 0);
    return PumpUntil(m_dialog, [this] {
      return !m_window->Presenter().IsScanRunning() && IsWindowEnabled(Item(1001));
    });
  }

  // Selects and focuses one row, the row that the next list command acts on.
  void Select(int row) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&state));
  }

  // The exact bytes expected from Copy All and Save As: each cell is followed by a tab and each
  // row by a bare "\r". The last row becomes its id, five tabs and "\r".
  std::string WholeListText() const {
    std::string text;
    for (const Row& row : kRows) {
      for (const char* cell : row.cells) text += std::string(cell) + "\t";
      text += "\r";
    }
    return text;
  }

  // Holds the data for every window in a test, read either directly or through a wrapper.
  pw::InMemoryRegistry m_registry;
  ScriptedNetwork m_network;
  FixedMessages m_messages;
  // Texts the window showed the user, in order.
  std::vector<std::string> m_shown;
  // Address and show command of each open request, in order.
  std::vector<std::pair<std::string, int>> m_opened;
  std::unique_ptr<ScannerWindow> m_window;
  HWND m_dialog = nullptr;
  HWND m_list = nullptr;
};

TEST_F(Win32WindowTest, TheTemplateStatesEveryControlAndTheWindowFollowsIt) {
  // Template 102 is the main window.
  const DialogTemplate dialog = ReadTemplate(102);
  EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU |
                                             WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT));
  EXPECT_EQ(dialog.exStyle, static_cast<DWORD>(WS_EX_APPWINDOW));
  EXPECT_EQ((std::vector<short>{dialog.x, dialog.y, dialog.cx, dialog.cy}),
            (std::vector<short>{0, 0, 423, 363}));
  EXPECT_EQ(dialog.menu, "#137");
  EXPECT_EQ(dialog.title, "Plugwarden");
  EXPECT_EQ(dialog.font, "MS Sans Serif");
  EXPECT_EQ(dialog.pointSize, 8);

  struct Control {
    int id;
    const char* className;
    std::string text;
    short x, y, cx, cy;
    DWORD styles;  // besides WS_CHILD | WS_VISIBLE
  };
  // The double space is part of the expected text.
  const std::string hint =
      "To scan your local computer set IP Address: 127.0.0.1 , for scanning a  remote computer "
      "administrator rights are required...";
  // Listed in template order, which must also be the order of the dialog's child windows.
  const Control controls[] = {
      {1000, "SysListView32", "", 7, 143, 409, 213,
       LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP},
      {1001, "Button", "BHO Scan", 350, 111, 61, 15, BS_DEFPUSHBUTTON | WS_TABSTOP},
      {1002, "Static", "#140", 7, 7, 409, 54, SS_BITMAP | SS_NOTIFY | SS_SUNKEN},
      {1003, "Static", pw::app::RecoveryAdText(), 12, 63, 320, 8, SS_LEFT | WS_GROUP},
      {1004, "Static", pw::app::NetworkAdText(), 12, 74, 335, 8, SS_LEFT | WS_GROUP},
      {1005, "SysIPAddress32", "", 56, 89, 100, 15, WS_TABSTOP},
      {-1, "Static", "IP Address:", 13, 92, 37, 8, SS_LEFT | WS_GROUP},
      {1006, "Button", "Null Session", 170, 91, 51, 10, BS_AUTORADIOBUTTON},
      {1007, "Button", "Current credentials", 228, 91, 72, 10, BS_AUTORADIOBUTTON},
      {1008, "Button", "Admin User Name/Password", 307, 91, 104, 10, BS_AUTORADIOBUTTON},
      {1009, "Edit", "", 56, 111, 100, 14, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP},
      {1012, "Static", "Username:", 13, 113, 35, 8, SS_LEFT | WS_GROUP},
      {1010, "Edit", "", 215, 111, 100, 14, WS_BORDER | ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP},
      {1013, "Static", "Password:", 172, 113, 34, 8, SS_LEFT | WS_GROUP},
      {-1, "Static", hint, 13, 129, 395, 8, SS_LEFT | WS_GROUP},
      {1014, "Button", "Download Now!", 350, 75, 61, 12, BS_PUSHBUTTON | WS_TABSTOP},
      {1015, "Button", "Download Now!", 350, 62, 61, 12, BS_PUSHBUTTON | WS_TABSTOP},
  };
  ASSERT_EQ(dialog.items.size(), std::size(controls));
  HWND child = GetWindow(m_dialog, GW_CHILD);
  for (size_t i = 0; i < std::size(controls); ++i, child = GetWindow(child, GW_HWNDNEXT)) {
    const Control& c = controls[i];
    const TemplateItem& item = dialog.items[i];
    SCOPED_TRACE(c.text);
    // A template id is stored as a DWORD, so -1 is read back as 0xFFFF. The short cast maps it
    // back to -1, and GetDlgCtrlID's result is cast the same way.
    EXPECT_EQ(static_cast<short>(item.id), c.id);
    EXPECT_EQ(_stricmp(item.className.c_str(), c.className), 0) << item.className;  // any case
    EXPECT_EQ(item.text, c.text);
    EXPECT_EQ((std::vector<short>{item.x, item.y, item.cx, item.cy}),
              (std::vector<short>{c.x, c.y, c.cx, c.cy}));
    EXPECT_EQ(item.style, WS_CHILD | WS_VISIBLE | c.styles);
    EXPECT_EQ(item.exStyle, 0u);

    // The window made from it: children in template order, each where its units say.
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(static_cast<short>(GetDlgCtrlID(child)), c.id);
    // The live class name must match exactly, unlike the template's spelling above.
    EXPECT_EQ(ClassOf(child), c.className);
    // right and bottom hold the width and height here, and are compared below with the child's
    // actual size.
    RECT units{c.x, c.y, c.cx, c.cy};  // each value mapped on its own, as the system does
    MapDialogRect(m_dialog, &units);
    RECT actual{};
    GetWindowRect(child, &actual);
    // Converts screen coordinates to the dialog's client coordinates, the space in which template
    // positions are given.
    MapWindowPoints(nullptr, m_dialog, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, units.left);
    EXPECT_EQ(actual.top, units.top);
    if (c.id != 1002) {  // a bitmap static takes its picture's size
      EXPECT_EQ(actual.right - actual.left, units.right);
      EXPECT_EQ(actual.bottom - actual.top, units.bottom);
    }
  }
  // There must be no child after the last expected control.
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(Text(m_dialog), "Plugwarden");
}

TEST_F(Win32WindowTest, MenusPicturesAndTheSystemMenusAboutEntry) {
  struct Entry {
    const char* text;  // null: separator
    int id;
  };
  // Lists each entry's text and id, with separators as ("-", 0). With allEnabled, any grayed or
  // checked entry fails. The system menu is read with that check off, because the system grays
  // some of its own entries.
  auto items = [](HMENU menu, bool allEnabled = true) {
    std::vector<std::pair<std::string, int>> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      wchar_t text[128] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_STATE;
      info.dwTypeData = text;
      info.cch = 128;
      GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
      if (info.fType & MFT_SEPARATOR) {
        out.emplace_back("-", 0);
        continue;
      }
      out.emplace_back(pw::NarrowText(text), static_cast<int>(info.wID));
      if (allEnabled) {
        EXPECT_EQ(info.fState & (MFS_GRAYED | MFS_CHECKED), 0u) << out.back().first;
      }
    }
    return out;
  };
  // Turns the program's menu tables into the same pairs, so each menu resource is compared with
  // the table the program uses.
  auto expected = [](const auto& entries) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& e : entries) out.emplace_back(e.text ? e.text : "-", e.text ? e.commandId : 0);
    return out;
  };
  HMENU bar = GetMenu(m_dialog);
  ASSERT_NE(bar, nullptr);
  wchar_t title[32] = {};
  GetMenuStringW(bar, 0, title, 32, MF_BYPOSITION);
  EXPECT_EQ(pw::NarrowText(title), "Files");
  EXPECT_EQ(items(GetSubMenu(bar, 0)), expected(pw::app::kFilesMenu));
  // Menu 136 carries the list's commands and is not attached to any window, so it is loaded here
  // and destroyed by the caller.
  HMENU listMenu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(136));
  ASSERT_NE(listMenu, nullptr);
  GetMenuStringW(listMenu, 0, title, 32, MF_BYPOSITION);
  EXPECT_EQ(pw::NarrowText(title), "BHO");
  EXPECT_EQ(items(GetSubMenu(listMenu, 0)), expected(pw::app::kListMenu));
  DestroyMenu(listMenu);

  // With FALSE, GetSystemMenu returns the window's own copy, which includes the entries the
  // program added.
  auto system = items(GetSystemMenu(m_dialog, FALSE), false);
  ASSERT_GE(system.size(), 2u);
  EXPECT_EQ(system[system.size() - 2].first, "-");
  // System command ids keep their low four bits clear, and 16 does; the About test sends 16 | 5
  // for this reason.
  EXPECT_EQ(system.back(), (std::pair<std::string, int>{"&About Plugwarden...", 16}));

  // The pictures: banner 609 x 86, three 16 x 15 state pictures, the hand's hot spot, the icon.
  auto banner = reinterpret_cast<HBITMAP>(SendMessageW(Item(1002), STM_GETIMAGE, IMAGE_BITMAP, 0));
  BITMAP bitmap{};
  ASSERT_TRUE(GetObjectW(banner, sizeof bitmap, &bitmap));
  EXPECT_EQ(bitmap.bmWidth, 609);
  EXPECT_EQ(bitmap.bmHeight, 86);
  auto states =
      reinterpret_cast<HIMAGELIST>(SendMessageW(m_list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
  ASSERT_NE(states, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(states), 3);
  int width = 0, height = 0;
  ImageList_GetIconSize(states, &width, &height);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 15);
  // Zero sizes make LoadImage use the cursor's own size from the resource.
  auto hand = static_cast<HCURSOR>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(131), IMAGE_CURSOR, 0, 0, 0));
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(hand, &info));
  EXPECT_EQ(info.xHotspot, 5u);
  EXPECT_EQ(info.yHotspot, 0u);
  auto icon = reinterpret_cast<HICON>(SendMessageW(m_dialog, WM_GETICON, ICON_BIG, 0));
  EXPECT_NE(icon, nullptr);
  // Dragging the minimised window shows the program icon.
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(m_dialog, WM_QUERYDRAGICON, 0, 0)), icon);
}

TEST_F(Win32WindowTest, StartStateAndCredentialModes) {
  EXPECT_EQ(m_window->Address().GetAddressText(), "127.0.0.1");
  // The extended styles are compared as one value, so adding or removing any style fails the
  // check.
  EXPECT_EQ(SendMessageW(m_list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), 0x9A3);
  for (int column = 0; column < 5; ++column) {
    wchar_t heading[32] = {};
    LVCOLUMNW columnInfo{};
    columnInfo.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    columnInfo.pszText = heading;
    columnInfo.cchTextMax = 32;
    ASSERT_TRUE(SendMessageW(m_list, LVM_GETCOLUMNW, static_cast<WPARAM>(column),
                             reinterpret_cast<LPARAM>(&columnInfo)));
    EXPECT_EQ(pw::NarrowText(heading), pw::app::kListColumnSpecs[column].heading);
    // Widths are in pixels, as kListColumnSpecs states them.
    EXPECT_EQ(columnInfo.cx, pw::app::kListColumnSpecs[column].widthPixels);
    EXPECT_EQ(columnInfo.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
  }
  EXPECT_EQ(Rows(), 0);

  auto checked = [this] {
    std::vector<int> ids;
    for (int id : {1006, 1007, 1008})
      if (SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED) ids.push_back(id);
    return ids;
  };
  auto enabled = [this] {
    std::vector<bool> states;
    // The username and password edits and their two labels.
    for (int id : {1009, 1010, 1012, 1013}) states.push_back(IsWindowEnabled(Item(id)) != FALSE);
    return states;
  };
  const std::vector<bool> none(4, false), all(4, true);
  // Current credentials is the starting mode, and in it all four fields are disabled.
  EXPECT_EQ(checked(), std::vector<int>{1007});
  EXPECT_EQ(enabled(), none);
  EXPECT_EQ(Text(Item(1009)), "");

  // Clicks as the user makes them; typed texts stay through the mode changes.
  const struct {
    int click;
    std::vector<bool> fields;
  } steps[] = {{1008, all}, {1006, none}, {1008, all}, {1007, none}, {1006, none}};
  // Texts typed before the clicks must survive the fields being disabled and enabled again.
  SetWindowTextW(Item(1009), L"CORP\\admin");
  SetWindowTextW(Item(1010), L"secret");
  for (const auto& step : steps) {
    SCOPED_TRACE(step.click);
    SendMessageW(Item(step.click), BM_CLICK, 0, 0);
    EXPECT_EQ(checked(), std::vector<int>{step.click});
    EXPECT_EQ(enabled(), step.fields);
    EXPECT_EQ(Text(Item(1009)), "CORP\\admin");
    EXPECT_EQ(Text(Item(1010)), "secret");
  }
  // The password edit masks what is typed.
  EXPECT_NE(SendMessageW(Item(1010), EM_GETPASSWORDCHAR, 0, 0), 0);
}

TEST_F(Win32WindowTest, TheAddressEntryGivesDottedText) {
  const struct {
    DWORD packed;
    bool clear;
    const char* text;
  } cases[] = {
      {0, true, "0.0.0.0"},
      {MAKEIPADDRESS(10, 1, 0, 0), false, "10.1.0.0"},
      {MAKEIPADDRESS(255, 255, 255, 255), false, "255.255.255.255"},
      {MAKEIPADDRESS(192, 168, 7, 1), false, "192.168.7.1"},
      {pw::app::kStartAddress, false, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // After a clear every field is empty, and the window reads empty fields as 0.
    if (c.clear)
      SendMessageW(Item(1005), IPM_CLEARADDRESS, 0, 0);
    else
      SendMessageW(Item(1005), IPM_SETADDRESS, 0, static_cast<LPARAM>(c.packed));
    EXPECT_EQ(m_window->Address().GetAddressText(), c.text);
  }
  // A field typed as 007 reads as 7.
  HWND field = FindWindowExW(Item(1005), nullptr, L"Edit", nullptr);
  ASSERT_NE(field, nullptr);
  SendMessageW(Item(1005), IPM_CLEARADDRESS, 0, 0);
  HWND fields[4] = {};
  int n = 0;
  for (HWND f = GetWindow(Item(1005), GW_CHILD); f && n < 4; f = GetWindow(f, GW_HWNDNEXT))
    fields[n++] = f;
  ASSERT_EQ(n, 4);
  // The control keeps its fields in reverse creation order on some systems: find the leftmost.
  std::sort(fields, fields + 4, [](HWND a, HWND b) {
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.left < rb.left;
  });
  // The other three fields stay empty after the clear and read as 0.
  SetWindowTextW(fields[0], L"007");
  EXPECT_EQ(m_window->Address().GetAddressText(), "7.0.0.0");
}

TEST_F(Win32WindowTest, AScanFillsTheListAndTheTextCommandsGiveExactBytes) {
  ASSERT_TRUE(Scan());
  EXPECT_TRUE(m_shown.empty());
  // The fake network counts connections.
  EXPECT_EQ(m_network.connects, 0);  // 127.0.0.1 needs no connection
  ASSERT_EQ(Rows(), static_cast<int>(std::size(kRows)));
  for (int r = 0; r < Rows(); ++r) {
    for (int c = 0; c < 5; ++c) EXPECT_EQ(Cell(r, c), kRows[r].cells[c]) << r << "," << c;
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = r;
    SendMessageW(m_list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // The image index gives the state picture expected for the row: green, yellow or red.
    EXPECT_EQ(item.iImage, kRows[r].image) << r;
  }

  // Each row's tool tip where the pointer is on it; none between or below the rows.
  for (int r = 0; r < Rows(); ++r) {
    // LVM_GETITEMRECT takes the kind of rectangle in the left field of the RECT it fills, so left
    // starts as LVIR_BOUNDS.
    RECT bounds{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(m_list, LVM_GETITEMRECT, static_cast<WPARAM>(r),
                 reinterpret_cast<LPARAM>(&bounds));
    // Five pixels into the row, at its vertical middle, lies on the first column. Only row 0 has
    // class data, so only its tip names a class and module.
    EXPECT_EQ(m_window->List().ToolTipAt({bounds.left + 5, (bounds.top + bounds.bottom) / 2}),
              r == 0
                  ? "Registered as: Good Helper Class\nModule: C:\\Good\\good.dll\nLoads: allowed"
                  : "Loads: allowed")
        << r;
    if (r == Rows() - 1) {
      // Forty pixels below the last row is empty list space, where no tip may show.
      EXPECT_EQ(m_window->List().ToolTipAt({bounds.left + 5, bounds.bottom + 40}), "");
    }
  }

  // A known text is placed first, so the check can tell that Copy All replaced it.
  SetClipboardText(m_dialog, "before");
  ListCommand(32781);  // Copy All
  EXPECT_EQ(ClipboardText(m_dialog), WholeListText());
  // The same content must also be on the clipboard as CF_UNICODETEXT.
  EXPECT_EQ(ClipboardUnicode(m_dialog), pw::WideText(WholeListText()));

  ListCommand(32780);  // Copy Row without a selection: the clipboard is not touched
  EXPECT_EQ(ClipboardText(m_dialog), WholeListText());
  Select(0);
  ListCommand(32780);
  EXPECT_EQ(ClipboardText(m_dialog),
            "{11111111-1111-1111-1111-111111111111}\tBHO\tgood.dll\tGood helper\t"
            "https://good.example/");
  Select(4);
  ListCommand(32780);
  // Copy Row joins the five cells with four tabs and adds no trailing tab or "\r", unlike Copy
  // All. The last row's empty cells leave its id and four tabs.
  EXPECT_EQ(ClipboardText(m_dialog), "{99999999-9999-9999-9999-999999999999}\t\t\t\t");

  // Get Info and the double-click open the URL cell with SW_SHOW; an empty one opens nothing.
  Select(1);
  // Row 1 has an address and opens it; row 3's address cell is empty, so it opens nothing.
  ListCommand(32773);
  Select(3);
  ListCommand(32773);
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(m_list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row));
  // A double click on row 2 opens its address. The click 40 pixels below row 4 hits no row and
  // opens nothing. Show command 5 is SW_SHOW.
  SendMessageW(m_list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(row.left + 5, row.top + 3));
  RECT below{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(m_list, LVM_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&below));
  SendMessageW(m_list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(below.left + 5, below.bottom + 40));
  EXPECT_EQ(m_opened, (std::vector<std::pair<std::string, int>>{{"https://bar.example/", 5},
                                                                {"https://bad.example/", 5}}));

  ListCommand(32774);  // Clear List
  EXPECT_EQ(Rows(), 0);
  ListCommand(32781);  // an empty list copies an empty text
  EXPECT_EQ(ClipboardText(m_dialog), "");
  m_opened.clear();
  // Get Info on an emptied list opens nothing.
  ListCommand(32773);
  EXPECT_TRUE(m_opened.empty());
}

TEST_F(Win32WindowTest, SaveAsNamesTheFileAndWritesTheListText) {
  ASSERT_TRUE(Scan());
  // A folder named after the process id, so separate runs do not share files.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("pw-save-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path before = std::filesystem::current_path();
  const struct {
    const char* entered;
    const char* written;
  } cases[] = {{"report", "report.txt"},
               {"report.csv", "report.csv"},
               {"REPORT.TXT", "REPORT.TXT"},
               {"name.", "name..txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entered);
    const std::string entered = (folder / c.entered).string();
    // The save dialog is replaced by a callback that returns the full path, so no window opens.
    m_window->List().chooseSavePath = [&] { return entered; };
    ListCommand(32772);
    std::ifstream file(folder / c.written, std::ios::binary);
    ASSERT_TRUE(file.good());
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str(), WholeListText());
  }
  // The dialog asked about the name as entered only: a file of the longer name is replaced only
  // when the user agrees.
  std::vector<std::string> asked;
  bool agree = false;
  // Stands in for the replace question: records each question and answers with agree.
  m_window->List().confirmReplace = [&](const std::string& question) {
    asked.push_back(question);
    return agree;
  };
  const std::string entered = (folder / "name").string();
  m_window->List().chooseSavePath = [&] { return entered; };
  // A file with the extended name already exists, so writing must ask first.
  std::ofstream(folder / "name.txt", std::ios::binary) << "kept";
  auto bytesOf = [](const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  };
  ListCommand(32772);
  // The first answer was no, so the old file is left as it was.
  EXPECT_EQ(bytesOf(folder / "name.txt"), "kept");
  agree = true;
  ListCommand(32772);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], pw::app::ReplaceQuestion((folder / "name.txt").string()));
  EXPECT_EQ(bytesOf(folder / "name.txt"), WholeListText());
  std::filesystem::remove(folder / "name.txt");
  // Cancel writes nothing.
  m_window->List().chooseSavePath = [] { return std::string(); };
  ListCommand(32772);
  // The file system ignores letter case: REPORT.TXT replaced report.txt.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
  // Saving must leave the process's working directory unchanged.
  EXPECT_EQ(std::filesystem::current_path(), before);
  std::filesystem::remove_all(folder);
}

TEST_F(Win32WindowTest, LinksButtonsMenuAndBannerOpenTheirPagesWithTheirShowCommands) {
  // Two buttons and four menu commands, in the order of the expected list.
  for (int id : {1014, 1015, 32775, 32776, 32777, 32778})
    SendMessageW(m_dialog, WM_COMMAND, static_cast<WPARAM>(id), 0);
  // Each click lands 2 pixels inside the two ad lines and the banner.
  SendMessageW(Item(1003), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  SendMessageW(Item(1004), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  SendMessageW(Item(1002), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  auto page = [](LinkTarget target) {
    return std::pair<std::string, int>{pw::app::LinkAddress(target),
                                       pw::app::LinkShowCommand(target)};
  };
  EXPECT_EQ(m_opened, (std::vector<std::pair<std::string, int>>{
                          page(LinkTarget::SecurityButton), page(LinkTarget::RecoveryButton),
                          page(LinkTarget::MenuProductPage), page(LinkTarget::MenuFreeware),
                          page(LinkTarget::MenuPasswordRecovery),
                          page(LinkTarget::MenuNetworkSecurity), page(LinkTarget::RecoveryAdLine),
                          page(LinkTarget::NetworkAdLine), page(LinkTarget::Banner)}));
  // The buttons open with SW_SHOW (5) and the ad line with SW_SHOWNORMAL (1).
  EXPECT_EQ(m_opened[0].second, 5);
  EXPECT_EQ(m_opened[6].second, 1);
  // The labels answer every hit test, so the mouse reaches them; they are underlined.
  EXPECT_EQ(SendMessageW(Item(1003), WM_NCHITTEST, 0, 0), HTCLIENT);
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Item(1004), WM_GETFONT, 0, 0)), sizeof font,
             &font);
  EXPECT_TRUE(font.lfUnderline);
  // The labels draw blue on no background, as the dialog hands their colour requests to them.
  HDC dc = GetDC(Item(1003));
  // Another colour is set first, so the check shows that the dialog's handler set blue.
  SetTextColor(dc, RGB(1, 2, 3));
  // A NULL_BRUSH together with TRANSPARENT mode lets the dialog's background show through the
  // label.
  EXPECT_EQ(reinterpret_cast<HBRUSH>(SendMessageW(m_dialog, WM_CTLCOLORSTATIC,
                                                  reinterpret_cast<WPARAM>(dc),
                                                  reinterpret_cast<LPARAM>(Item(1003)))),
            GetStockObject(NULL_BRUSH));
  EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 255));
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  ReleaseDC(Item(1003), dc);
}

TEST_F(Win32WindowTest, TheAddressFieldsKeepTheWindowColoursOfTheStart) {
  HWND field = GetWindow(Item(1005), GW_CHILD);
  ASSERT_NE(field, nullptr);
  HDC dc = GetDC(field);
  // Colours are set first, so the handler's changes can be seen.
  SetTextColor(dc, RGB(1, 2, 3));
  SetBkColor(dc, RGB(4, 5, 6));
  auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
      Item(1005), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(field)));
  ASSERT_NE(brush, nullptr);
  LOGBRUSH fill{};
  GetObjectW(brush, sizeof fill, &fill);
  // The brush is a solid fill of COLOR_WINDOW.
  EXPECT_EQ(fill.lbColor, GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_WINDOW));
  // The same brush every time: made once, with the control object.
  EXPECT_EQ(reinterpret_cast<HBRUSH>(SendMessageW(Item(1005), WM_CTLCOLORSTATIC,
                                                  reinterpret_cast<WPARAM>(dc),
                                                  reinterpret_cast<LPARAM>(field))),
            brush);
  ReleaseDC(field, dc);
}

TEST_F(Win32WindowTest, TheAboutBoxFromTheMenuAndTheSystemMenu) {
  // Template 100 is the About box.
  const DialogTemplate box = ReadTemplate(100);
  EXPECT_EQ(box.title, "About Plugwarden");
  EXPECT_EQ((std::vector<short>{box.x, box.y, box.cx, box.cy}),
            (std::vector<short>{0, 0, 235, 70}));
  EXPECT_EQ(box.style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
            static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
  EXPECT_EQ(box.font, "MS Sans Serif");
  EXPECT_EQ(box.pointSize, 8);
  // The first item's text is an ordinal, which ReadTemplate keeps as "#128". Only the OK button is
  // a tab stop.
  const struct {
    int id;
    std::string text;
    short x, y, cx, cy;
    bool tabStop;
  } items[] = {{-1, "#128", 11, 17, 20, 20, false},
               {-1, pw::app::AboutVersionText(), 40, 16, 119, 8, false},
               {1010, pw::app::AboutNoticeText(), 40, 30, 127, 8, false},
               {1, "OK", 178, 7, 50, 14, true},
               {1011, pw::app::AboutWebAddressText(), 40, 44, 119, 8, false}};
  ASSERT_EQ(box.items.size(), std::size(items));
  for (size_t i = 0; i < std::size(items); ++i) {
    SCOPED_TRACE(items[i].text);
    EXPECT_EQ(static_cast<short>(box.items[i].id), items[i].id);
    EXPECT_EQ(box.items[i].text, items[i].text);
    EXPECT_EQ(
        (std::vector<short>{box.items[i].x, box.items[i].y, box.items[i].cx, box.items[i].cy}),
        (std::vector<short>{items[i].x, items[i].y, items[i].cx, items[i].cy}));
    EXPECT_EQ((box.items[i].style & WS_TABSTOP) != 0, items[i].tabStop);
  }
  // With SS_NOPREFIX, an '&' in the version line is shown as written instead of underlining the
  // next character.
  EXPECT_TRUE(box.items[1].style & SS_NOPREFIX);
  EXPECT_EQ(box.items[3].style & (BS_DEFPUSHBUTTON | WS_GROUP),
            static_cast<DWORD>(BS_DEFPUSHBUTTON | WS_GROUP));

  std::vector<std::string> seen;
  // Runs while the box is open: reads its texts, clicks the notice and posts OK, so the box's loop
  // ends and the SendMessage below returns.
  m_window->aboutShown = [&](HWND about) {
    seen.push_back(Text(about));
    HWND notice = GetDlgItem(about, 1010);
    seen.push_back(Text(notice));
    seen.push_back(Text(GetDlgItem(about, 1011)));
    SendMessageW(notice, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    PostMessageW(about, WM_COMMAND, IDOK, 0);
  };
  SendMessageW(m_dialog, WM_COMMAND, 32779, 0);
  // 16 | 5 is 21, which must be handled as About (16).
  SendMessageW(m_dialog, WM_SYSCOMMAND, 16 | 5, 0);  // the low four bits are the system's
  // 32 has its low bits clear but is a different id, so only two boxes may appear.
  SendMessageW(m_dialog, WM_SYSCOMMAND, 32, 0);      // not About: nothing happens here
  const std::vector<std::string> once{"About Plugwarden", pw::app::AboutNoticeText(),
                                      pw::app::AboutWebAddressText()};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(seen, twice);
  const auto home = std::pair<std::string, int>{pw::app::LinkAddress(LinkTarget::LabelDefault), 1};
  // Each of the two boxes opened the notice's address once, with SW_SHOWNORMAL.
  EXPECT_EQ(m_opened, (std::vector<std::pair<std::string, int>>{home, home}));
}

// The About box opens centred over the window; where that would put it past the edge of the
// work area, it stays inside.
TEST_F(Win32WindowTest, TheAboutBoxOpensCentredOverTheWindow) {
  RECT area{};
  // The work area excludes the taskbar and other reserved screen edges.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT window{};
  GetWindowRect(m_dialog, &window);
  const struct {
    const char* name;
    std::optional<POINT> moveTo;  // the window's top-left corner; none: where it opened
    bool centred;
  } cases[] = {{"where it opened", std::nullopt, true},
               {"near the corner", POINT{area.left + 8, area.top + 8}, true},
               {"half past the corner",
                POINT{area.left - (window.right - window.left) / 2 - 40,
                      area.top - (window.bottom - window.top) / 2 - 40},
                false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.moveTo)
      SetWindowPos(m_dialog, nullptr, c.moveTo->x, c.moveTo->y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT owner{}, about{};
    GetWindowRect(m_dialog, &owner);
    m_window->aboutShown = [&](HWND box) {
      GetWindowRect(box, &about);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    };
    // Returns only after the callback posts OK and the box closes, so about has been filled by
    // then.
    SendMessageW(m_dialog, WM_COMMAND, 32779, 0);
    // A width of zero means the callback never ran.
    ASSERT_GT(about.right - about.left, 0);
    if (c.centred) {
      // Comparing sums of edges avoids halving integers. A difference of 2 in the sum allows one
      // pixel of rounding in the centre.
      EXPECT_LE(std::abs((about.left + about.right) - (owner.left + owner.right)), 2);
      EXPECT_LE(std::abs((about.top + about.bottom) - (owner.top + owner.bottom)), 2);
    }
    EXPECT_GE(about.left, area.left);
    EXPECT_GE(about.top, area.top);
    EXPECT_LE(about.right, area.right);
    EXPECT_LE(about.bottom, area.bottom);
  }
}

TEST_F(Win32WindowTest, ARightClickOpensTheListsMenuEvenOnAnEmptyList) {
  // A timer procedure cannot capture, so the result goes through a static, reset on each run.
  static HWND s_menuWindow;
  s_menuWindow = nullptr;
  // The menu runs its own loop; a timer inside it finds the popup and closes it.
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
    // "#32768" is the system's class for popup menus.
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (popup && IsWindowVisible(popup)) {
      s_menuWindow = popup;
      // EndMenu leaves the menu's loop, so the SendMessage below returns.
      EndMenu();
    }
  });
  // The list is empty at this point; the send returns only after the menu has closed.
  SendMessageW(m_list, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(20, 40));
  KillTimer(nullptr, timer);
  EXPECT_NE(s_menuWindow, nullptr);
  EXPECT_TRUE(IsWindow(m_dialog));
}

TEST_F(Win32WindowTest, ALoginFailureIsToldAndAddsNoRows) {
  SendMessageW(Item(1005), IPM_SETADDRESS, 0, MAKEIPADDRESS(10, 0, 0, 9));
  m_network.connectResult = 1326;
  ASSERT_TRUE(Scan());
  EXPECT_EQ(m_shown, std::vector<std::string>{"Login Failed!"});
  EXPECT_EQ(Rows(), 0);
}

// The user at a question box: a timer of this thread, which the box's own loop dispatches,
// finds each box that opens over the window, notes its texts and buttons, and answers it.
struct QuestionAnswerer {
  HWND owner = nullptr;
  // Sent as the command id unless pressEnter is set.
  int answer = IDNO;
  std::vector<std::vector<std::string>> boxes;  // each box's texts: its caption, then controls
  // Turns false when any box lacks Yes or No, or has OK or Cancel.
  bool hadYesAndNoOnly = true;
  std::vector<int> defaultButtons;  // what Enter would press in each box
  bool pressEnter = false;          // answer with the default button instead of answer

  // The timer procedure gets no context, so it reaches the answerer in use through this pointer.
  // Tests set it before SetTimer and clear it after KillTimer.
  static inline QuestionAnswerer* s_current = nullptr;
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    QuestionAnswerer& self = *s_current;
    // Only this thread's windows are searched, since the box runs in the thread that asked.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND box, LPARAM context) -> BOOL {
          auto& answerer = *reinterpret_cast<QuestionAnswerer*>(context);
          // "#32770" is the dialog class. Only visible boxes owned by the main window count, so
          // the main dialog itself is passed over.
          if (ClassOf(box) != "#32770" || GetWindow(box, GW_OWNER) != answerer.owner ||
              !IsWindowVisible(box)) {
            return TRUE;
          }
          // The caption comes first, then each child's text.
          std::vector<std::string> texts{Text(box)};
          EnumChildWindows(
              box,
              [](HWND child, LPARAM list) -> BOOL {
                reinterpret_cast<std::vector<std::string>*>(list)->push_back(Text(child));
                return TRUE;
              },
              reinterpret_cast<LPARAM>(&texts));
          answerer.boxes.push_back(texts);
          if (!GetDlgItem(box, IDYES) || !GetDlgItem(box, IDNO) || GetDlgItem(box, IDOK) ||
              GetDlgItem(box, IDCANCEL)) {
            answerer.hadYesAndNoOnly = false;
          }
          // What Enter presses: the button drawn as the default (Wine's box does not answer
          // DM_GETDEFID with it), else the dialog's default id.
          int pressed = 0;
          for (int id : {IDYES, IDNO, IDOK, IDCANCEL}) {
            HWND button = GetDlgItem(box, id);
            if (button && (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
              pressed = id;
          }
          if (pressed == 0) {
            const LRESULT defId = SendMessageW(box, DM_GETDEFID, 0, 0);
            if (HIWORD(defId) == DC_HASDEFID) pressed = LOWORD(defId);
          }
          answerer.defaultButtons.push_back(pressed);
          // Posted, not sent, so the box's own loop handles the answer after this callback
          // returns.
          PostMessageW(box, WM_COMMAND,
                       static_cast<WPARAM>(answerer.pressEnter ? pressed : answerer.answer), 0);
          // Returning FALSE stops the enumeration, so one box is handled per tick.
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&self));
  }
};

// Save As over an existing file asks in the program's question box, where Enter keeps the file.
TEST_F(Win32WindowTest, EnterOnTheReplaceQuestionKeepsTheFile) {
  ASSERT_TRUE(Scan());
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("pw-replace-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "report.txt";
  std::ofstream(path, std::ios::binary) << "kept";
  // The Save dialog asked about the name as entered; the list asks about the name it adds ".txt"
  // to.
  const std::string entered = (folder / "report").string();
  m_window->List().chooseSavePath = [&] { return entered; };
  // With no callback, the list asks in a message box, which the answerer closes.
  m_window->List().confirmReplace = nullptr;  // the real box
  QuestionAnswerer answerer;
  answerer.owner = m_dialog;
  answerer.pressEnter = true;
  QuestionAnswerer::s_current = &answerer;
  // The box's modal loop dispatches this thread timer while ListCommand is blocked.
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, &QuestionAnswerer::OnTimer);
  ListCommand(32772);
  KillTimer(nullptr, timer);
  QuestionAnswerer::s_current = nullptr;

  // Exactly one question box appeared, and it named the extended path.
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_NE(std::find(answerer.boxes[0].begin(), answerer.boxes[0].end(),
                      pw::app::ReplaceQuestion(path.string())),
            answerer.boxes[0].end());
  EXPECT_TRUE(answerer.hadYesAndNoOnly);
  EXPECT_EQ(answerer.defaultButtons, std::vector<int>{IDNO});
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  EXPECT_EQ(bytes.str(), "kept");
  file.close();
  std::filesystem::remove_all(folder);
}

// A computer whose Remote Registry service is stopped: the window asks in its own box, once;
// Yes scans with the service started and put back, No leaves the message of before.
TEST_F(Win32WindowTest, TheServiceStartIsAskedOnceInTheWindowsBox) {
  for (int answer : {IDYES, IDNO}) {
    SCOPED_TRACE(answer == IDYES ? "yes" : "no");
    // The registry is gated on the fake service's running state.
    pw::test::FakeServiceManager service;
    pw::test::ServiceGatedRegistry registry(m_registry, [&] { return service.Running(); });
    // Rebuilds the window with both, destroying the one made in SetUp.
    Make(registry, &service);
    m_shown.clear();
    SendMessageW(Item(1005), IPM_SETADDRESS, 0, MAKEIPADDRESS(10, 0, 0, 9));
    // Admin mode with a user name, so the credentials reach the network; lastUser checks this.
    SendMessageW(Item(1008), BM_CLICK, 0, 0);
    SetWindowTextW(Item(1009), L"admin");
    QuestionAnswerer answerer;
    answerer.owner = m_dialog;
    answerer.answer = answer;
    QuestionAnswerer::s_current = &answerer;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, &QuestionAnswerer::OnTimer);
    const bool ended = Scan();
    KillTimer(nullptr, timer);
    QuestionAnswerer::s_current = nullptr;
    ASSERT_TRUE(ended);

    ASSERT_EQ(answerer.boxes.size(), 1u);
    // The box's caption is the program's name.
    EXPECT_EQ(answerer.boxes[0][0], pw::NarrowText(pw::win32ui::ProgramName()));
    const std::string question =
        "The Remote Registry service is not running on 10.0.0.9. Start it for this scan? It is "
        "stopped again afterwards.";
    EXPECT_NE(std::find(answerer.boxes[0].begin(), answerer.boxes[0].end(), question),
              answerer.boxes[0].end());
    EXPECT_TRUE(answerer.hadYesAndNoOnly);
    EXPECT_EQ(m_network.lastUser, "admin");
    const std::vector<std::string> log = service.Log();
    const auto count = [&](const char* call) { return std::count(log.begin(), log.end(), call); };
    if (answer == IDYES) {
      EXPECT_EQ(Rows(), static_cast<int>(std::size(kRows)));
      EXPECT_TRUE(m_shown.empty());
      // Yes starts the service once and stops it once afterwards, leaving it stopped.
      EXPECT_EQ(count("start"), 1);
      EXPECT_EQ(count("stop"), 1);
      EXPECT_FALSE(service.Running());
    } else {
      EXPECT_EQ(Rows(), 0);
      // The service's sentence, without the offer just declined.
      EXPECT_EQ(m_shown,
                std::vector<std::string>{pw::OwnMessageText(pw::kPwRemoteRegistryUnavailable)});
      EXPECT_EQ(m_shown[0].find("offers"), std::string::npos);
      // With No, the service is neither started nor stopped.
      EXPECT_TRUE(log.empty());
    }
    // The window is destroyed before this pass's service and registry go out of scope, since it
    // was given a pointer to the service.
    m_window.reset();
  }
}

// One scan at a time: the button is disabled while one runs, and a scan command that still
// arrives is refused. Closing during a scan ends the window at once; the worker stops at its
// next registry call and is waited for without the window.
TEST_F(Win32WindowTest, OneScanAtATimeAndClosingDuringAScan) {
  GatedRegistry gate(m_registry);
  Make(gate);
  SendMessageW(Item(1001), BM_CLICK, 0, 0);
  // Pumps until the gate reports one waiting call, which means the scan is held at the registry.
  ASSERT_TRUE(PumpUntil(m_dialog, [&] { return gate.Waiting() == 1; }));
  EXPECT_FALSE(IsWindowEnabled(Item(1001)));
  // A scan command sent straight to the dialog while the button is disabled must be refused.
  SendMessageW(m_dialog, WM_COMMAND, 1001, 0);
  gate.Open();
  ASSERT_TRUE(PumpUntil(m_dialog, [this] { return IsWindowEnabled(Item(1001)) != FALSE; }));
  // Still one after the scan, so the refused command started no second scan at the gate.
  EXPECT_EQ(gate.Waiting(), 1);
  EXPECT_EQ(Rows(), static_cast<int>(std::size(kRows)));

  GatedRegistry second(m_registry);
  Make(second);
  SendMessageW(Item(1001), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil(m_dialog, [&] { return second.Waiting() == 1; }));
  // The window is closed while the worker is still held at the gate.
  SendMessageW(m_dialog, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(m_dialog));
  second.Open();
  m_window.reset();  // waits for the worker
  // A scan that ends after its window is gone shows nothing.
  EXPECT_TRUE(m_shown.empty());
}

// While a scan runs the pointer over the window shows the busy cursor, however often the mouse
// moves; afterwards the controls' own cursors come back.
TEST_F(Win32WindowTest, TheBusyCursorHoldsWhileAScanRuns) {
  GatedRegistry gate(m_registry);
  Make(gate);
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  HCURSOR busy = LoadCursorW(nullptr, IDC_APPSTARTING);
  // What the system sends the control under the pointer at each move: the control asks its
  // parent first.
  auto moveOver = [](HWND control) {
    // The cursor is cleared first, so the result reflects only what this WM_SETCURSOR set.
    SetCursor(nullptr);
    SendMessageW(control, WM_SETCURSOR, reinterpret_cast<WPARAM>(control),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  };
  SendMessageW(Item(1001), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil(m_dialog, [&] { return gate.Waiting() == 1; }));
  // The list, the IP address control, the username edit and the dialog itself.
  for (HWND control : {m_list, Item(1005), Item(1009), m_dialog}) {
    SCOPED_TRACE(ClassOf(control));
    EXPECT_EQ(moveOver(control), busy);
    // Sent twice, because the cursor must hold on repeated moves and not only on the first.
    EXPECT_EQ(moveOver(control), busy);
  }
  gate.Open();
  ASSERT_TRUE(PumpUntil(m_dialog, [this] { return IsWindowEnabled(Item(1001)) != FALSE; }));
  EXPECT_EQ(moveOver(m_list), arrow);
  EXPECT_EQ(moveOver(m_dialog), arrow);
}

// Enter in the list, the address entry or an edit presses the default button, "BHO Scan"; on a
// focused "Download Now!" button it presses that button instead.
TEST_F(Win32WindowTest, EnterScansUnlessAnotherButtonHasTheFocus) {
  SetForegroundWindow(m_dialog);
  SendMessageW(Item(1008), BM_CLICK, 0, 0);  // the edits take the focus only when enabled
  auto press = [this](HWND target) {
    // As Tab moves it: the dialog also makes a focused push button the default one.
    SendMessageW(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
    SetFocus(target);
    // Posted so that the keys pass through PumpUntil's IsDialogMessage, which turns Enter into a
    // button command. 0xC0000001 sets the previous-state and transition bits of a key release.
    PostMessageW(target, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(target, WM_KEYUP, VK_RETURN, 0xC0000001);
  };
  HWND field = GetWindow(Item(1005), GW_CHILD);
  for (HWND target : {m_list, field, Item(1009), Item(1010)}) {
    SCOPED_TRACE(ClassOf(target));
    // The list is emptied before each press, so the row count shows that this press started a
    // scan.
    SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
    press(target);
    EXPECT_TRUE(PumpUntil(m_dialog, [this] {
      return Rows() == static_cast<int>(std::size(kRows)) && IsWindowEnabled(Item(1001));
    }));
  }
  EXPECT_TRUE(m_opened.empty());
  SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
  // The focused Download Now! button becomes the default, so Enter opens its page and no rows
  // appear.
  press(Item(1014));
  EXPECT_TRUE(PumpUntil(m_dialog, [this] { return !m_opened.empty(); }));
  EXPECT_EQ(m_opened, (std::vector<std::pair<std::string, int>>{
                          {pw::app::LinkAddress(LinkTarget::SecurityButton), 5}}));
  EXPECT_EQ(Rows(), 0);
}

TEST_F(Win32WindowTest, EscapeClosesTheWindow) {
  // IDCANCEL is what Escape produces through IsDialogMessage, and the window must destroy its
  // dialog on it.
  SendMessageW(m_dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindow(m_dialog));
}

}  // namespace
