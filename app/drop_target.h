// Files dropped onto the main window: geometry files become the current page's other
// geometry, NC files become pages. The first file that fails stops the rest.
#pragma once

#include <wx/dnd.h>

class KerfoMainFrame;

class KerfoDnDFileClass : public wxFileDropTarget {
public:
  explicit KerfoDnDFileClass(KerfoMainFrame *frame) : frame_(frame) {}
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString &names) override;

private:
  KerfoMainFrame *frame_;
};
