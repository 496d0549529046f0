// The File menu of the main frame: loading NC files into pages, the recent files,
// saving the program and the stock, exporting the tool path, importing geometry,
// closing pages and leaving the program.
#include "app/core/control_ids.h"
#include "app/core/file_filters.h"
#include "app/core/settings_instance.h"
#include "app/display.h"
#include "app/main_frame.h"
#include "app/messages.h"
#include "app/stock_export_dialog.h"
#include "kernel/cnum.h"
#include "kernel/data_file.h"
#include "kernel/log.h"
#include "nc/nc_writer.h"
#include "sim/gui/load_nc_info.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <wx/aui/auibook.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/utils.h>

#include <cstdio>
#include <filesystem>
#include <strings.h>

namespace {

std::string BaseName(const std::string &path) {
  // Cuts after the last '/' or '\\'. Only when neither appears does it cut after the last ':', so
  // "C:part.nc" gives "part.nc". A name with no separator comes back whole, and "dir/" gives an
  // empty string.
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) cut = path.find_last_of(':');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Why a program that was read is not a page, in words for "Failed to load file ...".
const char *LoadProblem(NCLoadStatus status) {
  switch (status) {
  case NC_LOAD_BINARY:
    return "it holds binary data, not G-code text";
  case NC_LOAD_NOT_NC:
    return "it makes no move - no G-code motion was found in it (the Info tab lists what was read)";
  case NC_LOAD_OPEN_FAILED:
    return "it could not be opened";
  case NC_LOAD_READ_FAILED:
    return "it could not be read (a read error, or it is too large)";
  // NC_LOAD_OK and every status not listed map to null, which ReportLoadFailure takes as nothing
  // to report.
  default:
    return nullptr;
  }
}

// ".igs" or ".iges" at the end of a name longer than the ending itself.
bool IsIgesName(const std::string &path) {
  auto endsWith = [&](const char *ending) {
    const size_t n = strlen(ending);
    // strcasecmp compares the last n characters without regard to case, so "BRACKET.IGS" and
    // "a.Iges" both match.
    return path.size() > n && strcasecmp(path.c_str() + path.size() - n, ending) == 0;
  };
  return endsWith(".igs") || endsWith(".iges");
}

// What the load does while it runs the program: now and then the line spin shows how
// far (in thousandths) and the window is repainted.
struct LoadProgress {
  KerfoMainFrame *frame;
  void operator()(double fraction) const {
    // The cast truncates, so a fraction of 0.4567 shows as 456.
    const int permille = static_cast<int>(fraction * 1000);
    frame->lineSpin()->SetValue(permille);
    frame->Refresh(false);
    // Refresh only queues a repaint. Update paints it now, because the load runs inside LoadNCFile
    // and no events are handled until it returns.
    frame->Update();
    // The hook is optional; when set, it sees the same thousandths value as the spin.
    if (frame->loadProgressHook) frame->loadProgressHook(permille);
  }
};

} // namespace

// ---------------------------------------------------------------------------------
// Loading

