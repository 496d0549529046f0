// KerfoMainFrame: the one top-level window. A pane manager lays out the viewer ("Display",
// the centre) and a notebook ("Text", docked on top) whose first page "Info" is the
// message log and whose other pages are the loaded NC files. The menus, the tool bar
// (eight animation buttons, the position slider, the line spin and the current line),
// the four status fields, recent files, drag and drop and every file command live here.
// Every command acts on CurrentPage.
//
// State > Simulate to End (Ctrl+E, also on the tool bar) cuts the current page's whole
// program on a worker thread (kerfo::BackgroundRun): a timer on the GUI thread repaints
// the stock cut so far and moves a progress gauge over the last status field; Escape
// (or State > Cancel Simulate to End) stops it where it is. One such run at a time;
// while it goes the animation commands, the slider, the line field and the simulation
// parameters (menu and the page's dialog) are disabled.
//
// GUI thread only.
#pragma once

#include "app/core/export_formats.h"
#include "app/core/gui_settings.h"
#include "nc/nc_load.h"
#include "sim/background_run.h"
#include "sim/gui/page_host.h"
#include "sim/tool_record.h"

#include <functional>
#include <string>
#include <vector>
#include <wx/frame.h>
#include <wx/timer.h>

class KerfoHelpWindow;
class KerfoMessagesClass;
class wxAboutDialogInfo;
class KerfoSimulationClass;
class KerfoDisplay;
class wxAuiManager;
class wxAuiNotebook;
class wxAuiNotebookEvent;
class wxSlider;
class wxSpinCtrl;
class wxTextCtrl;
class wxToolBar;
class wxPanel;
class wxMenu;
class wxMenuBar;
class wxStatusBar;
class wxGauge;
class wxKeyEvent;
struct GeomObject;

// The rendering-parameters dialog is a module of its own: it installs this to be opened
// by State > Rendering Parameters (it receives the frame; the viewer is frame->display()).
std::function<void(class KerfoMainFrame *frame)> &RenderingDialogHook();

class KerfoMainFrame : public wxFrame, public KerfoPageHost {
public:
  // Builds the whole window. `guiConfigPath` is the GUI configuration file (an absolute
  // path: the file dialogs change the current folder).
  KerfoMainFrame(const wxString &title, const wxSize &size, const std::string &guiConfigPath);
  // Writes the GUI configuration file, then destroys the pages.
  ~KerfoMainFrame() override;

  // ---- State
  KerfoSimulationClass *CurrentPage = nullptr;
  bool useDisplayLists = false; // "OGLDispLists"

  wxAuiNotebook *notebook() const { return notebook_; }
  KerfoMessagesClass *messages() const { return messages_; }
  KerfoDisplay *display() const { return display_; }
  wxSlider *slider() const { return slider_; }
  wxSpinCtrl *lineSpin() const { return lineSpin_; }
  wxTextCtrl *lineText() const { return lineText_; }
  wxMenu *fileMenu() const { return fileMenu_; }
  wxToolBar *toolBar() const { return toolBar_; }
  wxAuiManager *auiManager() const { return aui_; }
  const std::vector<std::string> &recentFiles() const { return recent_; }
  const std::string &guiConfigPath() const { return guiConfigPath_; }
  // The NC pages, in notebook order.
  std::vector<KerfoSimulationClass *> pages() const;
  // Simulate to End: the page it runs on (null when none runs) and its progress gauge.
  KerfoSimulationClass *simulatingPage() const { return runPage_; }
  wxGauge *runGauge() const { return runGauge_; }

