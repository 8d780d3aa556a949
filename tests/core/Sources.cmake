# The core's test files (relative to tests/core): one list for the Linux suite and for the one
# tests/windows builds with MinGW, so a new file runs on both.
set(PW_CORE_TEST_SOURCES
  XmlNavigatorTest.cpp
  ObjectDatabaseTest.cpp
  ObjectScannerTest.cpp
  ScanRunTest.cpp
  KeyNamesTest.cpp
  SiteDatabaseTest.cpp
  ClassBatchTest.cpp
  RemoteRegistryStartTest.cpp
  LoadStateTest.cpp
  LoadScanTest.cpp
  WholeInputTest.cpp
  ModulePathsTest.cpp
)
