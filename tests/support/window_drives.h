#pragma once

// The drives that the window drivers list, on Linux and on Windows alike, so
// that the windows' pictures and the listing the Linux window test expects
// show the same lines: three identified drives, one whose identify request
// fails, and four with no disk.
//   drive 1's serial is what FLTK would read as formatting codes ("@b" bold,
//   "@C1" red); drive 2's model starts with a Latin-1 letter (0xC9, E acute).
void SimulateWindowDrives();
