// File > Export Stock: the dialog that asks how the machined stock is written before its
// file name is asked for: the format (binary STL, the default; ASCII STL; the text data
// format), and whether the mesh is exact or decimated (flat regions merged) within a
// tolerance in the page's units. It tells how large the exact mesh is, so a user sees
// when decimation pays. GUI thread only.
#pragma once

#include "app/core/export_formats.h"

#include <string>
#include <wx/dialog.h>

class wxCheckBox;
class wxRadioBox;
class wxStaticText;
class wxTextCtrl;

class KerfoStockExportDialog : public wxDialog {
public:
  // `initial` is shown; `units` (UnitsCode) names the tolerance's unit; `exactTriangles`
  // (0: unknown) is the exact mesh's size for the note under the options.
  KerfoStockExportDialog(wxWindow *parent, const wxString &title, const StockExportChoice &initial, int units,
                         long long exactTriangles);

  // The choice the controls show. False, with the reason in words, when the tolerance
  // of a decimated mesh is not a length of 0 or more.
  bool choice(StockExportChoice *out, std::string *why) const;
  // The reason the last press of Save was refused, as the dialog shows it ("" when none).
  std::string problem() const;

  wxRadioBox *formatBox() const { return format_; }
  wxCheckBox *decimateBox() const { return decimate_; }
  wxTextCtrl *toleranceField() const { return tolerance_; }

private:
  void OnDecimate(wxCommandEvent &event);
  void OnOK(wxCommandEvent &event);
  void showProblem(const std::string &text);

  int units_;
  wxRadioBox *format_ = nullptr;
  wxCheckBox *decimate_ = nullptr;
  wxTextCtrl *tolerance_ = nullptr;
  wxStaticText *problem_ = nullptr;
};
