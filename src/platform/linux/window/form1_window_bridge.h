#pragma once
// The program and its window module meet only through these C calls. The
// program carries its own copy of the C++ runtime, linked in statically so
// that a start does not pay for loading the shared one; the module and the
// toolkit use the shared one. No C++ object, allocation or exception crosses
// between the two.

#include <cstddef>

extern "C" {

// Calls into the window, for Form1 to reach its list and unload it.
struct HddIdWindowCalls {
  void (*addItemToList1)(void* window, const char16_t* line, std::size_t length);
  void (*unload)(void* window);
};

// Calls into the program's Form1.
struct HddIdForm1Calls {
  void* form;
  // Attaches the window (it then receives the lines already listed), or
  // detaches it when window is null.
  void (*attachWindow)(void* form, void* window, const HddIdWindowCalls* calls);
  void (*command1Click)(void* form);
};

// The module's entry: shows the window and runs it until it is closed or
// unloaded; returns the exit status.
using HddIdRunForm1Entry = int (*)(const HddIdForm1Calls* form);
inline constexpr char kHddIdRunForm1Name[] = "HddIdRunForm1";

}  // extern "C"