bool KerfoMainFrame::LoadNCFile(const std::string &given) {
  // The page and the recent list keep the full path: the current folder changes with
  // every file dialog, and the recent files must be found from any folder.
  std::error_code absoluteError;
  std::filesystem::path full = std::filesystem::absolute(given, absoluteError);
  // With an error_code, absolute() does not throw; on failure the given text is kept as it stands.
  // lexically_normal works on the text alone, so "a/./b/../c.nc" becomes "a/c.nc" without touching
  // the disk.
  const std::string path = absoluteError ? given : full.lexically_normal().string();
  const wxString caption = KerfoToWx(BaseName(path));
  // The busy cursor stays up until the function returns, whichever return is taken.
  wxBusyCursor busy;

  // A file that cannot be opened is told to the user, with the reason, and leaves the
  // recent list; one of binary data is refused before its load set-up is asked for.
  const std::string problem = FileProblem(path);
  if (!problem.empty()) {
    // The info line goes first so that, in the log, the error that follows sits under the file's
    // name.
    LogMessage(LOG_INFO, "NC parser: reading file \"%s\":\n", path.c_str());
    const std::string text = "Failed to read file \"" + path + "\": " + problem + ".";
    WarningBox(this, text.c_str());
    LogMessage(LOG_ERROR, "%s\n", text.c_str());
    RemoveRecentFile(path);
    return false;
  }
  // This check runs before any page exists, so a binary file never opens the load dialog or adds a
  // tab.
  if (LooksBinary(path)) {
    ReportLoadFailure(path, NC_LOAD_BINARY);
    return false;
  }

  // From here on every return must Thaw the notebook, as the failure branch and the success path
  // both do.
  notebook_->Freeze();
  const ProgramSettings &settings = TheProgramSettings();
  auto *page = new KerfoSimulationClass(notebook_, this, path, PageStartupOf(settings), settings.RichText);
  // The page is added without being selected.
  notebook_->AddPage(page, caption, false);
  page->loadDialog()->refreshFromPage();
  // The modal load dialog runs before any program text is read; its answer is not checked here.
  page->loadDialog()->ShowModal();
  page->buildToolGeometry(-1);
  page->SetDefaultStyle(wxTextAttr(*wxBLACK));

  // The range is widened first so the spin can hold both the progress values and the final line
  // count set below.
  lineSpin_->SetRange(1, 100000000);
  NCLoadObserver observer;
  observer.progress = LoadProgress{this};
  std::string text;
  const NCLoadStatus status = page->loadProgram(&observer, &text);
  if (status != NC_LOAD_OK) {
    // The page is removed before Thaw, so the half-loaded tab is gone before the notebook repaints
    // and before the warning box appears.
    RemovePage(page);
    notebook_->Thaw();
    ReportLoadFailure(path, status);
    return false;
  }
  page->setProgramText(text);
  // The spin is set one past the last line: a 250-line program sets 251.
  lineSpin_->SetValue(page->numberOfLines + 1);
  shownLine_ = -2;

  SetCurrentPage(page);
  page->ActivatePage(true);
  // The start-up placeholder goes once a real file is loaded.
  for (KerfoSimulationClass *other : pages())
    if (other != page && other->isPlaceholder()) RemovePage(other);
  // A path already in the list keeps its place and the menu is not rebuilt; only a new path goes
  // to the top.
  AddRecentFile(path);
  notebook_->Thaw();
  // Selects tab 0, the "Info" page that OnCloseNC refuses to close, rather than the new page's
  // tab.
  notebook_->SetSelection(0);
  notebook_->Refresh();
  return true;
}

void KerfoMainFrame::ReportLoadFailure(const std::string &path, NCLoadStatus status) {
  const char *problem = LoadProblem(status);
  // Statuses that LoadProblem does not name are neither logged nor shown.
  if (!problem) return; // cancelled by the user
  const std::string text = "Failed to load file \"" + path + "\": " + problem + ".";
  LogMessage(LOG_ERROR, "%s\n", text.c_str());
  WarningBox(this, text.c_str());
}

KerfoSimulationClass *KerfoMainFrame::AddPlaceholderPage() {
  const ProgramSettings &settings = TheProgramSettings();
  auto *page =
      new KerfoSimulationClass(notebook_, this, "empty.nc", PageStartupOf(settings), settings.RichText, true);
  // The page has no program; it tells a first-time user where to begin.
  page->ChangeValue("No NC program loaded.\n\n"
                    "Load one with File > Load NC File (Alt-N), or drop an NC file onto this window.\n"
                    "Then press the green arrow to run the simulation.\n");
  // Unlike a page made by LoadNCFile, the placeholder is selected as it is added.
  notebook_->AddPage(page, "empty.nc", true);
  SetCurrentPage(page);
  return page;
}

