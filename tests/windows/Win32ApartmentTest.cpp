// Which COM apartment each thread is in: plugwarden.exe's window thread in a single-threaded one
// (the shell and the Save dialog run there and need it), and the XML seam leaving every thread
// in the apartment its owner chose, or in none.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "Application.h"
#include "WindowTestDoubles.h"
#include "app/ControlIds.h"
#include "platform/memory/InMemoryRegistry.h"
#include "xml/XmlDom.h"

namespace {

// The calling thread's apartment: its type and qualifier, or nothing when it has none.
struct Apartment {
  bool entered = false;
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
};
Apartment CurrentApartment() {
  Apartment apartment;
  apartment.entered = CoGetApartmentType(&apartment.type, &apartment.qualifier) == S_OK;
  return apartment;
}

// The dialog a thread made, if any (its other top-level windows are tool tips and the like).
HWND DialogOfThread(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(
      thread,
      [](HWND window, LPARAM out) {
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (std::wstring_view(name) != L"#32770") return TRUE;
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST(Win32ApartmentTest, TheProgramsWindowThreadOpensPagesInASingleThreadedApartment) {
  pw::InMemoryRegistry registry;
  pw::test::ScriptedNetwork network;
  pw::test::FixedMessages messages;
  std::atomic<DWORD> threadId{0};
  std::atomic<bool> opened{false};
  std::optional<Apartment> seen;
  std::thread program([&] {
    threadId = GetCurrentThreadId();
    pw::app::ScanServices services{registry, network, messages, [](const std::string&) {},
                                   std::string(pw::test::kWindowDatabase)};
    pw::win32ui::RunApplication(std::move(services), [&](const std::string&, int) {
      seen = CurrentApartment();  // where ShellExecuteW would run
      opened = true;
    });
  });
  HWND window = nullptr;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(window = threadId ? DialogOfThread(threadId) : nullptr) &&
         std::chrono::steady_clock::now() < end)
    Sleep(20);
  EXPECT_NE(window, nullptr) << "the window did not open";
  if (window) {
    PostMessageW(window, WM_COMMAND, pw::ids::kMenuProductPage, 0);
    while (!opened && std::chrono::steady_clock::now() < end) Sleep(20);
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else if (threadId) {
    PostThreadMessageW(threadId, WM_QUIT, 0, 0);  // ends the window's loop, wherever it is
  }
  program.join();
  ASSERT_TRUE(seen.has_value()) << "the page was not opened";
  EXPECT_TRUE(seen->entered);
  EXPECT_TRUE(seen->type == APTTYPE_STA || seen->type == APTTYPE_MAINSTA) << seen->type;
}

// A document made on a thread keeps that thread as its owner left it: in the apartment chosen
// before, or free to choose one while the document lives.
TEST(Win32ApartmentTest, ADocumentLeavesItsThreadsApartmentAsItWas) {
  const struct {
    const char* name;
    std::optional<DWORD> init;
    APTTYPE type;
  } cases[] = {{"no apartment", std::nullopt, APTTYPE_CURRENT},
               {"single-threaded", COINIT_APARTMENTTHREADED, APTTYPE_MAINSTA},
               {"multithreaded", COINIT_MULTITHREADED, APTTYPE_MTA}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread([&] {
      if (c.init) {
        ASSERT_EQ(CoInitializeEx(nullptr, *c.init), S_OK);
      }
      const Apartment before = CurrentApartment();
      std::unique_ptr<pw::dom::Document> document;
      ASSERT_GE(pw::dom::Document::Create(&document), 0);
      EXPECT_TRUE(document->LoadXml("<a><b/></a>"));
      const Apartment during = CurrentApartment();
      if (c.init) {
        EXPECT_TRUE(during.entered);
        EXPECT_EQ(during.type == APTTYPE_MAINSTA ? APTTYPE_STA : during.type,
                  c.type == APTTYPE_MAINSTA ? APTTYPE_STA : c.type);
        EXPECT_EQ(during.qualifier, before.qualifier);
      } else {
        // At most the process's multithreaded apartment, which a thread without one of its
        // own belongs to; the thread may still enter a single-threaded one.
        EXPECT_TRUE(!during.entered || during.qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA);
        const HRESULT chosen = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(chosen, S_OK);
        if (SUCCEEDED(chosen)) CoUninitialize();
      }
      document.reset();
      const Apartment after = CurrentApartment();
      EXPECT_EQ(after.entered, before.entered);
      if (c.init) CoUninitialize();
    }).join();
  }
}

// The database and results documents are made on one thread and may go on another (a window's
// worker, the command line's threads): the thread they go on keeps its own apartment.
TEST(Win32ApartmentTest, ADocumentMadeOnAnotherThreadLeavesTheApartmentOfTheThreadItGoesOn) {
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    std::unique_ptr<pw::dom::Document> document;
    std::thread([&] {
      ASSERT_GE(pw::dom::Document::Create(&document), 0);
      EXPECT_TRUE(document->LoadXml("<a/>"));
    }).join();
    ASSERT_NE(document, nullptr);
    document.reset();
    const Apartment after = CurrentApartment();
    EXPECT_TRUE(after.entered);
    EXPECT_EQ(after.type == APTTYPE_MAINSTA ? APTTYPE_STA : after.type, APTTYPE_STA);
    CoUninitialize();
  }).join();
}

}  // namespace
