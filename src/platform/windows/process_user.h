#pragma once
// The user the program runs as, read from its process token, and those
// whose files and rights count as the program's own.

#include <windows.h>

#include <array>
#include <vector>

class ProcessUser {
 public:
  // ERROR_SUCCESS, or why the token could not be read.
  DWORD Read();
  PSID Sid() const;

 private:
  std::vector<unsigned char> tokenUser_;  // a TOKEN_USER, with the user's SID after it
};

// The program's user, the system (LocalSystem), the Administrators group
// and the system's own installer (TrustedInstaller): none but they can have
// made a file or an entry that the program takes for its own.
class TrustedPrincipals {
 public:
  TrustedPrincipals();
  ~TrustedPrincipals();
  TrustedPrincipals(const TrustedPrincipals&) = delete;
  TrustedPrincipals& operator=(const TrustedPrincipals&) = delete;

  // Whether every SID could be read; where not, Include is false for all.
  bool Complete() const { return complete_; }
  bool Include(PSID sid) const;

 private:
  ProcessUser user_;
  std::array<PSID, 3> sids_{};
  bool complete_ = false;
};
