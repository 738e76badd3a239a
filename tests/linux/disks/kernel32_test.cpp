// The layer's kernel32 calls where no disk is involved: the version, the
// paths that open nothing, the handles that name nothing, and how the last
// failure is told.
#include "kernel32.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "drive_query.h"
#include "last_error.h"

namespace {

// The drive query asks with the 148-byte structure, and takes the NT
// family's per-drive paths, the only ones here, exactly when the answer is
// NT 4.0 or later.
TEST(LinuxKernel32, GetVersionExReportsTheNtFamilyToTheDriveQuery) {
  win32::OSVERSIONINFOA info;
  std::memset(&info, 0xEE, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_EQ(win32::GetVersionExA(&info), 1);
  EXPECT_EQ(info.dwPlatformId, win32::VER_PLATFORM_WIN32_NT);
  EXPECT_GE(info.dwMajorVersion, 4u);
  EXPECT_EQ(std::string(info.szCSDVersion, sizeof(info.szCSDVersion)), std::string(sizeof(info.szCSDVersion), '\0'))
      << "a service pack text, or bytes left as they were";
  EXPECT_TRUE(drive_identification::IsNtFamily());
}

TEST(LinuxKernel32, GetVersionExChecksTheStructureSize) {
  for (const win32::DWORD size : {0u, 147u, 149u, 155u, 157u, 0xFFFFFFFFu}) {
    win32::OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = size;
    win32::SetLastError(0);
    EXPECT_EQ(win32::GetVersionExA(&info), 0) << size;
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(info.dwPlatformId, 0u) << "filled despite the wrong size";
  }
}

TEST(LinuxKernel32, OpensNothingButDisks) {
  const std::pair<const char*, win32::DWORD> opens[] = {
      {"\\\\.\\SMARTVSD", win32::CREATE_NEW},
      {"\\\\.\\SMARTVSD", win32::OPEN_EXISTING},
      {"/dev/null", win32::OPEN_EXISTING},
      {"\\\\.\\C:", win32::OPEN_EXISTING},
      {"\\\\.\\PhysicalDrive999999", win32::OPEN_EXISTING},
  };
  for (const auto& [path, disposition] : opens) {
    win32::SetLastError(0);
    EXPECT_EQ(win32::CreateFileA(path, win32::GENERIC_READ | win32::GENERIC_WRITE,
                                 win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr),
              win32::InvalidHandleValue())
        << path;
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_FILE_NOT_FOUND) << path;
  }
}

TEST(LinuxKernel32, OpensDisksOnlyAsExistingDevices) {
  for (const win32::DWORD disposition : {1u, 2u, 4u, 5u}) {
    win32::SetLastError(0);
    EXPECT_EQ(win32::CreateFileA("\\\\.\\PhysicalDrive0", win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                 disposition, 0, nullptr),
              win32::InvalidHandleValue());
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_PARAMETER);
  }
}

TEST(LinuxKernel32, HandlesThatNameNothingAreInvalid) {
  std::array<std::uint8_t, 24> out{};
  win32::DWORD returned = 7;
  for (const win32::HANDLE handle : {win32::InvalidHandleValue(), static_cast<win32::HANDLE>(nullptr),
                                     reinterpret_cast<win32::HANDLE>(std::uintptr_t{0x104})}) {
    win32::SetLastError(0);
    EXPECT_EQ(win32::DeviceIoControl(handle, win32::SMART_GET_VERSION, nullptr, 0, out.data(), out.size(), &returned,
                                     nullptr),
              0);
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_HANDLE);
    win32::SetLastError(0);
    EXPECT_EQ(win32::CloseHandle(handle), 0);
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_HANDLE);
  }
}

// A failure the system gave is told by its node and strerror's words; one
// of the layer's own by the path and its Windows error.
TEST(LinuxKernel32, DescribesTheLastFailureInTheSystemsWords) {
  linux_disk::SetLastSystemError(win32::ERROR_ACCESS_DENIED, EPERM, "/dev/vda");
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_ACCESS_DENIED);
  EXPECT_EQ(drive_identification::DescribeLastFailure("\\\\.\\PhysicalDrive0"),
            (drive_identification::CallFailure{"/dev/vda", "Operation not permitted"}));

  EXPECT_EQ(win32::CreateFileA("\\\\.\\SMARTVSD", 0, 0, nullptr, win32::CREATE_NEW, 0, nullptr),
            win32::InvalidHandleValue());
  EXPECT_EQ(drive_identification::DescribeLastFailure("\\\\.\\SMARTVSD"),
            (drive_identification::CallFailure{"\\\\.\\SMARTVSD", "Windows error 2"}));
}

}  // namespace
