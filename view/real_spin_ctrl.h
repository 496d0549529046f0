// RealSpinCtrlClass: a text field that edits one real number, by typing or by dragging
// with the right mouse button (up and right increase it). The value is shown with "%g";
// the text is dark blue while it holds a number within [minimum, maximum] and dark red
// while it does not (the value then stays as it was).
//
// Bound form: the control edits a double it does not own (the owner keeps it alive as
// long as the control) and writes it on every accepted change, with the exact number
// (not the shorter "%g" text). Free form: the control keeps its own value.
//
// Numbers are read and shown with the C locale's decimal point. GUI thread only.
#pragma once

#include <functional>
#include <wx/textctrl.h>

class RealSpinCtrlClass : public wxTextCtrl {
public:
  // Called after every accepted change (typed, dragged or set) with the value and the
  // control's id.
  using Callback = std::function<void(double value, int id)>;
  // Called when an edit is finished: Enter, or the focus leaving the field.
  using FinishedCallback = std::function<void(RealSpinCtrlClass *control)>;

  // Bound form: value := *boundVariable. horizontalStep and verticalStep are the change per pixel of a
  // rightward and an upward drag. `size` is the requested size; its width is widened to show about one digit
  // per six requested pixels in the toolkit's font, its height is the toolkit's.
  RealSpinCtrlClass(wxWindow *parent, int id, double *boundVariable, double minimum, double maximum,
                    double horizontalStep, double verticalStep, const wxSize &size = wxDefaultSize);
  // Free form: starts at `initialValue`.
  RealSpinCtrlClass(wxWindow *parent, int id, double initialValue, double minimum, double maximum,
                    double horizontalStep, double verticalStep, const wxSize &size = wxDefaultSize,
                    Callback callback = {});

  // value := x clamped to [minimum, maximum]; shows it, writes the bound variable and
  // calls the callback.
  void SetValue(double x);
  using wxTextCtrl::SetValue; // typing through the toolkit (raises a text event)
  // Shows x (clamped) without writing the bound variable or calling the callback.
  void ShowValue(double x);
  // Bound form: shows the bound variable again (the value field is not changed).
  void RefreshFromVariable();

  double value() const { return value_; }
  double minimum() const { return minimum_; }
  double maximum() const { return maximum_; }
  double *boundVariable() const { return bound_; }
  double horizontalStep() const { return horizontalStep_; }
  double verticalStep() const { return verticalStep_; }
  bool dragging() const { return dragging_; }
  // The text holds an accepted number.
  bool textValid() const { return valid_; }

  Callback callback;
  FinishedCallback finished;

  static const wxColour kBackground;  // 220, 255, 160
  static const wxColour kValidText;   // 0, 0, 130
  static const wxColour kInvalidText; // 160, 0, 0

  // The drag factor of the modifier keys: x10 with Shift, x100 with Control, x0.1 with
  // Alt, multiplied together.
  static double DragFactor(bool shift, bool control, bool alt);

private:
  void Init(double initial);
  void ShowText(double x);
  void SetValid(bool valid);
  void OnText(wxCommandEvent &event);
  void OnEnter(wxCommandEvent &event);
  void OnKillFocus(wxFocusEvent &event);
  void OnRightButton(wxMouseEvent &event);
  void OnDrag(wxMouseEvent &event);
  void OnCaptureLost(wxMouseCaptureLostEvent &event);
  void EndDrag();
  void StopReceivingDrag();
  // An edit since the last one finished: the finished callback is called.
  void FinishEdit();

  double minimum_, maximum_;
  double value_ = 0;
  double *bound_ = nullptr;
  double verticalStep_, horizontalStep_;
  bool dragging_ = false;
  int lastX_ = 0, lastY_ = 0;
  bool valid_ = true;
  bool edited_ = false; // typed since the last finished edit
};
