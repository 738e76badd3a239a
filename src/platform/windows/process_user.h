#pragma once
// The user the program runs as, read from its process token.

#include <windows.h>

#include <vector>

class ProcessUser {
 public:
  // ERROR_SUCCESS, or why the token could not be read.
  DWORD Read();
  PSID Sid() const;

 private:
  std::vector<unsigned char> tokenUser_;  // a TOKEN_USER, with the user's SID after it
};
