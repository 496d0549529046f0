/*
 * Builds the dialog that sets how an NC file is read and run, in two boxes: reading options
 * (relative arc centres, simulation units with a note on what the program itself selects, reversed
 * Z) and the LinuxCNC machine files (tool table and parameter file, each with Browse and Clear,
 * plus the machine's units). The controls hold no state of their own: each handler writes straight
 * into the page's settings and sets settingsChanged, and showValues copies those settings back
 * into the controls. refreshFromPage must run before each showing so that the units and the note
 * match the program. OK closes the dialog and then has the page save its settings.
 */
#include "sim/gui/load_nc_info.h"

#include "app/core/control_ids.h"
#include "sim/gui/wx_text.h"
#include "sim/simulation_page.h"
#include "view/dialog_util.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>

namespace {

// Index 0 is millimetres and 1 is inches: OnUnits and OnMachineUnits store selection + 1, and
// showValues selects 1 only for UNITS_INCH, so reordering these would swap the stored units.
const wxString kUnitChoices[] = {"MM", "In"};

wxComboBox *NewUnitsCombo(wxWindow *parent, int id) {
  // Read-only, so only the two choices can be picked; the initial "MM" is replaced by showValues.
  auto *combo =
      new wxComboBox(parent, id, "MM", wxDefaultPosition, wxDefaultSize, 2, kUnitChoices, wxCB_READONLY);
  SetHelp(combo, id);
  return combo;
}

// The label takes the help of the control it labels, so both show the same help text.
wxStaticText *NewLabel(wxWindow *parent, const wxString &text, int helpId) {
  auto *label = new wxStaticText(parent, wxID_ANY, text);
  SetHelp(label, helpId);
  return label;
}

// A read-only field that shows a side file's setting ("none" when empty).
wxTextCtrl *NewFileField(wxWindow *parent, int id) {
  // The field is read-only, so only Browse and Clear change the setting; the width keeps a long
  // path readable.
  auto *field = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxSize(320, -1), wxTE_READONLY);
  field->SetHint("none");
  SetHelp(field, id);
  return field;
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(KerfoLoadNCInfoClass, wxDialog)
  EVT_CHECKBOX(KERFO_ID_REL_ARC_CENTERS, KerfoLoadNCInfoClass::OnRelativeArcs)
  EVT_CHECKBOX(KERFO_ID_REVERSE_Z, KerfoLoadNCInfoClass::OnReverseZ)
  EVT_COMBOBOX(KERFO_ID_UNITS, KerfoLoadNCInfoClass::OnUnits)
  EVT_BUTTON(KERFO_ID_TOOL_TABLE_BROWSE, KerfoLoadNCInfoClass::OnBrowseToolTable)
  EVT_BUTTON(KERFO_ID_TOOL_TABLE_CLEAR, KerfoLoadNCInfoClass::OnClearToolTable)
  EVT_BUTTON(KERFO_ID_PARAM_FILE_BROWSE, KerfoLoadNCInfoClass::OnBrowseParamFile)
  EVT_BUTTON(KERFO_ID_PARAM_FILE_CLEAR, KerfoLoadNCInfoClass::OnClearParamFile)
  EVT_COMBOBOX(KERFO_ID_MACHINE_UNITS, KerfoLoadNCInfoClass::OnMachineUnits)
  EVT_BUTTON(KERFO_ID_DIALOG_OK, KerfoLoadNCInfoClass::OnOK)
wxEND_EVENT_TABLE()
    // clang-format on

