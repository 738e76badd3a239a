#include "form1.h"

#include <optional>
#include <utility>

#include "drive_query.h"
#include "id_file.h"
#include "report_lines.h"

namespace report {

void Form1::Load(const ProgramFolder& folder) {
  const std::u16string idText = ListDrives(true);
  WriteIdFile(folder, idText);
  // Reached only when the write did not throw; otherwise the form stays loaded.
  Unload();
}

void Form1::Command1Click() { ListDrives(false); }

void Form1::AttachView(Form1View* view) {
  view_ = view;
  if (view_ == nullptr) return;
  for (const std::u16string& line : list1_) view_->AddItemToList1(line);
}

std::u16string Form1::ListDrives(bool collectIdText) {
  std::u16string idText;
  refusedDrives_.clear();
  // A drive takes at most three lines.
  list1_.reserve(list1_.size() + 3 * kDriveCount);
  for (std::int32_t drive = 0; drive < kDriveCount; ++drive) {
    std::optional<drive_identification::CallFailure> refusal;
    const drive_identification::DriveRecord record = QueryDrive(drive, refusal);
    if (refusal) refusedDrives_.push_back({drive, std::move(refusal->device), std::move(refusal->reason)});
    for (std::u16string& line : ReportLines(drive, record)) AddItemToList1(std::move(line));
    if (collectIdText) AddToIdText(idText, record);
  }
  return idText;
}

void Form1::AddItemToList1(std::u16string line) {
  // The view reads the line before the move below takes its text.
  if (view_ != nullptr) view_->AddItemToList1(line);
  list1_.push_back(std::move(line));
}

void Form1::Unload() {
  loaded_ = false;
  if (view_ != nullptr) view_->Unload();
}

}  // namespace report