GeomObject *KerfoMainFrame::ReadGeometry(const std::string &path) {
  wxBusyCursor busy;
  // On failure this returns null after logging. The callers shown hand a non-null result to
  // AdoptGeomObject.
  GeomObject *objects = KerfoDisplay::LoadGeometry(path);
  if (!objects) LogMessage(LOG_ERROR, "Failed to read geometry file \"%s\".\n", path.c_str());
  return objects;
}

bool KerfoMainFrame::ImportGeometry(const std::string &path,
                                    const std::function<void(KerfoSimulationClass *, GeomObjectRef)> &keep) {
  // Without a current page nothing is read and false comes back without a log line.
  if (!CurrentPage) return false;
  // The file is read before keep is called, so a failed read leaves the page's geometry as it was.
  GeomObjectRef objects = AdoptGeomObject(ReadGeometry(path));
  if (!objects) return false;
  keep(CurrentPage, std::move(objects));
  // The page's display is invalidated and the compare controls synced only after keep has stored
  // the objects.
  display_->invalidatePage(CurrentPage);
  SyncCompareControls();
  return true;
}

bool KerfoMainFrame::ImportOtherGeometry(const std::string &path) {
  return ImportGeometry(path, [](KerfoSimulationClass *page, GeomObjectRef objects) {
    // Replaces whatever the page held as other geometry; the part geometry is untouched.
    page->otherGeometry = std::move(objects);
  });
}

bool KerfoMainFrame::ImportPartGeometry(const std::string &path) {
  return ImportGeometry(path, [](KerfoSimulationClass *page, GeomObjectRef objects) {
    // Part geometry goes through the page's setter rather than a direct assignment.
    page->setPartGeometry(std::move(objects));
  });
}

bool KerfoMainFrame::LoadFilesByExtension(const std::vector<std::string> &paths, bool stopAtFailure) {
  // For example, with ["a.nc", "b.xyz", "c.stl"] and stopAtFailure true, a loads, b fails and
  // false is returned with c never tried. With stopAtFailure false, c is still imported and the
  // result is false.
  bool all = true;
  for (const std::string &path : paths) {
    bool ok = false;
    switch (FileKindOf(path)) {
    case FileKind::Geometry:
      ok = ImportOtherGeometry(path);
      break;
    case FileKind::GCode:
      ok = LoadNCFile(path);
      break;
    case FileKind::Unknown: {
      const std::string missing = FileProblem(path);
      // For a file that cannot be read, FileProblem's reason wins over the extension message.
      const std::string why = missing.empty() ? UnknownExtensionProblem(path) : missing;
      LogMessage(LOG_ERROR, "Failed to load file \"%s\": %s.\n", path.c_str(), why.c_str());
      break;
    }
    }
    // An unknown kind leaves ok false, so it counts as a failure.
    all = all && ok;
    if (!ok && stopAtFailure) return false;
  }
  return all;
}

// ---------------------------------------------------------------------------------
// Recent files

bool KerfoMainFrame::AddRecentFile(const std::string &path) {
  // The comparison is exact text. LoadNCFile passes normalised absolute paths, so one file reached
  // through two relative spellings lands here once.
  if (std::find(recent_.begin(), recent_.end(), path) != recent_.end()) return false;
  recent_.insert(recent_.begin(), path);
  // Past kMaxRecentFiles the oldest entries, at the end, fall off.
  if (recent_.size() > static_cast<size_t>(kMaxRecentFiles)) recent_.resize(kMaxRecentFiles);
  RebuildFileMenu();
  return true;
}

bool KerfoMainFrame::RemoveRecentFile(const std::string &path) {
  auto at = std::find(recent_.begin(), recent_.end(), path);
  if (at == recent_.end()) return false;
  recent_.erase(at);
  RebuildFileMenu();
  return true;
}

