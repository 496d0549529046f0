/*
 * Builds and runs the main window: the constructor lays out the viewer and a notebook under a pane
 * manager, and builds the menu bar from the menu texts, the tool bar of animation buttons and line
 * widgets, and a four-field status bar. Menu, tool and notebook events arrive through the event
 * table and mostly act on CurrentPage, which SetCurrentPage keeps in step with the selected
 * notebook tab. Pages call back through the page-host methods to write status fields, line widgets
 * and view state. Cached texts and shown values let those calls skip writes that change nothing,
 * and updatingWidgets_ keeps the widgets' own events from echoing back to the page. The GUI
 * configuration file keeps the window rectangle, pane layout and recent files; LoadGuiConfig reads
 * it and the destructor writes it.
 */
#include "app/main_frame.h"

#include "app/artwork.h"
#include "app/core/build_info.h"
#include "app/core/control_ids.h"
#include "app/core/help_pages.h"
#include "app/core/help_texts.h"
#include "app/core/menus.h"
#include "app/core/settings_instance.h"
#include "app/display.h"
#include "app/drop_target.h"
#include "app/help_window.h"
#include "app/messages.h"
#include "kernel/log.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <wx/aboutdlg.h>
#include <wx/accel.h>
#include <wx/aui/aui.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>

// A function-local static, so a module can install the hook whatever the order of static
// initialisation; it stays empty until one does, and OnRenderingParameters tests it before
// calling.
std::function<void(KerfoMainFrame *frame)> &RenderingDialogHook() {
  static std::function<void(KerfoMainFrame *)> hook;
  return hook;
}

