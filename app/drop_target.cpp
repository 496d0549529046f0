/*
 * Dropped files are loaded by their extension and stop at the first failure, which brings tab 0
 * into view. Only a full success reactivates the current page and repaints the frame.
 */
#include "app/drop_target.h"

#include "app/main_frame.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <wx/aui/auibook.h>

bool KerfoDnDFileClass::OnDropFiles(wxCoord x, wxCoord y, const wxArrayString &names) {
  std::vector<std::string> paths;
  for (const wxString &name : names) paths.push_back(KerfoFromWx(name));
  const bool ok = frame_->LoadFilesByExtension(paths, true);
  if (!ok) {
    frame_->notebook()->SetSelection(0); // the log says why
    return false;
  }
  if (frame_->CurrentPage) frame_->CurrentPage->ActivatePage(false);
  frame_->Refresh();
  return true;
}