    KerfoLoadNCInfoClass::KerfoLoadNCInfoClass(wxWindow *parent, SimulationPageCore *page,
                                               const wxString &title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxCAPTION), page_(page) {
  auto *column = new wxBoxSizer(wxVERTICAL);

  // How the program's words are read.
  auto *reading = new wxStaticBoxSizer(wxVERTICAL, this, "Reading the program");
  // Controls inside a wxStaticBoxSizer are created as children of its static box, not of the
  // dialog.
  wxWindow *readingBox = reading->GetStaticBox();
  relArc_ = NewCheckBox(readingBox, KERFO_ID_REL_ARC_CENTERS, "Relative Arc Centers", false);
  wxSizer *arcsRow = AddRow(reading);
  AddToRow(arcsRow, relArc_);
  // A program's G90.1 or G91.1, or arcs that fit only one reading, decide instead.
  AddToRow(arcsRow,
           NewLabel(readingBox, "(when the program says neither G90.1 nor G91.1)", KERFO_ID_REL_ARC_CENTERS));
  wxSizer *unitsRow = AddRow(reading);
  AddToRow(unitsRow, NewLabel(readingBox, "Units:", KERFO_ID_UNITS));
  units_ = NewUnitsCombo(readingBox, KERFO_ID_UNITS);
  AddToRow(unitsRow, units_);
  unitsNote_ = new wxStaticText(readingBox, wxID_ANY, wxEmptyString);
  AddToRow(unitsRow, unitsNote_);
  reverseZ_ = NewCheckBox(readingBox, KERFO_ID_REVERSE_Z, "Reverse Z direction", false);
  AddToRow(AddRow(reading), reverseZ_);
  column->Add(reading, 0, wxALL | wxEXPAND, 5);

  // The machine's files, as LinuxCNC would run the program with them.
  auto *machine = new wxStaticBoxSizer(wxVERTICAL, this, "LinuxCNC machine files (optional)");
  wxWindow *machineBox = machine->GetStaticBox();
  // Four columns with 5-pixel gaps. Column 1, the path fields, takes the extra width. Each file
  // row fills all four cells; the machine-units row fills only two.
  auto *grid = new wxFlexGridSizer(4, 5, 5);
  grid->AddGrowableCol(1);
  // The created field and Clear button are written out through pointers because showSideFiles
  // updates them later.
  const auto addFileRow = [&](const wxString &label, int fieldId, int browseId, int clearId,
                              wxTextCtrl **field, wxButton **clear) {
    grid->Add(NewLabel(machineBox, label, fieldId), 0, wxALIGN_CENTER_VERTICAL);
    *field = NewFileField(machineBox, fieldId);
    grid->Add(*field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    grid->Add(NewButton(machineBox, browseId, "Browse..."), 0, wxALIGN_CENTER_VERTICAL);
    *clear = NewButton(machineBox, clearId, "Clear");
    grid->Add(*clear, 0, wxALIGN_CENTER_VERTICAL);
  };
  addFileRow("Tool table:", KERFO_ID_TOOL_TABLE_FILE, KERFO_ID_TOOL_TABLE_BROWSE, KERFO_ID_TOOL_TABLE_CLEAR,
             &toolTable_, &clearToolTable_);
  addFileRow("Parameter file:", KERFO_ID_PARAM_FILE, KERFO_ID_PARAM_FILE_BROWSE, KERFO_ID_PARAM_FILE_CLEAR,
             &paramFile_, &clearParamFile_);
  grid->Add(NewLabel(machineBox, "Machine units:", KERFO_ID_MACHINE_UNITS), 0, wxALIGN_CENTER_VERTICAL);
  auto *unitsCell = new wxBoxSizer(wxHORIZONTAL);
  machineUnits_ = NewUnitsCombo(machineBox, KERFO_ID_MACHINE_UNITS);
  unitsCell->Add(machineUnits_, 0, wxALIGN_CENTER_VERTICAL);
  unitsCell->Add(NewLabel(machineBox, "of the tool table and the parameter file", KERFO_ID_MACHINE_UNITS), 0,
                 wxLEFT | wxALIGN_CENTER_VERTICAL, 10);
  grid->Add(unitsCell, 0, wxALIGN_CENTER_VERTICAL);
  machine->Add(grid, 1, wxALL | wxEXPAND, 5);
  column->Add(machine, 0, wxALL | wxEXPAND, 5);

  auto *ok = new wxButton(this, KERFO_ID_DIALOG_OK, "OK");
  column->Add(ok, 0, wxALL | wxALIGN_RIGHT, 5);
  // Enter activates OK.
  ok->SetDefault();
  // Escape and Enter confirm like the button: the dialog has nothing to cancel.
  SetEscapeId(KERFO_ID_DIALOG_OK);
  SetAffirmativeId(KERFO_ID_DIALOG_OK);

  showValues(); // the program's units are looked up when the dialog is about to be shown
  SetSizerAndFit(column);
  Centre();
}

// OfferedUnits also fills declaredUnits_, which showUnitsNote reads, so it must run before
// showValues.
void KerfoLoadNCInfoClass::refreshFromPage() {
  page_->settings.Units =
      OfferedUnits(page_->fileName, page_->settings, page_->settingsInfo, &declaredUnits_);
  showValues();
}

void KerfoLoadNCInfoClass::showValues() {
  const PageSettings &s = page_->settings;
  relArc_->SetValue(s.RelArcCenters);
  // Any units other than inches show as MM.
  units_->SetSelection(s.Units == UNITS_INCH ? 1 : 0);
  reverseZ_->SetValue(s.ReverseZDir);
  machineUnits_->SetSelection(s.MachineUnits == UNITS_INCH ? 1 : 0);
  showSideFiles();
  showUnitsNote();
}

void KerfoLoadNCInfoClass::showSideFiles() {
  // ChangeValue, unlike SetValue, sends no text-changed event. Clear is enabled only when there is
  // a setting to clear.
  toolTable_->ChangeValue(KerfoToWx(page_->settings.toolTableFile));
  clearToolTable_->Enable(!page_->settings.toolTableFile.empty());
  paramFile_->ChangeValue(KerfoToWx(page_->settings.parameterFile));
  clearParamFile_->Enable(!page_->settings.parameterFile.empty());
}

void KerfoLoadNCInfoClass::showUnitsNote() {
  wxString note;
  // declaredUnits_ is 0 when the program has no G20 or G21.
  if (declaredUnits_ == 0) {
    note = "The program does not select its units (no G20/G21).";
  } else {
    note = declaredUnits_ == UNITS_INCH ? "The program selects inches (G20)."
                                        : "The program selects millimetres (G21).";
    // A second line is added only when the simulation's units differ from those the program
    // selects.
    if (page_->settings.Units != declaredUnits_)
      note += page_->settings.Units == UNITS_INCH ? "\nThe simulation converts its moves to inches."
                                                  : "\nThe simulation converts its moves to millimetres.";
  }
  // The note is one or two lines, so the dialog is refitted only when the text actually changes.
  // During construction no sizer is set yet, and SetSizerAndFit does the sizing instead.
  if (unitsNote_->GetLabel() == note) return;
  unitsNote_->SetLabel(note);
  if (GetSizer()) Fit();
}

void KerfoLoadNCInfoClass::OnRelativeArcs(wxCommandEvent &event) {
  page_->settings.RelArcCenters = event.IsChecked();
  page_->settings.settingsChanged = true;
}

void KerfoLoadNCInfoClass::OnReverseZ(wxCommandEvent &event) {
  page_->settings.ReverseZDir = event.IsChecked();
  page_->settings.settingsChanged = true;
}

void KerfoLoadNCInfoClass::OnUnits(wxCommandEvent &event) {
  const int selection = units_->GetSelection();
  // Rejects a selection outside the range of unit values the settings hold.
  if (selection < 0 || selection + 1 >= KERFO_UNIT_LAST) return; // read-only: cannot happen
  page_->settings.Units = selection + 1;
  page_->settings.settingsChanged = true;
  showUnitsNote();
}

void KerfoLoadNCInfoClass::OnMachineUnits(wxCommandEvent &event) {
  const int selection = machineUnits_->GetSelection();
  if (selection < 0 || selection + 1 >= KERFO_UNIT_LAST) return;
  page_->settings.MachineUnits = selection + 1;
  page_->settings.settingsChanged = true;
}

bool KerfoLoadNCInfoClass::chooseSideFile(const wxString &title, const wxString &wildcard,
                                          const std::string &current, std::string *setting) {
  namespace fs = std::filesystem;
  // With no current setting, the file dialog opens in the NC file's folder with no name. Otherwise
  // the setting is resolved through SideFilePath, and the dialog opens in that file's folder with
  // its name preselected.
  const fs::path at = current.empty() ? fs::path(page_->fileName).parent_path()
                                      : fs::path(SideFilePath(page_->fileName, current));
  const std::string folder = current.empty() ? at.string() : at.parent_path().string();
  const std::string name = current.empty() ? std::string() : at.filename().string();
  wxFileDialog dialog(this, title, KerfoToWx(folder), KerfoToWx(name), wildcard,
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  // On cancel, *setting is left untouched and the caller keeps the old value.
  if (dialog.ShowModal() != wxID_OK) return false;
  wxString path = dialog.GetPath();
  // A dialog answered without being shown (a modal hook that set the path) has no
  // native selection: the path it was given is the answer.
  if (path.empty()) path = dialog.wxFileDialogBase::GetPath();
  const std::string chosen = KerfoFromWx(path);
  if (chosen.empty()) return false;
  *setting = SideFileSetting(page_->fileName, chosen);
  return true;
}

void KerfoLoadNCInfoClass::OnBrowseToolTable(wxCommandEvent &event) {
  std::string setting;
  if (!chooseSideFile("Choose a LinuxCNC tool table", "LinuxCNC tool tables (*.tbl)|*.tbl|All files (*)|*",
                      page_->settings.toolTableFile, &setting))
    return;
  // The setting is assigned only after a successful choice. settingsChanged makes OnOK save it.
  page_->settings.toolTableFile = setting;
  page_->settings.settingsChanged = true;
  showSideFiles();
}

void KerfoLoadNCInfoClass::OnClearToolTable(wxCommandEvent &event) {
  // Clearing an empty setting does nothing and does not mark a change, so no needless save
  // follows.
  if (page_->settings.toolTableFile.empty()) return;
  page_->settings.toolTableFile.clear();
  page_->settings.settingsChanged = true;
  showSideFiles();
}

void KerfoLoadNCInfoClass::OnBrowseParamFile(wxCommandEvent &event) {
  std::string setting;
  if (!chooseSideFile("Choose a LinuxCNC parameter file",
                      "LinuxCNC parameter files (*.var)|*.var|All files (*)|*", page_->settings.parameterFile,
                      &setting))
    return;
  page_->settings.parameterFile = setting;
  page_->settings.settingsChanged = true;
  showSideFiles();
}

void KerfoLoadNCInfoClass::OnClearParamFile(wxCommandEvent &event) {
  if (page_->settings.parameterFile.empty()) return;
  page_->settings.parameterFile.clear();
  page_->settings.settingsChanged = true;
  showSideFiles();
}

void KerfoLoadNCInfoClass::OnOK(wxCommandEvent &event) {
  // The dialog belongs to the page and is reused for each load, so when it is not modal it is
  // hidden rather than destroyed.
  if (IsModal())
    EndModal(wxID_OK);
  else
    Hide();
  // Saving runs after the dialog has closed, so it also covers changes made before the dialog was
  // hidden.
  page_->savePageSettings(); // only when something changed
}