  // ---- Pages and files
  // Turns the NC file at `path` into a new page (load dialog, parse, tool path, stock);
  // true when it became a page and CurrentPage.
  // A file that cannot be read, or is binary or makes no move, is refused with the reason
  // (a warning box and the log).
  bool LoadNCFile(const std::string &path);
  // The "empty.nc" start-up page, selected and current.
  KerfoSimulationClass *AddPlaceholderPage();
  bool AddRecentFile(const std::string &path);
  bool RemoveRecentFile(const std::string &path);
  void RebuildFileMenu();
  // Reads a geometry file for display; null (reported) when nothing was read.
  GeomObject *ReadGeometry(const std::string &path);
  // Replaces the current page's other geometry by the file's objects; false (reported
  // "Failed to read geometry file") when it could not be read.
  bool ImportOtherGeometry(const std::string &path);
  bool ImportPartGeometry(const std::string &path);
  // Loads every dropped or command-line file by its extension (geometry, or G-code:
  // app/core/file_filters.h); another extension is refused with the reason. True when
  // every file loaded; `stopAtFailure` stops at the first file that fails (drag and drop).
  bool LoadFilesByExtension(const std::vector<std::string> &paths, bool stopAtFailure);
  // The file commands without their file dialogs (the dialogs call these).
  bool SaveNCFile(KerfoSimulationClass *page, const std::string &path);
  // Writes the tool path in the text data format to `path` with ".otd" appended unless
  // it ends so; an IGES name is refused. A failure is logged and shown with its reason.
  bool ExportToolPath(KerfoSimulationClass *page, const std::string &path);
  // Writes the machined stock to `path` exactly as named (SimulationPageCore::
  // saveHeightField); the log tells what was written. A failure (no stock yet, a file
  // that cannot be written) is logged and shown with its reason; nothing is written then.
  bool SaveZBuffer(KerfoSimulationClass *page, const std::string &path, const StockExportOptions &options);
  // The format by the name (".otd": text data, else binary STL), exact.
  bool SaveZBuffer(KerfoSimulationClass *page, const std::string &path);
  // What File > Export Stock offers first: the last choice of this session (the default
  // format and an exact mesh at first); the tolerance is the last one in `units`.
  StockExportChoice stockExportChoice(int units) const;
  // Asks whether to save a page's unsaved lowered feeds (unless `askFeeds` is false) and
  // settings: true when the page may be closed (saved, or the user chose No), false on
  // Cancel or a failed save. Nothing unsaved: true without a question.
  bool ConfirmPageClose(KerfoSimulationClass *page, bool askFeeds = true);
  // Makes `page` current: title, view, line range, status.
  void SetCurrentPage(KerfoSimulationClass *page);
  // View > Compare with Part (F9) and its tool-bar toggle: shows or hides the page's
  // comparison of its machined stock with its final part (the stock coloured by the
  // deviation, the deviation at the tool in status field 0, a summary in the log when a
  // run ends). Nothing happens without a part. Returns whether it is now shown.
  bool ToggleComparison(KerfoSimulationClass *page);
  // The menu item and the tool-bar toggle: enabled when the current page has a final
  // part, checked while it shows its comparison (status field 0 is then widened).
  void SyncCompareControls();
  // Help > Mouse and keys or Help > G-code supported (the menu id): the page's window,
  // made on first use, shown and raised.
  KerfoHelpWindow *ShowHelpPage(int id);
  // What Help > About shows: the version, revision and date of the build.
  static wxAboutDialogInfo AboutInfo();

  // ---- GUI configuration file
  void LoadGuiConfig();
  bool SaveGuiConfig();
  // A window rectangle moved and shrunk so that it lies on a display.
  static wxRect VisibleRect(const wxRect &wanted);

  // ---- KerfoPageHost
  KerfoSimulationClass *currentPage() const override { return CurrentPage; }
  void setStatusField(int field, const wxString &text) override;
  void setLineWidgets(int line, const wxString &text, int sliderPosition) override;
  void setLineRange(int first, int last) override;
  void refreshMainWindow() override;
  void invalidateTileLists() override;
  int frameSkip() const override;
  void restorePageView(KerfoSimulationClass *page, bool resetView) override;
  void pageDestroyed(KerfoSimulationClass *page) override;

  // Called with every NC line count reached while loading (every 1000 lines), after
  // the window was repainted (benchmarks, tests).
  std::function<void(int lines)> loadProgressHook;

private:
  void BuildMenus();
  void AppendFileMenuItems();
  // "Failed to load file ...: <why>" in the log and a warning box (nothing when the user
  // cancelled the load).
  void ReportLoadFailure(const std::string &path, NCLoadStatus status);
  void BuildToolBar();
  int PageIndex(const KerfoSimulationClass *page) const;
  void RemovePage(KerfoSimulationClass *page);
  bool ImportGeometry(const std::string &path,
                      const std::function<void(KerfoSimulationClass *, GeomObjectRef)> &keep);
  // A file dialog's answer ("" when cancelled); `name` is the name offered first.
  wxString AskFileName(bool save, const char *message, const char *wildcard,
                       const wxString &name = wxString());
  // Shows "<what>: <the messages logged since the log held `logEnd` characters>" in a
  // warning box (the reason a file command failed).
  void ShowFailure(const std::string &what, long logEnd);

