// State > Simulate to End: the current page's whole program cut on a worker thread while
// the window shows the stock as it is cut, with a progress gauge and Escape to cancel.
#include "app/core/control_ids.h"
#include "app/display.h"
#include "app/main_frame.h"
#include "kernel/log.h"
#include "sim/gui/simulation_page_wx.h"

#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <cmath>

namespace {
// How often the window looks at the run: the gauge, the stock cut so far, the end.
constexpr int kRunTimerMs = 150;
} // namespace

void KerfoMainFrame::OnSimulateToEnd(wxCommandEvent &) {
  KerfoSimulationClass *page = CurrentPage;
  if (!page || run_.active()) return;
  // The program's text shows its last line when the run is over (the log stays shown
  // after a load, as for a run). The tab changes first: activating the page changes it.
  const int index = PageIndex(page);
  if (notebook_->GetSelection() == 0 && index != wxNOT_FOUND) notebook_->SetSelection(index);
  // The start (the stock made afresh when the page is stopped) happens here; the worker
  // cuts from there.
  if (!run_.start(*page)) return;
  runPage_ = page;
  // The parameters the worker cuts with stay as they are until it is over.
  if (wxWindow *dialog = page->parametersDialog()) dialog->Disable();
  SyncRunControls();
  runGauge_->SetValue(0);
  PlaceRunGauge();
  runGauge_->Show();
  setStatusField(1, "Simulate to End: 0 %");
  runTimer_.Start(kRunTimerMs);
}

void KerfoMainFrame::OnCancelSimulation(wxCommandEvent &) {
  if (run_.active()) run_.cancel();
}

void KerfoMainFrame::OnCharHook(wxKeyEvent &event) {
  if (event.GetKeyCode() == WXK_ESCAPE && run_.active() && !run_.cancelled()) {
    run_.cancel();
    return;
  }
  event.Skip();
}

void KerfoMainFrame::OnRunTimer(wxTimerEvent &) {
  if (!run_.active()) {
    runTimer_.Stop();
    return;
  }
  if (run_.done()) {
    EndSimulateToEnd(false);
    return;
  }
  const double fraction = run_.progress();
  runGauge_->SetValue(static_cast<int>(std::lround(fraction * 1000)));
  PlaceRunGauge();
  setStatusField(1, wxString::Format("Simulate to End: %d %%", static_cast<int>(fraction * 100)));
  // The tiles cut since the last frame are drawn again (the viewer takes them from the
  // page under its lock).
  if (runPage_ == CurrentPage && !runPage_->changedTileRange().empty() && display_) display_->refresh();
}

void KerfoMainFrame::EndSimulateToEnd(bool cancel, bool teardown) {
  if (!run_.active()) return;
  if (cancel) run_.cancel();
  const bool cancelled = run_.cancelled();
  KerfoSimulationClass *page = runPage_;
  run_.finish();
  runPage_ = nullptr;
  runTimer_.Stop();
  if (runGauge_) runGauge_->Hide();
  if (teardown) {
    // The page or the window is going: nothing to show, the controls back for the rest.
    if (!closing_ && !IsBeingDeleted()) SyncRunControls();
    return;
  }
  // The worker's messages, queued for the log, come before what is said now.
  if (wxTheApp) wxTheApp->ProcessPendingEvents();
  if (page && !closing_) {
    if (wxWindow *dialog = page->parametersDialog()) dialog->Enable();
    page->backgroundRunFinished();
    if (cancelled && page->runState == SIM_PAUSED)
      LogMessage(LOG_INFO, "Simulate to End cancelled: the run is paused at line %d.\n", page->currentLine);
  }
  SyncRunControls();
}

void KerfoMainFrame::PlaceRunGauge() {
  if (!runGauge_ || !statusBar_) return;
  wxRect field;
  if (!statusBar_->GetFieldRect(3, field)) return;
  field.Deflate(1);
  if (runGauge_->GetRect() != field) runGauge_->SetSize(field);
}

void KerfoMainFrame::SyncRunControls() {
  const bool busy = run_.active();
  if (menuBar_) {
    if (menuBar_->FindItem(KERFO_ID_SIMULATE_TO_END)) menuBar_->Enable(KERFO_ID_SIMULATE_TO_END, !busy);
    if (menuBar_->FindItem(KERFO_ID_CANCEL_SIMULATION)) menuBar_->Enable(KERFO_ID_CANCEL_SIMULATION, busy);
    if (menuBar_->FindItem(KERFO_ID_SIMULATION_PARAMS)) menuBar_->Enable(KERFO_ID_SIMULATION_PARAMS, !busy);
  }
  if (toolBar_) {
    for (int id = KERFO_ID_SPEED_DOWN; id <= KERFO_ID_SPEED_UP; ++id) toolBar_->EnableTool(id, !busy);
    toolBar_->EnableTool(KERFO_ID_SIMULATE_TO_END, !busy);
  }
  if (slider_) slider_->Enable(!busy);
  if (lineSpin_) lineSpin_->Enable(!busy);
}