namespace {

// Tool and control tips by id; an id without a help text gets an empty string rather than a null
// pointer passed to the conversion.
wxString Help(int id) {
  const char *text = HelpText(id);
  return text ? KerfoToWx(text) : wxString();
}

// The status fields; field 0 gets room while the current page shows its comparison.
const int kStatusWidths[4] = {-1, -200, -200, -120};
// Negative widths are proportional shares in the status bar. With kStatusWidths field 0 gets 1
// part of 521 (1+200+200+120), so an 800-pixel bar leaves it about 1.5 pixels. Here it gets 100
// parts of 620, about 129 pixels.
const int kComparingStatusWidths[4] = {-100, -200, -200, -120};

// A menu built from its texts (app/core/menus.h), with the further keys of its items.
wxMenu *MakeMenu(const MenuText &text, wxMenu *menu = nullptr) {
  // Appends to the given menu when one is passed (how AppendFileMenuItems refills fileMenu_);
  // otherwise a new menu, which the caller must attach or delete.
  if (!menu) menu = new wxMenu;
  for (const MenuItemText &item : text.items) {
    // An item with id 0 stands for a separator; its label and help are ignored.
    if (!item.id) {
      menu->AppendSeparator();
      continue;
    }
    // Check items are needed where the state is shown in the menu, such as Compare with Part,
    // which SyncCompareControls checks.
    wxMenuItem *added = item.check ? menu->AppendCheckItem(item.id, item.label, item.help)
                                   : menu->Append(item.id, item.label, item.help);
    // Each item may have several further keys; every ExtraMenuKeys entry with the same id adds
    // one, and a key string the toolkit cannot parse is skipped silently.
    for (const ExtraMenuKey &extra : ExtraMenuKeys()) {
      if (extra.id != item.id) continue;
      wxAcceleratorEntry key;
      if (key.FromString(extra.key)) added->AddExtraAccel(key);
    }
  }
  return menu;
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(KerfoMainFrame, wxFrame) EVT_CLOSE(KerfoMainFrame::OnClose) EVT_AUINOTEBOOK_PAGE_CHANGED(
    wxID_ANY, KerfoMainFrame::OnPageChanged) EVT_AUINOTEBOOK_PAGE_CHANGING(wxID_ANY,
                                                                           KerfoMainFrame::OnPageChanging)
    EVT_MENU(KERFO_ID_LOAD_NC, KerfoMainFrame::OnLoadNC) EVT_MENU(KERFO_ID_SAVE_NC, KerfoMainFrame::OnSaveNC)
        EVT_MENU(KERFO_ID_CLOSE_NC, KerfoMainFrame::OnCloseNC) EVT_MENU(KERFO_ID_EXPORT_TOOL_PATH,
                                                                        KerfoMainFrame::OnExportToolPath)
            EVT_MENU(KERFO_ID_SAVE_ZBUFFER, KerfoMainFrame::OnSaveZBuffer)
                EVT_MENU(KERFO_ID_IMPORT_PART, KerfoMainFrame::OnImportPart)
                    EVT_MENU(KERFO_ID_IMPORT_OTHER,
                             KerfoMainFrame::OnImportOther) EVT_MENU(KERFO_ID_EXIT, KerfoMainFrame::OnExit)
                        EVT_MENU_RANGE(KERFO_ID_RECENT_FILE_1, KERFO_ID_RECENT_FILE_5,
                                       KerfoMainFrame::OnRecentFile) EVT_MENU_RANGE(KERFO_ID_TOP_VIEW,
                                                                                    KERFO_ID_AUTOSCALE,
                                                                                    KerfoMainFrame::OnView)
                            EVT_MENU(KERFO_ID_ISOMETRIC_VIEW, KerfoMainFrame::OnView)
                            EVT_MENU(KERFO_ID_HELP_MOUSE_KEYS, KerfoMainFrame::OnHelpPage)
                            EVT_MENU(KERFO_ID_HELP_GCODE, KerfoMainFrame::OnHelpPage)
                            EVT_MENU(KERFO_ID_SIMULATION_PARAMS, KerfoMainFrame::OnSimulationParameters)
                                EVT_MENU(KERFO_ID_RENDERING_PARAMS, KerfoMainFrame::OnRenderingParameters)
                                    EVT_MENU(KERFO_ID_ABOUT, KerfoMainFrame::OnAbout)
                                    EVT_MENU(KERFO_ID_SIMULATE_TO_END, KerfoMainFrame::OnSimulateToEnd)
                                    EVT_MENU(KERFO_ID_CANCEL_SIMULATION, KerfoMainFrame::OnCancelSimulation)
                                    EVT_CHAR_HOOK(KerfoMainFrame::OnCharHook)
                                    EVT_MENU(KERFO_ID_COMPARE_PART, KerfoMainFrame::OnCompareWithPart)
                                        EVT_TOOL_RANGE(KERFO_ID_SPEED_DOWN, KERFO_ID_SPEED_UP,
                                                       KerfoMainFrame::OnAnimation)
                                            EVT_SLIDER(KERFO_ID_POSITION_SLIDER, KerfoMainFrame::OnSlider)
                                                EVT_TEXT(KERFO_ID_LINE_SPIN, KerfoMainFrame::OnLineSpinText)
                                                    EVT_MENU_HIGHLIGHT_ALL(KerfoMainFrame::OnMenuHighlight)
                                                        wxEND_EVENT_TABLE()
    // clang-format on
    KerfoMainFrame::KerfoMainFrame(const wxString &title, const wxSize &size,
                                   const std::string &guiConfigPath)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, size, wxDEFAULT_FRAME_STYLE, "frame"),
      guiConfigPath_(guiConfigPath) {
  // The order below matters. Menus and tool bar come before SyncRunControls, which enables their
  // items, and the notebook gets "Info" first so that it sits at index 0, which pages() and
  // OnPageChanged skip.
  SetIcon(FrameIcon());

  panel_ =
      new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  aui_ = new wxAuiManager(panel_, wxAUI_MGR_ALLOW_FLOATING | wxAUI_MGR_TRANSPARENT_HINT |
                                      wxAUI_MGR_TRANSPARENT_DRAG | wxAUI_MGR_HINT_FADE |
                                      wxAUI_MGR_NO_VENETIAN_BLINDS_FADE);
  recent_.clear();

  BuildMenus();
  BuildToolBar();
  SetDropTarget(new KerfoDnDFileClass(this));

  statusBar_ = CreateStatusBar(4, wxSTB_DEFAULT_STYLE, wxID_ANY, "statusBar");
  statusBar_->SetStatusWidths(4, kStatusWidths);
  // The gauge counts to 1000 and is a child of the status bar; it stays hidden until a Simulate to
  // End run shows and places it.
  runGauge_ = new wxGauge(statusBar_, wxID_ANY, 1000, wxDefaultPosition, wxDefaultSize,
                          wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "runGauge");
  runGauge_->Hide();
  // The timer sends its events to this frame; binding by its id keeps other timers from reaching
  // OnRunTimer.
  runTimer_.SetOwner(this);
  Bind(wxEVT_TIMER, &KerfoMainFrame::OnRunTimer, this, runTimer_.GetId());
  SyncRunControls();
  // Menu help is ours (OnMenuHighlight, field 2); the toolkit's own help for tools under
  // the mouse would write field 0, a field almost without width, which the drawing
  // library reports as an invalid rectangle. The tools have their tool tips.
  SetStatusBarPane(-1);
  Show();

  display_ = new KerfoDisplay(panel_);
  // Field 3 receives whatever the viewer reports; field 2 is left to menu help and field 0 to the
  // deviation.
  display_->setStatusHook([this](const wxString &text) { setStatusField(3, text); });

  notebook_ =
      new wxAuiNotebook(panel_, wxID_ANY, wxDefaultPosition, wxSize(700, 150),
                        wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE | wxAUI_NB_TAB_EXTERNAL_MOVE |
                            wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_WINDOWLIST_BUTTON);
  // The message log is the notebook's first page; InstallMessageLog routes logged messages to it
  // below, once the layout is done.
  messages_ = new KerfoMessagesClass(notebook_);
  notebook_->AddPage(messages_, "Info", false);

  aui_->AddPane(display_->window(), wxAuiPaneInfo()
                                        .Name("Display")
                                        .Caption("Display")
                                        .CenterPane()
                                        .CaptionVisible(false)
                                        .CloseButton(false)
                                        .Gripper(false)
                                        .PaneBorder(false)
                                        .Floatable(false)
                                        .Movable(false));
  aui_->AddPane(notebook_, wxAuiPaneInfo()
                               .Name("Text")
                               .Caption("CNC code and general information")
                               .Top()
                               .Floatable(true)
                               .Movable(true)
                               .Gripper(true)
                               .PaneBorder(true)
                               .PinButton(false)
                               .MinimizeButton(false)
                               .MaximizeButton(false)
                               .CloseButton(false)
                               .BestSize(700, 250));
  // The panes added above take effect only with Update; LoadGuiConfig may later replace this
  // layout with the saved one.
  aui_->Update();
  CurrentPage = nullptr;
  // The display-list choice comes from the display settings and is handed to the viewer before any
  // page is drawn.
  useDisplayLists = TheDisplaySettings().OGLDispLists;
  display_->setUseDisplayLists(useDisplayLists);
  InstallMessageLog(messages_, this);
  Show();
}

KerfoMainFrame::~KerfoMainFrame() {
  // The worker thread is stopped and joined first (teardown: only joined), since it still cuts a
  // page that is about to be deleted.
  EndSimulateToEnd(true, true);
  // The log window is going: a failure to write goes to the standard error stream.
  InstallMessageLog(nullptr, nullptr);
  // Saved before the pane manager is uninitialised, so SavePerspective still sees the live layout.
  SaveGuiConfig();
  // The pages go first, while the frame can still be told about them.
  for (KerfoSimulationClass *page : pages()) RemovePage(page);
  CurrentPage = nullptr;
  // The pane manager must be detached from the panel before it is deleted; the viewer object goes
  // last, after nothing lays out its window any more.
  aui_->UnInit();
  delete aui_;
  aui_ = nullptr;
  delete display_;
  display_ = nullptr;
}

void KerfoMainFrame::BuildMenus() {
  menuBar_ = new wxMenuBar;
  // MainMenus must have at least one entry; the first is taken as the File menu, kept in fileMenu_
  // so that the recent files can be rebuilt into it.
  const std::span<const MenuText> menus = MainMenus();
  // The File menu first: its items and the recent files, rebuilt when they change.
  fileMenu_ = new wxMenu;
  RebuildFileMenu();
  menuBar_->Append(fileMenu_, menus[0].title);
  for (const MenuText &menu : menus.subspan(1)) menuBar_->Append(MakeMenu(menu), menu.title);
  SetMenuBar(menuBar_);
}

// Refills the existing File menu with its fixed items instead of making a new one.
void KerfoMainFrame::AppendFileMenuItems() { MakeMenu(MainMenus().front(), fileMenu_); }

void KerfoMainFrame::BuildToolBar() {
  toolBar_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxNO_BORDER,
                           "toolbar");
  toolBar_->SetToolBitmapSize(wxSize(24, 24));
  // One button per id from KERFO_ID_SPEED_DOWN to KERFO_ID_SPEED_UP; these ids must be
  // consecutive, as the same range feeds EVT_TOOL_RANGE and the switch in OnAnimation.
  for (int id = KERFO_ID_SPEED_DOWN; id <= KERFO_ID_SPEED_UP; ++id) {
    const wxString help = Help(id);
    toolBar_->AddTool(id, wxEmptyString, ToolBarIcon(id), help);
  }
  toolBar_->AddTool(KERFO_ID_SIMULATE_TO_END, wxEmptyString, ToolBarIcon(KERFO_ID_SIMULATE_TO_END),
                    Help(KERFO_ID_SIMULATE_TO_END));
  toolBar_->AddSeparator();
  // A check tool so that its pressed state can show whether the comparison is on;
  // SyncCompareControls toggles it.
  toolBar_->AddCheckTool(KERFO_ID_COMPARE_PART, wxEmptyString, ToolBarIcon(KERFO_ID_COMPARE_PART),
                         wxNullBitmap, Help(KERFO_ID_COMPARE_PART));
  toolBar_->AddSeparator();
  // Sized so that the whole tool bar fits the 800 pixels wide start-up window (the
  // spin control needs room for its two buttons).
  slider_ = new wxSlider(toolBar_, KERFO_ID_POSITION_SLIDER, 0, 0, 10000, wxDefaultPosition, wxSize(120, -1),
                         wxSL_HORIZONTAL | wxSL_AUTOTICKS, wxDefaultValidator, "slider");
  slider_->SetToolTip(Help(KERFO_ID_POSITION_SLIDER));
  // The slider's range 0 to 10000 is the scale of the positions a page passes to setLineWidgets
  // and reads back in goToSlider.
  toolBar_->AddControl(slider_, wxEmptyString);
  lineSpin_ = new wxSpinCtrl(toolBar_, KERFO_ID_LINE_SPIN, wxEmptyString, wxDefaultPosition, wxSize(100, -1),
                             wxSP_ARROW_KEYS, 0, 100000000, 0);
  lineSpin_->SetToolTip(Help(KERFO_ID_LINE_SPIN));
  toolBar_->AddControl(lineSpin_, wxEmptyString);
  lineText_ = new wxTextCtrl(toolBar_, KERFO_ID_LINE_TEXT, wxEmptyString, wxDefaultPosition, wxSize(150, -1),
                             wxTE_READONLY);
  lineText_->SetToolTip(Help(KERFO_ID_LINE_TEXT));
  toolBar_->AddControl(lineText_, wxEmptyString);
  // Controls added to a tool bar are laid out only by Realize, which must follow the last AddTool
  // or AddControl.
  toolBar_->Realize();
  SetToolBar(toolBar_);
}