void KerfoMainFrame::RebuildFileMenu() {
  // Nothing to do before the File menu exists.
  if (!fileMenu_) return;
  while (fileMenu_->GetMenuItemCount() > 0) fileMenu_->Destroy(fileMenu_->FindItemByPosition(0));
  AppendFileMenuItems();
  if (recent_.empty()) return;
  fileMenu_->AppendSeparator();
  // FullRcntFName chooses between the full path and the bare name as the label; the stored entry
  // is always the full path.
  const bool full = TheProgramSettings().FullRcntFName;
  for (size_t k = 0; k < recent_.size(); ++k) {
    // '&' in a name would mark a mnemonic: double it so the name shows as it is.
    wxString label = KerfoToWx(full ? recent_[k] : BaseName(recent_[k]));
    label.Replace("&", "&&");
    // Slot k gets id KERFO_ID_RECENT_FILE_1 + k, which OnRecentFile turns back into k.
    fileMenu_->Append(KERFO_ID_RECENT_FILE_1 + static_cast<int>(k), label, wxEmptyString);
  }
}

void KerfoMainFrame::OnRecentFile(wxCommandEvent &event) {
  // An id below the base wraps to a huge size_t and is rejected by the check below, as is a slot
  // past the list's end.
  const size_t slot = static_cast<size_t>(event.GetId() - KERFO_ID_RECENT_FILE_1);
  if (slot >= recent_.size()) return;
  const std::string path = recent_[slot]; // the load may change the list
  LoadNCFile(path);
  // The load's result is not used here: failures report themselves, and whichever page is current
  // is reactivated either way.
  if (CurrentPage) CurrentPage->ActivatePage(false);
  Refresh();
}

// ---------------------------------------------------------------------------------
// File dialogs and commands

wxString KerfoMainFrame::AskFileName(bool save, const char *message, const char *wildcard,
                                     const wxString &name) {
  // Both styles move the process's current folder to the chosen one. This is why LoadNCFile and
  // the start-up make paths absolute.
  const long style = save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR
                          : wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR;
  wxFileDialog dialog(this, message, wxEmptyString, name, wildcard, style, wxDefaultPosition, wxDefaultSize,
                      "filedlg");
  // A cancel gives an empty string, which every caller here takes as "do nothing".
  if (dialog.ShowModal() != wxID_OK) return wxString();
  wxString path = dialog.GetPath();
  // A dialog answered without being shown (a modal hook that set the path) has no
  // native selection: the path it was given is the answer.
  if (path.empty()) path = dialog.wxFileDialogBase::GetPath();
  return path;
}

void KerfoMainFrame::OnLoadNC(wxCommandEvent &event) {
  const wxString path = AskFileName(false, "Please choose an NC file", NCFileWildcard().c_str());
  if (path.empty()) return;
  // A failed load has already told the user why; the current page is reactivated regardless.
  LoadNCFile(KerfoFromWx(path));
  if (CurrentPage) CurrentPage->ActivatePage(false);
  Refresh();
}

bool KerfoMainFrame::SaveNCFile(KerfoSimulationClass *page, const std::string &path) {
  // A missing page or a page with no program is refused with a log line, before any file is
  // touched.
  if (!page || !page->program) {
    LogMessage(LOG_ERROR, "No NC program to save to a file.\n");
    return false;
  }
  wxBusyCursor busy;
  // The page's effective feeds are written with the program.
  if (!NCProgramWrite(path.c_str(), *page->program, page->effectiveFeeds))
    return false; // reported by the writer
  // Only a successful write calls markFeedsSaved, so after a failed one the feeds still count as
  // unsaved when a close asks.
  page->markFeedsSaved();
  LogMessage(LOG_INFO, "Saved the NC program to \"%s\".\n", path.c_str());
  return true;
}

void KerfoMainFrame::OnSaveNC(wxCommandEvent &event) {
  const wxString path = AskFileName(true, "Please choose an NC file to save to", NCFileWildcard().c_str());
  // A null CurrentPage reaches SaveNCFile, which logs and refuses.
  if (!path.empty()) SaveNCFile(CurrentPage, KerfoFromWx(path));
}

