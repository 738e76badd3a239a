// Who may write the ID file's folder, read from its owner and ACL. Only
// where none but the administrators, the system and the program's user may
// add, remove or rename its entries can a second name of the ID file (a
// hard link) be taken as one they made: anyone else who may could have put
// a link to another's file at the ID file's name.

#include <aclapi.h>
#include <sddl.h>

#include <array>

#include "opened_folder.h"
#include "process_user.h"

namespace {

// Rights that let a holder change the folder's entries, or give itself that
// right.
constexpr ACCESS_MASK kWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// Besides the program's user.
constexpr std::array kTrustedSids = {
    L"S-1-5-18",                                                        // the system (LocalSystem)
    L"S-1-5-32-544",                                                    // the Administrators group
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller, the system's own installer
    L"S-1-3-4",  // OWNER RIGHTS: the folder's owner, which must be one of these
};

class TrustedWriters {
 public:
  TrustedWriters() {
    if (user_.Read() != ERROR_SUCCESS) return;
    for (std::size_t i = 0; i < kTrustedSids.size(); ++i) {
      if (!ConvertStringSidToSidW(kTrustedSids[i], &sids_[i])) return;
    }
    complete_ = true;
  }
  ~TrustedWriters() {
    for (const PSID sid : sids_) {
      if (sid != nullptr) LocalFree(sid);
    }
  }
  TrustedWriters(const TrustedWriters&) = delete;
  TrustedWriters& operator=(const TrustedWriters&) = delete;

  bool Complete() const { return complete_; }
  bool Include(PSID sid) const {
    if (EqualSid(sid, user_.Sid())) return true;
    for (const PSID trusted : sids_) {
      if (EqualSid(sid, trusted)) return true;
    }
    return false;
  }

 private:
  ProcessUser user_;
  std::array<PSID, kTrustedSids.size()> sids_{};
  bool complete_ = false;
};

bool OnlyTheseMayWrite(const TrustedWriters& trusted, PSID owner, const ACL* acl) {
  // The owner may always change the ACL; a missing ACL lets everyone in.
  if (owner == nullptr || !trusted.Include(owner) || acl == nullptr) return false;
  for (DWORD index = 0; index < acl->AceCount; ++index) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(acl), index, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // An entry only for what is made in the folder later.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        continue;  // it takes rights away only
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        // The two share this layout; a callback's condition may hold.
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kWriteRights) != 0 && !trusted.Include(const_cast<DWORD*>(&allowed->SidStart))) {
          return false;
        }
        continue;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

bool OpenedFolder::OnlyAdministratorsAndTheUserMayWrite() const {
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  const TrustedWriters trusted;
  if (!trusted.Complete()) return false;
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle_, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool only = OnlyTheseMayWrite(trusted, owner, acl);
  LocalFree(descriptor);
  return only;
}
