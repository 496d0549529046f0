// KerfoLoadNCInfoClass: the small modal dialog in which the user confirms, before an NC
// file is run, how it is read: whether its arc centres are relative, whether Z is
// reversed, the simulation's units (first offered: the settings file's, else the units
// the program selects with its first G20/G21), and the LinuxCNC tool table and parameter
// file it runs with, in the machine's units. It edits the page's settings directly; "OK"
// closes it and writes the page's settings file when something changed.
#pragma once

#include <string>
#include <wx/dialog.h>

class SimulationPageCore;
class wxButton;
class wxCheckBox;
class wxComboBox;
class wxStaticText;
class wxTextCtrl;

class KerfoLoadNCInfoClass : public wxDialog {
public:
  // A dialog over `page` (which must outlive it), titled `title`, showing the page's
  // current values.
  KerfoLoadNCInfoClass(wxWindow *parent, SimulationPageCore *page, const wxString &title);

  // Shows the page's current values again (before each modal showing). When the
  // settings file did not set the units, the page takes the units its program selects
  // (not marked as a change).
  void refreshFromPage();

  wxCheckBox *relativeArcs() const { return relArc_; }
  wxComboBox *units() const { return units_; }
  wxStaticText *declaredUnitsNote() const { return unitsNote_; }
  wxCheckBox *reverseZ() const { return reverseZ_; }
  wxTextCtrl *toolTable() const { return toolTable_; }
  wxTextCtrl *parameterFile() const { return paramFile_; }
  wxComboBox *machineUnits() const { return machineUnits_; }

private:
  void OnRelativeArcs(wxCommandEvent &event);
  void OnUnits(wxCommandEvent &event);
  void OnReverseZ(wxCommandEvent &event);
  void OnBrowseToolTable(wxCommandEvent &event);
  void OnClearToolTable(wxCommandEvent &event);
  void OnBrowseParamFile(wxCommandEvent &event);
  void OnClearParamFile(wxCommandEvent &event);
  void OnMachineUnits(wxCommandEvent &event);
  void OnOK(wxCommandEvent &event);

  // Asks for a file with `title` and `wildcard`, starting beside `current` (a setting) or
  // in the NC file's folder; the setting for it, or false when the user cancelled.
  bool chooseSideFile(const wxString &title, const wxString &wildcard, const std::string &current,
                      std::string *setting);
  void showValues();
  void showSideFiles();
  void showUnitsNote();

  SimulationPageCore *page_;
  int declaredUnits_ = 0; // what the program selects: UNITS_MM, UNITS_INCH, 0 none
  wxCheckBox *relArc_ = nullptr;
  wxComboBox *units_ = nullptr;
  wxStaticText *unitsNote_ = nullptr;
  wxCheckBox *reverseZ_ = nullptr;
  wxTextCtrl *toolTable_ = nullptr;
  wxButton *clearToolTable_ = nullptr;
  wxTextCtrl *paramFile_ = nullptr;
  wxButton *clearParamFile_ = nullptr;
  wxComboBox *machineUnits_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};