std::vector<KerfoSimulationClass *> KerfoMainFrame::pages() const {
  std::vector<KerfoSimulationClass *> out;
  if (!notebook_) return out;
  // Index 0 is the "Info" log and is skipped; any other page that is not a simulation page is left
  // out by the cast.
  for (size_t k = 1; k < notebook_->GetPageCount(); ++k)
    if (auto *page = dynamic_cast<KerfoSimulationClass *>(notebook_->GetPage(k))) out.push_back(page);
  return out;
}

int KerfoMainFrame::PageIndex(const KerfoSimulationClass *page) const {
  if (!notebook_ || !page) return wxNOT_FOUND;
  // The const_cast is only there because GetPageIndex takes a non-const window; the page is not
  // changed.
  return notebook_->GetPageIndex(const_cast<KerfoSimulationClass *>(page));
}

void KerfoMainFrame::RemovePage(KerfoSimulationClass *page) {
  const int index = PageIndex(page);
  // A page not in the notebook is ignored, so removing twice does nothing.
  if (index != wxNOT_FOUND) notebook_->DeletePage(index); // destroys the page
}

void KerfoMainFrame::SetCurrentPage(KerfoSimulationClass *page) {
  CurrentPage = page;
  // Field 0 held the deviation of the page shown before, so it is cleared before the new page
  // writes its own.
  setStatusField(0, wxEmptyString); // another page's deviation
  SyncCompareControls();
  // With no page the viewer is emptied and the title keeps its last text.
  if (!page) {
    display_->showPage(nullptr);
    return;
  }
  const int index = PageIndex(page);
  // The title follows the tab, as "Kerfo - " followed by the tab text.
  if (index != wxNOT_FOUND) SetTitle(wxString::Format("Kerfo - %s", notebook_->GetPageText(index)));
  display_->showPage(page);
}

