#include "sim/gui/simulation_page_wx.h"

#include "kernel/log.h"
#include "nc/program.h"
#include "sim/gui/load_nc_info.h"
#include "sim/gui/wx_text.h"

#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/thread.h>

#include <algorithm>
#include <cmath>

KerfoParametersDialogHooks &ParametersDialogHooks() {
  static KerfoParametersDialogHooks hooks;
  return hooks;
}

namespace {

const wxColour kHighlight(200, 0, 0);
const wxColour kPlain(0, 0, 0);
const wxColour kEnded(0, 0, 130);

wxString BaseNameOf(const std::string &path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) cut = path.find_last_of(':');
  return KerfoToWx(cut == std::string::npos ? path : path.substr(cut + 1));
}

} // namespace

wxBEGIN_EVENT_TABLE(KerfoSimulationClass,
                    wxTextCtrl) EVT_IDLE(KerfoSimulationClass::OnIdle) wxEND_EVENT_TABLE()

    KerfoSimulationClass::KerfoSimulationClass(wxWindow *parent, KerfoPageHost *host, const std::string &path,
                                               const PageStartup &startup, bool richText, bool placeholder)
    : wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                 wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | (richText ? wxTE_RICH | wxTE_RICH2 : 0)),
      SimulationPageCore(path, startup, !placeholder), host_(host), placeholder_(placeholder) {
  // A fixed-pitch font keeps the line numbers and the G-code words in columns.
  SetFont(wxFont(wxFontInfo(GetFont().GetPointSize()).Family(wxFONTFAMILY_TELETYPE)));
  SetDefaultStyle(wxTextAttr(kPlain));
  loadDialog_ = new KerfoLoadNCInfoClass(wxGetTopLevelParent(parent), this, "NC File load setup");
}

KerfoSimulationClass::~KerfoSimulationClass() {
  if (host_) host_->pageDestroyed(this);
  if (loadDialog_) loadDialog_->Destroy();
  if (parametersDialog_) parametersDialog_->Destroy();
}

wxString KerfoSimulationClass::baseName() const { return BaseNameOf(fileName); }

void KerfoSimulationClass::setProgramText(const std::string &text) {
  // Freeze: a long program is laid out once, not line by line.
  Freeze();
  ChangeValue(KerfoToWx(text));
  SetStyle(0, GetLastPosition(), wxTextAttr(kPlain));
  SetInsertionPoint(0);
  Thaw();
  buildLineTable(text);
}

bool KerfoSimulationClass::isCurrent() const { return host_ && host_->currentPage() == this; }

void KerfoSimulationClass::ActivatePage(bool resetView) {
  if (host_) {
    host_->restorePageView(this, resetView);
    host_->setLineRange(1, std::max(numberOfLines, 1));
  }
  activatePage();
}

void KerfoSimulationClass::showParameters() {
  if (!parametersDialog_) {
    const KerfoParametersDialogHooks &hooks = ParametersDialogHooks();
    if (!hooks.create) {
      LogMessage(LOG_INFO,
                 "The simulation parameters of \"%s\" are kept in its settings file \"%s\"; "
                 "edit that file and load the NC file again.\n",
                 fileName.c_str(), SettingsFileName(fileName).c_str());
      return;
    }
    parametersDialog_ = hooks.create(this, wxString::Format("NC Simulation Parameters (%s)", baseName()));
    if (!parametersDialog_) return;
  }
  parametersDialog_->Show();
  parametersDialog_->Raise();
}

bool KerfoSimulationClass::feedsUnsaved() const {
  if (!program) return false;
  for (size_t n = 0; n < effectiveFeeds.size(); ++n) {
    const double saved =
        savedFeeds_.size() == effectiveFeeds.size() ? savedFeeds_[n] : program->moves[n].feed;
    if (effectiveFeeds[n] != saved) return true;
  }
  return false;
}

void KerfoSimulationClass::markFeedsSaved() { savedFeeds_ = effectiveFeeds; }

bool KerfoSimulationClass::idleStep() {
  if (!program || runState != SIM_RUNNING) return false;
  if (host_) frameSkip = std::max(host_->frameSkip(), 1);
  return stepOnce();
}

void KerfoSimulationClass::OnIdle(wxIdleEvent &event) {
  event.Skip();
  if (idleStep()) event.RequestMore();
}

// The hooks below are the GUI's: called by a run to the end on its worker thread
// (kerfo::BackgroundRun) they do nothing, and backgroundRunFinished does their work on
// the GUI thread once the run is over.
namespace {
bool OnWorker() { return !wxThread::IsMain(); }
} // namespace

