#pragma once
// The report window's logic, apart from the toolkit that draws it: what the
// Load and Click events do and the lines List1 holds.

#include <cstdint>
#include <string>
#include <vector>

#include "program_folder.h"

namespace report {

// A drive the system refused for lack of rights: its number, the device
// and the system's reason, as DescribeLastFailure gives them.
struct RefusedDrive {
  std::int32_t drive = 0;
  std::string device;
  std::string reason;

  friend bool operator==(const RefusedDrive&, const RefusedDrive&) = default;
};

// The toolkit's window, attached while it is on screen (or while it exists).
class Form1View {
 public:
  virtual ~Form1View() = default;
  virtual void AddItemToList1(const std::u16string& line) = 0;
  virtual void Unload() = 0;
};

class Form1 {
 public:
  static constexpr const char16_t* kCaption = u"HDD Information";
  static constexpr const char16_t* kCommand1Caption = u"Get HDD Info";

  // The window's layout, in pixels of its client area, on every platform:
  // List1 above Command1, the button at the bottom right.
  struct Box {
    int x, y, width, height;
  };
  static constexpr int kClientWidth = 442;
  static constexpr int kClientHeight = 337;
  static constexpr Box kList1Box{3, 3, 436, 290};
  static constexpr Box kCommand1Box{270, 306, 169, 28};

  // Each listing queries drives 0 to kDriveCount - 1, so the ID file holds
  // at most that many drives.
  static constexpr std::int32_t kDriveCount = 8;

  // Before the window is first shown: lists the drives, writes the ID file
  // in the program's folder and unloads the window. Throws IdFileError when
  // the file cannot be written.
  void Load(const ProgramFolder& folder);

  // The button lists the drives again, after the lines already there.
  void Command1Click();

  bool Loaded() const { return loaded_; }
  const std::vector<std::u16string>& List1() const { return list1_; }
  // The drives of the last listing that the system refused for lack of
  // rights, in drive order; they are listed as not present all the same.
  const std::vector<RefusedDrive>& RefusedDrives() const { return refusedDrives_; }

  // The view receives the lines already listed, then every later one.
  void AttachView(Form1View* view);

 private:
  // Queries each drive in turn, appending each drive's lines before the
  // next is queried. Returns the ID text when collecting it, else nothing.
  std::u16string ListDrives(bool collectIdText);
  void AddItemToList1(std::u16string line);
  void Unload();

  std::vector<std::u16string> list1_;
  std::vector<RefusedDrive> refusedDrives_;
  Form1View* view_ = nullptr;
  bool loaded_ = true;
};

}  // namespace report