// ---------------------------------------------------------------------------------
// Page host

void KerfoMainFrame::setStatusField(int field, const wxString &text) {
  // Fields outside 0 to 3 are ignored, as are calls before the status bar exists.
  if (field < 0 || field > 3 || !statusBar_) return;
  // The cache skips a write when the text is unchanged, since pages set the status on each step.
  if (statusTexts_[field] == text) return;
  statusTexts_[field] = text;
  statusBar_->SetStatusText(text, field);
}

void KerfoMainFrame::setLineWidgets(int line, const wxString &text, int sliderPosition) {
  // The flag makes OnSlider and OnLineSpinText ignore events raised while these widgets are set,
  // so the value the page just reported is not sent back to it as a new target.
  updatingWidgets_ = true;
  if (line != shownLine_) {
    lineSpin_->SetValue(line);
    shownLine_ = line;
  }
  if (text != shownLineText_) {
    // ChangeValue, unlike SetValue, sends no text event.
    lineText_->ChangeValue(text);
    shownLineText_ = text;
  }
  if (sliderPosition != shownSlider_) {
    slider_->SetValue(sliderPosition);
    shownSlider_ = sliderPosition;
  }
  updatingWidgets_ = false;
}

void KerfoMainFrame::setLineRange(int first, int last) {
  updatingWidgets_ = true;
  lineSpin_->SetRange(first, last);
  // Resetting the cached line forces the next setLineWidgets to write the spin value again, since
  // a new range can change what the control shows.
  shownLine_ = -2;
  updatingWidgets_ = false;
}

