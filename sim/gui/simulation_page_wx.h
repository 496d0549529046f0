// KerfoSimulationClass: one loaded NC file as a notebook page. It is the text control
// that shows the numbered program (the current line in red, the whole text dark blue
// when a run ends) and, through SimulationPageCore, the owner of the program, tools,
// stock and settings. It steps the simulation from idle events: while it runs, every
// idle event makes one step and asks for another at once, so the animation runs as fast
// as the window allows while the window stays responsive.
//
// Texts from the file are shown without loss (sim/gui/wx_text.h). GUI thread only; a run
// to the end on a worker (kerfo::BackgroundRun) calls the hooks there, where they do
// nothing: the GUI calls backgroundRunFinished once the run is over.
#pragma once

#include "sim/gui/page_host.h"
#include "sim/simulation_page.h"

#include <functional>
#include <wx/textctrl.h>

class KerfoLoadNCInfoClass;
class wxDialog;

// The simulation-parameters dialog is a module of its own: it installs these. Without
// them the State menu's "Simulation Parameters" only tells where the settings live.
struct KerfoParametersDialogHooks {
  // A new modeless dialog for `page` (titled with `title`), owned by the page.
  std::function<wxDialog *(KerfoSimulationClass *page, const wxString &title)> create;
  // The step changed a value the dialog shows.
  std::function<void(wxDialog *dialog, PageField field)> refreshField;
  // An edit still open in the dialog is finished.
  std::function<void(wxDialog *dialog)> finishEdits;
};
KerfoParametersDialogHooks &ParametersDialogHooks();

class KerfoSimulationClass : public wxTextCtrl, public SimulationPageCore {
public:
  // A page for the NC file at `path` in `parent` (the notebook), with the start-up
  // defaults, its settings file read over them, and its load dialog. `richText` asks for
  // a rich text control. A placeholder page (the start-up "empty.nc") reads no settings
  // file and is removed when the first real file loads.
  KerfoSimulationClass(wxWindow *parent, KerfoPageHost *host, const std::string &path,
                       const PageStartup &startup, bool richText, bool placeholder = false);
  ~KerfoSimulationClass() override;

  bool isPlaceholder() const { return placeholder_; }
  KerfoLoadNCInfoClass *loadDialog() const { return loadDialog_; }
  wxDialog *parametersDialog() const { return parametersDialog_; }

  // Shows `text` (the numbered program) and builds the line table from it.
  void setProgramText(const std::string &text);

  // The page became current: its view, the line spin's range 1..lines, the status.
  void ActivatePage(bool resetView);
  // Opens the simulation-parameters dialog (created on first use), modeless.
  void showParameters();
  // The page's base name: the text after the last '/' or '\', else after the last ':'.
  wxString baseName() const;
  // Repaints the main window (and with it the viewer).
  void refreshView() { refreshMainWindow(); }

  // Imported "other" geometry shown with the page (the final part is the core's).
  GeomObjectRef otherGeometry;

  // Lowered feed rates that were never written out (the program's effective feeds
  // differ from those last saved, or from the file's when never saved).
  bool feedsUnsaved() const;
  // The program was written with its current feeds.
  void markFeedsSaved();

  // One idle step as the idle handler takes it; true when another should follow.
  bool idleStep();
  // A run to the end on a worker is over (joined): the text's colours and current line,
  // the parameters dialog, the status and the view are brought up to date.
  void backgroundRunFinished();

private:
  // Scrolls the text at once so that `line` (1-based) is wholly in view.
  void ScrollLineIntoView(int line);

protected:
  void highlightLine(int line, bool on) override;
  void refreshMainWindow() override;
  void statusChanged() override;
  void refreshDialogField(PageField field) override;
  void finishDialogEdits() override;
  void invalidateTileLists() override;
  void runEnded() override;
  void showWarning(const char *text) override;

private:
  void OnIdle(wxIdleEvent &event);
  bool isCurrent() const;

  KerfoPageHost *host_;
  bool placeholder_;
  KerfoLoadNCInfoClass *loadDialog_ = nullptr;
  wxDialog *parametersDialog_ = nullptr;
  std::vector<double> savedFeeds_; // effective feeds when last saved; empty: the file's
  int lastShownLine_ = 0;          // the line last scrolled into view
  bool deviationShown_ = false;    // status field 0 holds a deviation
  wxString shownPosition_;         // the last position text of status field 1

  wxDECLARE_EVENT_TABLE();
};
