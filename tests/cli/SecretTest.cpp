/*
 * Tests reading a password file into a Secret, wiping a Secret's buffer, and choosing where
 * ObtainPassword takes a password from. Each PasswordFileTest gets a fresh temporary folder in
 * SetUp and removes it in TearDown, and Write puts a file there with a given mode and returns its
 * path. ReadPasswordFile takes a path and a descriptor: -1 for a named file, or a pipe's read end
 * for "-". It fills the Secret and the warning and error texts. ObtainPassword runs through
 * PasswordSources, whose getEnv, unsetEnv and askTerminal hooks the tests replace to watch which
 * source is tried and in what order.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "cli/Secret.h"

namespace pw {
namespace {

class PasswordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array, and
    // the folder name is read back from it.
    char pattern[] = "/tmp/pw-secret-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
  }
  // The quotes keep the folder path as one shell argument. EXPECT rather than ASSERT, so a failed
  // removal is reported without hiding the test's own result.
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + m_folder + "'").c_str()), 0); }
  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    std::string path = m_folder + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    // The mode is set after writing, because ofstream creates the file with the process's default
    // permissions, and the warning checks depend on this exact mode.
    chmod(path.c_str(), mode);
    return path;
  }
  std::string m_folder;
};

TEST_F(PasswordFileTest, TakesTheFirstLineWithoutItsLineEnd) {
  // Each pair is file content and the expected secret. Only a trailing "\n" or "\r\n" is cut. A
  // lone "\r" inside and surrounding spaces stay. An empty file, or a bare line end, gives an
  // empty secret and still counts as success.
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"line\n", "line"},
      {"crlf\r\n", "crlf"},
      {"first\nsecond\n", "first"},
      {"in\rside\n", "in\rside"},
      {"  spaced \n", "  spaced "},
      {"\n", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    Secret secret;
    std::string warning, error;
    EXPECT_TRUE(ReadPasswordFile(Write("pw", text), -1, secret, &warning, &error)) << error;
    EXPECT_EQ(secret.Value(), expected);
    EXPECT_EQ(warning, "");
  }
}

TEST_F(PasswordFileTest, ReadsStandardInputForDash) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // "piped\nrest" is 10 bytes, and only the text before the newline may become the secret. Closing
  // the write end lets the reader see end of file.
  ASSERT_EQ(write(pipeEnds[1], "piped\nrest", 10), 10);
  close(pipeEnds[1]);
  Secret secret;
  std::string warning, error;
  EXPECT_TRUE(ReadPasswordFile("-", pipeEnds[0], secret, &warning, &error));
  EXPECT_EQ(secret.Value(), "piped");
  close(pipeEnds[0]);
}

TEST_F(PasswordFileTest, WarnsAboutFilesOthersCanRead) {
  // 0644, 0640 and 0604 each let the group or others read the file. Every one must warn, and no
  // warning may quote the file's content.
  for (mode_t mode : {0644, 0640, 0604}) {
    Secret secret;
    std::string warning, error;
    ASSERT_TRUE(
        ReadPasswordFile(Write("pw", "Kept-Quiet-7\n", mode), -1, secret, &warning, &error));
    EXPECT_NE(warning.find("can be read by other users"), std::string::npos) << mode;
    EXPECT_EQ(warning.find("Kept-Quiet-7"), std::string::npos) << warning;
  }
  Secret secret;
  std::string warning, error;
  // 0400 lets only the owner read, so no warning is expected.
  ASSERT_TRUE(ReadPasswordFile(Write("pw", "x\n", 0400), -1, secret, &warning, &error));
  EXPECT_EQ(warning, "");
}

TEST_F(PasswordFileTest, FailuresNameTheFileButNotItsContent) {
  Secret secret;
  std::string warning, error;
  EXPECT_FALSE(ReadPasswordFile(m_folder + "/absent", -1, secret, &warning, &error));
  EXPECT_NE(error.find(m_folder + "/absent"), std::string::npos);

  // One character over the limit must fail. tooLong.substr(1) is exactly kMaxLength and must still
  // be accepted.
  const std::string tooLong(Secret::kMaxLength + 1, 'k');
  error.clear();
  EXPECT_FALSE(ReadPasswordFile(Write("long", tooLong), -1, secret, &warning, &error));
  EXPECT_NE(error.find("longer than"), std::string::npos);
  EXPECT_EQ(error.find("kkkk"), std::string::npos);
  EXPECT_EQ(secret.Value(), "");  // nothing half-read is kept

  Secret exact;
  EXPECT_TRUE(ReadPasswordFile(Write("max", tooLong.substr(1)), -1, exact, &warning, &error));
  EXPECT_EQ(exact.Value().size(), Secret::kMaxLength);
}

TEST(Secret, WipeZeroesTheBufferItHeld) {
  Secret secret;
  for (char c : std::string("wipe-me")) ASSERT_TRUE(secret.Append(c));
  // The pointer stays valid only if the string never reallocates, and the check after the appends
  // confirms it did not.
  const char* buffer = secret.Value().data();
  for (int i = 0; i < 2000; ++i) secret.Append('z');  // stops at the limit, never moves
  EXPECT_EQ(secret.Value().data(), buffer);
  EXPECT_EQ(secret.Value().size(), Secret::kMaxLength);
  secret.Wipe();
  EXPECT_EQ(secret.Value(), "");
  // The storage stays with the (now empty) string, so it may be inspected.
  for (std::size_t i = 0; i < Secret::kMaxLength; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

TEST(ObtainPassword, EnvironmentVariableIsUsedAndRemoved) {
  std::string variable = "env-pass";
  bool present = true;
  PasswordSources sources;
  // The value is returned only for kPasswordVariable and only while present is true. unsetEnv
  // clears present, so any later lookup finds nothing.
  sources.getEnv = [&](const char* name) -> const char* {
    return present && std::string(name) == kPasswordVariable ? variable.c_str() : nullptr;
  };
  sources.unsetEnv = [&](const char*) { present = false; };
  int asked = 0;
  // The terminal hook counts its calls and fails. That makes the second ObtainPassword return
  // false, and shows the terminal is the fallback once the variable is gone.
  sources.askTerminal = [&](const std::string&, Secret&, std::string*) { return ++asked, false; };
  Secret secret;
  std::string warning, error;
  EXPECT_TRUE(ObtainPassword(std::nullopt, "user", sources, secret, &warning, &error));
  EXPECT_EQ(secret.Value(), "env-pass");
  EXPECT_FALSE(present);
  EXPECT_EQ(asked, 0);

  Secret second;
  EXPECT_FALSE(ObtainPassword(std::nullopt, "user", sources, second, &warning, &error));
  EXPECT_EQ(asked, 1);  // the variable is gone: the terminal is asked
}

TEST(ObtainPassword, TheSystemsVariableIsClearedNotJustRemoved) {
  // putenv puts this very array into the environment rather than a copy, so it must be static and
  // writable. That lets the test see its characters overwritten once the value is taken.
  static char entry[] = "PLUGWARDEN_PASSWORD=from-the-environment";
  ASSERT_EQ(putenv(entry), 0);
  Secret secret;
  std::string warning, error;
  EXPECT_TRUE(
      ObtainPassword(std::nullopt, "user", SystemPasswordSources(), secret, &warning, &error));
  EXPECT_EQ(secret.Value(), "from-the-environment");
  EXPECT_EQ(std::getenv(kPasswordVariable), nullptr);
  EXPECT_EQ(std::string(entry), "PLUGWARDEN_PASSWORD=");  // the text itself is zeroed
}

TEST(AskTerminalPassword, WithoutATerminalSaysWhereElseAPasswordCanComeFrom) {
  // The check needs a process without a controlling terminal. Opening /dev/tty succeeds when one
  // is attached, so the test skips then.
  if (int tty = open("/dev/tty", O_RDWR); tty >= 0) {
    close(tty);
    GTEST_SKIP() << "a terminal is attached";
  }
  Secret secret;
  std::string error;
  EXPECT_FALSE(AskTerminalPassword("Password: ", secret, &error));
  // The error must name both other sources: the file option and the variable.
  EXPECT_NE(error.find("--password-file"), std::string::npos);
  EXPECT_NE(error.find(kPasswordVariable), std::string::npos);
}

}  // namespace
}  // namespace pw