void KerfoMainFrame::refreshMainWindow() {
  if (display_) display_->refresh();
}

void KerfoMainFrame::invalidateTileLists() {
  if (display_) display_->invalidateTileLists();
}

// Without a viewer every frame is drawn (a skip of 1).
int KerfoMainFrame::frameSkip() const { return display_ ? display_->frameSkip() : 1; }

void KerfoMainFrame::restorePageView(KerfoSimulationClass *page, bool resetView) {
  if (display_) display_->restoreView(page, resetView);
  // The page may have got its part before (the start-up's final part).
  SyncCompareControls();
}

void KerfoMainFrame::pageDestroyed(KerfoSimulationClass *page) {
  // The worker lets go of the page before it goes.
  if (page == runPage_) EndSimulateToEnd(true, true);
  if (display_) display_->pageDestroyed(page);
  if (CurrentPage == page) SetCurrentPage(nullptr);
}

// ---------------------------------------------------------------------------------
// Events

void KerfoMainFrame::OnPageChanging(wxAuiNotebookEvent &event) { event.Skip(); }

void KerfoMainFrame::OnPageChanged(wxAuiNotebookEvent &event) {
  event.Skip();
  const int index = event.GetSelection();
  // Index 0 (the log) and -1 (no selection) select no page, and nothing changes while the frame is
  // closing.
  if (index <= 0 || closing_) return;
  auto *page = dynamic_cast<KerfoSimulationClass *>(notebook_->GetPage(index));
  if (!page) return;
  SetCurrentPage(page);
  // Order: the page becomes current first, so that its activation and the viewer both act on the
  // page now in front.
  page->ActivatePage(false);
  display_->invalidatePage(page);
  notebook_->Refresh();
}

