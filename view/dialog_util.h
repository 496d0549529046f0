// Small pieces shared by the parameter dialogs: tool tips from the help-text table,
// rows of controls and the controls themselves, each with its tool tip. GUI thread only.
#pragma once

#include "view/real_spin_ctrl.h"

class wxButton;
class wxCheckBox;
class wxSizer;
class wxSpinCtrl;
class wxString;
class wxWindow;

// The control's tool tip from the help-text table under `id`; none when the id has no
// text.
void SetHelp(wxWindow *window, int id);
// A new horizontal row at the end of the vertical sizer `column`.
wxSizer *AddRow(wxSizer *column);
// Adds `window` to `row`, centred vertically, with `border` pixels on all sides.
void AddToRow(wxSizer *row, wxWindow *window, int border = 5);
// The text of a spin control as "%d" reads it (an optional sign and digits at its
// start); false when it does not start with a number.
bool ReadSpinText(const wxString &text, int *value);
// An integer spin control lo..hi showing `value`, with its tool tip. Its size is the
// toolkit's: the arrow buttons need their room whatever width is asked.
wxSpinCtrl *NewSpinCtrl(wxWindow *parent, int id, int lo, int hi, int value);
// A button, and a check box showing `value`, with their tool tips.
wxButton *NewButton(wxWindow *parent, int id, const wxString &text);
wxCheckBox *NewCheckBox(wxWindow *parent, int id, const wxString &text, bool value);
// A real field bound to `variable` (lo..hi, drag steps h and v per pixel), `width`
// pixels asked for, with its tool tip; `changed` is called on every accepted change.
RealSpinCtrlClass *NewRealField(wxWindow *parent, int id, double *variable, double lo, double hi, double h,
                                double v, int width, RealSpinCtrlClass::Callback changed);
