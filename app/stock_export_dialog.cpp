/*
 * Builds the Export Stock dialog and checks its answer before it closes. The constructor lays out
 * a format radio box filled from StockFileFormats, a Decimate check box, a tolerance field that is
 * enabled only while decimating, an optional note on the size of the exact mesh, a red problem
 * label, and Save and Cancel. choice reads the controls back into a StockExportChoice. OnOK calls
 * choice and either shows the refusal and focuses the tolerance field, or ends the modal loop with
 * wxID_OK. OnDecimate switches the field and clears any shown problem.
 */
#include "app/stock_export_dialog.h"

#include "app/core/control_ids.h"
#include "kernel/cnum.h"
#include "sim/gui/wx_text.h"
#include "view/dialog_util.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <vector>

namespace {

// Room for a tolerance such as 0.0005 and a few more digits.
constexpr int kToleranceWidth = 90;

const char *UnitName(int units) { return units == UNITS_INCH ? "in" : "mm"; }

// "168 560": a count with its thousands apart.
std::string Grouped(long long n) {
  std::string digits = std::to_string(n), out;
  for (size_t k = 0; k < digits.size(); ++k) {
    // For 168560 the string has six digits, so a space goes in only before k = 3, where three
    // digits remain: "168 560".
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ' ';
    out += digits[k];
  }
  return out;
}

} // namespace

KerfoStockExportDialog::KerfoStockExportDialog(wxWindow *parent, const wxString &title,
                                               const StockExportChoice &initial, int units,
                                               long long exactTriangles)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "stockExport"),
      units_(units) {
  auto *column = new wxBoxSizer(wxVERTICAL);
  auto *intro = new wxStaticText(this, wxID_ANY,
                                 "The machined stock is written as a closed solid: its top, four walls and "
                                 "the bottom,\nso that CAD, CAM and slicer programs take it as a part.");
  column->Add(intro, 0, wxALL, 10);

  wxArrayString labels;
  int selected = 0;
  for (const StockFileFormat &row : StockFileFormats()) {
    // selected stays 0, the first row, when no format matches initial.format; otherwise it is the
    // row's index at the moment its label is added.
    if (row.format == initial.format) selected = static_cast<int>(labels.size());
    labels.Add(KerfoToWx(row.label));
  }
  format_ = new wxRadioBox(this, KERFO_ID_EXPORT_FORMAT, "File format", wxDefaultPosition, wxDefaultSize,
                           labels, 1, wxRA_SPECIFY_COLS);
  format_->SetSelection(selected);
  SetHelp(format_, KERFO_ID_EXPORT_FORMAT);
  column->Add(format_, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);

  auto *meshBox = new wxStaticBoxSizer(wxVERTICAL, this, "Mesh");
  wxWindow *box = meshBox->GetStaticBox();
  // The group's controls are created on its static box rather than on the dialog.
  decimate_ =
      NewCheckBox(box, KERFO_ID_EXPORT_DECIMATE,
                  "Decimate: merge flat regions into larger triangles (a smaller file)", initial.decimated);
  meshBox->Add(decimate_, 0, wxALL, 5);
  auto *row = new wxBoxSizer(wxHORIZONTAL);
  auto *label = new wxStaticText(box, wxID_ANY, "Tolerance:");
  SetHelp(label, KERFO_ID_EXPORT_TOLERANCE);
  row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 25);
  tolerance_ = new wxTextCtrl(box, KERFO_ID_EXPORT_TOLERANCE, KerfoToWx(ToleranceText(initial.tolerance)),
                              wxDefaultPosition, wxSize(kToleranceWidth, -1));
  SetHelp(tolerance_, KERFO_ID_EXPORT_TOLERANCE);
  row->Add(tolerance_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  auto *unit = new wxStaticText(
      box, wxID_ANY,
      wxString::Format("%s   at most this far above or below the simulated stock", UnitName(units)));
  row->Add(unit, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  meshBox->Add(row, 0, wxALL, 5);
  // With a size of 0 the note is left out entirely.
  if (exactTriangles > 0) {
    const std::string note =
        CFormat("Exact (not decimated): about %s triangles, %s as binary STL.",
                Grouped(exactTriangles).c_str(), ByteSizeText(BinaryStlBytes(exactTriangles)).c_str());
    meshBox->Add(new wxStaticText(box, wxID_ANY, KerfoToWx(note)), 0, wxALL, 5);
  }
  column->Add(meshBox, 0, wxALL | wxEXPAND, 10);

  // The label starts empty; showProblem later sets its text and refits the dialog around it.
  problem_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  problem_->SetForegroundColour(wxColour(160, 0, 0));
  column->Add(problem_, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);

  auto *buttons = new wxStdDialogButtonSizer;
  auto *save = new wxButton(this, wxID_OK, "&Save...");
  save->SetDefault();
  buttons->AddButton(save);
  buttons->AddButton(new wxButton(this, wxID_CANCEL));
  buttons->Realize();
  column->Add(buttons, 0, wxALL | wxEXPAND, 10);

  // This initial state must match the check box, because OnDecimate runs only on later clicks.
  tolerance_->Enable(initial.decimated);
  Bind(wxEVT_CHECKBOX, &KerfoStockExportDialog::OnDecimate, this, KERFO_ID_EXPORT_DECIMATE);
  Bind(wxEVT_BUTTON, &KerfoStockExportDialog::OnOK, this, wxID_OK);
  SetSizerAndFit(column);
  Centre();
}

bool KerfoStockExportDialog::choice(StockExportChoice *out, std::string *why) const {
  StockExportChoice c;
  const int n = format_->GetSelection();
  const auto formats = StockFileFormats();
  // A selection outside the list, such as -1 for none, falls back to the first format.
  c.format = n >= 0 && n < static_cast<int>(formats.size()) ? formats[n].format : formats[0].format;
  c.decimated = decimate_->GetValue();
  // The field is preset to the unit's default before parsing writes into it.
  c.tolerance = DefaultStockTolerance(units_);
  std::string reason;
  if (!ParseStockTolerance(KerfoFromWx(tolerance_->GetValue()), &c.tolerance, &reason)) {
    // A tolerance that is not used does not stop the export.
    if (c.decimated) {
      if (why) *why = reason;
      return false;
    }
    c.tolerance = DefaultStockTolerance(units_);
  }
  *out = c;
  return true;
}

std::string KerfoStockExportDialog::problem() const { return KerfoFromWx(problem_->GetLabel()); }

void KerfoStockExportDialog::showProblem(const std::string &text) {
  problem_->SetLabel(KerfoToWx(text));
  // Refitting the size hints before Layout lets the dialog grow, so a long reason is not cut off.
  GetSizer()->SetSizeHints(this);
  Layout();
}

void KerfoStockExportDialog::OnDecimate(wxCommandEvent &event) {
  tolerance_->Enable(decimate_->GetValue());
  showProblem("");
}

// This handler is bound to Save's own wxID_OK and never calls Skip, so it takes the place of the
// default close, and a refused choice leaves the dialog open.
void KerfoStockExportDialog::OnOK(wxCommandEvent &event) {
  StockExportChoice c;
  std::string why;
  if (!choice(&c, &why)) {
    showProblem(why);
    tolerance_->SetFocus();
    return;
  }
  showProblem("");
  // When the dialog is not shown modally, Save only validates and clears the problem, and the
  // dialog stays open.
  if (IsModal()) EndModal(wxID_OK);
}
