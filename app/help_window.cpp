/*
 * A modeless help frame that floats over its parent. It shows the given HTML page above a Close
 * button, and Escape is bound to the same close command. A close that can be vetoed only hides the
 * frame, so it can be shown again.
 */
#include "app/help_window.h"

#include "sim/gui/wx_text.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/panel.h>
#include <wx/sizer.h>

KerfoHelpWindow::KerfoHelpWindow(wxWindow *parent, const wxString &title, const std::string &html)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxSize(720, 640),
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT, "help") {
  auto *panel = new wxPanel(this);
  html_ =
      new wxHtmlWindow(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO, "helpText");
  html_->SetPage(KerfoToWx(html));
  auto *close = new wxButton(panel, wxID_CLOSE);
  // Close() can be vetoed, so the button only hides the frame through OnClose.
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { Close(); });
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(html_, 1, wxEXPAND);
  sizer->Add(close, 0, wxALIGN_RIGHT | wxALL, 6);
  panel->SetSizer(sizer);
  Bind(wxEVT_CLOSE_WINDOW, &KerfoHelpWindow::OnClose, this);
  // Escape closes it, as it closes a dialog.
  Bind(
      wxEVT_MENU, [this](wxCommandEvent &) { Close(); }, wxID_CLOSE);
  wxAcceleratorEntry escape(wxACCEL_NORMAL, WXK_ESCAPE, wxID_CLOSE);
  SetAcceleratorTable(wxAcceleratorTable(1, &escape));
}

void KerfoHelpWindow::OnClose(wxCloseEvent &event) {
  if (event.CanVeto()) {
    Hide();
    event.Veto();
    return;
  }
  // Only a close that cannot be vetoed, such as Close(true), destroys the frame.
  Destroy();
}
