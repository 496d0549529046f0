// KerfoSimulationParamClass: the modeless "NC Simulation Parameters (%s)" dialog of one
// page, where the user edits everything the page's settings file holds: simulation mode
// and step, removal-rate limit and options, shaped stock, Z-buffer resolution, units,
// default feed rate and spindle speed, rapid-move factor, tools, colours and the stock
// box. Most controls write straight into the page's settings; the handlers add the side
// effects (stopping the page, rebuilding the tool or the box frame, relabelling). Every
// edit sets the page's settings-changed flag; "OK" hides the dialog and writes the
// settings file when something changed, "Save" always writes it.
//
// The dialog acts on its own page, whichever page is current. The page creates it on
// first use and destroys it with itself. GUI thread only.
#pragma once

#include <wx/dialog.h>

#include "sim/simulation_page.h"

class KerfoSimulationClass;
class RealSpinCtrlClass;
class wxButton;
class wxCheckBox;
class wxComboBox;
class wxSpinCtrl;
class wxSpinEvent;
class wxStaticText;

class KerfoSimulationParamClass : public wxDialog {
public:
  // A dialog over `page` (the page destroys it), parented to `parent` (the main
  // window), titled `title`, showing the page's current values.
  KerfoSimulationParamClass(wxWindow *parent, KerfoSimulationClass *page, const wxString &title);
  ~KerfoSimulationParamClass() override;

  KerfoSimulationClass *page() const { return page_; }

  // Every control shows the page's values again (labels, combos, check boxes, spins and
  // the real-number fields).
  void refreshFromPage();
  // The step changed a value the dialog shows.
  void refreshField(PageField field);

  // Stores shape `type` (StockShape) and asks for what it needs: a geometry file for a
  // general shape (cancelled or unreadable: back to no shape), the parameters for a
  // plane, sphere or cylinder. Takes effect at the next stock reset.
  void chooseStockShape(int type);

  // A stock-box edit waiting to be finished (Enter, focus leaving, OK, Save, a run
  // starting): where a
  // minimum is not below its maximum the two swap and the maximum gets 1e-5 more; the
  // frame is rebuilt.
  void finishStockBoxEdit();

  // ---- The controls (tests drive them through their events)
  wxCheckBox *zBuffer() const { return zBuffer_; }
  wxButton *simModeButton() const { return simMode_; }
  wxStaticText *stepLabel() const { return stepLabel_; }
  RealSpinCtrlClass *step() const { return step_; }
  wxStaticText *maxRateLabel() const { return maxRateLabel_; }
  RealSpinCtrlClass *maxRate() const { return maxRate_; }
  wxCheckBox *updateFeedRate() const { return updateFeed_; }
  wxCheckBox *pauseOnError() const { return pauseOnError_; }
  wxComboBox *stockShape() const { return shape_; }
  wxSpinCtrl *resolution() const { return resolution_; }
  wxComboBox *units() const { return units_; }
  wxStaticText *feedRateLabel() const { return feedLabel_; }
  RealSpinCtrlClass *feedRate() const { return feed_; }
  RealSpinCtrlClass *spindleSpeed() const { return spindle_; }
  RealSpinCtrlClass *fastFactor() const { return fastFactor_; }
  wxSpinCtrl *toolIndex() const { return toolIndex_; }
  RealSpinCtrlClass *geomApprox() const { return geomApprox_; }
  wxComboBox *toolType() const { return toolType_; }
  RealSpinCtrlClass *toolDiameter() const { return diameter_; }
  RealSpinCtrlClass *torusRadius() const { return torus_; }
  RealSpinCtrlClass *vbitAngle() const { return angle_; }
  RealSpinCtrlClass *tipDiameter() const { return tip_; }
  wxButton *colorButton(int id) const; // 7052..7055
  RealSpinCtrlClass *stockMin(int axis) const { return boxMin_[axis]; }
  RealSpinCtrlClass *stockMax(int axis) const { return boxMax_[axis]; }
  RealSpinCtrlClass *stockTransparency() const { return transparency_; }

private:
  void OnCheckBox(wxCommandEvent &event);
  void OnSpinText(wxCommandEvent &event);
  void OnSpin(wxSpinEvent &event);
  void OnCombo(wxCommandEvent &event);
  void OnSimMode(wxCommandEvent &event);
  void OnResetFeedRates(wxCommandEvent &event);
  void OnColour(wxCommandEvent &event);
  void OnOK(wxCommandEvent &event);
  void OnSave(wxCommandEvent &event);
  void OnShow(wxShowEvent &event);
  void OnRealValue(double value, int id);
  void SetSpinValue(int id, int value);
  void SetToolIndex(int index);
  void SetResolution(int resolution);
  void ShowTool();
  void ShowUnitLabels();
  void ShowSimMode();
  void StopPage();
  void Changed();
  void WriteSettings();
  int *ColourOf(int id);

  KerfoSimulationClass *page_;
  // Off while the dialog sets control values itself: the controls' callbacks and
  // text events are then not edits.
  bool callbacksOn_ = true;
  bool boxEdited_ = false; // the stock box was typed into since its last finished edit

  wxCheckBox *zBuffer_ = nullptr, *updateFeed_ = nullptr, *pauseOnError_ = nullptr;
  wxButton *simMode_ = nullptr;
  wxButton *colours_[4] = {};
  wxStaticText *stepLabel_ = nullptr, *maxRateLabel_ = nullptr, *feedLabel_ = nullptr;
  RealSpinCtrlClass *step_ = nullptr, *maxRate_ = nullptr, *feed_ = nullptr, *spindle_ = nullptr,
                    *fastFactor_ = nullptr, *geomApprox_ = nullptr, *diameter_ = nullptr, *torus_ = nullptr,
                    *angle_ = nullptr, *tip_ = nullptr, *transparency_ = nullptr;
  RealSpinCtrlClass *boxMin_[3] = {}, *boxMax_[3] = {};
  wxComboBox *shape_ = nullptr, *units_ = nullptr, *toolType_ = nullptr;
  wxSpinCtrl *resolution_ = nullptr, *toolIndex_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};

// Installs the dialog as the pages' parameters dialog (ParametersDialogHooks).
void InstallSimulationParamDialog();