  void OnClose(wxCloseEvent &event);
  void OnPageChanged(wxAuiNotebookEvent &event);
  void OnPageChanging(wxAuiNotebookEvent &event);
  void OnLoadNC(wxCommandEvent &event);
  void OnSaveNC(wxCommandEvent &event);
  void OnCloseNC(wxCommandEvent &event);
  void OnExportToolPath(wxCommandEvent &event);
  void OnSaveZBuffer(wxCommandEvent &event);
  void OnImportPart(wxCommandEvent &event);
  void OnImportOther(wxCommandEvent &event);
  void OnExit(wxCommandEvent &event);
  void OnRecentFile(wxCommandEvent &event);
  void OnView(wxCommandEvent &event);
  void OnSimulationParameters(wxCommandEvent &event);
  void OnRenderingParameters(wxCommandEvent &event);
  void OnCompareWithPart(wxCommandEvent &event);
  void OnAbout(wxCommandEvent &event);
  void OnHelpPage(wxCommandEvent &event);
  void OnAnimation(wxCommandEvent &event);
  void OnSlider(wxCommandEvent &event);
  void OnLineSpinText(wxCommandEvent &event);
  void OnMenuHighlight(wxMenuEvent &event);
  // Simulate to End (app/simulate_to_end.cpp).
  void OnSimulateToEnd(wxCommandEvent &event);
  void OnCancelSimulation(wxCommandEvent &event);
  void OnCharHook(wxKeyEvent &event);
  void OnRunTimer(wxTimerEvent &event);
  // The run is over (or `cancel`: it is stopped now): joined, the page brought up to
  // date, the controls enabled again. Nothing when no run goes on. `teardown`: the page
  // or the window is being destroyed; the run is only joined.
  void EndSimulateToEnd(bool cancel, bool teardown = false);
  // The gauge over the last status field.
  void PlaceRunGauge();
  // Enables the commands that would change a page while no run goes on, and the cancel
  // while one does.
  void SyncRunControls();

  std::string guiConfigPath_;
  wxAuiNotebook *notebook_ = nullptr;
  KerfoDisplay *display_ = nullptr;
  wxStatusBar *statusBar_ = nullptr;
  wxSlider *slider_ = nullptr;
  wxSpinCtrl *lineSpin_ = nullptr;
  wxTextCtrl *lineText_ = nullptr;
  std::vector<std::string> recent_; // most recent first, at most five
  KerfoMessagesClass *messages_ = nullptr;
  wxToolBar *toolBar_ = nullptr;
  wxPanel *panel_ = nullptr;
  wxMenu *fileMenu_ = nullptr;
  wxMenuBar *menuBar_ = nullptr;
  wxAuiManager *aui_ = nullptr;
  KerfoHelpWindow *helpKeys_ = nullptr, *helpGCode_ = nullptr; // owned as child windows
  bool updatingWidgets_ = false;                               // the line widgets are being set by the page
  bool closing_ = false;
  // File > Export Stock's last choice; tolerances by UnitsCode (index 1 mm, 2 inch).
  StockExportChoice stockExport_;
  double stockTolerance_[3] = {0.01, DefaultStockTolerance(UNITS_MM), DefaultStockTolerance(UNITS_INCH)};
  bool deviationField_ = false; // status field 0 is widened for the deviation
  // Simulate to End.
  kerfo::BackgroundRun run_;
  KerfoSimulationClass *runPage_ = nullptr;
  wxGauge *runGauge_ = nullptr;
  wxTimer runTimer_;
  // Last texts written, so an unchanged status is not written again each step.
  wxString statusTexts_[4];
  int shownLine_ = -2, shownSlider_ = -1;
  wxString shownLineText_;

  wxDECLARE_EVENT_TABLE();
};