void KerfoMainFrame::ShowFailure(const std::string &what, long logEnd) {
  // The reason is whatever the log gained since logEnd. For example, a writer that logged "disk
  // full\n" yields "Could not export ...:\ndisk full".
  std::string why = messages_ ? KerfoFromWx(messages_->GetRange(logEnd, messages_->GetLastPosition())) : "";
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  // With nothing logged since logEnd, or no log window, the message ends with a period instead.
  const std::string text = why.empty() ? what + "." : what + ":\n" + why;
  WarningBox(this, text.c_str());
}

bool KerfoMainFrame::ExportToolPath(KerfoSimulationClass *page, const std::string &given) {
  if (!page || !page->toolPathDisplay) {
    LogMessage(LOG_ERROR, "No tool path to save to a file.\n");
    return false;
  }
  // IGES names are refused before any file is written.
  if (IsIgesName(given)) {
    LogMessage(LOG_ERROR,
               "Cannot export the tool path as IGES (\"%s\"): this version writes tool paths in the text "
               "data format only - choose a name ending in \".otd\".\n",
               given.c_str());
    return false;
  }
  // The writer would add ".otd" to another name itself (unless such a file exists):
  // the name is made the one written, so the log and the user see the real file.
  const std::string path = PathWithExtension(given, ToolPathExtension());
  wxBusyCursor busy;
  // The log's end is taken before the write, so ShowFailure shows only what the writer logged.
  const long logEnd = messages_ ? messages_->GetLastPosition() : 0;
  if (!WriteDataFile(path.c_str(), page->toolPathDisplay.get())) {
    ShowFailure("Could not export the tool path to \"" + path + "\"", logEnd);
    return false;
  }
  LogMessage(LOG_INFO, "Saved the tool path to \"%s\".\n", path.c_str());
  return true;
}

void KerfoMainFrame::OnExportToolPath(wxCommandEvent &event) {
  // The same check as in ExportToolPath, made here so no file dialog opens for nothing.
  if (!CurrentPage || !CurrentPage->toolPathDisplay) {
    LogMessage(LOG_ERROR, "No tool path to save to a file.\n");
    return;
  }
  const wxString name =
      KerfoToWx(std::filesystem::path(CurrentPage->fileName).stem().string() + "_path" + ToolPathExtension());
  const wxString path =
      AskFileName(true, "Export the tool path (text data format)", ToolPathWildcard(), name);
  if (!path.empty()) ExportToolPath(CurrentPage, KerfoFromWx(path));
}

bool KerfoMainFrame::SaveZBuffer(KerfoSimulationClass *page, const std::string &path,
                                 const StockExportOptions &options) {
  // A null page gives false without any message.
  if (!page) return false;
  wxBusyCursor busy;
  const long logEnd = messages_ ? messages_->GetLastPosition() : 0;
  if (!page->saveHeightField(path, options)) {
    ShowFailure("Could not export the machined stock to \"" + path + "\"", logEnd);
    return false;
  }
  // Any format other than text and binary STL is named ASCII STL in the log.
  const char *format = options.format == HEIGHT_FIELD_TEXT  ? "text data"
                       : options.format == HEIGHT_FIELD_STL ? "binary STL"
                                                            : "ASCII STL";
  std::error_code error;
  // If the size cannot be read, the save is still reported, just without a size.
  const auto bytes = std::filesystem::file_size(path, error);
  const std::string size = error ? "" : ", " + ByteSizeText(static_cast<long long>(bytes));
  const std::string mesh = options.decimated
                               ? CFormat(", decimated within %s %s", ToleranceText(options.tolerance).c_str(),
                                         page->settings.Units == UNITS_INCH ? "in" : "mm")
                               : ", exact";
  LogMessage(LOG_INFO, "Saved the machined stock to \"%s\" (%s%s%s).\n", path.c_str(), format, size.c_str(),
             mesh.c_str());
  return true;
}