void KerfoSimulationClass::backgroundRunFinished() {
  // The text: plain with the current line, or dark blue at the end of the program.
  SetStyle(0, GetLastPosition(), wxTextAttr(kPlain));
  if (runState == SIM_STOPPED)
    runEnded();
  else if (currentLine > 0)
    highlightLine(currentLine, true);
  refreshDialogField(PAGE_FIELD_ALL);
  updateStatus();
  refreshMainWindow();
}

void KerfoSimulationClass::highlightLine(int line, bool on) {
  if (OnWorker()) return;
  if (line < 1 || line > GetNumberOfLines()) return;
  const long start = XYToPosition(0, line - 1);
  if (start < 0) return;
  const long length = GetLineLength(line - 1);
  SetStyle(start, start + std::max(length, 0L), wxTextAttr(on ? kHighlight : kPlain));
  if (!on) return;
  // The line comes into view with a few lines of what follows in the direction of
  // travel (the view scrolls no further than needed to show that context line).
  const int target = std::clamp(line >= lastShownLine_ ? line + 3 : line - 3, 1, GetNumberOfLines());
  lastShownLine_ = line;
  const long context = XYToPosition(0, target - 1);
  ShowPosition(context >= 0 ? context : start);
  ScrollLineIntoView(target);
}

// Some toolkits scroll a text control to a position only once its layout has been
// brought up to date, which waits for the event loop, while a run keeps the loop busy
// stepping: the shown text would trail the current line by a frame. Every line of the
// program has the same height, so the control's scroll range gives the line's place and
// the scroll position is set at once.
void KerfoSimulationClass::ScrollLineIntoView(int line) {
  const int lines = GetNumberOfLines();
  const int range = GetScrollRange(wxVERTICAL), page = GetScrollThumb(wxVERTICAL);
  if (lines < 1 || range <= 0 || page <= 0 || page >= range) return;
  const double height = static_cast<double>(range) / lines;
  const int top = static_cast<int>(std::floor((line - 1) * height));
  const int bottom = static_cast<int>(std::ceil(line * height));
  const int pos = GetScrollPos(wxVERTICAL);
  if (bottom > pos + page)
    SetScrollPos(wxVERTICAL, std::min(bottom - page, range - page));
  else if (top < pos)
    SetScrollPos(wxVERTICAL, std::max(top, 0));
}

void KerfoSimulationClass::refreshMainWindow() {
  if (OnWorker()) return;
  if (host_) host_->refreshMainWindow();
}

void KerfoSimulationClass::statusChanged() {
  // While a run to the end has the page the status bar shows its progress instead.
  if (OnWorker() || inBackground || !isCurrent()) return;
  // The position text is empty at the start and the end of a run, where the field keeps
  // what it showed last: this page's last text, also when another page wrote the field in
  // between.
  const std::string position = statusPositionText();
  if (!position.empty()) shownPosition_ = KerfoToWx(position);
  host_->setStatusField(1, shownPosition_);
  host_->setStatusField(2, KerfoToWx(statusToolText()));
  // The deviation from the part under the tool while the comparison is shown and a run
  // is under way; the field is left alone otherwise.
  const std::string deviation = statusDeviationText();
  if (!deviation.empty() || deviationShown_) {
    host_->setStatusField(0, KerfoToWx(deviation));
    deviationShown_ = !deviation.empty();
  }
  if (currentMoveRecord())
    host_->setLineWidgets(currentLine, KerfoToWx(currentMotionText()), sliderPosition());
  else
    host_->setLineWidgets(0, wxEmptyString, 0);
}

void KerfoSimulationClass::refreshDialogField(PageField field) {
  if (OnWorker()) return;
  const KerfoParametersDialogHooks &hooks = ParametersDialogHooks();
  if (parametersDialog_ && hooks.refreshField) hooks.refreshField(parametersDialog_, field);
}

void KerfoSimulationClass::finishDialogEdits() {
  if (OnWorker()) return;
  const KerfoParametersDialogHooks &hooks = ParametersDialogHooks();
  if (parametersDialog_ && hooks.finishEdits) hooks.finishEdits(parametersDialog_);
}

void KerfoSimulationClass::invalidateTileLists() {
  if (OnWorker()) return;
  if (host_) host_->invalidateTileLists();
}

void KerfoSimulationClass::runEnded() {
  if (OnWorker()) return;
  SetStyle(0, GetLastPosition(), wxTextAttr(kEnded));
  if (const StockComparison *cmp = shownComparison())
    LogMessage(LOG_INFO, "%s", CompareSummaryText(cmp->summarize(), LengthUnitLabel(settings.Units)).c_str());
}

void KerfoSimulationClass::showWarning(const char *text) {
  if (OnWorker()) {
    LogMessage(LOG_WARNING, "%s\n", text);
    return;
  }
  WarningBox(wxGetTopLevelParent(this), text);
}
