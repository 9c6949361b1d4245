/*
 * Gives a test a folder of its own, removed with everything in it when the object goes. The path
 * is kept with its trailing separator, so a relative name is simply appended to it. Writing,
 * reading and listing build their disk paths through one helper that takes names as UTF-8, and
 * listing hands them back as UTF-8.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace vask::test {

namespace {

// Test names are the disk's own, UTF-8; Windows would read a narrow name in
// its ANSI code page.
std::filesystem::path OnDisk(const std::string& folder, const std::string& relative) {
  const std::string name = folder + relative;
  // A path built from char8_t text is read as UTF-8 on every platform, so the bytes are copied
  // into a u8string first.
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, tried until one is new.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("vask-test-" + std::to_string(random()));
    std::error_code error;
    // create_directory returns false for a name already taken, which leaves path_ empty and the
    // loop drawing another number.
    if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string() + "\\";
  }
  if (path_.empty()) ADD_FAILURE() << "cannot make a temporary folder";
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "vask-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = pattern + "/";
#endif
}

TempDir::TempDir(const TempDir& parent, const std::string& name) {
  std::error_code error;
  // A folder that already exists counts as a failure too, as create_directory then returns false
  // without setting an error.
  if (!std::filesystem::create_directory(OnDisk(parent.path(), name), error)) {
    ADD_FAILURE() << "cannot make " << parent.path() << name;
  }
#ifdef _WIN32
  path_ = parent.path() + name + "\\";
#else
  path_ = parent.path() + name + "/";
#endif
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports trouble without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path file = OnDisk(path_, relative);
  // Makes the folders in between: "a/b.txt" first creates "a".
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << file;
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // An error ends the loop and is reported below it, so an unreadable folder yields a failure and
  // the names found so far.
  for (std::filesystem::directory_iterator item(OnDisk(folder, ""), error), end;
       !error && item != end; item.increment(error)) {
    const std::u8string name = item->path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  EXPECT_FALSE(error) << folder << ": " << error.message();
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as an empty string, with no failure recorded.
std::string TempDir::Read(const std::string& relative) const {
  std::ifstream in(OnDisk(path_, relative), std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace vask::test
