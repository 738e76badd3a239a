// Writes the largest ID file the program can write into the folder given:
// the program's own Load, over simulated drives that all answer with a
// model and a serial number filling their fields without a space to trim.
// The fleet's bounds of a host's answer are checked against it
// (the collection's test_id_file.py).
//   widest_id_file FOLDER

#include <cstdio>
#include <string>

#include "form1.h"
#include "platform_calls.h"
#include "simulated_driver.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: widest_id_file FOLDER\n");
    return 2;
  }
  // More drives answer than any listing asks, so that the listing's own
  // count shows.
  for (int drive = 0; drive < 64; ++drive) {
    simulated::TheDriver().SetDrive(
        drive, simulated::Drive{.answer = simulated::IdentifyAnswerFor(std::string(64, 'M'), std::string(64, 'S'))});
  }
  report::Form1 form;
  form.Load(report::OpenFolder(argv[1]));
  return 0;
}
