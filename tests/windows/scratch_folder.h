/*
 * Makes a uniquely named folder when constructed and deletes it when destroyed. Copying is
 * disabled, so a single object owns each folder and it is removed once.
 */
#pragma once
// A fresh folder for one test in the temporary folder, removed with
// everything in it afterwards.

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // CreateDirectoryW fails on a name already taken, so success means the folder is new. Each
    // retry advances the counter and so tries another name.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::wstring name = L"hddid-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
      if (CreateDirectoryW((base / name).c_str(), nullptr)) {
        path_ = base / name;
        return;
      }
    }
    throw std::runtime_error("cannot create a scratch folder");
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // Windows may refuse to delete a read-only file, so attributes are reset before remove_all.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};