void KerfoMainFrame::OnAnimation(wxCommandEvent &event) {
  KerfoSimulationClass *page = CurrentPage;
  if (!page) return;
  switch (event.GetId()) {
  case KERFO_ID_SPEED_DOWN:
    // Each tool id maps to one page command; ids in the tool range but not named here return
    // without touching the status.
    page->halveSpeed();
    break;
  case KERFO_ID_RUN_BACKWARD:
    page->runBackward();
    break;
  case KERFO_ID_STEP_BACKWARD:
    page->stepBackward();
    break;
  case KERFO_ID_STOP:
    page->stop();
    break;
  case KERFO_ID_PAUSE:
    page->pause();
    break;
  case KERFO_ID_STEP_FORWARD:
    page->stepForward();
    break;
  case KERFO_ID_RUN_FORWARD:
    page->runForward();
    break;
  case KERFO_ID_SPEED_UP:
    page->doubleSpeed();
    break;
  default:
    return;
  }
  // The status shows the new speed and state at once, also before the first step.
  page->updateStatus();
  if (page->runState == SIM_RUNNING) {
    // A run shows its program with the current line (the log is shown after a load).
    const int index = PageIndex(page);
    // Only when the log tab is in front is the page's own tab brought up; a user who chose another
    // page tab keeps it.
    if (notebook_->GetSelection() == 0 && index != wxNOT_FOUND) notebook_->SetSelection(index);
    // Wakes the idle loop so that idle processing begins without waiting for further user input.
    wxWakeUpIdle();
  }
}

void KerfoMainFrame::OnSlider(wxCommandEvent &event) {
  if (!CurrentPage || updatingWidgets_) return;
  CurrentPage->goToSlider(event.GetInt());
}

void KerfoMainFrame::OnLineSpinText(wxCommandEvent &event) {
  if (!CurrentPage || updatingWidgets_) return;
  long line = 0;
  // The spin text is trimmed on both sides first; text that is not a whole number, such as an
  // empty field while typing, is ignored.
  if (!event.GetString().Trim(true).Trim(false).ToLong(&line)) return;
  // Negative numbers and numbers over the int limit are dropped before the narrowing cast.
  if (line < 0 || line > 2147483647L) return;
  CurrentPage->goToLine(static_cast<int>(line));
}

void KerfoMainFrame::OnMenuHighlight(wxMenuEvent &event) {
  const int id = event.GetMenuId();
  // Only these ids write their help into field 2; other menu items, such as the recent files,
  // leave the field as it is.
  const bool ours = (id >= KERFO_ID_IMPORT_OTHER && id <= KERFO_ID_ABOUT) || id == KERFO_ID_ISOMETRIC_VIEW ||
                    id == KERFO_ID_HELP_MOUSE_KEYS || id == KERFO_ID_HELP_GCODE ||
                    id == KERFO_ID_SIMULATE_TO_END || id == KERFO_ID_CANCEL_SIMULATION;
  if (!ours) return;
  wxString help;
  // A highlighted id not found in the menu bar clears field 2 with empty help.
  if (wxMenuItem *item = GetMenuBar() ? GetMenuBar()->FindItem(id) : nullptr) help = item->GetHelp();
  setStatusField(2, help);
}

void KerfoMainFrame::OnView(wxCommandEvent &event) {
  if (!CurrentPage || !display_) return;
  // Autoscale is the default, so KERFO_ID_AUTOSCALE and any other id in the view range that is not
  // named below reset to it.
  KerfoDisplay::Preset preset = KerfoDisplay::Preset::Autoscale;
  switch (event.GetId()) {
  case KERFO_ID_TOP_VIEW:
    preset = KerfoDisplay::Preset::Top;
    break;
  case KERFO_ID_FRONT_VIEW:
    preset = KerfoDisplay::Preset::Front;
    break;
  case KERFO_ID_RIGHT_VIEW:
    preset = KerfoDisplay::Preset::Right;
    break;
  case KERFO_ID_ISOMETRIC_VIEW:
    preset = KerfoDisplay::Preset::Isometric;
    break;
  default:
    break;
  }
  display_->resetView(CurrentPage, preset);
  display_->refresh();
}

void KerfoMainFrame::SyncCompareControls() {
  const KerfoSimulationClass *page = CurrentPage;
  // Enabled only when the current page has a part geometry; checked only when enabled, so a page
  // without a part never shows a pressed button.
  const bool enabled = page && page->partGeometry;
  const bool checked = enabled && page->comparisonShown;
  // The item is looked up first because the menu bar might not hold this id.
  if (menuBar_ && menuBar_->FindItem(KERFO_ID_COMPARE_PART)) {
    menuBar_->Enable(KERFO_ID_COMPARE_PART, enabled);
    menuBar_->Check(KERFO_ID_COMPARE_PART, checked);
  }
  if (toolBar_) {
    toolBar_->EnableTool(KERFO_ID_COMPARE_PART, enabled);
    toolBar_->ToggleTool(KERFO_ID_COMPARE_PART, checked);
  }
  // Field 0 is a sliver beside the others; while the comparison is shown it gets room for
  // the deviation ("Dev -0.123 (gouge)").
  if (statusBar_ && checked != deviationField_) {
    statusBar_->SetStatusWidths(4, checked ? kComparingStatusWidths : kStatusWidths);
    deviationField_ = checked;
  }
}