bool KerfoMainFrame::SaveZBuffer(KerfoSimulationClass *page, const std::string &path) {
  StockExportOptions options;
  // The format follows the file's name; decimation and tolerance keep StockExportOptions'
  // defaults.
  options.format = HeightFieldFormatOfName(path);
  return SaveZBuffer(page, path, options);
}

StockExportChoice KerfoMainFrame::stockExportChoice(int units) const {
  StockExportChoice c = stockExport_;
  // Every unit other than inch uses the mm slot. The format choice is shared, but the tolerance is
  // kept per unit system, so inch and mm pages each keep their own.
  c.tolerance = stockTolerance_[units == UNITS_INCH ? UNITS_INCH : UNITS_MM];
  return c;
}

void KerfoMainFrame::OnSaveZBuffer(wxCommandEvent &event) {
  KerfoSimulationClass *page = CurrentPage;
  if (!page) return;
  // Nothing to ask before there is a stock: say what to do instead.
  if (!page->engine.ready()) {
    const std::string text = "There is no machined stock to export yet: run the simulation of \"" +
                             KerfoFromWx(page->baseName()) +
                             "\" with the NC Z buffer on (State > Simulation Parameters) first.";
    LogMessage(LOG_ERROR, "%s\n", text.c_str());
    WarningBox(this, text.c_str());
    return;
  }
  const int units = page->settings.Units;
  // Without a grid the count stays 0 when passed to the dialog.
  long long triangles = 0;
  if (const TriangleZBuffer *grid = page->engine.grid())
    triangles = ExactStockTriangles(grid->width(), grid->height());
  KerfoStockExportDialog dialog(this, "Export Stock - " + page->baseName(), stockExportChoice(units), units,
                                triangles);
  if (dialog.ShowModal() != wxID_OK) return;
  StockExportChoice choice;
  std::string why;
  // An invalid entry is logged with the dialog's reason and is not remembered.
  if (!dialog.choice(&choice, &why)) {
    LogMessage(LOG_ERROR, "The machined stock was not exported: %s\n", why.c_str());
    return;
  }
  // The choice is remembered before the file dialog, so cancelling that dialog still keeps it for
  // next time.
  stockExport_ = choice;
  stockTolerance_[units == UNITS_INCH ? UNITS_INCH : UNITS_MM] = choice.tolerance;
  const StockFileFormat &format = StockFileFormatOf(choice.format);
  const wxString name = KerfoToWx(std::filesystem::path(page->fileName).stem().string() + format.extension);
  const wxString path = AskFileName(true, "Export the machined stock", format.wildcard, name);
  if (path.empty()) return;
  StockExportOptions options;
  options.format = choice.format;
  options.decimated = choice.decimated;
  options.tolerance = choice.tolerance;
  // The typed name goes through PathWithExtension with the format's extension, as ExportToolPath
  // does with its own.
  SaveZBuffer(page, PathWithExtension(KerfoFromWx(path), format.extension), options);
}

void KerfoMainFrame::OnImportPart(wxCommandEvent &event) {
  const wxString path = AskFileName(false, "Please choose a final part geometry file", kGeometryWildcard);
  if (path.empty()) return;
  // The import result is not used; a read failure is already in the log.
  ImportPartGeometry(KerfoFromWx(path));
  if (CurrentPage) CurrentPage->ActivatePage(false);
  Refresh();
}

void KerfoMainFrame::OnImportOther(wxCommandEvent &event) {
  const wxString path = AskFileName(false, "Please choose a geometry file", kGeometryWildcard);
  if (path.empty()) return;
  // Unlike a drop, a failure here does not bring the log into view.
  ImportOtherGeometry(KerfoFromWx(path));
  if (CurrentPage) CurrentPage->ActivatePage(false);
  Refresh();
}

