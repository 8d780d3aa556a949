// The command line's files on Windows: the output file replaced as a whole, the password file.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Secret.h"
#include "platform/OutputFile.h"
#include "platform/win32/WideText.h"

namespace pw {
namespace {

// Reads the whole file in binary mode, so line endings come back exactly as written. A file that
// cannot be opened reads as an empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names in the folder, to see that no temporary file is left behind.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  // The "\*" pattern lists every entry in the folder. A folder that cannot be searched gives an
  // empty list.
  HANDLE search = FindFirstFileW(WideText(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = NarrowText(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

class Win32FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders. The folder is made in the current directory.
    m_folder = "pw-output-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(WideText(m_folder).c_str(), nullptr);
  }
  void TearDown() override {
    // Deletes only the files directly in the folder, then the folder itself. Removing the folder
    // fails if anything else is left in it.
    for (const std::string& name : FolderNames(m_folder)) {
      DeleteFileW(WideText(m_folder + "\\" + name).c_str());
    }
    RemoveDirectoryW(WideText(m_folder).c_str());
  }
  std::string m_folder;
};

TEST_F(Win32FilesTest, TheOutputFileIsReplacedOnlyWhenCommitted) {
  const std::string path = m_folder + "\\report.txt";
  // The old content is written first, so the test can see that it survives until Commit.
  std::ofstream(path, std::ios::binary) << "old report";
  {
    OutputFile output(path);
    std::string error;
    ASSERT_TRUE(output.Open(&error)) << error;
    EXPECT_EQ(Read(path), "old report") << "replaced before the commit";
    // Two names means Open has created its temporary file next to report.txt.
    EXPECT_EQ(FolderNames(m_folder).size(), 2u) << "the temporary file beside it";
    ASSERT_TRUE(output.Commit("new\nreport\n", &error)) << error;
  }
  EXPECT_EQ(Read(path), "new\nreport\n") << "written as bytes, without CR";
  EXPECT_EQ(FolderNames(m_folder), std::vector<std::string>{"report.txt"});

  {
    // Goes out of scope without Commit; afterwards the report must be unchanged and no temporary
    // file left behind.
    OutputFile abandoned(path);
    std::string error;
    ASSERT_TRUE(abandoned.Open(&error)) << error;
  }
  EXPECT_EQ(Read(path), "new\nreport\n") << "an output never committed changes nothing";
  EXPECT_EQ(FolderNames(m_folder), std::vector<std::string>{"report.txt"});
}

TEST_F(Win32FilesTest, AFolderOrAMissingFolderIsRefusedBeforeAnyScan) {
  struct Case {
    std::string path;
    const char* reason;
  };
  // The second case's reason is empty, and find("") always returns 0, so only the message prefix
  // is checked for it.
  const Case cases[] = {
      {m_folder, "it is a folder"},
      {m_folder + "\\missing\\report.txt", ""},
  };
  for (const Case& c : cases) {
    OutputFile output(c.path);
    std::string error;
    EXPECT_FALSE(output.Open(&error)) << c.path;
    // rfind with position 0 checks only whether the message starts with the prefix.
    EXPECT_EQ(error.rfind("cannot write " + c.path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST_F(Win32FilesTest, ThePasswordIsTheFirstLineOfItsFile) {
  struct Case {
    std::string content;
    bool ok;
    std::string password;
  };
  // In order: CRLF ends the line, a missing newline is fine, a lone CR stays in the password, an
  // empty first line gives an empty password, and one byte over kMaxLength is refused with the
  // secret left empty.
  const Case cases[] = {
      {"s3cret\r\nsecond line\r\n", true, "s3cret"},
      {"s3cret", true, "s3cret"},
      {"a\rb\n", true, "a\rb"},
      {"\n", true, ""},
      {std::string(Secret::kMaxLength + 1, 'x'), false, ""},
  };
  for (const Case& c : cases) {
    const std::string path = m_folder + "\\password";
    // trunc makes each case replace the previous case's content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    Secret secret;
    std::string warning, error;
    EXPECT_EQ(ReadPasswordFile(path, 0, secret, &warning, &error), c.ok) << error;
    EXPECT_EQ(secret.Value(), c.password);
    // An error is reported exactly when the read fails; the warning is not checked.
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
  Secret secret;
  std::string warning, error;
  // A file that does not exist fails, with the path in the message prefix.
  EXPECT_FALSE(ReadPasswordFile(m_folder + "\\none", 0, secret, &warning, &error));
  EXPECT_EQ(error.rfind("cannot read the password file " + m_folder + "\\none: ", 0), 0u) << error;
}

}  // namespace
}  // namespace pw
