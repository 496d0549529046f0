#include "view/real_spin_ctrl.h"

#include "kernel/cnum.h"

#include <algorithm>
#include <cctype>

const wxColour RealSpinCtrlClass::kBackground(220, 255, 160);
const wxColour RealSpinCtrlClass::kValidText(0, 0, 130);
const wxColour RealSpinCtrlClass::kInvalidText(160, 0, 0);

namespace {

// The whole text as one number (blanks around it allowed); false for anything else,
// so "12abc" or "1e" is not taken for a number.
bool ReadNumber(const wxString &text, double *x) {
  const std::string s = text.ToStdString(wxConvUTF8);
  const size_t used = ParsePlainDouble(s.c_str(), x);
  if (used == 0) return false;
  return std::all_of(s.begin() + used, s.end(), [](unsigned char c) { return std::isspace(c); });
}

} // namespace

RealSpinCtrlClass::RealSpinCtrlClass(wxWindow *parent, int id, double *boundVariable, double minimum,
                                     double maximum, double horizontalStep, double verticalStep,
                                     const wxSize &size)
    : wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, size, wxTE_RICH | wxTE_PROCESS_ENTER),
      minimum_(minimum), maximum_(maximum), bound_(boundVariable), verticalStep_(verticalStep),
      horizontalStep_(horizontalStep) {
  Init(boundVariable ? *boundVariable : 0.0);
}

RealSpinCtrlClass::RealSpinCtrlClass(wxWindow *parent, int id, double initialValue, double minimum,
                                     double maximum, double horizontalStep, double verticalStep,
                                     const wxSize &size, Callback cb)
    : wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, size, wxTE_PROCESS_ENTER),
      callback(std::move(cb)), minimum_(minimum), maximum_(maximum), verticalStep_(verticalStep),
      horizontalStep_(horizontalStep) {
  Init(initialValue);
}

void RealSpinCtrlClass::Init(double initial) {
  // The requested widths assume a small font: the field is widened so that about one
  // digit per six requested pixels shows in the toolkit's font.
  const int requested = GetSize().x;
  if (requested > 0) {
    const wxString digits(wxUniChar('0'), requested / 6 + 1);
    const int width = std::max(requested, GetSizeFromTextSize(GetTextExtent(digits).x).x);
    SetMinSize(wxSize(width, -1));
    SetSize(wxSize(width, -1));
  }
  value_ = initial;
  SetBackgroundColour(kBackground);
  SetValid(true);
  ShowText(initial);
  Bind(wxEVT_TEXT, &RealSpinCtrlClass::OnText, this);
  Bind(wxEVT_TEXT_ENTER, &RealSpinCtrlClass::OnEnter, this);
  Bind(wxEVT_KILL_FOCUS, &RealSpinCtrlClass::OnKillFocus, this);
  Bind(wxEVT_RIGHT_DOWN, &RealSpinCtrlClass::OnRightButton, this);
  Bind(wxEVT_RIGHT_UP, &RealSpinCtrlClass::OnRightButton, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &RealSpinCtrlClass::OnCaptureLost, this);
}

double RealSpinCtrlClass::DragFactor(bool shift, bool control, bool alt) {
  double factor = 1;
  if (shift) factor *= 10;
  if (control) factor *= 100;
  if (alt) factor *= 0.1;
  return factor;
}

void RealSpinCtrlClass::ShowText(double x) {
  // ChangeValue: showing a value is not an edit, so no text event follows.
  ChangeValue(wxString::FromUTF8(CFormat("%g", x)));
}

void RealSpinCtrlClass::SetValid(bool valid) {
  valid_ = valid;
  SetForegroundColour(valid ? kValidText : kInvalidText);
  Refresh();
}

void RealSpinCtrlClass::SetValue(double x) {
  value_ = std::clamp(x, minimum_, maximum_);
  ShowText(value_);
  if (bound_) *bound_ = value_;
  SetValid(true);
  if (callback) callback(value_, GetId());
}

void RealSpinCtrlClass::ShowValue(double x) {
  value_ = std::clamp(x, minimum_, maximum_);
  ShowText(value_);
  SetValid(true);
}

void RealSpinCtrlClass::RefreshFromVariable() {
  if (!bound_) return;
  ShowText(*bound_);
  SetValid(true);
}

void RealSpinCtrlClass::OnText(wxCommandEvent &event) {
  double x = 0;
  if (!ReadNumber(GetValue(), &x) || x < minimum_ || x > maximum_) {
    SetValid(false);
    return;
  }
  value_ = x;
  if (bound_) *bound_ = x;
  SetValid(true);
  edited_ = true;
  if (callback) callback(x, GetId());
}

void RealSpinCtrlClass::FinishEdit() {
  if (edited_ && finished) {
    edited_ = false;
    finished(this);
  }
}

void RealSpinCtrlClass::OnEnter(wxCommandEvent &event) { FinishEdit(); }

void RealSpinCtrlClass::OnKillFocus(wxFocusEvent &event) {
  event.Skip(); // the toolkit needs it to move the caret away
  FinishEdit();
}

void RealSpinCtrlClass::OnRightButton(wxMouseEvent &event) {
  // Not skipped: the right button drags the value and opens no context menu.
  if (event.RightDown() && !dragging_) {
#ifndef __WXGTK__
    if (!HasCapture()) CaptureMouse();
#endif
    // GTK holds the pointer for the field from the press to the release, so motion
    // outside the field still comes here; an explicit capture would hand the motion to
    // the field's dialog and be broken after the first step.
    lastX_ = event.GetX();
    lastY_ = event.GetY();
    dragging_ = true;
    Bind(wxEVT_MOTION, &RealSpinCtrlClass::OnDrag, this);
  } else if (event.RightUp() && dragging_) {
    EndDrag();
  }
}

void RealSpinCtrlClass::StopReceivingDrag() {
  dragging_ = false;
  Unbind(wxEVT_MOTION, &RealSpinCtrlClass::OnDrag, this);
}

void RealSpinCtrlClass::EndDrag() {
  if (!dragging_) return;
  StopReceivingDrag();
  if (HasCapture()) ReleaseMouse();
  FinishEdit();
}

void RealSpinCtrlClass::OnCaptureLost(wxMouseCaptureLostEvent &) {
  // Another window took the mouse: the drag ends here.
  if (dragging_) StopReceivingDrag();
}

void RealSpinCtrlClass::OnDrag(wxMouseEvent &event) {
  // A release that never reached the field (the pointer was taken away) ends the drag.
  if (!event.RightIsDown()) {
    EndDrag();
    return;
  }
  const int x = event.GetX(), y = event.GetY();
  const int dx = x - lastX_, dy = lastY_ - y;
  lastX_ = x;
  lastY_ = y;
  if (dx == 0 && dy == 0) return;
  const double delta = (dy * verticalStep_ + dx * horizontalStep_) *
                       DragFactor(event.ShiftDown(), event.ControlDown(), event.AltDown());
  edited_ = true;
  SetValue(value_ + delta);
}
