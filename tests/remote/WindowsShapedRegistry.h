#pragma once
// A registry laid out like a 64-bit Windows SOFTWARE hive along the paths a scan reads: many
// keys beside each level of the Browser Helper Objects path (in Windows' sorted order), the
// objects themselves, a Wow6432Node twin with its own objects, and class keys for most of them.
// One text for SambaServer::ImportRegistry, shared by tests and benchmarks.
#include <string>
#include <vector>

namespace pw::test {

struct ShapedClass {
  std::string path;         // "SOFTWARE\\Classes\\CLSID\\{id}" or the Wow6432Node form
  std::string name;         // default value of the class key; empty: no value
  std::string module;       // default value of InprocServer32; empty: no InprocServer32 key
  bool expandable = false;  // module stored as REG_EXPAND_SZ
};

struct WindowsShapedRegistry {
  std::vector<std::string> lines;          // regedit 5.00 text, parents before children
  std::vector<std::string> nativeObjects;  // in enumeration order
  std::vector<std::string> wow64Objects;   // in enumeration order
  std::vector<ShapedClass> classes;
  // Keys listed before the path's next name on each level of the native path, and all keys
  // beside it on the Microsoft level.
  int beforeMicrosoft = 0;
  int besideWindows = 0;
  int beforeWindows = 0;
  int beforeExplorer = 0;
  int beforeBho = 0;
};

const WindowsShapedRegistry& WindowsShapedRegistryText();

}  // namespace pw::test
