#include "file_security.h"

#include <aclapi.h>

#include <cstring>

namespace {

constexpr ACCESS_MASK kAllButExecute = FILE_ALL_ACCESS & ~ACCESS_MASK{FILE_EXECUTE};
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The DACL's own flags: whether it takes entries from the folder.
constexpr SECURITY_DESCRIPTOR_CONTROL kInheritance = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;

// The DACL of an open file, with the descriptor that holds it (LocalFree).
struct Dacl {
  DWORD error = ERROR_SUCCESS;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL acl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL inheritance = 0;
};

Dacl DaclOf(HANDLE file) {
  Dacl dacl;
  dacl.error = GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl.acl, nullptr,
                               &dacl.descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (dacl.error == ERROR_SUCCESS && GetSecurityDescriptorControl(dacl.descriptor, &control, &revision)) {
    dacl.inheritance = control & kInheritance;
  }
  return dacl;
}

// Every allowed entry without the right to execute, its generic rights
// first mapped to a file's.
void WithoutExecution(PACL acl) {
  GENERIC_MAPPING file{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  for (DWORD index = 0; index < acl->AceCount; ++index) {
    void* ace = nullptr;
    if (!GetAce(acl, index, &ace)) return;
    const BYTE type = static_cast<const ACE_HEADER*>(ace)->AceType;
    if (type != ACCESS_ALLOWED_ACE_TYPE && type != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
    // The two share this layout.
    ACCESS_MASK& mask = static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask;
    MapGenericMask(&mask, &file);
    mask &= ~ACCESS_MASK{FILE_EXECUTE};
  }
}

}  // namespace

DWORD UserOnlySecurity::Build() {
  if (const DWORD error = user_.Read(); error != ERROR_SUCCESS) return error;
  const PSID user = user_.Sid();
  acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user));
  const PACL acl = reinterpret_cast<PACL>(acl_.data());
  if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, kAllButExecute, user) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return GetLastError();
  }
  attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  return ERROR_SUCCESS;
}

DWORD KeptSecurity::Read(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  const Dacl dacl = DaclOf(file);
  CloseHandle(file);
  if (dacl.error != ERROR_SUCCESS) return dacl.error;
  present_ = dacl.acl != nullptr;
  if (present_) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(dacl.acl);
    acl_.assign(bytes, bytes + dacl.acl->AclSize);
  }
  inheritance_ = dacl.inheritance;
  LocalFree(dacl.descriptor);
  return ERROR_SUCCESS;
}

// Set as a whole (SetKernelObjectSecurity): SetSecurityInfo would add the
// folder's inheritable entries again, under Wine even to a protected DACL.
DWORD KeptSecurity::GiveTo(const OpenedFolder& folder, const std::wstring& name) const {
  const HANDLE file = CreateFileW(folder.PathOf(name).c_str(), READ_CONTROL | WRITE_DAC, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = ERROR_SUCCESS;
  // Another file put at the name meanwhile is someone else's to keep.
  if (folder.HoldsAsItsOwnFile(file, name)) {
    const Dacl now = DaclOf(file);
    const bool same =
        now.error == ERROR_SUCCESS && (now.acl != nullptr) == present_ && now.inheritance == inheritance_ &&
        (!present_ || (now.acl->AclSize == acl_.size() && std::memcmp(now.acl, acl_.data(), acl_.size()) == 0));
    if (now.descriptor != nullptr) LocalFree(now.descriptor);
    if (!same) {
      std::vector<unsigned char> acl = acl_;
      if (present_) WithoutExecution(reinterpret_cast<PACL>(acl.data()));
      SECURITY_DESCRIPTOR descriptor{};
      if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
          !SetSecurityDescriptorDacl(&descriptor, TRUE, present_ ? reinterpret_cast<PACL>(acl.data()) : nullptr,
                                     FALSE) ||
          !SetSecurityDescriptorControl(&descriptor, kInheritance, inheritance_) ||
          !SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, &descriptor)) {
        error = GetLastError();
      }
    }
  }
  CloseHandle(file);
  return error;
}
