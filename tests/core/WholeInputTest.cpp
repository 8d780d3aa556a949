// A file a user names, read whole: its text, or why not; never more than the limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/WholeInput.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

fs::path Utf8Path(const std::string& name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}

TEST(WholeInput, ReadsTheFileOrSaysWhyNot) {
  const std::u8string temp = (fs::temp_directory_path() / "pw-whole-input").u8string();
  const std::string folder(temp.begin(), temp.end());
  fs::remove_all(Utf8Path(folder));
  fs::create_directories(Utf8Path(folder));
  // A name outside ASCII and outside any one code page.
  const std::string named = folder + "/liste-\xC3\xA9\xE2\x82\xAC.txt";
  std::ofstream(Utf8Path(named), std::ios::binary) << "10.0.0.1\n10.0.0.2\n";
  const std::string big = folder + "/big.txt";
  std::ofstream(Utf8Path(big), std::ios::binary) << std::string(17, 'x');

  const struct {
    std::string path;
    std::size_t limit;
    std::optional<std::string> text;
    std::string error;  // its start
  } cases[] = {
      {named, 64, "10.0.0.1\n10.0.0.2\n", ""},
      {big, 17, std::string(17, 'x'), ""},
      {big, 16, std::nullopt, "cannot read the list " + big + ": larger than 16 bytes"},
      {folder + "/none.txt", 64, std::nullopt, "cannot read the list " + folder + "/none.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(ReadWholeFileText(c.path, "the list", &error, c.limit), c.text);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_EQ(error.empty(), c.text.has_value());
  }
  fs::remove_all(Utf8Path(folder));
}

#ifndef _WIN32
// A device that never ends is refused at the limit, not read until the memory is gone.
TEST(WholeInput, AnEndlessDeviceIsRefused) {
  std::string error;
  EXPECT_EQ(ReadWholeInput("/dev/zero", "the target list", &error), std::nullopt);
  EXPECT_EQ(error, "cannot read the target list /dev/zero: larger than 64 MiB");
}
#endif

}  // namespace
}  // namespace pw
