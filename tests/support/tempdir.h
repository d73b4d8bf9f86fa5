// A fresh temporary directory for a test, removed with everything in it
// when the test ends, a way to write files into it, and to read one back.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

// The whole of a file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  std::stringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

class TempDir {
 public:
  TempDir() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "postoffice-XXXXXX").string();
    Path_ = mkdtemp(Pattern.data());
  }
  ~TempDir() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path_, Ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return Path_; }
  std::string operator/(std::string_view Name) const { return Path_ + "/" + std::string(Name); }

  // Writes Bytes to Name (created with its directories) and returns its path.
  std::string Write(std::string_view Name, std::string_view Bytes) const {
    std::filesystem::path File = std::filesystem::path(Path_) / std::string(Name);
    std::filesystem::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    return File.string();
  }

 private:
  std::string Path_;
};
