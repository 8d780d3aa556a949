#pragma once
// One registry shape for the 32-bit view and class reads, built the same way in every backend
// (in-memory, Wine file, hive, Samba), and a description of what a scan of it gives.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/MessageText.h"
#include "platform/Notifier.h"
#include "platform/RegistryService.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"

namespace pw::test {

inline constexpr char kNativeObjects[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
inline constexpr char kWow64Objects[] =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
inline constexpr char kNativeClasses[] = "SOFTWARE\\Classes\\CLSID";
inline constexpr char kWow64Classes[] = "SOFTWARE\\Wow6432Node\\Classes\\CLSID";

// A default value to set (type kRegSz or kRegExpandSz).
struct DefaultValue {
  std::string key;
  std::string text;
  std::uint32_t type = kRegSz;
};

struct RegistryShape {
  std::vector<std::string> keys;  // full paths from HKLM, in the order to create them
  std::vector<DefaultValue> values;
};

// Identifiers sort the same with or without regard to case, so every backend lists them in
// this order.
inline RegistryShape BothViewsShape() {
  const std::string n = kNativeObjects, w = kWow64Objects, nc = kNativeClasses, wc = kWow64Classes;
  RegistryShape shape;
  shape.keys = {n + "\\{1A}",
                n + "\\{2B}",
                n + "\\{3C}",
                n + "\\{4D}",
                w + "\\{4D}",
                w + "\\{5E}",
                nc + "\\{2B}\\InprocServer32",
                nc + "\\{3C}\\Other",
                wc + "\\{5E}\\InprocServer32"};
  shape.values = {
      {nc + "\\{1A}", "Alpha Helper"},
      {nc + "\\{1A}\\InprocServer32", "C:\\Program Files\\Alpha\\alpha.dll"},
      {nc + "\\{2B}\\InprocServer32", "%ProgramFiles%\\Beta\\beta.dll", kRegExpandSz},
      {nc + "\\{4D}", "Delta 64"},
      {nc + "\\{4D}\\InprocServer32", "C:\\Windows\\System32\\delta.dll"},
      {wc + "\\{4D}", "Delta 32"},
      {wc + "\\{4D}\\InprocServer32", "C:\\Windows\\SysWOW64\\delta.dll"},
      {wc + "\\{5E}\\InprocServer32", "%SystemRoot%\\SysWOW64\\echo.dll", kRegExpandSz},
  };
  return shape;
}
// {1A}: name and module; {2B}: an expandable module, no name; {3C}: a class key without
// values; {4D}: in both views, each with its own class; {5E}: 32-bit only, module alone.
inline constexpr char kBothViewsRows[] =
    "native {1A} name=Alpha Helper module=C:\\Program Files\\Alpha\\alpha.dll\n"
    "native {2B} name= module=%ProgramFiles%\\Beta\\beta.dll\n"
    "native {3C} name= module=\n"
    "native {4D} name=Delta 64 module=C:\\Windows\\System32\\delta.dll\n"
    "wow64 {4D} name=Delta 32 module=C:\\Windows\\SysWOW64\\delta.dll\n"
    "wow64 {5E} name= module=%SystemRoot%\\SysWOW64\\echo.dll\n";

// A target whose objects are all 32-bit: no native object key at all.
inline RegistryShape Wow64OnlyShape() {
  RegistryShape shape;
  shape.keys = {std::string(kWow64Objects) + "\\{9Z}", "SOFTWARE\\Microsoft\\Windows"};
  shape.values = {{std::string(kWow64Classes) + "\\{9Z}", "Only 32"}};
  return shape;
}
inline constexpr char kWow64OnlyRows[] = "wow64 {9Z} name=Only 32 module=\n";

// The rows a scan gives (view, identifier, registered name, module), then its walk error and
// any messages, when they are not the clean ones.
inline std::string DescribeViews(RegistryService& registry, const MessageTextService& texts,
                                 const std::string& machine, ScanOptions options = {}) {
  struct Collect final : Notifier {
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
  } notifier;
  ObjectScanner scanner(registry, texts, notifier);
  scanner.SetOptions(options);
  XmlNavigator results;
  results.SetDocument("");
  scanner.ScanRegistry(results, machine);
  std::string out;
  for (const ObjectRecord& r : ReadResults(results)) {
    out += std::string(ViewName(r)) + " " + r.id + " name=" + r.registeredName +
           " module=" + r.module + "\n";
  }
  if (scanner.WalkError() != kErrorSuccess) out += "walk " + FormatResultCode(scanner.WalkError());
  for (const std::string& text : notifier.shown) out += "message: " + text + "\n";
  return out;
}

}  // namespace pw::test
