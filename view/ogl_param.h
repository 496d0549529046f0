// KerfoOGLParamClass: the modeless "Rendering Parameters" dialog of the viewer. Every
// control acts at once on the live display state: projection and draw style, line
// width, background and light colours, light positions, mouse sensitivity, frame skip,
// axes length and which scene items are drawn. Nothing is undone: "OK" only hides it.
//
// Built by the canvas on first use (KerfoOGLClass::OpenRenderingParameters) and kept
// as long as the canvas. GUI thread only.
#pragma once

#include <functional>
#include <wx/dialog.h>

class KerfoOGLClass;
class RealSpinCtrlClass;
class wxButton;
class wxCheckBox;
class wxSpinCtrl;
class wxSpinEvent;

class KerfoOGLParamClass : public wxDialog {
public:
  // A dialog over `canvas` (which outlives it), parented to `parent` (the main frame).
  KerfoOGLParamClass(wxWindow *parent, KerfoOGLClass *canvas);

  KerfoOGLClass *canvas;
  // The two lights as the dialog edits them: read from the configured positions when
  // the dialog is built; colours 0..255 (white at first).
  double light0Position[4], light1Position[4];
  int light0Color[3] = {255, 255, 255}, light1Color[3] = {255, 255, 255};

  // Light `index` (0 or 1) takes the dialog's position and colour (setLights).
  void ApplyDialogLight(int index);

  // The frame skip changed (the value is also in the canvas): the pages' own countdowns
  // restart with it. Set by the main window.
  std::function<void(int frameSkip)> frameSkipChanged;

  // ---- The controls (tests drive them through their events)
  wxButton *projectionButton() const { return projection_; }
  wxButton *styleButton() const { return style_; }
  wxSpinCtrl *lineWidth() const { return lineWidth_; }
  wxButton *backgroundButton() const { return background_; }
  RealSpinCtrlClass *mouseSensitivity() const { return sensitivity_; }
  wxSpinCtrl *frameSkip() const { return frameSkip_; }
  wxButton *lightColorButton(int index) const { return lightColor_[index]; }
  // Coordinate k (x, y, z, w) of light `index`'s position.
  RealSpinCtrlClass *lightPosition(int index, int k) const { return lightPosition_[index][k]; }
  wxCheckBox *drawFlag(int id) const; // 7073..7078
  RealSpinCtrlClass *transformSensitivity() const { return transformSensitivity_; }
  RealSpinCtrlClass *axesSize() const { return axesSize_; }

private:
  void OnSpinText(wxCommandEvent &event);
  void OnSpin(wxSpinEvent &event);
  void TakeSpinValue(int id, int value);
  void OnDrawFlag(wxCommandEvent &event);
  void OnProjection(wxCommandEvent &event);
  void OnStyle(wxCommandEvent &event);
  void OnColour(wxCommandEvent &event);
  void OnOK(wxCommandEvent &event);
  void OnRealValue(double value, int id);
  void SetLineWidth(int width);
  void SetFrameSkip(int skip);
  void RefreshMainFrame();

  wxButton *projection_ = nullptr, *style_ = nullptr, *background_ = nullptr;
  wxButton *lightColor_[2] = {nullptr, nullptr};
  wxSpinCtrl *lineWidth_ = nullptr, *frameSkip_ = nullptr;
  RealSpinCtrlClass *sensitivity_ = nullptr, *transformSensitivity_ = nullptr, *axesSize_ = nullptr;
  RealSpinCtrlClass *lightPosition_[2][4] = {};
  wxCheckBox *drawFlags_[6] = {};

  wxDECLARE_EVENT_TABLE();
};
