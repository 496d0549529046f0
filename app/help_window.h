// A page of the Help menu in a window of its own beside the main window (modeless: the
// user can read it while trying what it says). Closing it hides it; the main frame shows
// the same window again the next time.
#pragma once

#include <string>
#include <wx/frame.h>

class wxHtmlWindow;

class KerfoHelpWindow : public wxFrame {
public:
  // `html` as app/core/help_pages.h gives it.
  KerfoHelpWindow(wxWindow *parent, const wxString &title, const std::string &html);
  wxHtmlWindow *html() const { return html_; }

private:
  void OnClose(wxCloseEvent &event);
  wxHtmlWindow *html_ = nullptr;
};
