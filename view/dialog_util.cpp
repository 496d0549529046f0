/*
 * Builds the controls of the parameter dialogs so that each gets its tool tip from the help-text
 * table under the control's own id. Rows are horizontal box sizers appended to a vertical column.
 * The new windows are created with their parent, which as usual in wxWidgets owns and destroys
 * them.
 */
#include "view/dialog_util.h"

#include "app/core/help_texts.h"
#include "kernel/cnum.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/window.h>

void SetHelp(wxWindow *window, int id) {
  if (const char *text = HelpText(id)) window->SetToolTip(wxString::FromUTF8(text));
}

wxSizer *AddRow(wxSizer *column) {
  auto *row = new wxBoxSizer(wxHORIZONTAL);
  // A proportion of 0 keeps the row at its natural width inside the column rather than stretching
  // it.
  column->Add(row, 0, wxALIGN_LEFT, 0);
  return row;
}

void AddToRow(wxSizer *row, wxWindow *window, int border) {
  row->Add(window, 0, wxALL | wxALIGN_CENTER_VERTICAL, border);
}

bool ReadSpinText(const wxString &text, int *value) {
  // Only a positive result from ParsePlainInt counts as a number having been read.
  return ParsePlainInt(text.ToStdString(wxConvUTF8).c_str(), value) > 0;
}

wxSpinCtrl *NewSpinCtrl(wxWindow *parent, int id, int lo, int hi, int value) {
  auto *spin = new wxSpinCtrl(parent, id, wxString::Format("%d", value), wxDefaultPosition, wxDefaultSize,
                              wxSP_ARROW_KEYS, lo, hi, value);
  // The tool tip is looked up under the same id the control was created with, so the id must be
  // the help-text id.
  SetHelp(spin, id);
  return spin;
}

wxButton *NewButton(wxWindow *parent, int id, const wxString &text) {
  auto *button = new wxButton(parent, id, text);
  SetHelp(button, id);
  return button;
}

wxCheckBox *NewCheckBox(wxWindow *parent, int id, const wxString &text, bool value) {
  auto *box = new wxCheckBox(parent, id, text);
  box->SetValue(value);
  SetHelp(box, id);
  return box;
}

RealSpinCtrlClass *NewRealField(wxWindow *parent, int id, double *variable, double lo, double hi, double h,
                                double v, int width, RealSpinCtrlClass::Callback changed) {
  auto *field = new RealSpinCtrlClass(parent, id, variable, lo, hi, h, v, wxSize(width, -1));
  field->callback = std::move(changed);
  SetHelp(field, id);
  return field;
}
