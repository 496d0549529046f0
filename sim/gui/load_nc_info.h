// KerfoLoadNCInfoClass: the small modal dialog in which the user confirms, before an NC
// file is parsed, whether its arc centres are relative, whether Z is reversed and its
// units. It edits the page's settings directly; "OK" closes it and writes the page's
// settings file when something changed.
#pragma once

#include <wx/dialog.h>

class SimulationPageCore;
class wxCheckBox;
class wxComboBox;

class KerfoLoadNCInfoClass : public wxDialog {
public:
  // A dialog over `page` (which must outlive it), titled `title`, showing the page's
  // current values.
  KerfoLoadNCInfoClass(wxWindow *parent, SimulationPageCore *page, const wxString &title);

  // Shows the page's current values again (before each modal showing).
  void refreshFromPage();

  wxCheckBox *relativeArcs() const { return relArc_; }
  wxComboBox *units() const { return units_; }
  wxCheckBox *reverseZ() const { return reverseZ_; }

private:
  void OnRelativeArcs(wxCommandEvent &event);
  void OnUnits(wxCommandEvent &event);
  void OnReverseZ(wxCommandEvent &event);
  void OnOK(wxCommandEvent &event);

  SimulationPageCore *page_;
  wxCheckBox *relArc_ = nullptr;
  wxComboBox *units_ = nullptr;
  wxCheckBox *reverseZ_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};
