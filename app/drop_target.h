// Files dropped onto the main window: geometry files become the current page's other
// geometry, G-code programs (by their extension, app/core/file_filters.h) become pages.
// The first file that fails stops the rest and brings the log, which says why, into view.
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
