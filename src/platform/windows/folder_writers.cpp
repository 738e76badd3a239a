// Who may write the ID file's folder, read from its owner and ACL. Only
// where none but the administrators, the system and the program's user may
// add, remove or rename its entries can a second name of the ID file (a
// hard link) be taken as one they made: anyone else who may could have put
// a link to another's file at the ID file's name. Under Wine the ACL cannot
// tell (it shows no group), and no folder counts as theirs alone.

#include <aclapi.h>

#include "opened_folder.h"
#include "process_user.h"

namespace {

// Rights that let a holder change the folder's entries, or give itself that
// right.
constexpr ACCESS_MASK kWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// An entry for OWNER RIGHTS is the folder's owner's, who must be trusted
// anyway: it may always change the ACL.
bool IsOwnerRights(PSID sid) {
  SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
  PSID ownerRights = nullptr;
  if (!AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RIGHTS_RID, 0, 0, 0, 0, 0, 0, 0, &ownerRights)) {
    return false;
  }
  const bool same = EqualSid(sid, ownerRights) != FALSE;
  FreeSid(ownerRights);
  return same;
}

// Under Wine a folder's ACL is made from its Unix mode, and shows no entry
// for its group whatever the group may do.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

bool OnlyTheseMayWrite(const TrustedPrincipals& trusted, PSID owner, const ACL* acl) {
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
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & kWriteRights) != 0 && !trusted.Include(sid) && !IsOwnerRights(sid)) return false;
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
  if (handle_ == INVALID_HANDLE_VALUE || UnderWine()) return false;
  const TrustedPrincipals trusted;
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