bool KerfoMainFrame::ToggleComparison(KerfoSimulationClass *page) {
  if (!page || !page->partGeometry) {
    SyncCompareControls(); // a stale accelerator or button: nothing to compare with
    return false;
  }
  // The flag is flipped even when the comparison cannot be shown yet; the messages below only
  // explain why the stock shows no colours.
  page->comparisonShown = !page->comparisonShown;
  if (page->comparisonShown) {
    // The part's surface is built now (the one slow step), not in the next paint.
    wxBusyCursor busy;
    // Three cases: no Z buffer simulation, a stock not yet simulated, or a ready stock, where the
    // part's surface is built at once under a busy cursor.
    if (!page->settings.NCZBuffer)
      LogMessage(LOG_INFO, "The comparison with the part shows on the simulated stock: turn the Z buffer "
                           "simulation on (State > Simulation Parameters, NC Z-Buffer).\n");
    else if (!page->engine.ready())
      LogMessage(LOG_INFO,
                 "The comparison with the part shows once the stock is simulated: run the program.\n");
    else
      page->shownComparison();
  }
  page->updateStatus();
  SyncCompareControls();
  if (display_) display_->refresh();
  return page->comparisonShown;
}

void KerfoMainFrame::OnCompareWithPart(wxCommandEvent &event) { ToggleComparison(CurrentPage); }

void KerfoMainFrame::OnSimulationParameters(wxCommandEvent &event) {
  // Ignored while a Simulate to End run is active, because the worker uses the page's parameters.
  if (run_.active()) return; // the worker cuts with them (Simulate to End)
  if (CurrentPage) CurrentPage->showParameters();
}

void KerfoMainFrame::OnRenderingParameters(wxCommandEvent &event) {
  if (!display_) return;
  // An installed dialog takes precedence; without one the command only logs where the parameters
  // come from.
  if (RenderingDialogHook()) {
    RenderingDialogHook()(this);
    return;
  }
  LogMessage(LOG_INFO, "The rendering parameters are read from the program configuration file at start-up "
                       "(the executable's name with \".cfg\").\n");
}

wxAboutDialogInfo KerfoMainFrame::AboutInfo() {
  wxAboutDialogInfo info;
  info.SetName("Kerfo");
  info.SetVersion(KerfoVersion());
  wxString revision;
  // The revision line appears only when KerfoRevision is a non-empty string; otherwise the
  // description names only the source date.
  if (*KerfoRevision()) revision = wxString::Format("Revision %s of ", KerfoRevision());
  info.SetDescription(wxString::Format("A simulator of 3-axis CNC milling programs.\n\n%s%s.\nBuilt with %s "
                                       "and g++ %s.",
                                       revision, KerfoSourceDate(), wxVERSION_STRING, __VERSION__));
  info.SetCopyright(wxString::Format("%s, %s\n(C) The Kerfo developers", KerfoVersion(), KerfoSourceDate()));
  info.AddDeveloper("The Kerfo developers");
  info.SetWebSite("https://kerfo.invalid/");
  return info;
}

void KerfoMainFrame::OnAbout(wxCommandEvent &event) { wxAboutBox(AboutInfo(), this); }

KerfoHelpWindow *KerfoMainFrame::ShowHelpPage(int id) {
  const bool keys = id == KERFO_ID_HELP_MOUSE_KEYS;
  // A reference to the member, so that a window made here is stored for the next call; any id
  // other than the mouse-and-keys one gives the G-code window.
  KerfoHelpWindow *&window = keys ? helpKeys_ : helpGCode_;
  if (!window) {
    window = keys ? new KerfoHelpWindow(this, "Kerfo - Mouse and keys", MouseAndKeysPage())
                  : new KerfoHelpWindow(this, "Kerfo - G-code supported", GCodeSupportedPage());
  }
  window->Show();
  window->Raise();
  return window;
}

