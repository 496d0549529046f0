#include "sim/gui/load_nc_info.h"

#include "app/core/control_ids.h"
#include "sim/gui/wx_text.h"
#include "sim/simulation_page.h"
#include "view/dialog_util.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>


wxBEGIN_EVENT_TABLE(KerfoLoadNCInfoClass, wxDialog)
    EVT_CHECKBOX(KERFO_ID_REL_ARC_CENTERS, KerfoLoadNCInfoClass::OnRelativeArcs)
        EVT_CHECKBOX(KERFO_ID_REVERSE_Z, KerfoLoadNCInfoClass::OnReverseZ)
            EVT_COMBOBOX(KERFO_ID_UNITS, KerfoLoadNCInfoClass::OnUnits)
                EVT_BUTTON(KERFO_ID_DIALOG_OK, KerfoLoadNCInfoClass::OnOK) wxEND_EVENT_TABLE()

                    KerfoLoadNCInfoClass::KerfoLoadNCInfoClass(wxWindow *parent, SimulationPageCore *page,
                                                               const wxString &title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxCAPTION), page_(page) {
  auto *column = new wxBoxSizer(wxVERTICAL);

  relArc_ = NewCheckBox(this, KERFO_ID_REL_ARC_CENTERS, "Relative Arc Centers", false);
  AddToRow(AddRow(column), relArc_);

  wxSizer *unitsRow = AddRow(column);
  auto *unitsLabel = new wxStaticText(this, wxID_ANY, "Units:");
  SetHelp(unitsLabel, KERFO_ID_UNITS);
  const wxString choices[] = {"MM", "In"};
  units_ =
      new wxComboBox(this, KERFO_ID_UNITS, "MM", wxDefaultPosition, wxDefaultSize, 2, choices, wxCB_READONLY);
  SetHelp(units_, KERFO_ID_UNITS);
  AddToRow(unitsRow, unitsLabel);
  AddToRow(unitsRow, units_);

  reverseZ_ = NewCheckBox(this, KERFO_ID_REVERSE_Z, "Reverse Z direction", false);
  AddToRow(AddRow(column), reverseZ_);

  auto *ok = new wxButton(this, KERFO_ID_DIALOG_OK, "OK");
  AddToRow(AddRow(column), ok);
  ok->SetDefault();
  // Escape and Enter confirm like the button: the dialog has nothing to cancel.
  SetEscapeId(KERFO_ID_DIALOG_OK);
  SetAffirmativeId(KERFO_ID_DIALOG_OK);

  refreshFromPage();
  SetSizerAndFit(column);
  Centre();
}

void KerfoLoadNCInfoClass::refreshFromPage() {
  relArc_->SetValue(page_->settings.RelArcCenters);
  units_->SetSelection(page_->settings.Units == UNITS_MM ? 0 : 1);
  reverseZ_->SetValue(page_->settings.ReverseZDir);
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
  if (selection < 0 || selection + 1 >= KERFO_UNIT_LAST) return; // read-only: cannot happen
  page_->settings.Units = selection + 1;
  page_->settings.settingsChanged = true;
}

void KerfoLoadNCInfoClass::OnOK(wxCommandEvent &event) {
  if (IsModal())
    EndModal(wxID_OK);
  else
    Hide();
  page_->savePageSettings(); // only when something changed
}