bool KerfoMainFrame::ConfirmPageClose(KerfoSimulationClass *page, bool askFeeds) {
  // A null page, or one with nothing pending, closes without a question.
  if (!page) return true;
  // askFeeds false skips the feed question; OnCloseNC passes false because it has already asked
  // about feeds.
  const bool feeds = askFeeds && page->feedsUnsaved();
  const bool settings = page->settings.settingsChanged;
  if (!feeds && !settings) return true;
  wxString text = wxString::Format("Save changes to \"%s\"?\n", page->baseName());
  if (feeds)
    text += "\nThe feed rates lowered during the simulation have not been saved (File > Save NC File).";
  if (settings) text += "\nThe simulation settings were changed but not saved.";
  wxMessageDialog ask(this, text, "Save changes?", wxYES_NO | wxCANCEL | wxICON_QUESTION);
  const int answer = ask.ShowModal();
  if (answer == wxID_NO) return true;
  // Cancel, or closing the box, vetoes; only Yes goes on to save.
  if (answer != wxID_YES) return false;
  // Settings are saved before the feeds. If the NC file dialog is then cancelled, false is
  // returned with the settings already saved.
  if (settings && !page->savePageSettings()) return false;
  if (feeds) {
    const wxString path = AskFileName(true, "Please choose an NC file to save to", NCFileWildcard().c_str());
    // Cancelling the file dialog, or a failed write, keeps the page open.
    if (path.empty() || !SaveNCFile(page, KerfoFromWx(path))) return false;
  }
  return true;
}

void KerfoMainFrame::OnCloseNC(wxCommandEvent &event) {
  const int selected = notebook_->GetSelection();
  // Tab 0 is the "Info" page; -1, meaning no selection, is refused as well.
  if (selected <= 0) {
    LogMessage(LOG_ERROR, "Cannot delete \"Info\" page\n");
    return;
  }
  // With two tabs, the "Info" page and one program, the last program page is kept.
  if (notebook_->GetPageCount() <= 2) {
    LogMessage(LOG_ERROR, "Cannot delete last NC simulation file\n");
    return;
  }
  auto *page = dynamic_cast<KerfoSimulationClass *>(notebook_->GetPage(selected));
  // A tab that is not a simulation page is ignored without a message.
  if (!page) return;
  // Closing loses nothing but feeds lowered since the last save (and asks about them);
  // changed simulation settings may still be saved.
  if (page->feedsUnsaved()) {
    const std::string question =
        "Close " + KerfoFromWx(notebook_->GetPageText(selected)) + "? Unsaved changes to feeds will be lost.";
    if (!QuestionBox(question.c_str(), 1)) return;
  }
  // False is passed because the feed question has just been asked.
  if (!ConfirmPageClose(page, false)) return;
  RemovePage(page);
  // After the removal, tab 1 is the first program page.
  auto *next = dynamic_cast<KerfoSimulationClass *>(notebook_->GetPage(1));
  if (!next) return;
  // The first page becomes current and its tab is shown (the notebook alone would show a
  // neighbour of the closed one, while the commands acted on the first).
  notebook_->ChangeSelection(1);
  SetCurrentPage(next);
  next->ActivatePage(false);
  Refresh();
}

// Close(false) can be vetoed, so OnClose asks about each page's unsaved changes.
void KerfoMainFrame::OnExit(wxCommandEvent &event) { Close(false); }

void KerfoMainFrame::OnClose(wxCloseEvent &event) {
  // A run to the end stops where it is first: the page is the GUI's again.
  EndSimulateToEnd(true);
  // A close that cannot be vetoed, such as Close(true), skips every question and loses unsaved
  // changes.
  if (event.CanVeto()) {
    // The first page whose question is cancelled, or whose save fails, stops the close. Pages
    // asked before it may already have been saved.
    for (KerfoSimulationClass *page : pages()) {
      if (ConfirmPageClose(page)) continue;
      event.Veto();
      return;
    }
  }
  closing_ = true;
  // Nothing steps while the window goes.
  for (KerfoSimulationClass *page : pages()) page->runState = SIM_STOPPED;
  // Destroy rather than Skip, so the frame goes once the pages are stopped.
  Destroy();
}
