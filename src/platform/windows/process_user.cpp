/*
 * Keeps the token's user record in a buffer that Sid points into.
 */
#include "process_user.h"

DWORD ProcessUser::Read() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
  DWORD size = 0;
  // Without a buffer this call only yields the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  tokenUser_.resize(size);
  const BOOL got = GetTokenInformation(token, TokenUser, tokenUser_.data(), size, &size);
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!got) {
    tokenUser_.clear();
    return error;
  }
  return ERROR_SUCCESS;
}

// Null unless the last Read succeeded; valid until the next Read or the object's end.
PSID ProcessUser::Sid() const {
  if (tokenUser_.empty()) return nullptr;
  return reinterpret_cast<const TOKEN_USER*>(tokenUser_.data())->User.Sid;
}