void KerfoMainFrame::OnHelpPage(wxCommandEvent &event) { ShowHelpPage(event.GetId()); }

// ---------------------------------------------------------------------------------
// GUI configuration file

wxRect KerfoMainFrame::VisibleRect(const wxRect &wanted) {
  const unsigned count = wxDisplay::GetCount();
  // With no display reported, the rectangle is returned as it is.
  if (count == 0) return wanted;
  // The display that shows most of the window; the first one when none shows any.
  int best = -1;
  long bestArea = 0;
  for (unsigned k = 0; k < count; ++k) {
    // A window off a display can give an empty or negative intersection; clamping each side at 0
    // counts it as no area.
    const wxRect shown = wanted.Intersect(wxDisplay(k).GetClientArea());
    const long area = static_cast<long>(std::max(shown.width, 0)) * std::max(shown.height, 0);
    // Ties keep the earlier display, and a window on none leaves best at -1, so display 0 is used
    // below.
    if (area > bestArea) best = static_cast<int>(k), bestArea = area;
  }
  const wxRect area = wxDisplay(best >= 0 ? best : 0).GetClientArea();
  wxRect r = wanted;
  // The lower bound is capped by the display, so a display narrower than 200 pixels still gives a
  // valid range; the size is clamped before the position, so that the position bound is never
  // below area.x. Example: a client area 1920 by 1040 at 0,0 and a wanted 800 by 600 at x 1800:
  // the size stays, and x becomes 1920 - 800 = 1120.
  r.width = std::clamp(r.width, std::min(200, area.width), area.width);
  r.height = std::clamp(r.height, std::min(150, area.height), area.height);
  r.x = std::clamp(r.x, area.x, area.x + area.width - r.width);
  r.y = std::clamp(r.y, area.y, area.y + area.height - r.height);
  return r;
}

void KerfoMainFrame::LoadGuiConfig() {
  // A first start has no file yet: nothing to report.
  if (!wxFileExists(KerfoToWx(guiConfigPath_))) return;
  GuiSettings g;
  // A file that cannot be read leaves the window as built.
  if (!ReadGuiSettings(guiConfigPath_, g)) return;
  wxRect r = GetRect();
  int a = 0, b = 0;
  bool placed = false;
  // Position and size are taken independently; a size needs both numbers positive, and the
  // rectangle is moved onto a display only when at least one of them was read.
  if (ParseIntPair(g.MainWinPos, &a, &b)) r.x = a, r.y = b, placed = true;
  if (ParseIntPair(g.MainWinSize, &a, &b) && a > 0 && b > 0) r.width = a, r.height = b, placed = true;
  if (placed) SetSize(VisibleRect(r));
  if (!g.WinState.empty()) {
    // The layout is loaded without updating, then applied by the explicit Update.
    aui_->LoadPerspective(KerfoToWx(g.WinState), false);
    aui_->Update();
  }
  if (!g.RcntFileNames.empty()) {
    // At most kMaxRecentFiles names are kept, in file order; an empty list keeps the current
    // recent files.
    recent_.assign(g.RcntFileNames.begin(),
                   g.RcntFileNames.begin() + std::min<size_t>(g.RcntFileNames.size(), kMaxRecentFiles));
    RebuildFileMenu();
  }
}

bool KerfoMainFrame::SaveGuiConfig() {
  GuiSettings g;
  const wxPoint position = GetPosition();
  const wxSize size = GetSize();
  g.MainWinPos = FormatIntPair(position.x, position.y);
  g.MainWinSize = FormatIntPair(size.x, size.y);
  // The pane layout is saved only while the pane manager exists; otherwise WinState stays empty
  // and LoadGuiConfig keeps the built layout.
  if (aui_) g.WinState = KerfoFromWx(aui_->SavePerspective());
  g.RcntFileNames = recent_;
  std::string error;
  // On failure the error text from WriteGuiSettings is logged with the path, and false is
  // returned.
  if (WriteGuiSettings(guiConfigPath_, g, &error)) return true;
  LogMessage(LOG_ERROR, "Failed to write the GUI configuration file \"%s\": %s\n", guiConfigPath_.c_str(),
             error.c_str());
  return false;
}
